// The stored endpoint list: every key written in its order, types checked, and no endpoint lost
// to a bad neighbour.
#include "models/settings_webhooks.h"

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using Json = nlohmann::ordered_json;

// One row of the decode table: a stored text and what must come of it.
struct DecodeCase {
    const char* name;
    const char* text;
    int endpoints;
    // Elements of a readable array that could not become an endpoint. Text that is no array at all
    // sets unreadable instead and leaves both counts at 0.
    int held;
    bool unreadable;
};

class WebhookDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(WebhookDecodeTest, ReadsWhatItCanAndHoldsTheRest) {
    const DecodeCase& c = GetParam();
    const auto stored = StoredWebhookList::decode(QString::fromUtf8(c.text));
    EXPECT_EQ(stored.endpoints.size(), c.endpoints) << c.name;
    EXPECT_EQ(stored.held.size(), c.held) << c.name;
    EXPECT_EQ(stored.unreadable, c.unreadable) << c.name;
    // decodeList gives just the endpoints, so for "[{},3]" it must return one entry and say
    // nothing of the held 3.
    EXPECT_EQ(WebhookEndpoint::decodeList(QString::fromUtf8(c.text)).size(), c.endpoints);
}

// Blank text is an empty list, while null and {} are valid JSON but no arrays and so count as
// unreadable. One field of the wrong type holds back its whole element: "enabled":"yes" costs b
// and leaves a. A null field counts as absent, so the last row still gives one endpoint.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebhookDecodeTest,
    ::testing::Values(
        DecodeCase{"empty", "", 0, 0, false}, DecodeCase{"blank", " \n\t ", 0, 0, false},
        DecodeCase{"null", "null", 0, 0, true}, DecodeCase{"object", "{}", 0, 0, true},
        DecodeCase{"broken", "[{\"id\":", 0, 0, true},
        DecodeCase{"number element", "[3]", 0, 1, false},
        DecodeCase{"object then number", "[{},3]", 1, 1, false},
        DecodeCase{"wrong flag type", R"([{"id":"a"},{"id":"b","enabled":"yes"}])", 1, 1, false},
        DecodeCase{"wrong events", R"([{"events":"x"},{"headers":[]}])", 0, 2, false},
        DecodeCase{"nulls", R"([{"id":null,"enabled":null,"events":null}])", 1, 0, false}),
    [](const auto& info) {
        std::string n = info.param.name;
        // A gtest parameter name may hold letters, digits and underscores, so "number element"
        // becomes number_element. The cast is needed because isalnum is undefined for a negative
        // char.
        for (char& ch : n)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return n;
    });

TEST(WebhookEndpointTest, EmptyObjectTakesEveryDefault) {
    const auto list = WebhookEndpoint::decodeList("[{}]");
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0], WebhookEndpoint{});
    EXPECT_EQ(list[0].preset, "custom");
    EXPECT_TRUE(list[0].enabled);
    EXPECT_FALSE(list[0].allowHttp);
    EXPECT_FALSE(list[0].useProxy);
}

TEST(WebhookEndpointTest, ItemsBecomeTheirTextForm) {
    const auto list = WebhookEndpoint::decodeList(
        R"([{"events":["task.completed",5,null],"headers":{"A":null,"B":"b","C":7}}])");
    ASSERT_EQ(list.size(), 1);
    // A null among the events turns into the word null, but a null header value below turns into
    // empty text.
    EXPECT_EQ(list[0].events, QStringList({"task.completed", "5", "null"}));
    const WebhookHeaders expected = {{"A", ""}, {"B", "b"}, {"C", "7"}};
    EXPECT_EQ(list[0].headers, expected);
}

TEST(WebhookEndpointTest, EncodeWritesAllTwelveKeysInOrderAndHeldElementsAfter) {
    // The keys stand out of order, extra is unknown, and a held string sits between two endpoints.
    const QString stored =
        R"([{"useProxy":true,"id":"x","extra":1,"headers":{"Z":"1","A":"2"}},"odd",{"id":"y"}])";
    const auto list = StoredWebhookList::decode(stored);
    const Json written = Json::parse(list.encode().toStdString());
    ASSERT_EQ(written.size(), 3u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : written[0].items())
        keys.push_back(k);
    // ordered_json keeps the order of the text, so this compares the written order too. The
    // unknown key is not carried over.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "preset", "url", "enabled", "events",
                                              "queueId", "headers", "bodyTemplate", "signSecret",
                                              "allowHttp", "useProxy"}));
    EXPECT_EQ(written[0]["headers"].dump(), R"({"Z":"1","A":"2"})");
    EXPECT_EQ(written[0]["useProxy"], true);
    EXPECT_EQ(written[1]["id"], "y");
    // The held string stood second in the input and comes last in the output, after both
    // endpoints.
    EXPECT_EQ(written[2], "odd");
    EXPECT_FALSE(list.encode().contains(' '));
    EXPECT_EQ(WebhookEndpoint::encodeList({}), "[]");
}

TEST(WebhookEndpointTest, RoundTripAndCopyWithKeepEverythingButEnabled) {
    WebhookEndpoint e;
    e.id = "wh_1";
    // Quotes, a letter outside ASCII and JSON inside a string put the escaping to the test.
    e.name = "Név \"q\"";
    e.preset = "ntfy";
    e.url = "https://h/x";
    e.events = {"task.failed"};
    e.queueId = "q";
    e.headers = {{"Authorization", "Bearer t"}};
    e.bodyTemplate = "{\"t\":\"{event}\"}";
    e.signSecret = "s";
    e.allowHttp = true;
    e.useProxy = true;
    EXPECT_EQ(WebhookEndpoint::decodeList(WebhookEndpoint::encodeList({e})), QList{e});
    const WebhookEndpoint off = e.copyWith(false);
    EXPECT_FALSE(off.enabled);
    // enabled was left at its default of true, so switching it off and on again must give back an
    // equal endpoint.
    EXPECT_EQ(off.copyWith(true), e);
}

}  // namespace
}  // namespace velmora::test

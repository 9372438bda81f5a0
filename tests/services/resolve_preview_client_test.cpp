#include "services/resolve_preview_client.h"

#include "bindings/message_codes.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::ManifestItemDto;
using bindings::ResolvePreviewRequest;
using bindings::ResolvePreviewResult;

class ResolvePreviewClientTest : public test::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        ResolvePreviewClient::resetForTests();
    }
    void TearDown() override {
        ResolvePreviewClient::resetForTests();
        BridgeTest::TearDown();
    }

    std::shared_ptr<ResolvePreviewHandle> start(const QString& url = "https://h/files/") {
        auto handle = ResolvePreviewClient::start(url, "c=1", "", "UA", {{"X-A", "1"}});
        handle->onDone([this](const ResolvePreviewHandle::Result& r) { completions.push_back(r); });
        return handle;
    }
    void answer(const QString& id, QString error = {}, int items = 1) {
        ResolvePreviewResult result{id, "files", "https://h/files/", error, {}};
        for (int i = 0; i < items; ++i)
            result.items.append(ManifestItemDto{QString::number(i), "a.bin", "", 3, {}});
        ASSERT_TRUE(engine->post(result));
        test::spinEventLoop();
    }

    test::FakeClock clock;
    std::vector<ResolvePreviewHandle::Result> completions;
};

TEST_F(ResolvePreviewClientTest, SendsTheRequestUnchangedWithDistinctIdsInOneMillisecond) {
    auto a = start();
    auto b = start("HTTPS://h/other/");
    const auto sent = engine->sentOf<ResolvePreviewRequest>();
    ASSERT_EQ(sent.size(), 2u);
    const qint64 ms = clock.nowMs();
    EXPECT_EQ(sent[0].requestId, bindings::makePreviewRequestId(1, ms));
    EXPECT_EQ(sent[1].requestId, bindings::makePreviewRequestId(2, ms));
    EXPECT_EQ(a->requestId(), sent[0].requestId);
    EXPECT_EQ(sent[0].url, "https://h/files/");
    EXPECT_EQ(sent[0].cookies, "c=1");
    EXPECT_EQ(sent[0].userAgent, "UA");
    EXPECT_EQ(sent[0].extraHeaders, bindings::TextMap({{"X-A", "1"}}));
}

TEST_F(ResolvePreviewClientTest, AManifestCompletesOnceAndLateAnswersAreIgnored) {
    auto handle = start();
    answer(handle->requestId());
    ASSERT_EQ(completions.size(), 1u);
    ASSERT_TRUE(completions[0].has_value());
    EXPECT_EQ(completions[0]->items.size(), 1);
    answer(handle->requestId(), {}, 2);  // a second answer for the same id
    clock.advance(ResolvePreviewClient::kTimeoutMs);
    EXPECT_EQ(completions.size(), 1u);
    EXPECT_EQ(handle->result()->items.size(), 1);
}

TEST_F(ResolvePreviewClientTest, ErrorsOrNoItemsGiveNone) {
    struct Case {
        QString error;
        int items;
    } cases[] = {{"boom", 2}, {"", 0}, {"not supported", 0}};
    for (const Case& c : cases) {
        completions.clear();
        auto handle = start();
        answer(handle->requestId(), c.error, c.items);
        ASSERT_EQ(completions.size(), 1u) << c.error.toStdString();
        EXPECT_FALSE(completions[0].has_value()) << c.error.toStdString();
        EXPECT_FALSE(handle->cancelled());
    }
}

TEST_F(ResolvePreviewClientTest, CancelBeforeTheAnswerCompletesWithNoneAtOnce) {
    auto handle = start();
    handle->cancel();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_FALSE(completions[0].has_value());
    EXPECT_TRUE(handle->cancelled());
    answer(handle->requestId());
    clock.advance(ResolvePreviewClient::kTimeoutMs);
    EXPECT_EQ(completions.size(), 1u);
    EXPECT_FALSE(handle->result().has_value());
}

TEST_F(ResolvePreviewClientTest, CancelAfterAManifestKeepsItAndSetsTheFlag) {
    auto handle = start();
    answer(handle->requestId());
    handle->cancel();
    EXPECT_TRUE(handle->cancelled());
    EXPECT_TRUE(handle->result().has_value());
    EXPECT_EQ(completions.size(), 1u);
}

TEST_F(ResolvePreviewClientTest, NoAnswerTimesOutOnceAtNinetySeconds) {
    auto handle = start();
    clock.advance(ResolvePreviewClient::kTimeoutMs - 1);
    EXPECT_TRUE(completions.empty());
    clock.advance(1);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_FALSE(completions[0].has_value());
    clock.advance(ResolvePreviewClient::kTimeoutMs * 2);
    answer(handle->requestId());
    EXPECT_EQ(completions.size(), 1u);
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(ResolvePreviewClientTest, AnAnswerStopsTheTimeOut) {
    auto handle = start();
    answer(handle->requestId());
    EXPECT_EQ(clock.activeTimerCount(), 0);
    clock.advance(ResolvePreviewClient::kTimeoutMs);
    EXPECT_EQ(completions.size(), 1u);
}

TEST_F(ResolvePreviewClientTest, OnlyWebLinksAsTypedArePreviewable) {
    const std::pair<const char*, bool> cases[] = {
        {"http://a/", true},     {"HTTPS://a/", true},  {"hTtP://a", true},  {"ftp://a/", false},
        {"magnet:?xt=1", false}, {" http://a/", false}, {"https:/a", false}, {"", false}};
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(bindings::isPreviewableUrl(QString::fromUtf8(url)), expected) << url;
}

}  // namespace
}  // namespace velmora

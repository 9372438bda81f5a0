/*
 * Pins the JSON texts exchanged with the quick popup: the payload it opens with, the result it
 * returns, and the relay messages for previews and group submissions. Writers are compared with
 * exact text, so key order and the absence of spaces count. Readers get hand-written JSON that
 * shows which members are required, which have defaults and which values reject the whole text.
 * The relay tests send a message through text and back before decoding its data, so fields that
 * are not carried over show up as differences.
 */
#include "models/quick_popup_json.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Joins raw JSON pieces without checking them. With the default top, an env of {"tokens":{}} gives
// {"requestId":7,"req":{},"env":{"tokens":{}}}. A case replaces top to break or omit the members
// outside env.
QString payloadWith(const std::string& env, const std::string& top = R"("requestId":7,"req":{})") {
    return QString::fromStdString("{" + top + R"(,"env":)" + env + "}");
}

TEST(QuickPopupJson, PayloadWriterKeepsKeyOrderAndCompactForm) {
    QuickPopupPayload p;
    p.requestId = 3;
    p.url = "https://a.example/f.zip";
    p.fileName = "f.zip";
    p.fileSize = 12;
    p.mimeType = "application/zip";
    p.saveDir = "/d";
    p.cookies = "c=1";
    p.locale = "zh";
    // Tokens are written as a nested object, not as text.
    p.tokens = PopupJson{{"name", "t"}};
    p.defaultSegments = 8;
    p.lastDialogThreads = "auto";
    p.defaultQueueId = "main";
    p.queues = {{"main", "Main", 4}};
    p.devices = {{"d1", "Mac", "macos", true}};
    // An empty platform is written as null and must read back as empty text, which the round trip
    // below relies on.
    p.localDevices = {{"fp", "Box", "", false}};
    p.systemProxyDetected = true;
    p.systemProxySummary = "http://p:1";
    p.manualProxyUrl = "http://m:2";
    // This value is text that happens to contain JSON. It is written as an escaped string, so its
    // quotes appear as \" in the expected output.
    p.siteAuthCredentials = R"({"a.example":{"user":"u","pass":"p"}})";
    const QString expected =
        R"({"requestId":3,"req":{"url":"https://a.example/f.zip","filename":"f.zip","fileSize":12,)"
        R"("mimeType":"application/zip","saveDir":"/d","cookies":"c=1"},"env":{"locale":"zh",)"
        R"("tokens":{"name":"t"},"defaultSegments":8,"lastDialogThreads":"auto",)"
        R"("defaultQueueId":"main","queues":[{"id":"main","name":"Main","defaultSegments":4}],)"
        R"("devices":[{"deviceId":"d1","name":"Mac","platform":"macos","isOnline":true}],)"
        R"("localDevices":[{"deviceId":"fp","name":"Box","platform":null,"isOnline":false}],)"
        R"("systemProxyDetected":true,"systemProxySummary":"http://p:1",)"
        R"("manualProxyUrl":"http://m:2",)"
        R"("siteAuthCredentials":"{\"a.example\":{\"user\":\"u\",\"pass\":\"p\"}}"}})";
    EXPECT_EQ(p.toJsonString(), expected);
    // Reading the expected text, not the writer's output, tests the reader on its own even when
    // the writer fails above.
    const auto back = QuickPopupPayload::fromJsonString(expected);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
}

// A payload needs a numeric requestId, an object req, and an object env that contains an object
// tokens. Other members may be absent, but one of the wrong type rejects the payload instead of
// falling back to its default.
TEST(QuickPopupJson, PayloadReaderDefaultsAndRejections) {
    struct Case {
        const char* name;
        QString text;
        bool readable;
    };
    // The number limits are those of a signed 64-bit integer. 9223372036854775808 is one above the
    // maximum and 1e19 is larger still, so both are rejected, not wrapped. -9223372036854775808 is
    // the minimum itself and is accepted.
    const QList<Case> cases = {
        {"complete minimum", payloadWith(R"({"tokens":{}})"), true},
        {"no env", R"({"requestId":1,"req":{}})", false},
        {"no req", R"({"requestId":1,"env":{"tokens":{}}})", false},
        {"no tokens", payloadWith(R"({"locale":"en"})"), false},
        {"null tokens", payloadWith(R"({"tokens":null})"), false},
        {"no request id", payloadWith(R"({"tokens":{}})", R"("req":{})"), false},
        {"text request id", payloadWith(R"({"tokens":{}})", R"("requestId":"1","req":{})"), false},
        {"number where a text is wanted", payloadWith(R"({"tokens":{},"locale":5})"), false},
        {"text where a flag is wanted",
         payloadWith(R"({"tokens":{},"systemProxyDetected":"true"})"), false},
        {"queue list not an array", payloadWith(R"({"tokens":{},"queues":{}})"), false},
        {"request id beyond 64 bits",
         payloadWith(R"({"tokens":{}})", R"("requestId":9223372036854775808,"req":{})"), false},
        {"size beyond 64 bits",
         payloadWith(R"({"tokens":{}})", R"("requestId":1,"req":{"fileSize":1e19})"), false},
        {"size at the low end",
         payloadWith(R"({"tokens":{}})",
                     R"("requestId":1,"req":{"fileSize":-9223372036854775808})"),
         true},
        {"not an object", "[1]", false},
        {"not JSON", "{", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuickPopupPayload::fromJsonString(c.text).has_value(), c.readable) << c.name;
}

TEST(QuickPopupJson, PayloadWithOnlyTokensReadsDefaults) {
    const auto p = QuickPopupPayload::fromJsonString(
        payloadWith(R"({"tokens":{"k":1},"locale":null})", R"("requestId":3.9,"req":null)"));
    // "req" null is not an object: a required object rejects.
    EXPECT_FALSE(p);
    // Null is treated by role: for the optional locale it means the default "en", while for the
    // required req it rejected the payload above. The fractional request id 3.9 is cut to 3.
    const auto q = QuickPopupPayload::fromJsonString(
        payloadWith(R"({"tokens":{"k":1},"locale":null})", R"("requestId":3.9,"req":{})"));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->requestId, 3);
    EXPECT_EQ(q->locale, "en");
    EXPECT_TRUE(q->queues.isEmpty());
    EXPECT_TRUE(q->devices.isEmpty());
    EXPECT_TRUE(q->localDevices.isEmpty());
    EXPECT_FALSE(q->systemProxyDetected);
    EXPECT_TRUE(q->url.isEmpty() && q->siteAuthCredentials.isEmpty() &&
                q->manualProxyUrl.isEmpty());
    // Token values keep their JSON type: the number 1 is not turned into text.
    EXPECT_EQ(q->tokens, (PopupJson{{"k", 1}}));
}

TEST(QuickPopupJson, DeviceWithOnlyIdReadsNameless) {
    const auto devices = deviceOptionsFromJson(PopupJson::parse(R"([{"deviceId":"x"}])"));
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 1);
    // Missing name and platform read as empty text and a missing online flag as false.
    EXPECT_EQ(devices->at(0), (QuickDeviceOption{"x", "", "", false}));
    // An empty JSON value counts as a list without devices, not as a read error.
    EXPECT_TRUE(deviceOptionsFromJson(PopupJson())->isEmpty());
    // A number is not accepted for a flag, and one bad device rejects the whole list.
    EXPECT_FALSE(deviceOptionsFromJson(PopupJson::parse(R"([{"isOnline":1}])")));
}

TEST(QuickPopupJson, ResultIsFlatAndLeavesAudioOut) {
    QuickPopupResult r;
    r.requestId = 2;
    r.form.urlText = "u";
    r.form.saveDir = "/s";
    r.form.segments = 16;
    // Set so that the test can see it disappear: the expected text has no key for it.
    r.form.audioUrl = "https://a/audio";
    r.form.extraHeaders.insert("X-A", "1");
    r.form.httpUser = "me";
    const QString text = r.toJsonString();
    // The request id and the form fields share one level, with no nested form object. Fields left
    // at their defaults are written too.
    EXPECT_EQ(text,
              R"({"requestId":2,"urlText":"u","saveDir":"/s","rename":"","segments":16,)"
              R"("proxyUrl":"","userAgent":"","queueId":"","cookies":"","checksum":"",)"
              R"("ignoreTlsErrors":false,"threadsUserModified":false,"extraHeaders":{"X-A":"1"},)"
              R"("startLater":false,"targetDeviceId":"","httpUser":"me","httpPassword":"",)"
              R"("saveSiteAuth":false})");
    const auto back = QuickPopupResult::fromJsonString(text);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->form.audioUrl.isEmpty());
    // The audio address is the one difference between the two results, so clearing it must make
    // them equal.
    r.form.audioUrl.clear();
    EXPECT_EQ(*back, r);
}

// A number is cut to an integer and then limited to 0 to 256: 7.9 gives 7, -3.5 gives 0 and 100000
// gives 256. A number such as 1e30, far outside the integer range, is rejected rather than
// limited. Null means the default 0, and text is rejected even when it spells a number.
TEST(QuickPopupJson, FormResultNumbersAndHeaders) {
    struct Case {
        const char* json;
        std::optional<qint32> segments;  // none: rejected
    };
    const QList<Case> cases = {
        {R"({"segments":7.9})", 7},
        {R"({"segments":-3.5})", 0},
        {R"({"segments":100000})", 256},
        {R"({"segments":"4"})", std::nullopt},
        {R"({"segments":1e30})", std::nullopt},
        {R"({"segments":null})", 0},
    };
    for (const Case& c : cases) {
        const auto form = quickFormResultFromJson(PopupJson::parse(c.json));
        // Stops the test when acceptance differs from the table, so *c.segments is read just for
        // rows that have a value.
        ASSERT_EQ(form.has_value(), c.segments.has_value()) << c.json;
        if (form) {
            EXPECT_EQ(form->segments, *c.segments) << c.json;
        }
    }
    const auto form =
        quickFormResultFromJson(PopupJson::parse(R"({"extraHeaders":{"A":null,"B":"b"}})"));
    ASSERT_TRUE(form);
    // A null header does not reject the form. value() also returns empty text for an absent key,
    // so this holds whether the header is kept empty or dropped.
    EXPECT_EQ(form->extraHeaders.value("A"), QString());
    EXPECT_EQ(form->extraHeaders.value("B"), QString("b"));
    // Header values must be text or null; a number rejects the form.
    EXPECT_FALSE(quickFormResultFromJson(PopupJson::parse(R"({"extraHeaders":{"A":1}})")));
}

TEST(QuickPopupJson, RelayEnvelope) {
    // No envelope member is required. Missing data becomes an empty object, not null, so the
    // decoders have an object to look into.
    const auto empty = PopupRelayMessage::fromJsonString("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, PopupRelayMessage{});
    EXPECT_EQ(empty->data, PopupJson::object());
    EXPECT_EQ(encodePreviewCancel(4, 2).toJsonString(),
              R"({"kind":"previewCancel","requestId":4,"seq":2,"data":{}})");
    EXPECT_EQ(encodeManifestClosed(4, 3).kind, relay_kind::kManifestClosed);
    // Defaults cover missing members only: data that is an array or a kind that is a number makes
    // the envelope unreadable.
    EXPECT_FALSE(PopupRelayMessage::fromJsonString(R"({"data":[]})"));
    EXPECT_FALSE(PopupRelayMessage::fromJsonString(R"({"kind":1})"));

    QuickDownloadFormResult form;
    form.urlText = "https://x/page";
    // Goes through text so that the envelope and the form inside it are both tested by one
    // comparison.
    const auto request =
        PopupRelayMessage::fromJsonString(encodePreviewRequest(form, 4, 1).toJsonString());
    ASSERT_TRUE(request);
    EXPECT_EQ(decodePreviewRequestForm(*request), form);
    // A missing form reads as a form of defaults.
    EXPECT_EQ(decodePreviewRequestForm(encodePreviewCancel(4, 1)), QuickDownloadFormResult{});
}

TEST(QuickPopupJson, PreviewResultManifest) {
    bindings::ResolvePreviewResult manifest;
    // The request id and the error are set to show that the preview message leaves them out. They
    // are cleared before the comparison, and the rest, down to the nested list of the item, must
    // match.
    manifest.requestId = "engine-id";
    manifest.error = "ignored";
    manifest.name = "Index";
    manifest.sourceUrl = "https://h/dir/";
    manifest.items = {{"1", "a.bin", "sub/a.bin", 10, {{"v", "HD", 9}}}};
    const auto message =
        PopupRelayMessage::fromJsonString(encodePreviewResult(manifest, 5, 2).toJsonString());
    ASSERT_TRUE(message);
    const PreviewResultManifest read = decodePreviewResultManifest(*message);
    // Two separate answers: readable tells whether the data had a valid form, manifest whether it
    // contained one. Null data is readable without a manifest, text in its place is unreadable.
    ASSERT_TRUE(read.readable && read.manifest);
    manifest.requestId.clear();
    manifest.error.clear();
    EXPECT_EQ(*read.manifest, manifest);

    PopupRelayMessage nullManifest{relay_kind::kPreviewResult, 5, 2, {{"manifest", nullptr}}};
    EXPECT_TRUE(decodePreviewResultManifest(nullManifest).readable);
    EXPECT_FALSE(decodePreviewResultManifest(nullManifest).manifest);
    // An empty object still counts as a manifest, with empty name, source and items, which sets it
    // apart from null.
    PopupRelayMessage emptyManifest{
        relay_kind::kPreviewResult, 5, 2, {{"manifest", PopupJson::object()}}};
    const auto empty = decodePreviewResultManifest(emptyManifest).manifest;
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->name.isEmpty() && empty->sourceUrl.isEmpty() && empty->items.isEmpty());
    PopupRelayMessage badManifest{relay_kind::kPreviewResult, 5, 2, {{"manifest", "x"}}};
    EXPECT_FALSE(decodePreviewResultManifest(badManifest).readable);
}

TEST(QuickPopupJson, GroupSubmitLeavesReferrerOut) {
    ManifestGroupSubmission s;
    s.sourceUrl = "https://h/";
    s.groupName = "g";
    s.saveDir = "/d";
    s.queueId = "main";
    s.segments = 4;
    // Given a value so its loss can be seen: after the round trip the referrer is empty while the
    // other checked fields are unchanged.
    s.referrer = "https://ref/";
    s.extraHeaders.insert("A", "1");
    s.startPaused = true;
    s.items = {{"r1", "a", "x/a", 5}};
    const auto message =
        PopupRelayMessage::fromJsonString(encodeGroupSubmit(9, 1, s).toJsonString());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, relay_kind::kGroupSubmit);
    const auto back = decodeGroupSubmit(*message);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->referrer.isEmpty());
    EXPECT_EQ(back->sourceUrl, s.sourceUrl);
    EXPECT_EQ(back->segments, 4);
    EXPECT_TRUE(back->startPaused);
    EXPECT_EQ(back->extraHeaders, s.extraHeaders);
    EXPECT_EQ(back->items, s.items);
    // An item that is a number instead of an object rejects the whole submission; it is not
    // skipped.
    EXPECT_FALSE(decodeGroupSubmit({relay_kind::kGroupSubmit, 9, 1, {{"items", {1}}}}));
}

}  // namespace
}  // namespace velmora

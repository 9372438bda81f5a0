/*
 * Runs the popup service behind the browser intake, with a fake host at the other end of its
 * message channel, and checks what becomes of each request: shown, appended, queued, deferred or
 * passed to the dialog. A request enters through the engine, the intake offers it to the service,
 * and the service calls the host. The host's events come back through tell() and can lead to
 * engine messages or to the next popup. Openings are numbered, so answers from another opening can
 * be told apart. The services are shared by the process and are reset around each test; timeouts
 * are reached with advance().
 */
#include "intake_fixture.h"

#include "models/quick_popup_json.h"
#include "services/link/popup_window_service.h"
#include "services/resolve_preview_client.h"
#include "support/fake_clock.h"

namespace velmora::test {
namespace {

using bindings::ExternalDownloadRequest;

struct HostCall {
    QString method;
    QVariant args;
};

// The host's end of "velmora/popup_host": records calls and answers as told; a held method keeps
// its answers until released.
class FakePopupHost {
public:
    FakePopupHost() {
        // The host uses the same messenger that the service is given, from the opposite end. The
        // channel object is temporary, while the handler stays registered with the messenger.
        MethodChannel(channels::kPopupHost, &messenger, ChannelEnd::host)
            .setMethodCallHandler([this](const QString& m, const QVariant& a, MethodReply r) {
                // The call is recorded before the hold is checked, so a held call shows up in of()
                // and methods() as well.
                calls.push_back({m, a});
                if (held.contains(m)) {
                    parked.push_back(std::move(r));
                    return;
                }
                // A method without a set answer succeeds with true, so tests configure just the
                // failures.
                r(answers.value(m, MethodResult::success(true)));
            });
    }
    void tell(const QString& method, const QVariant& args = {}) {
        MethodChannel(channels::kPopupHost, &messenger, ChannelEnd::host)
            .invokeMethod(method, args);
        spinEventLoop(6);
    }
    void release(const MethodResult& answer) {
        // The list is emptied before the replies run, because a reply can make the service call
        // the host again and park a new answer. The parked calls all get the same answer, whatever
        // their method.
        for (auto& reply : std::exchange(parked, {}))
            reply(answer);
        spinEventLoop(6);
    }
    QStringList methods() const {
        QStringList out;
        for (const HostCall& c : calls)
            out << c.method;
        return out;
    }
    std::vector<HostCall> of(const QString& method) const {
        std::vector<HostCall> out;
        for (const HostCall& c : calls)
            if (c.method == method)
                out.push_back(c);
        return out;
    }
    // The service sends the payload as JSON text. This reads the newest show, so after a popup
    // reopens it describes the new opening.
    QuickPopupPayload lastPayload() const {
        const auto shows = of("show");
        EXPECT_FALSE(shows.empty());
        return QuickPopupPayload::fromJsonString(shows.back().args.toString()).value();
    }

    BinaryMessenger messenger;
    std::vector<HostCall> calls;
    QHash<QString, MethodResult> answers;
    QSet<QString> held;
    std::vector<MethodReply> parked;
};

// Here the port is the real service rather than the base fixture's fake popup, so requests pass
// through both services. SetUp already starts the intake, and the tests do not call start().
class PopupServiceTest : public IntakeTest {
protected:
    void SetUp() override {
        IntakeTest::SetUp();
        PopupWindowService::resetForTests();
        ResolvePreviewClient::resetForTests();
        PopupServiceEnv env;
        env.locale = [] { return QStringLiteral("en"); };
        env.themeTokens = [] { return std::optional<PopupJson>(PopupJson{{"name", "t"}}); };
        // The service gets its channel before it becomes the intake's port, and the base SetUp has
        // run first because the intake needs its settings.
        service().init(&host.messenger, std::move(env));
        ExternalDownloadService::setPopupPort(&service());
        ExternalDownloadService::init(settings.get(), dialog.port());
    }
    void TearDown() override {
        // The intake goes first, then the port, then the service behind it, so nothing is called
        // after its reset. The host's messenger and the settings are still alive at this point.
        ExternalDownloadService::shutdown();
        ExternalDownloadService::setPopupPort(nullptr);
        PopupWindowService::resetForTests();
        ResolvePreviewClient::resetForTests();
        IntakeTest::TearDown();
    }
    static PopupWindowService& service() { return PopupWindowService::instance(); }
    void advance(qint64 ms) {
        clock.advance(ms);
        // Moving the clock makes timers due; the event loop then has to run for the calls and
        // replies they cause.
        spinEventLoop(6);
    }
    void relay(const PopupRelayMessage& message) { host.tell("onRelay", message.toJsonString()); }
    QuickDownloadFormResult form(const QString& urls) {
        QuickDownloadFormResult f;
        f.urlText = urls;
        f.saveDir = "/downloads";
        return f;
    }

    FakeClock clock;
    FakePopupHost host;
};

TEST_F(PopupServiceTest, ASecondRequestDuringShowIsQueuedAndRetriedUntilAppended) {
    // Holding the show keeps the service between asking the host and hearing back, which is when a
    // second request has to be queued.
    host.held.insert("show");
    request("https://a.example/1.zip");
    EXPECT_TRUE(service().isShowing());
    request("https://a.example/2.zip");
    EXPECT_EQ(service().queuedCount(), 1);
    EXPECT_TRUE(log.contains("show in flight, queued append: https://a.example/2.zip"));

    // The popup has not revealed yet: the host refuses the append.
    host.answers.insert("append", MethodResult::success(false));
    // The hold is lifted before the answer is released, so calls that follow from it are answered
    // at once and not parked too.
    host.held.clear();
    host.release(MethodResult::success(true));
    EXPECT_TRUE(service().isVisible());
    EXPECT_FALSE(service().isShowing());
    // The first append follows the finished show directly. It is refused, as is the one after 200
    // ms; the third, at 400 ms, is taken and empties the queue.
    EXPECT_EQ(host.of("append").size(), 1u);
    advance(200);
    EXPECT_EQ(host.of("append").size(), 2u);
    host.answers.insert("append", MethodResult::success(true));
    advance(200);
    EXPECT_EQ(host.of("append").size(), 3u);
    EXPECT_EQ(host.of("append").back().args, QVariant("https://a.example/2.zip"));
    EXPECT_EQ(service().queuedCount(), 0);
    EXPECT_TRUE(log.contains("flushed queued append: https://a.example/2.zip"));
    // An append joins the open popup and does not start a new opening, so the number is still 1.
    EXPECT_EQ(host.lastPayload().requestId, 1);
    EXPECT_TRUE(dialog.opened.empty());
}

TEST_F(PopupServiceTest, QueuedRequestsThePopupNeverTakesComeBackWhenItCloses) {
    host.held.insert("show");
    request("https://a.example/1.zip");
    request("https://a.example/2.zip");
    host.answers.insert("append", MethodResult::success(false));
    host.held.clear();
    host.release(MethodResult::success(true));
    // Retried every 200 ms for 6 s after the show, then set aside rather than dropped.
    for (int i = 0; i < 30; ++i)
        advance(200);
    // One append right after the show plus 30 retries, 6000 ms at 200 ms each, makes 31.
    EXPECT_EQ(host.of("append").size(), 31u);
    EXPECT_EQ(service().deferredCount(), 1);
    EXPECT_TRUE(log.contains("popup never revealed, deferring 1 queued request(s)"));
    host.tell("onClosed");
    // Closing sends the deferred request through the intake again, and with no popup open it gets
    // its own, as opening 2.
    EXPECT_EQ(host.of("show").size(), 2u);
    EXPECT_EQ(host.lastPayload().url, "https://a.example/2.zip");
    EXPECT_EQ(host.lastPayload().requestId, 2);
}

TEST_F(PopupServiceTest, AppendFailuresDeferTheRequestInsteadOfLosingIt) {
    request("https://a.example/1.zip");
    ASSERT_TRUE(service().isVisible());
    // A broken or missing append defers the request straight away, without the retries that a
    // plain false gets while the popup is still appearing.
    host.answers.insert("append", MethodResult::error("boom", "broken"));
    request("https://a.example/2.zip");
    host.answers.insert("append", MethodResult::notImplemented());
    request("https://a.example/3.zip");
    EXPECT_EQ(service().deferredCount(), 2);
    EXPECT_TRUE(dialog.opened.empty());
    host.answers.remove("append");
    host.tell("onClosed");
    // The first comes back as a new popup, the second is appended into it.
    EXPECT_EQ(host.of("show").size(), 2u);
    EXPECT_EQ(host.lastPayload().url, "https://a.example/2.zip");
    EXPECT_EQ(host.of("append").back().args, QVariant("https://a.example/3.zip"));
}

TEST_F(PopupServiceTest, AnAudioRequestIsDeferredAndOpensTheNextPopup) {
    request("https://a.example/video.mp4");
    // The append call passes just the link text, so the audio link would be lost on that way. The
    // request waits for a popup of its own, whose payload can hold it.
    request("https://a.example/other.mp4", {}, {}, "https://a.example/audio.m4a");
    EXPECT_EQ(service().deferredCount(), 1);
    EXPECT_TRUE(host.of("append").empty());
    // The leading 1 is the opening this result answers. The form has no referrer or size; the
    // service adds both from the request that opened the popup.
    QuickPopupResult result{1, form("https://a.example/video.mp4")};
    host.tell("onResult", result.toJsonString());
    const auto sent = engine->sentOf<bindings::ConfirmExternalDownload>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].referrer, "https://ref.example/");
    EXPECT_EQ(sent[0].fileSize, 2048);
    // Submitting ends the popup just as closing does, so the deferred request opens the next one.
    EXPECT_EQ(host.of("show").size(), 2u);
    EXPECT_EQ(host.lastPayload().url, "https://a.example/other.mp4");
    EXPECT_EQ(service().deferredCount(), 0);
}

TEST_F(PopupServiceTest, TheTwentyFirstDeferralDropsTheOldest) {
    // This popup stays open, so the audio requests after it pile up. Numbers 1 to 21 are one more
    // than the 20 places: 1 is dropped and 2 becomes the oldest.
    request("https://a.example/open.zip");
    for (int i = 1; i <= 21; ++i)
        request(QStringLiteral("https://a.example/%1.mp4").arg(i), {}, {}, "https://a/audio");
    EXPECT_EQ(service().deferredCount(), 20);
    EXPECT_EQ(log.count("deferred buffer full, dropping oldest: "), 1);
    EXPECT_TRUE(log.contains("deferred buffer full, dropping oldest: https://a.example/1.mp4"));
    EXPECT_EQ(service().deferred().front().url, "https://a.example/2.mp4");
}

TEST_F(PopupServiceTest, AStaleResultCreatesNothingAndResets) {
    request("https://a.example/1.zip");
    // The result names opening 7 while opening 1 is current. It must not create a task from
    // someone else's form, yet the popup still counts as gone afterwards.
    QuickPopupResult stale{7, form("https://a.example/1.zip")};
    host.tell("onResult", stale.toJsonString());
    EXPECT_TRUE(log.contains("stale popup result ignored: got=7, expected=1"));
    EXPECT_EQ(engine->countOf<bindings::ConfirmExternalDownload>(), 0);
    EXPECT_FALSE(service().isVisible());
}

TEST_F(PopupServiceTest, TheWatchdogClosesAfterNineHundredSecondsFromTheLastRelay) {
    request("https://a.example/1.zip");
    advance(899'000);
    relay(encodeManifestClosed(1, 0));  // an accepted relay restarts it
    // 1798 seconds have passed since the show, but just 899 since the relay. One second more
    // reaches 900 and closes the popup.
    advance(899'000);
    EXPECT_TRUE(service().isVisible());
    advance(1'000);
    EXPECT_FALSE(service().isVisible());
    EXPECT_TRUE(log.contains("popup pending timed out, force closing"));
    EXPECT_EQ(host.methods().back(), "close");
}

TEST_F(PopupServiceTest, PreviewSeqChecksAndGroupSubmit) {
    request("https://a.example/dir/");
    // The two numbers are the opening and the preview's sequence number within it. Both have to
    // match for a later message about this preview to count.
    relay(encodePreviewRequest(form("https://a.example/dir/"), 1, 1));
    ASSERT_EQ(engine->countOf<bindings::ResolvePreviewRequest>(), 1);
    EXPECT_EQ(engine->sentOf<bindings::ResolvePreviewRequest>()[0].referrer,
              "https://ref.example/");
    relay(encodePreviewCancel(1, 5));  // another seq: nothing
    EXPECT_EQ(service().previewSeq(), 1);
    relay(encodePreviewCancel(1, 1));
    EXPECT_TRUE(log.contains("preview cancelled by popup, seq=1"));
    // The answer to the cancelled preview is dropped: nothing submitted, nothing relayed.
    bindings::ResolvePreviewResult manifest{
        engine->sentOf<bindings::ResolvePreviewRequest>()[0].requestId,
        "dir",
        "https://a.example/dir/",
        "",
        {{"1", "a.bin", "a.bin", 3, {}}}};
    ASSERT_TRUE(engine->post(manifest));
    spinEventLoop(6);
    EXPECT_TRUE(host.of("relay").empty());
    EXPECT_EQ(engine->countOf<bindings::ConfirmExternalDownload>(), 0);

    relay(encodePreviewRequest(form("https://a.example/dir/"), 1, 2));
    // The second preview is a new engine request with its own id. The answer has to carry that id,
    // or it would be taken for the cancelled one.
    manifest.requestId = engine->sentOf<bindings::ResolvePreviewRequest>().back().requestId;
    ASSERT_TRUE(engine->post(manifest));
    spinEventLoop(6);
    ASSERT_EQ(host.of("relay").size(), 1u);
    const auto relayed =
        PopupRelayMessage::fromJsonString(host.of("relay")[0].args.toString()).value();
    EXPECT_EQ(relayed.kind, relay_kind::kPreviewResult);
    EXPECT_EQ(relayed.seq, 2);
    EXPECT_TRUE(service().manifestOpen());

    // A stale relay from an older opening changes nothing.
    relay(encodeManifestClosed(9, 2));
    EXPECT_TRUE(log.contains("stale relay manifestClosed ignored: got=9, expected=1"));
    EXPECT_TRUE(service().manifestOpen());

    ManifestGroupSubmission selection;
    selection.sourceUrl = "https://a.example/dir/";
    selection.groupName = "dir";
    selection.saveDir = "/downloads";
    selection.queueId = "main";
    selection.items = {{"1", "a.bin", "a.bin", 3}};
    // The chosen files go to the engine as one group, with the referrer taken from the original
    // request since the selection has none. The popup is then closed from this side.
    relay(encodeGroupSubmit(1, 2, selection));
    const auto groups = engine->sentOf<bindings::CreateTaskGroup>();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].referrer, "https://ref.example/");
    EXPECT_EQ(groups[0].items.size(), 1);
    EXPECT_EQ(host.methods().back(), "close");
    EXPECT_FALSE(service().isVisible());
}

TEST_F(PopupServiceTest, SeveralLinksOrADeviceSubmitAtOnceWithoutAPreview) {
    request("https://a.example/1.zip");
    // The form now holds two links while the request had one; the edited text decides. A preview
    // describes a single link, so this goes straight out as one batch and the popup is finished.
    relay(encodePreviewRequest(form("https://a.example/1.zip\nhttps://a.example/2.zip"), 1, 1));
    EXPECT_EQ(engine->countOf<bindings::ResolvePreviewRequest>(), 0);
    EXPECT_EQ(engine->countOf<bindings::BatchCreateTask>(), 1);
    EXPECT_FALSE(service().isVisible());
}

TEST_F(PopupServiceTest, ThePayloadHoldsOnlyTheCredentialsOfTheRequestsSites) {
    configure(
        {{"site_auth_credentials",
          R"({"a.example":{"user":"u1","pass":"p1"},"b.example":{"user":"u2","pass":"p2"}})"}});
    request("https://a.example/1.zip");
    // Of the two stored sites just the one matching the link's host is handed over, so the
    // password for b.example does not leave the settings.
    EXPECT_EQ(host.lastPayload().siteAuthCredentials, R"({"a.example":{"user":"u1","pass":"p1"}})");
    // The popup is closed first, because a second request would otherwise be appended and no new
    // payload would be made. With no match the field is empty text, not an empty JSON object.
    host.tell("onClosed");
    request("https://c.example/1.zip");
    EXPECT_TRUE(host.lastPayload().siteAuthCredentials.isEmpty());
}

TEST_F(PopupServiceTest, AFailedShowFallsBackToTheDialog) {
    // A show that fails leaves no popup to wait for, so the request goes to the dialog at once and
    // is not deferred as after a failed append.
    host.answers.insert("show", MethodResult::notImplemented());
    request("https://a.example/1.zip");
    EXPECT_TRUE(log.contains("popup host not implemented on this platform"));
    EXPECT_EQ(dialog.opened.size(), 1u);
    EXPECT_FALSE(service().isVisible());
}

}  // namespace
}  // namespace velmora::test

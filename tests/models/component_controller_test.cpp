/*
 * Runs the ffmpeg and yt-dlp controllers against a fake engine and checks both directions: which
 * messages their calls send, and what the engine's messages do to their state. Each controller is
 * told to start listening before messages are posted for it, and dispose ends that. The two kinds
 * behave alike but have their own message types and configuration key, so several tests keep both
 * alive to show that nothing crosses over.
 */
#include "models/component_controller.h"
#include "support/fake_engine.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace bindings;

class ComponentControllerTest : public test::BridgeTest {
protected:
    // Messages reach the controllers through the event loop, so it is spun here and the listeners
    // have run by the time the next check reads their state.
    void post(const auto& message) {
        engine->post(message);
        test::spinEventLoop();
    }
    // The key is given twice on purpose: the first value has to win, so the second must never show
    // up as a path.
    ConfigLoaded config(const QString& ffmpegPath) {
        return ConfigLoaded{{{"other", "x"},
                             {"component.ffmpeg.path", ffmpegPath},
                             {"component.ffmpeg.path", "/ignored/second"}}};
    }
};

TEST_F(ComponentControllerTest, ManualPathComesFromTheLastConfigurationAndLaterOnes) {
    post(config("/opt/ff/ffmpeg"));
    FfmpegController late;
    // There is no event loop turn between this call and the check, so initListening itself has to
    // take the path from the configuration that came earlier.
    late.initListening();
    EXPECT_EQ(late.manualPath(), "/opt/ff/ffmpeg");

    YtdlpController ytdlp;
    ytdlp.initListening();
    test::spinEventLoop();  // the held configuration reaches the first listeners
    EXPECT_EQ(ytdlp.manualPath(), "");  // another tool's key

    FfmpegController early;
    int notified = 0;
    // Connected before initListening, so the total of one covers both that call and the new
    // configuration.
    QObject::connect(&early, &ComponentController::changed, [&] { ++notified; });
    early.initListening();
    post(config("/usr/local/bin/ffmpeg"));
    EXPECT_EQ(early.manualPath(), "/usr/local/bin/ffmpeg");
    EXPECT_EQ(late.manualPath(), "/usr/local/bin/ffmpeg");
    EXPECT_EQ(notified, 1);

    post(ConfigLoaded{{{"unrelated", "1"}}});  // no key: the path stays
    EXPECT_EQ(early.manualPath(), "/usr/local/bin/ffmpeg");
}

TEST_F(ComponentControllerTest, EachKindSpeaksItsOwnMessages) {
    // Both controllers are live during the calls, so a count of one per message shows that no call
    // also went out for the other tool.
    FfmpegController ffmpeg;
    YtdlpController ytdlp;
    ffmpeg.initListening();
    ytdlp.initListening();
    ffmpeg.requestStatus();
    ffmpeg.requestVersions();
    ffmpeg.install("7.1");
    ffmpeg.uninstall();
    ytdlp.requestStatus();
    ytdlp.requestVersions();
    // An empty version is sent on as it is, neither refused nor filled in.
    ytdlp.install("");
    ytdlp.uninstall();
    EXPECT_EQ(engine->countOf<RequestFfmpegStatus>(), 1);
    EXPECT_EQ(engine->countOf<RequestFfmpegVersions>(), 1);
    ASSERT_EQ(engine->countOf<InstallFfmpeg>(), 1);
    EXPECT_EQ(engine->sentOf<InstallFfmpeg>()[0].version, "7.1");
    EXPECT_EQ(engine->countOf<UninstallFfmpeg>(), 1);
    EXPECT_EQ(engine->countOf<RequestYtdlpStatus>(), 1);
    EXPECT_EQ(engine->countOf<RequestYtdlpVersions>(), 1);
    ASSERT_EQ(engine->countOf<InstallYtdlp>(), 1);
    EXPECT_EQ(engine->sentOf<InstallYtdlp>()[0].version, "");
    EXPECT_EQ(engine->countOf<UninstallYtdlp>(), 1);

    // The false at the end is what managedSupported reports afterwards, for yt-dlp alone.
    post(
        YtdlpStatusReport{"system", "/usr/bin/yt-dlp", "2024.01.01", "", "/usr/bin/yt-dlp", false});
    EXPECT_FALSE(ffmpeg.statusLoaded());
    EXPECT_TRUE(ytdlp.statusLoaded());
    EXPECT_EQ(ytdlp.version(), "2024.01.01");
    EXPECT_FALSE(ytdlp.managedSupported());
    EXPECT_TRUE(ffmpeg.managedSupported());  // until a report says otherwise
}

TEST_F(ComponentControllerTest, SavingAManualPathStoresItAndAsksAgain) {
    YtdlpController ytdlp;
    ytdlp.initListening();
    test::LogCapture log;
    ytdlp.saveManualPath("/opt/yt-dlp");
    // Saving an empty text is how the path is cleared: it is stored like any other value and the
    // status is asked for again.
    ytdlp.saveManualPath("");
    const auto saves = engine->sentOf<SaveConfig>();
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[0].key, "component.ytdlp.path");
    EXPECT_EQ(saves[0].value, "/opt/yt-dlp");
    EXPECT_EQ(saves[1].value, "");
    EXPECT_EQ(ytdlp.manualPath(), "");
    EXPECT_EQ(engine->countOf<RequestYtdlpStatus>(), 2);
    // The order is part of the check: each path is saved before the status request that follows
    // it.
    EXPECT_EQ(
        log.lines,
        (QStringList{"[Components] yt-dlp saveManualPath: /opt/yt-dlp",
                     "[Components] yt-dlp requestStatus",
                     "[Components] yt-dlp saveManualPath: ", "[Components] yt-dlp requestStatus"}));
}

TEST_F(ComponentControllerTest, VersionListsInstallProgressAndResults) {
    FfmpegController ffmpeg;
    ffmpeg.initListening();
    ffmpeg.requestVersions();
    EXPECT_TRUE(ffmpeg.versionsLoading());
    post(FfmpegVersionList{true, "", {"7.1", "7.0"}, "7.1"});
    EXPECT_FALSE(ffmpeg.versionsLoading());
    EXPECT_EQ(ffmpeg.versions(), (QList<QString>{"7.1", "7.0"}));
    EXPECT_EQ(ffmpeg.latestVersion(), "7.1");
    // A failed list wipes the versions of the earlier one and ignores those it carries itself;
    // only the error text is taken over.
    post(FfmpegVersionList{false, "offline", {"ignored"}, "ignored"});
    EXPECT_TRUE(ffmpeg.versions().isEmpty());
    EXPECT_EQ(ffmpeg.latestVersion(), "");
    EXPECT_EQ(ffmpeg.versionsError(), "offline");

    ffmpeg.install("7.1");
    // The flag turns on with the call, before the engine has answered.
    EXPECT_TRUE(ffmpeg.installing());
    // A total of 0 is kept as reported, so a reader must not divide by it.
    post(FfmpegInstallProgress{500, 0});
    EXPECT_EQ(ffmpeg.progressDownloaded(), 500);
    EXPECT_EQ(ffmpeg.progressTotal(), 0);
    // The result ends the installation and sets the progress back to 0, also on failure.
    post(FfmpegInstallResult{false, "disk full"});
    EXPECT_FALSE(ffmpeg.installing());
    EXPECT_EQ(ffmpeg.progressDownloaded(), 0);
    EXPECT_EQ(ffmpeg.lastResultOk(), std::optional<bool>(false));
    // The number goes up with each result, so two equal outcomes in a row can still be told apart.
    EXPECT_EQ(ffmpeg.resultSeq(), 1);
    post(FfmpegInstallResult{true, ""});  // a removal's answer: same message
    EXPECT_EQ(ffmpeg.resultSeq(), 2);

    // A second controller of the same tool hears every message too.
    FfmpegController second;
    second.initListening();
    // Neither controller has an install of its own under way here; the progress message alone
    // turns the flag on in both.
    post(FfmpegInstallProgress{1, 2});
    EXPECT_TRUE(second.installing());
    EXPECT_TRUE(ffmpeg.installing());
}

TEST_F(ComponentControllerTest, DisposedControllerStopsListening) {
    FfmpegController ffmpeg;
    ffmpeg.initListening();
    int notified = 0;
    // Connected before dispose, so a signal raised by the later messages would be counted.
    QObject::connect(&ffmpeg, &ComponentController::changed, [&] { ++notified; });
    ffmpeg.dispose();
    // The status report and the configuration come by separate streams, and dispose has to let go
    // of both.
    post(FfmpegStatusReport{"none", "", "", "", "", true});
    post(config("/x"));
    EXPECT_EQ(notified, 0);
    EXPECT_FALSE(ffmpeg.statusLoaded());
}

}  // namespace
}  // namespace velmora

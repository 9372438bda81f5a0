/*
 * Drives the whole application object against fake engine, window manager, tray, host channel and
 * clock, and checks what it sends, shows and logs. A test starts the app, posts engine messages or
 * raises window, tray and channel events, lets the event loop run, and then reads the recorded
 * calls. Much of the behaviour hangs on whether a configuration has been loaded, so the order of
 * start, loadConfig and clock steps is part of what is tested. Process exit is replaced by a
 * recorder, which lets the complete exit sequence run inside the test.
 */
#include "app/app_root.h"
#include "app/app_service_hooks.h"
#include "services/prompt_services.h"
#include "widgets/prompts/prompt_dialogs.h"

#include "base/kv_store.h"
#include "base/log.h"
#include "base/maker_endpoints.h"
#include "i18n/i18n_instance.h"
#include "i18n/locale_provider.h"
#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/rss_provider.h"
#include "models/settings_provider.h"
#include "pages/home_hooks.h"
#include "pages/home_page.h"
#include "pages/settings_page.h"
#include "platform/host_channels.h"
#include "services/desktop_actions.h"
#include "services/notification_service.h"
#include "services/power_service.h"
#include "services/resolve_preview_client.h"
#include "services/tray_service.h"
#include "services/update_service.h"
#include "services/window_state_service.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/fake_system_notifications.h"
#include "support/fake_tray_icon.h"
#include "support/fake_window.h"
#include "support/fake_window_manager.h"
#include "support/log_capture.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "theme/app_theme.h"
#include "theme/velm_theme_tokens.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/diagnostics/diagnostics_view.h"
#include "widgets/header/header_bar.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/quick_download/quick_download_dialog.h"
#include "widgets/quick_download/quick_download_form.h"
#include "widgets/rss/rss_item_list.h"
#include "widgets/settings/about_section.h"
#include "widgets/settings/general_section.h"
#include "widgets/settings/settings_blocks.h"

#include <QAction>
#include <QIcon>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::ConfigEntry;
using bindings::ConfigLoaded;
using bindings::ConfirmExternalDownload;
using bindings::CreateTask;
using bindings::RequestConfig;
using bindings::RescanFiles;

// The host's side of the window channel: records each call and answers as told.
struct FakeHost {
    // The handler captures this, so a FakeHost must stay at one address and must not be called
    // through the channel after it is gone. The fixture keeps it as a plain member beside the
    // messenger.
    explicit FakeHost(BinaryMessenger& messenger) {
        MethodChannel(channels::kWindow, &messenger)
            .setMethodCallHandler(
                [this](const QString& method, const QVariant&, MethodReply reply) {
                    calls << method;
                    // A method succeeds unless a test has put its name into failing. The error
                    // code and text are the same for whichever method is made to fail.
                    reply(failing.contains(method)
                              ? MethodResult::error(QStringLiteral("window_hide_to_tray_failed"),
                                                    QStringLiteral("Failed"))
                              : MethodResult::success());
                });
    }
    QStringList calls;
    QStringList failing;
};

// Fixture that owns the fakes, the main window and the app. The services under test are
// process-wide, so state left by one test would show up in the next unless it is reset here.
class RootTest : public test::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        test::useEnglishTexts();
        KvStore::resetForTests();
        SettingsProvider::resetForTests();
        WindowStateService::resetForTests();
        TrayService::resetForTests();
        NotificationService::resetForTests();
        PowerService::resetForTests();
        UpdateService::resetForTests();
        // The messenger is installed before a test can build the app, so channel handlers
        // registered during start end up on the fake one.
        setMainMessenger(&messenger);
        // Exit codes are collected instead of ending the process. A test can then tell no exit
        // (empty list) from exactly one (a list holding just 0).
        VelmoraApp::setProcessExit([this](int code) { exits << code; });
        window.setAttribute(Qt::WA_DontShowOnScreen);
    }
    // The app goes first, while the messenger, the exit hook and the fakes it uses are still in
    // place. The loop then runs what its destruction has queued. The exit hook captures this
    // fixture, so it is cleared before the fixture is destroyed.
    void TearDown() override {
        app.reset();
        test::spinEventLoop();
        VelmoraApp::setProcessExit({});
        setMainMessenger(nullptr);
        TrayService::resetForTests();
        BridgeTest::TearDown();
    }

    // Starts the app without screen links and without a configuration, and does not show the
    // window. Tests that need either use startWithScreens() or call loadConfig() themselves.
    void startApp(QStringList torrents = {}, QList<ProtocolRequest> links = {},
                  LocaleNotifier* locale = nullptr) {
        app = std::make_unique<VelmoraApp>(nullptr, locale, torrents, links, &window);
        app->start();
        test::spinEventLoop();
    }
    // The app in a shown 1280×800 window with every screen link installed, its configuration
    // loaded.
    void startWithScreens(LocaleNotifier* locale = nullptr) {
        window.resize(1280, 800);
        window.show();
        app = std::make_unique<VelmoraApp>(nullptr, locale, QStringList{}, QList<ProtocolRequest>{},
                                           &window);
        // The links go in between construction and start(), so that whatever start() builds can
        // already use them.
        installScreenLinks(app->links());
        app->start();
        test::spinEventLoop();
        loadConfig();
    }
    // An empty list still counts as a loaded configuration and ends the waiting for one. A failed
    // ASSERT here leaves just this helper; the calling test carries on.
    void loadConfig(QList<ConfigEntry> entries = {}) {
        ASSERT_TRUE(engine->post(ConfigLoaded{entries}));
        test::spinEventLoop();
    }
    QString torrentFile(const QString& name) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // A tiny bencoded dictionary whose info entry holds the name "a". What matters is that the
        // file is not empty, since an empty torrent is refused. The local QFile closes on return,
        // so the bytes are on disk before the caller hands the path on.
        file.write("d4:infod4:name1:aee");
        return path;
    }
    // Gives the first line that contains the text, or -1. A text that is logged several times is
    // therefore judged by its earliest line.
    int lineIndex(const QString& text) const {
        for (int i = 0; i < log.lines.size(); ++i) {
            if (log.lines[i].contains(text))
                return i;
        }
        return -1;
    }
    // Each line is logged, each after the one before.
    void expectLoggedInOrder(const QStringList& lines) const {
        int last = -1;
        for (const QString& line : lines) {
            const int at = lineIndex(line);
            EXPECT_GE(at, 0) << "not logged: " << line.toStdString();
            EXPECT_GT(at, last) << line.toStdString();
            last = at;
        }
    }

    // Members are destroyed in reverse order, so the app declared last would go before the window,
    // the messenger and the fakes it works with.
    test::FakeClock clock;
    test::FakeWindowManager wm;
    test::FakeTrayIcon tray;
    test::FakeSystemNotifications notifications;
    test::LogCapture log;
    BinaryMessenger messenger;
    FakeHost host{messenger};
    QMainWindow window;
    QTemporaryDir dir;
    QList<int> exits;
    std::unique_ptr<VelmoraApp> app;
};

TEST_F(RootTest, StartRequestsConfigAndShowsTheHomePage) {
    startApp();
    // The root object and the home page each ask once.
    EXPECT_EQ(engine->countOf<RequestConfig>(), 2);
    EXPECT_NE(qobject_cast<HomePage*>(app->content()), nullptr);
    EXPECT_TRUE(wm.preventClose);
    EXPECT_TRUE(log.contains(QStringLiteral("[VelmoraApp] initState done")));
    EXPECT_TRUE(messenger.hasHandler(channels::kSingleInstance));
}

TEST_F(RootTest, ThePromptServicesStartAndStopWithTheAppAndOpenOverItsContent) {
    startApp();
    expectLoggedInOrder(
        {"[HlsQualitySvc] init", "[ResolveVariantSvc] init", "[BtFileSelectionSvc] init"});
    // A task with a single file is enough to raise the selection dialog. The search begins at the
    // top-level window, because the dialog lies over the content and need not be a child of it.
    ASSERT_TRUE(engine->post(bindings::BtFilesInfo{.taskId = "t", .files = {{0, "a", 1}}}));
    test::spinEventLoop();
    EXPECT_NE(app->content()->window()->findChild<BtFileSelectionDialog*>(), nullptr);
    // Disposed by hand to see the services stop. TearDown destroys the same app afterwards, so
    // destruction has to cope with an app that is already disposed.
    app->dispose();
    expectLoggedInOrder({"[HlsQualitySvc] shutdown", "[ResolveVariantSvc] shutdown",
                         "[BtFileSelectionSvc] shutdown"});
    EXPECT_FALSE(HlsQualityService::isRunning());
    EXPECT_FALSE(ResolveVariantService::isRunning());
    EXPECT_FALSE(BtFileSelectionService::isRunning());
}

TEST_F(RootTest, StartUpLinksAndTorrentsWaitForConfigAndGoOutOnce) {
    const QString torrent = torrentFile(QStringLiteral("show.torrent"));
    startApp({torrent}, {{QStringLiteral("a.iso"), QStringLiteral("magnet:?xt=urn:btih:AA")}});
    // Both start-up arguments are held back: neither kind of message may leave before a
    // configuration has arrived.
    EXPECT_EQ(engine->countOf<ConfirmExternalDownload>(), 0);
    EXPECT_EQ(engine->countOf<CreateTask>(), 0);

    loadConfig({{QStringLiteral("default_save_dir"), QStringLiteral("/dl")},
                {QStringLiteral("silent_download_enabled"), QStringLiteral("true")}});
    const auto links = engine->sentOf<ConfirmExternalDownload>();
    ASSERT_EQ(links.size(), 1u) << log.joined().toStdString();
    EXPECT_EQ(links[0].url, QStringLiteral("magnet:?xt=urn:btih:AA"));
    EXPECT_EQ(links[0].fileName, QStringLiteral("a.iso"));
    // The link is already out when loadConfig() returns, but the torrent may need more turns of
    // the loop, so its task is waited for.
    ASSERT_TRUE(test::waitUntil([&] { return engine->countOf<CreateTask>() == 1; }));
    const auto tasks = engine->sentOf<CreateTask>();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].saveDir, QStringLiteral("/dl"));
    EXPECT_FALSE(tasks[0].torrentBytes.isEmpty());

    // Later configurations and the fall-back time change nothing.
    loadConfig({{QStringLiteral("default_save_dir"), QStringLiteral("/other")}});
    clock.advance(10000);
    EXPECT_EQ(engine->countOf<ConfirmExternalDownload>(), 1);
    EXPECT_EQ(engine->countOf<CreateTask>(), 1);
    expectLoggedInOrder({QStringLiteral("dispatching protocol arg: magnet:"),
                         QStringLiteral("creating task from torrent file: ")});
}

TEST_F(RootTest, LateConfigurationFallsBackAfterTenSecondsToTheEngineFolder) {
    const QString torrent = torrentFile(QStringLiteral("late.torrent"));
    startApp({torrent}, {});
    // One millisecond short of the limit nothing is sent; the next step reaches 10000 ms and
    // triggers the fall-back.
    clock.advance(9999);
    EXPECT_EQ(engine->countOf<CreateTask>(), 0);
    clock.advance(1);
    EXPECT_TRUE(log.contains(QStringLiteral("config load timed out after 10s")));
    ASSERT_TRUE(test::waitUntil([&] { return engine->countOf<CreateTask>() == 1; }));
    const auto tasks = engine->sentOf<CreateTask>();
    ASSERT_EQ(tasks.size(), 1u);
    // An empty folder: the engine's own default applies.
    EXPECT_EQ(tasks[0].saveDir, QString());
    EXPECT_TRUE(log.contains(QStringLiteral("the engine's default applies")));
    // The late configuration names a folder, but the torrent has already gone out with the empty
    // one and must not be sent a second time.
    loadConfig({{QStringLiteral("default_save_dir"), QStringLiteral("/dl")}});
    EXPECT_EQ(engine->countOf<CreateTask>(), 1);
}

TEST_F(RootTest, LoadedConfigurationActsAtOnceWithoutTimers) {
    startApp();
    loadConfig({{QStringLiteral("start_minimized_to_tray"), QStringLiteral("true")}});
    // The start-minimised wait acted on the configuration.
    test::spinEventLoop();
    EXPECT_TRUE(host.calls.contains(QStringLiteral("hideToTray")));
    // Counted after the configuration is in. If the same number of timers is active once the
    // torrent is sent, the second launch has left no ten-second wait behind.
    const int before = clock.activeTimerCount();
    app->handleSecondInstance({QStringLiteral("file://") + torrentFile("x.torrent")});
    ASSERT_TRUE(test::waitUntil([&] { return engine->countOf<CreateTask>() == 1; }));
    EXPECT_EQ(clock.activeTimerCount(), before);
}

TEST_F(RootTest, SecondLaunchRestoresFirstThenLinkThenTorrent) {
    startApp();
    loadConfig({{QStringLiteral("default_save_dir"), QStringLiteral("/dl")},
                {QStringLiteral("silent_download_enabled"), QStringLiteral("true")}});
    // The upper-case suffix makes the test fail if the torrent check compares the extension
    // case-sensitively.
    const QString torrent = torrentFile(QStringLiteral("Movie.TORRENT"));
    // Sent over the channel the way a real second launch arrives, so the registered handler is
    // covered as well as handleSecondInstance().
    messenger.invoke(channels::kSingleInstance, QStringLiteral("onSecondInstance"),
                     QStringList{QStringLiteral("magnet:?xt=urn:btih:BB"),
                                 QUrl::fromLocalFile(torrent).toString()});
    ASSERT_TRUE(test::waitUntil([&] { return engine->countOf<CreateTask>() == 1; }));
    // The window is brought back before anything else reaches the host, so whatever the link or
    // torrent opens appears in a visible window.
    EXPECT_EQ(host.calls.first(), QStringLiteral("restore"));
    EXPECT_EQ(engine->countOf<ConfirmExternalDownload>(), 1);
    expectLoggedInOrder({QStringLiteral("received second-instance args"),
                         QStringLiteral("second-instance protocol arg: magnet:"),
                         QStringLiteral("creating task from second-instance torrent: ") + torrent});
}

TEST_F(RootTest, ASecondLaunchLinkOpensTheQuickDialogInTheRunningWindow) {
    // Built by hand instead of through startApp(), because the dialog port has to be set after
    // construction and before start(). With that one hook in place the link opens a dialog, and
    // the engine gets no ConfirmExternalDownload.
    app = std::make_unique<VelmoraApp>(nullptr, nullptr, QStringList{}, QList<ProtocolRequest>{},
                                       &window);
    app->serviceHooks().quickDialogPort = defaultAppServiceHooks().quickDialogPort;
    app->start();
    test::spinEventLoop();
    loadConfig({{QStringLiteral("default_save_dir"), QStringLiteral("/dl")}});
    messenger.invoke(channels::kSingleInstance, QStringLiteral("onSecondInstance"),
                     QStringList{QStringLiteral(
                         "velmora://download?url=https%3A%2F%2Fex.com%2Fa.iso&filename=a.iso")});
    QuickDownloadDialog* dialog = nullptr;
    // The pointer is assigned inside the condition, so it is set as soon as the wait succeeds.
    ASSERT_TRUE(test::waitUntil([&] {
        return (dialog = window.findChild<QuickDownloadDialog*>()) != nullptr;
    })) << log.joined().toStdString();
    EXPECT_EQ(dialog->request().url, QStringLiteral("https://ex.com/a.iso"));
    EXPECT_EQ(dialog->request().fileName, QStringLiteral("a.iso"));
    EXPECT_EQ(dialog->request().saveDir, QStringLiteral("/dl"));
    EXPECT_EQ(engine->countOf<ConfirmExternalDownload>(), 0);
    EXPECT_EQ(host.calls.first(), QStringLiteral("restore"));
    // One web link is offered to the engine as a page first.
    ResolvePreviewClient::resetForTests();
    // Starting the download asks for a preview first and leaves the dialog open in its resolving
    // state. No answer is posted, so the dialog is closed by hand and the client reset, which
    // keeps the open request out of later tests.
    dialog->form()->state().startDownload();
    EXPECT_EQ(engine->countOf<bindings::ResolvePreviewRequest>(), 1);
    EXPECT_TRUE(dialog->resolving());
    dialog->close();
    test::spinEventLoop();
    ResolvePreviewClient::resetForTests();
}

TEST_F(RootTest, SecondLaunchTorrentsWaitForALateConfiguration) {
    startApp();
    app->handleSecondInstance({torrentFile(QStringLiteral("early.torrent"))});
    test::spinEventLoop();
    EXPECT_TRUE(log.contains(QStringLiteral("config not loaded yet, waiting")));
    EXPECT_EQ(engine->countOf<CreateTask>(), 0);
    loadConfig({{QStringLiteral("default_save_dir"), QStringLiteral("/dl")}});
    // Three things could release the waiting torrent: the first configuration, the second one and
    // the ten-second limit. All three are set off, and still just one task may result.
    loadConfig({{QStringLiteral("default_save_dir"), QStringLiteral("/dl")}});
    clock.advance(10000);
    ASSERT_TRUE(test::waitUntil([&] { return engine->countOf<CreateTask>() == 1; }));
    // One more turn gives a wrongly queued second task the chance to appear before the count is
    // checked.
    test::spinEventLoop();
    ASSERT_EQ(engine->countOf<CreateTask>(), 1);
    EXPECT_EQ(engine->sentOf<CreateTask>()[0].saveDir, QStringLiteral("/dl"));
}

TEST_F(RootTest, ASecondLaunchTorrentThatIsEmptyIsSaidSoOnTheWindow) {
    startApp();
    loadConfig({{QStringLiteral("default_save_dir"), QStringLiteral("/dl")}});
    // Opening for writing and closing at once creates a file of zero bytes, which exists and has
    // the right suffix but holds nothing to send.
    QFile empty(dir.filePath(QStringLiteral("empty.torrent")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    app->handleSecondInstance({empty.fileName()});
    VelmSonnerState* toasts = VelmSonner::find(app->window());
    ASSERT_NE(toasts, nullptr);
    // The file is looked at after the call has returned, so the message is waited for. It names
    // the file without its directory.
    ASSERT_TRUE(test::waitUntil([&] { return !toasts->entries().empty(); }));
    const auto shown = toasts->entries();
    EXPECT_EQ(shown.back().toast.title,
              LocaleScope::of(app->window()).torrentFileEmpty(QStringLiteral("empty.torrent")));
    EXPECT_EQ(shown.back().toast.variant, ToastVariant::destructive);
    EXPECT_EQ(engine->countOf<CreateTask>(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("torrent file is empty: ")));
}

TEST_F(RootTest, SecondLaunchWithNothingUsableStillRestores) {
    startApp();
    // One option and one file of another type: neither is a link nor a torrent, yet a second
    // launch is still a request to see the window.
    app->handleSecondInstance({QStringLiteral("--silentStart"), QStringLiteral("notes.txt")});
    test::spinEventLoop();
    EXPECT_TRUE(host.calls.contains(QStringLiteral("restore")));
    EXPECT_TRUE(log.contains(QStringLiteral("no actionable second-instance args")));
}

TEST_F(RootTest, FocusRescansAtMostOncePerThirtySecondsWithOneTrailingSend) {
    startApp();
    // The first focus finds no running interval and sends at once; this moment is 0 ms for the
    // steps below.
    wm.raise(WindowEvent::focused);
    EXPECT_EQ(engine->countOf<RescanFiles>(), 1);
    clock.advance(10000);
    wm.raise(WindowEvent::focused);
    EXPECT_EQ(engine->countOf<RescanFiles>(), 1);
    // Further focus events at 11, 12, 13 and 14 seconds. Together with the one at 10 seconds they
    // may add up to a single trailing send.
    for (int i = 0; i < 4; ++i) {
        clock.advance(1000);
        wm.raise(WindowEvent::focused);
    }
    // 14000 + 15999 = 29999 ms since the first send, so still nothing. The next millisecond
    // completes the 30000 and releases the trailing send. The interval runs from the first send
    // and is not pushed back by later focus events.
    clock.advance(15999);
    EXPECT_EQ(engine->countOf<RescanFiles>(), 1);
    clock.advance(1);
    EXPECT_EQ(engine->countOf<RescanFiles>(), 2);
    // No focus event came after the trailing send, so two more intervals pass without another
    // rescan.
    clock.advance(60000);
    EXPECT_EQ(engine->countOf<RescanFiles>(), 2);
}

TEST_F(RootTest, CloseWithCloseToTrayHidesAndKeepsRunning) {
    startApp();
    // Gives the state service a window of known size, so the saved width of 1000 can only come
    // from these bounds and not from the main window.
    auto bounds = std::make_unique<test::FakeWindow>();
    bounds->sz = QSizeF(1000, 640);
    WindowStateService::instance().setWindow(std::move(bounds));
    wm.close();
    // The bounds were saved before hiding.
    EXPECT_EQ(KvStore::instance().getDouble(QStringLiteral("window_state_width")), 1000.0);
    // The saved width was read before this turn of the loop, the host call after it. The list must
    // match exactly: hiding is requested once and nothing else is asked of the host.
    test::spinEventLoop();
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("hideToTray")});
    EXPECT_TRUE(log.contains(QStringLiteral("closeToTray=true")));
    EXPECT_TRUE(exits.isEmpty());
    EXPECT_FALSE(app->isExiting());
}

TEST_F(RootTest, WithoutASystemTrayCloseAndStartMinimisedMinimiseInstead) {
    // Set before the app and the tray service start, so that they find no tray from the beginning.
    // A hidden window could then not be reached again, which is why hide must not appear among the
    // calls either.
    tray.available = false;
    startApp();
    TrayService::instance().init();
    wm.close();
    test::spinEventLoop();
    EXPECT_FALSE(host.calls.contains(QStringLiteral("hideToTray")));
    EXPECT_TRUE(wm.calls.contains(QStringLiteral("minimize")));
    EXPECT_FALSE(wm.calls.contains(QStringLiteral("hide")));
    EXPECT_TRUE(exits.isEmpty());

    // The second half covers the start-minimised setting. The calls are cleared so the minimize
    // from closing above is not counted.
    wm.calls.clear();
    loadConfig({{QStringLiteral("start_minimized_to_tray"), QStringLiteral("true")}});
    EXPECT_EQ(wm.calls.filter(QStringLiteral("minimize")).size(), 1);
    EXPECT_FALSE(host.calls.contains(QStringLiteral("hideToTray")));
    EXPECT_TRUE(tray.messages.isEmpty()) << "nothing went to a tray";
}

TEST_F(RootTest, TheTrayGoingAwayBringsTheHiddenWindowBackMinimised) {
    startApp();
    TrayService::instance().init();
    wm.close();
    test::spinEventLoop();
    ASSERT_EQ(host.calls, QStringList{QStringLiteral("hideToTray")});
    // FakeHost merely records hideToTray, so the window manager would still report a visible
    // window without this step.
    wm.hide();  // as the host did
    wm.calls.clear();

    tray.setAvailable(false);
    // The order is part of the check: dock 1, the reverse of the dock 0 sent with a fall-back
    // hide, and then minimize. The window is not opened in front of the user.
    EXPECT_EQ(wm.calls, (QStringList{QStringLiteral("dock 1"), QStringLiteral("minimize")}));
    // A tray coming back changes nothing; a shown window is left alone when one goes.
    wm.calls.clear();
    tray.setAvailable(true);
    // Marks the window as shown, so the second loss of the tray has nothing to rescue.
    wm.visible = true;
    tray.setAvailable(false);
    EXPECT_TRUE(wm.calls.isEmpty());
}

TEST_F(RootTest, TheFirstTripToTheTraySaysWhereTheWindowWent) {
    startApp();
    TrayService::instance().init();
    wm.close();
    test::spinEventLoop();
    ASSERT_EQ(tray.messages.size(), 1);
    EXPECT_TRUE(tray.messages[0].contains(QStringLiteral("system tray")));
    // The shown flag is kept in the key-value store, which SetUp clears; without that reset a flag
    // from an earlier test would suppress the message.
    EXPECT_EQ(KvStore::instance().getBool(TrayService::kHintShownKey), true);
    wm.close();
    test::spinEventLoop();
    EXPECT_EQ(tray.messages.size(), 1) << "once only";
}

TEST_F(RootTest, RejectedHideStillHidesThroughTheWindowManager) {
    startApp();
    // The host rejects the call from here on. An error reply must not leave the window on screen,
    // so the window manager hides it and takes the dock entry away.
    host.failing << QStringLiteral("hideToTray");
    TrayService::instance().hideToTray();
    test::spinEventLoop();
    EXPECT_TRUE(wm.calls.contains(QStringLiteral("hide")));
    EXPECT_TRUE(wm.calls.contains(QStringLiteral("dock 0")));
    EXPECT_TRUE(log.contains(QStringLiteral("native hideToTray failed, falling back")));
}

TEST_F(RootTest, CloseWithoutCloseToTrayRunsTheExitSequenceOnceInOrder) {
    LogService::instance();
    startApp();
    TrayService::instance().init();
    loadConfig({{QStringLiteral("close_to_tray"), QStringLiteral("false")}});
    wm.close();
    // The second close arrives while the exit is already under way and must be ignored. The single
    // destroy and the single log line below depend on that.
    wm.close();
    // The fake clock stands still unless advanced. Each poll moves it by 100 ms, so that timed
    // waits within the exit sequence can run out.
    ASSERT_TRUE(test::waitUntil([&] {
        clock.advance(100);
        return !exits.isEmpty();
    }));
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_EQ(tray.destroys, 1);
    EXPECT_FALSE(tray.shown);
    // The window disappears first, so the user does not have to watch the rest. Notifications are
    // shut down and waited for before the tray and the window are destroyed.
    expectLoggedInOrder({
        QStringLiteral("_performGracefulExit called, _isExiting=false"),
        QStringLiteral("hiding window immediately..."),
        QStringLiteral("shutting down PowerService..."),
        QStringLiteral("shutting down NotificationService..."),
        QStringLiteral("waiting for pending notifications..."),
        QStringLiteral("destroying floating ball..."),
        QStringLiteral("destroying tray..."),
        QStringLiteral("destroying window..."),
    });
    EXPECT_EQ(wm.calls.filter(QStringLiteral("destroy")).size(), 1);
    EXPECT_EQ(log.count(QStringLiteral("_performGracefulExit called")), 1);
}

TEST_F(RootTest, TrayExitTwiceExitsOnceAndClicksAfterwardsShowNothing) {
    startApp();
    TrayService::instance().init();
    tray.choose(TrayService::kExitApp);
    // Chosen again before the first exit has finished; the callback may run once only.
    tray.choose(TrayService::kExitApp);
    ASSERT_TRUE(test::waitUntil([&] {
        clock.advance(100);
        return !exits.isEmpty();
    }));
    // Drops the calls made so far. A click on the tray after exit must then add none, in
    // particular no request to show the window again.
    host.calls.clear();
    tray.leftClick();
    test::spinEventLoop();
    EXPECT_EQ(exits, QList<int>{0});
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("calling onExitApp callback")), 1);
}

TEST_F(RootTest, TrayMenuAndBallToggle) {
    startApp();
    TrayService::instance().init();
    // The positions are used as fixed indices here and in the language test: 0 shows the window, 1
    // toggles the ball, 2 is the separator and 3 exits.
    ASSERT_EQ(tray.menu.size(), 4);
    EXPECT_EQ(tray.menu[0].label, QStringLiteral("Show window"));
    EXPECT_FALSE(tray.menu[1].checked);
    EXPECT_EQ(tray.menu[2].kind, TrayMenuItem::Kind::separator);
    EXPECT_EQ(tray.toolTip, QStringLiteral("Velmora"));
    // Panels come in every colour: the coloured logo, not a template glyph.
    EXPECT_EQ(tray.icon, QStringLiteral(":/assets/logo/velmora_logo.png"));
    EXPECT_FALSE(tray.templateIcon);
    EXPECT_FALSE(QIcon(tray.icon).isNull());
    tray.choose(TrayService::kToggleBall);
    // The menu entry and the setting must change together, or the check mark would no longer tell
    // the real state.
    EXPECT_TRUE(tray.menu[1].checked);
    EXPECT_TRUE(SettingsProvider::globalInstance()->floatingBallEnabled());
}

TEST_F(RootTest, MenuActionsCarryTheirShortcutsAndCallHooks) {
    startApp();
    int newDownload = 0;
    ASSERT_NE(app->homePage(), nullptr);
    // Set after start, so the action passes only if it looks the hook up when triggered and does
    // not keep a copy from start-up.
    app->homePage()->hooks().onMenuNewDownload = [&] { ++newDownload; };
    QAction* action = app->menuAction(QStringLiteral("menuNewDownload"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    // Qt delivers a shortcut only for an action that has been added to a widget, so being in the
    // window's own list is what makes Ctrl+N work.
    EXPECT_TRUE(window.actions().contains(action));
    action->trigger();
    EXPECT_EQ(newDownload, 1);
    app->menuAction(QStringLiteral("menuFind"))->trigger();  // no hook: nothing happens
    EXPECT_EQ(app->menuAction(QStringLiteral("menuQuit"))->shortcut(),
              QKeySequence(Qt::CTRL | Qt::Key_Q));
    app->menuAction(QStringLiteral("menuZoom"))->trigger();
    test::spinEventLoop();
    EXPECT_TRUE(host.calls.contains(QStringLiteral("zoom")));
}

// With the new-download dialog open, Ctrl+A selects the dialog's text, not every task of the list
// behind it (one click from deleting them), and the window's other shortcuts wait too; Quit does
// not.
TEST_F(RootTest, NoShortcutReachesTheWindowUnderADialog) {
    startWithScreens();
    // Key presses need a focus widget, and QApplication::focusWidget() can be null as long as no
    // window is active.
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    auto task = [](const char* id) {
        bindings::TaskInfo t{};
        t.id = id;
        t.url = QStringLiteral("https://example.com/") + id;
        t.fileName = QString::fromLatin1(id) + QStringLiteral(".bin");
        t.status = 2;
        return t;
    };
    // Two tasks give the list something to select; with an empty list a leaked Ctrl+A would leave
    // the checked count at 0 and go unnoticed.
    ASSERT_TRUE(engine->post(bindings::AllTasks{{task("a"), task("b")}}));
    test::spinEventLoop();
    HomePage* home = app->homePage();
    ASSERT_NE(home, nullptr);
    app->menuAction(QStringLiteral("menuNewDownload"))->trigger();
    test::spinEventLoop();
    ASSERT_TRUE(OverlayLayer::find(&window) && OverlayLayer::find(&window)->topEntry());
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // Three keys that mean something to the window: Ctrl+A would select all tasks, Down would pick
    // a task and Ctrl+comma would open the settings. The checks below look for a trace of each.
    QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(focus, Qt::Key_Down);
    QTest::keyClick(focus, Qt::Key_Comma, Qt::ControlModifier);
    test::spinEventLoop();
    EXPECT_FALSE(home->controller().isManageMode());
    EXPECT_EQ(home->controller().checkedCount(), 0);
    EXPECT_FALSE(home->controller().selectedTaskId());
    EXPECT_FALSE(home->isSettingsShown());
    EXPECT_TRUE(app->menuAction(QStringLiteral("menuQuit"))->isEnabled());
    // Closed: the window's keys work again.
    OverlayLayer::find(&window)->closeAll();
    // Closing the layer has to enable the actions again. Select-all is then triggered to show that
    // it still reaches the task list.
    test::spinEventLoop();
    EXPECT_TRUE(app->menuAction(QStringLiteral("menuSelectAll"))->isEnabled());
    app->menuAction(QStringLiteral("menuSelectAll"))->trigger();
    EXPECT_TRUE(home->controller().isManageMode());
}

TEST_F(RootTest, LanguageChangeRelabelsTrayAndMenuAlsoWhileHidden) {
    LocaleNotifier locale(QStringLiteral("en"));
    locale.init();
    startApp({}, {}, &locale);
    TrayService::instance().init();
    // Remembered to prove a change, since the exact comparison below would also pass if both
    // languages used the same label.
    const QString before = tray.menu[2 + 1].label;
    // Hidden before the switch: labels must be renewed at once and not wait for the window to be
    // shown again.
    wm.hide();
    locale.setLocale(QStringLiteral("zh"));
    EXPECT_NE(tray.menu[3].label, before);
    EXPECT_EQ(tray.menu[3].label, S::of(QStringLiteral("zh")).trayExit());
    EXPECT_EQ(app->menuAction(QStringLiteral("menuQuit"))->text(),
              S::of(QStringLiteral("zh")).menuQuit());
    locale.setLocale(QStringLiteral("en"));
}

TEST_F(RootTest, LanguageChangeReachesTheShownScreensAtOnce) {
    LocaleNotifier locale(QStringLiteral("en"));
    locale.init();
    startWithScreens(&locale);
    HomePage* home = app->homePage();
    ASSERT_NE(home, nullptr);
    app->menuAction(QStringLiteral("menuSettings"))->trigger();
    test::spinEventLoop();
    auto* page = qobject_cast<SettingsPage*>(home->settingsView());
    ASSERT_NE(page, nullptr);
    // Kept for its address alone. The switch builds a new section body and the old one may be
    // deleted, so this pointer is compared afterwards and not used.
    const QWidget* bodyBefore = page->content()->body();

    locale.setLocale(QStringLiteral("zh"));
    test::spinEventLoop();
    const S zh = S::of(QStringLiteral("zh"));
    // The screens built before the switch: the header, the settings frame and its section.
    EXPECT_EQ(home->headerBar()->newDownloadButton()->text(), zh.newDownload());
    // The page itself survives the switch: its back button and search field take new texts in
    // place, while the body below is replaced.
    EXPECT_EQ(page->backButton()->text(), zh.back());
    EXPECT_EQ(page->sidebar()->searchInput()->placeholderText(), zh.settingsSearchHint());
    EXPECT_NE(page->content()->body(), bodyBefore);
    locale.setLocale(QStringLiteral("en"));
}

TEST_F(RootTest, UpdateFailureDialogKeepsOpenForTheSiteAndClosesOnConfirm) {
    QList<QUrl> opened;
    // The opener captures a local list and, like the endpoints, is set globally. Both are taken
    // back further down, before the list goes out of scope.
    setUrlOpenerForTests([&](const QUrl& url) { opened << url; });
    MakerEndpoints::setCurrent(MakerEndpoints{QStringLiteral("https://velmora.example"), {}, {}});
    startApp();
    window.resize(900, 560);
    QWidget* dialog = showUpdateFailureDialog(&window, QStringLiteral("Copying the new version "
                                                                      "failed."));
    ASSERT_NE(dialog, nullptr);
    test::spinEventLoop();
    OverlayLayer* layer = OverlayLayer::find(&window);
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->entries().size(), 1u);
    const auto buttons = dialog->findChildren<KitButton*>();
    ASSERT_EQ(buttons.size(), 2);
    // Tells the two buttons apart: the outline one leads to the site and the other confirms. A
    // change in their order would make the clicks below mean the opposite.
    EXPECT_EQ(buttons[0]->variant(), KitButtonVariant::outline);
    QTest::mouseClick(buttons[0], Qt::LeftButton, {}, buttons[0]->rect().center());
    EXPECT_EQ(opened.size(), 1);
    setUrlOpenerForTests({});
    MakerEndpoints::setCurrent(std::nullopt);
    // Opening the site leaves the dialog in place, so the message can still be read; the
    // confirming click below removes it.
    EXPECT_EQ(layer->entries().size(), 1u);
    QTest::mouseClick(buttons[1], Qt::LeftButton, {}, buttons[1]->rect().center());
    test::spinEventLoop();
    EXPECT_TRUE(layer->entries().empty());
}

TEST_F(RootTest, PendingUpdateFailureIsShownOnceAndTheCheckRunsAfterFiveSeconds) {
    startApp();
    EXPECT_EQ(engine->countOf<bindings::RequestUpdateFailureMarker>(), 1);
    ASSERT_TRUE(engine->post(bindings::UpdateFailureMarker{QStringLiteral("Copy failed")}));
    test::spinEventLoop();
    OverlayLayer* layer = OverlayLayer::find(&window);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->entries().size(), 1u);
    // The marker is cleared once shown, so a later look at the service finds nothing to show
    // again.
    EXPECT_TRUE(UpdateService::instance().failureMarker().isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("showing update failure dialog")), 1);

    loadConfig();
    // The clock has not moved since start, so the check is due at exactly 5000 ms: none at 4999
    // and one a millisecond later.
    clock.advance(4999);
    EXPECT_EQ(engine->countOf<bindings::CheckForUpdate>(), 0);
    clock.advance(1);
    EXPECT_EQ(engine->countOf<bindings::CheckForUpdate>(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[VelmoraApp] auto check for updates")));
}

TEST_F(RootTest, HomePageFillsTheMainWindow) {
    // startApp() neither sizes nor shows the window. A child reports isVisible() only when its
    // window is shown, and the width check needs the 1280 pixels set here; it allows for up to 80
    // lost at the edges.
    window.resize(1280, 800);
    window.show();
    startApp();
    loadConfig({{QStringLiteral("default_save_dir"), QStringLiteral("/dl")}});
    test::spinEventLoop();
    ASSERT_NE(app->content(), nullptr);
    EXPECT_TRUE(app->content()->isVisible());
    EXPECT_GE(app->content()->width(), 1200);
}

// The real settings page through every way in: Ctrl+, and About open it, back returns, and the
// diagnostics category runs the checks.
TEST_F(RootTest, SettingsOpenFromTheMenuAndTheDoctorRunsDiagnostics) {
    startWithScreens();
    HomePage* home = app->homePage();
    ASSERT_NE(home, nullptr);
    ASSERT_TRUE(home->windowControls()->settingsButton()->isVisibleTo(home));

    QAction* settings = app->menuAction(QStringLiteral("menuSettings"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->trigger();
    test::spinEventLoop();
    auto* page = qobject_cast<SettingsPage*>(home->settingsView());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->selected(), SettingsCategory::general);
    // Only the categories with a section are listed.
    QList<SettingsCategory> listed;
    for (SettingsNavItem* item : page->sidebar()->navItems())
        listed << item->category();
    // Compares content and order, so a section that is missing, doubled or moved in the sidebar
    // fails.
    EXPECT_EQ(listed, shownSettingsCategories());
    EXPECT_TRUE(listed.contains(SettingsCategory::about));

    // Taken as a baseline, because diagnostics may have run before. Opening the category has to
    // add at least one run.
    const int runsBefore = engine->countOf<bindings::RunDiagnostics>();
    // The list was filled from navItems() in order, so a category's index in it is also the index
    // of its sidebar item.
    QWidget* doctor = page->sidebar()->navItems().at(listed.indexOf(SettingsCategory::doctor));
    QTest::mouseClick(doctor, Qt::LeftButton, {}, doctor->rect().center());
    test::spinEventLoop();
    EXPECT_EQ(page->selected(), SettingsCategory::doctor);
    EXPECT_NE(qobject_cast<DoctorReportView*>(page->content()->body()), nullptr);
    EXPECT_GT(engine->countOf<bindings::RunDiagnostics>(), runsBefore);

    QTest::mouseClick(page->backButton(), Qt::LeftButton, {}, page->backButton()->rect().center());
    test::spinEventLoop();
    EXPECT_FALSE(home->isSettingsShown());

    app->menuAction(QStringLiteral("menuAbout"))->trigger();
    test::spinEventLoop();
    // Fetched anew, since the settings were closed in between and the earlier pointer may refer to
    // a page that no longer exists.
    page = qobject_cast<SettingsPage*>(home->settingsView());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->selected(), SettingsCategory::about);
    EXPECT_NE(qobject_cast<AboutContent*>(page->content()->body()), nullptr);
    QTest::mouseClick(page->backButton(), Qt::LeftButton, {}, page->backButton()->rect().center());
    test::spinEventLoop();
    EXPECT_FALSE(home->isSettingsShown());
}

// The RSS screens are installed: a selected source shows its item list in place of the tasks.
TEST_F(RootTest, ASelectedFeedShowsItsItemList) {
    startWithScreens();
    EXPECT_TRUE(app->links().showRssWizardDialog);
    EXPECT_TRUE(app->links().showRssManagerDialog);
    HomePage* home = app->homePage();
    ASSERT_NE(home, nullptr);
    bindings::RssSourceEntry source{};
    source.id = QStringLiteral("feed-1");
    source.url = QStringLiteral("https://feeds.example.org/a.xml");
    // The source has to be known before it is selected. Id and url are the fields this test sets;
    // the rest keep their zero values.
    ASSERT_TRUE(engine->post(bindings::AllRssSources{{source}}));
    test::spinEventLoop();
    home->rss().select(source.id);
    test::spinEventLoop();
    EXPECT_NE(qobject_cast<RssItemList*>(home->listArea()), nullptr);
    // An empty id means no source is selected, which brings the task list back.
    home->rss().select(QString());
    test::spinEventLoop();
    EXPECT_EQ(qobject_cast<RssItemList*>(home->listArea()), nullptr);
}

// A setting found by the search opens its category and flashes; its switch reaches the engine.
TEST_F(RootTest, AFoundSettingFlashesAndItsSwitchSavesOnce) {
    startWithScreens();
    HomePage* home = app->homePage();
    ASSERT_NE(home, nullptr);

    // The texts come from the app's own language instance, so rows and titles can be found by the
    // very words shown on screen.
    const S s = I18nInstance::main().currentS();
    // Hides the fixture's fake tray icon of the same name for the rest of this test.
    std::optional<SettingsSearchEntry> tray;
    // Every search entry must belong to a category the sidebar lists, or a hit would lead to a
    // section the user cannot otherwise reach. The first entry with the keyword "tray" is kept for
    // the steps below.
    for (const SettingsSearchEntry& entry : app->links().settingsSearchItems()) {
        EXPECT_TRUE(shownSettingsCategories().contains(
            enumFromName<SettingsCategory>(entry.category, SettingsCategory::bt)))
            << entry.category.toStdString();
        if (!tray && entry.keywords.contains("tray"))
            tray = entry;
    }
    ASSERT_TRUE(tray.has_value());
    EXPECT_EQ(tray->title, s.closeToTray());
    home->openSettingsItem(*tray);
    test::spinEventLoop();
    auto* page = qobject_cast<SettingsPage*>(home->settingsView());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->selected(), SettingsCategory::general);
    auto* general = qobject_cast<GeneralContent*>(page->content()->body());
    ASSERT_NE(general, nullptr);
    SettingRow* row = general->row(s.closeToTray());
    ASSERT_NE(row, nullptr);
    // The flash begins some turns after the page has opened, so its start is waited for. The clock
    // is not advanced meanwhile, which makes this moment 0 ms of the timeline.
    ASSERT_TRUE(test::waitUntil([&] { return row->isFlashing(); }));
    EXPECT_FALSE(page->highlight().has_value());  // consumed
    // Lit 0-300, 600-900 and 1200-1500 ms on the fake clock, then dark for good.
    const std::pair<int, bool> timeline[] = {{300, false}, {600, true},   {900, false},
                                             {1200, true}, {1500, false}, {2400, false}};
    // The table holds absolute times while the clock takes steps, so each round advances by the
    // difference: 300 five times and then 900 to reach 2400. At a listed edge the new state
    // already holds, so the row is dark at exactly 300.
    int at = 0;
    for (const auto& [ms, lit] : timeline) {
        clock.advance(ms - at);
        at = ms;
        test::spinEventLoop();
        EXPECT_EQ(row->isFlashing(), lit) << ms;
    }

    // Counted from here because earlier steps may have saved too. One click has to give exactly
    // one save, neither none nor one per listener.
    const int saves = engine->countOf<bindings::SaveConfig>();
    KitSwitch* toggle = general->switchOf(s.closeToTray());
    ASSERT_NE(toggle, nullptr);
    // The old state is read and not assumed, so the check does not depend on the setting's
    // default.
    const bool was = toggle->isChecked();
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
    test::spinEventLoop();
    EXPECT_EQ(engine->countOf<bindings::SaveConfig>(), saves + 1);
    EXPECT_NE(toggle->isChecked(), was);
}

// The function is static and needs no running app, hence no fixture. White is set by hand, so the
// expected 224 per channel does not shift when the light palette changes.
TEST(WindowBackground, LightSurfaceIsDarkenedDarkIsKept) {
    VelmThemeTokens light = VelmThemeTokens::defaultLight();
    light.surface1 = 0xFFFFFFFF;
    EXPECT_EQ(VelmoraApp::windowBackgroundFor(light), QColor(224, 224, 224));
    VelmThemeTokens dark = VelmThemeTokens::defaultDark();
    // rgb() drops the alpha channel on both sides, so the comparison covers the colour alone.
    EXPECT_EQ(VelmoraApp::windowBackgroundFor(dark).rgb(), QColor::fromRgba(dark.surface1).rgb());
}

}  // namespace
}  // namespace velmora

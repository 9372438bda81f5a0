/*
 * Starts the client: with the quick popup argument it hands over to the popup alone, otherwise it
 * sets the messenger and the log at once and queues the rest on a StartupChain. The stages run
 * from preferences, language and arguments through theme, window, login item, tray and icon to the
 * engine, with the root object last because it uses what the others set up. The theme and the
 * parsed arguments pass between stages in shared holders, filled by one stage and read by the
 * last.
 */
#include "app/app_main.h"

#include "app/app_args.h"
#include "app/app_root.h"
#include "app/app_service_hooks.h"
#include "app/app_startup.h"
#include "base/kv_store.h"
#include "base/log.h"
#include "bindings/bridge.h"
#include "i18n/i18n_instance.h"
#include "i18n/locale_provider.h"
#include "models/settings_provider.h"
#include "platform/host_channels.h"
#include "platform/qt_translations.h"
#include "platform/quit_signals.h"
#include "platform/window_manager.h"
#include "popup/quick_popup_app.h"
#include "services/app_icon_service.h"
#include "services/secret_notices.h"
#include "services/tray_service.h"
#include "services/window_state_service.h"
#include "theme/theme_provider.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <memory>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("main");

// A guarded pointer, so velmoraApp() gives nullptr again after the root object is deleted.
QPointer<VelmoraApp>& appSlot() {
    static QPointer<VelmoraApp> app;
    return app;
}

// Critical and fatal Qt messages go to the log as well as to the handler that was there before.
// Call it once: a second call would store this handler as its own predecessor, and it would call
// itself without end.
void installErrorHooks() {
    static QtMessageHandler previous = nullptr;
    // The lambda captures nothing, as Qt takes a plain function pointer here; the earlier handler
    // is therefore kept in a static.
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (type == QtCriticalMsg || type == QtFatalMsg)
                logError(QStringLiteral("QtError"), message, message);
            if (previous)
                previous(type, context, message);
        });
    bindings::setUncaughtErrorHook([](const QString& error) {
        logError(QStringLiteral("PlatformError"), QStringLiteral("Uncaught async error"), error);
    });
}

// Puts the window's application icon through the host's window channel.
void appIconThroughHost(const std::optional<QString>& path) {
    windowChannel().invokeMethod(
        QStringLiteral("setAppIcon"),
        QVariantMap{{QStringLiteral("iconPath"), path ? QVariant(*path) : QVariant()}});
}

}  // namespace

VelmoraApp* velmoraApp() {
    return appSlot();
}

int runQuickPopupApp(const QStringList&, const HostContext& host) {
    // Nothing of the main start-up: this instance has no log file, preference store, engine,
    // tray or plug-ins.
    startQuickPopupApp(host);
    return 0;
}

int appMain(const QStringList& args, const HostContext& host) {
    // Tested before anything is set up, so the popup instance touches neither the main messenger
    // nor the log service.
    if (args.contains(kQuickPopupArg))
        return runQuickPopupApp(args, host);

    // Set first: the window, tray and floating ball channels used later go through this messenger.
    setMainMessenger(host.messenger);
    LogService::instance().init();
    logInfo(kTag, QStringLiteral("bootstrap start, args=") + listText(args));

    // Kept alive by the stages that use them.
    QPointer<QWidget> window(host.mainWindow);
    // An empty holder for now. The theme stage puts the provider in, and the last stage reads it;
    // capturing the pointer itself here would hand that stage a null copy.
    auto theme = std::make_shared<QPointer<ThemeProvider>>();
    auto parsed = std::make_shared<StartupArgs>();
    auto loginItem = std::make_shared<LoginItemChannelService>();

    StartupChain chain;
    chain.step(QStringLiteral("kv store init"), syncAction([] { KvStore::instance().init(); }));
    chain.step(QStringLiteral("i18n load"),
               syncAction([] { I18nInstance::main().store().load(); }));
    chain.then([](std::function<void()> next) {
        // The application owns the notifier. It is published before its step runs, so the slot is
        // filled even if initialising fails.
        auto* notifier = new LocaleNotifier(LocaleNotifier::kSystem, qApp);
        publishLocaleNotifier(notifier);
        runStartupStep(QStringLiteral("locale init"), syncAction([notifier] {
                           notifier->init();
                           // Qt's own dialogs and menus follow the interface's language.
                           applyQtTranslations(currentLocale());
                           QObject::connect(notifier, &LocaleNotifier::changed, notifier,
                                            [] { applyQtTranslations(currentLocale()); });
                       }),
                       kStartupStepTimeoutMs, std::move(next));
    });
    // Parsing waits for this stage, but nothing before it needs the result; the last stage passes
    // it to the root object.
    chain.call([args, parsed] {
        *parsed = parseStartupArgs(args);
        logInfo(kTag, QStringLiteral("Velmora starting, args=") + listText(args) +
                          QStringLiteral(", torrentFiles=") +
                          QString::number(parsed->torrentFiles.size()) +
                          QStringLiteral(", protocolRequests=") +
                          QString::number(parsed->protocolRequests.size()));
        installErrorHooks();
    });
    chain.then([theme](std::function<void()> next) {
        logInfo(kTag, QStringLiteral("initializing theme..."));
        *theme = new ThemeProvider();
        // A guarded copy for the step's action, which tests it before use in case the provider is
        // deleted in the meantime.
        QPointer<ThemeProvider> provider = *theme;
        runStartupStep(QStringLiteral("theme init"), syncAction([provider] {
                           if (provider)
                               provider->init();
                       }),
                       kStartupStepTimeoutMs, [next] {
                           logInfo(kTag, QStringLiteral("theme init step finished"));
                           next();
                       });
    });
    chain.call([window] {
        logInfo(kTag, QStringLiteral("initializing window manager..."));
        // Without a host window no window manager is registered. Later users therefore test
        // WindowManager::instance() for null.
        if (window) {
            // Lives as long as the window; the window manager is the main instance's.
            WindowManager* manager = makeWidgetWindowManager(window).release();
            // release() gave up the unique pointer's ownership; the window, as parent, now deletes
            // the manager.
            manager->setParent(window);
            WindowManager::setInstance(manager);
            WindowStateService::instance().attach(window);
        }
        logInfo(kTag, QStringLiteral("loading saved window state..."));
    });
    chain.step(QStringLiteral("load saved window state"),
               syncAction([] { WindowStateService::instance().loadState(); }));
    // The frame, background and minimum size are set between loading the saved state and applying
    // it, so the saved geometry is applied to a window that already has its limits.
    chain.call([] {
        if (WindowManager* wm = WindowManager::instance()) {
            wm->setTitleBarHidden();
            // An opaque light grey, 229 in each channel, until the root object sets the colour of
            // the active theme.
            wm->setBackgroundColor(QColor::fromRgba(0xFFE5E5E5));
            wm->setMinimumSize(QSize(900, 500));
        }
    });
    chain.step(QStringLiteral("apply saved window state"),
               syncAction([] { WindowStateService::instance().applyState(); }));
    chain.then([loginItem](std::function<void()> next) {
        logInfo(kTag, QStringLiteral("window state step finished, preparing the root object"));
        // The registered command carries the silent start argument, which tells a launch at login
        // from one by the user.
        loginItem->setup(QCoreApplication::applicationFilePath(), {kSilentStartArg});
        // Given to the settings before the refresh, which gets the same service object and
        // continues the chain through next.
        SettingsProvider::setLaunchAtLoginService(loginItem);
        refreshLoginItem(loginItem, next);
    });
    chain.then([](std::function<void()> next) {
        logInfo(kTag, QStringLiteral("initializing tray..."));
        runStartupStep(
            QStringLiteral("tray init"),
            [](StepDone done) { TrayService::instance().init([done] { done({}); }); },
            kSlowStartupStepTimeoutMs,
            [next] {
                logInfo(kTag, QStringLiteral("tray init step finished"));
                next();
            });
    });
    chain.then([](std::function<void()> next) {
        // The host call is set before init, so an icon that init puts in force can reach the
        // window.
        AppIconService::setHostCall(appIconThroughHost);
        runStartupStep(QStringLiteral("app icon init"),
                       syncAction([] { AppIconService::instance().init(); }),
                       kSlowStartupStepTimeoutMs, [next] {
                           logInfo(kTag, QStringLiteral("app icon init step finished"));
                           next();
                       });
    });
    chain.call([] {
        logInfo(kTag, QStringLiteral("starting engine bridge..."));
        // The engine has to run before the last stage: VelmoraApp::start sends it the
        // configuration request.
        bindings::initializeEngine(bindings::signalHandlers());
        logInfo(kTag, QStringLiteral("engine bridge running"));
    });
    chain.call([theme, parsed, window] {
        logInfo(kTag, QStringLiteral("running VelmoraApp..."));
        auto* app = new VelmoraApp(*theme, localeNotifier(), parsed->torrentFiles,
                                   parsed->protocolRequests, window, qApp);
        // Hooks and links are filled before start(), which reads the hooks and passes the links to
        // the home page it builds.
        app->serviceHooks() = defaultAppServiceHooks();
        installScreenLinks(app->links());
        installSecretNotices(app->links());
        // Set before start(), so velmoraApp() already answers for code that runs inside it.
        appSlot() = app;
        app->start();
        // A quit signal takes the tray's exit path instead of ending the process on the spot.
        onQuitSignal([] { TrayService::instance().handleExit(); });
        if (window) {
            // Shown after start() has built the content, so the window does not first appear
            // empty.
            window->show();
            logInfo(kTag, QStringLiteral("main window shown"));
        }
    });
    chain.run();
    return 0;
}

}  // namespace velmora

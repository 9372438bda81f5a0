/*
 * Holds the main instance together: start() connects the theme, language, window, tray and update
 * services, asks the engine for the configuration, builds the window's content and menu and
 * installs the second-launch handler. Work that depends on settings goes through whenConfigLoaded,
 * which runs it on load or after a timeout. Closing the window leads either to the tray or to
 * performGracefulExit, a chain that ends the process. dispose() undoes the connections and shuts
 * the services down; the disposed_ flag stops callbacks that still arrive. start() must run before
 * any of this has effect, and hooks and links must be set before it.
 */
#include "app/app_root.h"

#include "app/app_startup.h"

#include "base/clock.h"
#include "base/kv_store.h"
#include "base/log.h"
#include "base/maker_endpoints.h"
#include "bindings/bridge.h"
#include "i18n/locale_provider.h"
#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "pages/home_hooks.h"
#include "pages/home_page.h"
#include "platform/host_channels.h"
#include "services/desktop_actions.h"
#include "services/link/external_download_service.h"
#include "services/notification_service.h"
#include "services/power_service.h"
#include "services/prompt_services.h"
#include "services/tray_service.h"
#include "services/update_service.h"
#include "services/window_state_service.h"
#include "theme/app_theme.h"
#include "theme/theme_provider.h"
#include "widgets/common/context_menu.h"
#include "widgets/common/ui_scale_widget.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/new_download/new_download_dialog.h"
#include "widgets/prompts/prompt_dialogs.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("VelmoraApp");

QString flag(bool v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

// The function that ends the process, in a static so that setProcessExit can replace it. The
// default asks Qt's event loop to leave, which returns to the caller.
std::function<void(int)>& processExit() {
    static std::function<void(int)> fn = [](int code) { QCoreApplication::exit(code); };
    return fn;
}

// A row of the full menu. A default-constructed one is a separator: its empty key makes buildMenu
// create a separator action, and its null label makes retranslateMenu pass it by.
struct MenuItemDef {
    QString textKey;  // empty: a separator between groups
    QString (S::*label)() const = nullptr;
    QKeySequence shortcut;
    std::function<void(VelmoraApp&)> run;
};

// The application menu under the header bar's menu button, in the order a Linux user looks for
// it: the items of macOS alone (hide, show all, bring all to front) are left out; nullptr
// separates groups.
struct ButtonMenuItem {
    // Must equal a key in menuItemDefs(): showAppMenu finds the action by it and leaves the row
    // out when there is none.
    const char* textKey;
    const char* icon;
};
const ButtonMenuItem kButtonMenu[] = {
    {"menuNewDownload", "plus"},
    {nullptr, nullptr},
    {"menuSelectAll", "squareCheck"},
    {"menuFind", "search"},
    {nullptr, nullptr},
    {"menuSettings", "settings"},
    {nullptr, nullptr},
    {"menuToggleFullScreen", "expand"},
    {"menuZoom", "maximize2"},
    {"menuMinimize", "minus"},
    {"menuCloseWindow", "x"},
    {nullptr, nullptr},
    {"menuAbout", "info"},
    {"menuCheckForUpdates", "refreshCw"},
    {"menuWebsite", "globe"},
    {"menuFeedback", "messageSquare"},
    {nullptr, nullptr},
    {"menuQuit", "logOut"},
};

void callHook(const std::function<void()>& hook) {
    if (hook)
        hook();
}

// Command is Qt's Control (Command on macOS, Ctrl elsewhere); the hardware Control key is Meta.
const std::vector<MenuItemDef>& menuItemDefs() {
    // buildMenu makes one action per row, separators included, and retranslateMenu pairs the two
    // lists by index. The table is therefore fixed once built, and its order must be kept when
    // actions are made.
    static const std::vector<MenuItemDef> defs = {
        // The application menu.
        {QStringLiteral("menuAbout"),
         &S::menuAbout,
         {},
         [](VelmoraApp& app) { app.callHomeHook(&HomeHooks::onMenuAbout); }},
        {QStringLiteral("menuCheckForUpdates"),
         &S::menuCheckForUpdates,
         {},
         [](VelmoraApp&) { UpdateService::instance().checkForUpdate(); }},
        {},
        {QStringLiteral("menuSettings"), &S::menuSettings, QKeySequence(Qt::CTRL | Qt::Key_Comma),
         [](VelmoraApp& app) { app.callHomeHook(&HomeHooks::onMenuSettings); }},
        {},
        {QStringLiteral("menuHide"), &S::menuHide, QKeySequence(Qt::CTRL | Qt::Key_H),
         [](VelmoraApp&) { macMenuAction(QStringLiteral("hide")); }},
        {QStringLiteral("menuHideOthers"), &S::menuHideOthers,
         QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_H),
         [](VelmoraApp&) { macMenuAction(QStringLiteral("hideOthers")); }},
        {QStringLiteral("menuShowAll"),
         &S::menuShowAll,
         {},
         [](VelmoraApp&) { macMenuAction(QStringLiteral("showAll")); }},
        {},
        {QStringLiteral("menuQuit"), &S::menuQuit, QKeySequence(Qt::CTRL | Qt::Key_Q),
         [](VelmoraApp&) { TrayService::instance().handleExit(); }},
        // File.
        {},
        {QStringLiteral("menuNewDownload"), &S::menuNewDownload, QKeySequence(Qt::CTRL | Qt::Key_N),
         [](VelmoraApp& app) { app.callHomeHook(&HomeHooks::onMenuNewDownload); }},
        {},
        {QStringLiteral("menuCloseWindow"), &S::menuCloseWindow, QKeySequence(Qt::CTRL | Qt::Key_W),
         [](VelmoraApp&) {
             if (WindowManager* wm = WindowManager::instance())
                 wm->close();
         }},
        // Edit.
        {},
        {QStringLiteral("menuSelectAll"), &S::menuSelectAll, QKeySequence(Qt::CTRL | Qt::Key_A),
         [](VelmoraApp& app) { app.callHomeHook(&HomeHooks::onMenuSelectAll); }},
        {},
        {QStringLiteral("menuFind"), &S::menuFind, QKeySequence(Qt::CTRL | Qt::Key_F),
         [](VelmoraApp& app) { app.callHomeHook(&HomeHooks::onMenuFind); }},
        // View.
        {},
        {QStringLiteral("menuToggleFullScreen"), &S::menuToggleFullScreen,
         QKeySequence(Qt::META | Qt::CTRL | Qt::Key_F),
         [](VelmoraApp&) { macMenuAction(QStringLiteral("toggleFullScreen")); }},
        // Window.
        {},
        {QStringLiteral("menuMinimize"), &S::menuMinimize, QKeySequence(Qt::CTRL | Qt::Key_M),
         [](VelmoraApp&) {
             if (WindowManager* wm = WindowManager::instance())
                 wm->minimize();
         }},
        {QStringLiteral("menuZoom"),
         &S::menuZoom,
         {},
         [](VelmoraApp&) { macMenuAction(QStringLiteral("zoom")); }},
        {},
        {QStringLiteral("menuBringAllToFront"),
         &S::menuBringAllToFront,
         {},
         [](VelmoraApp&) { macMenuAction(QStringLiteral("front")); }},
        // Help.
        {},
        {QStringLiteral("menuWebsite"),
         &S::menuWebsite,
         {},
         [](VelmoraApp&) { openProductWebsite(); }},
        {QStringLiteral("menuFeedback"),
         &S::menuFeedback,
         {},
         [](VelmoraApp& app) {
             // Needs both the link and a window to stand on; without either the item does nothing.
             if (app.links().showFeedbackDialog && app.window())
                 app.links().showFeedbackDialog(app.window());
         }},
    };
    return defs;
}

}  // namespace

// The cast gives nullptr once the content is deleted, or before build() has made it.
HomePage* VelmoraApp::homePage() const {
    return qobject_cast<HomePage*>(content_.data());
}

// Takes a pointer to a HomeHooks member, so one menu row can name the hook it wants. Without a
// home page the call is dropped.
void VelmoraApp::callHomeHook(const std::function<void()> HomeHooks::*hook) const {
    if (HomePage* page = homePage())
        page->hooks().call(hook);
}

QWidget* createHomeContent(QWidget* parent, ThemeProvider* theme, LocaleNotifier* locale,
                           const HomeLinks& links) {
    return new HomePage(HomePageEnv{theme, locale, links}, parent);
}

void openProductWebsite() {
    const QUrl url = makerUrl(MakerEndpoints::current().productSite, QString());
    // An invalid address, as from endpoints without a product site, opens nothing.
    if (url.isValid())
        openExternalUrl(url);
}

QWidget* showUpdateFailureDialog(QWidget* window, const QString& message) {
    if (!window)
        return nullptr;
    logInfo(kTag, QStringLiteral("showing update failure dialog"));
    // The texts are taken from the window's language once; a later change of language does not
    // reach this copy.
    const S s = LocaleScope::of(window);
    auto* dialog = new KitDialog(s.updateFailedTitle(), message);
    dialog->addAction(KitButtonVariant::outline, s.updateFailedOpenSite())->setOnClicked([] {
        openProductWebsite();
    });
    // The button's callback belongs to the dialog it closes, so it holds a guarded pointer and not
    // the bare one.
    QPointer<KitDialog> guard(dialog);
    dialog->addAction(KitButtonVariant::primary, s.confirm())->setOnClicked([guard] {
        if (guard)
            guard->close();
    });
    dialog->show(window);
    return dialog;
}

// One wait for the configuration: a listener on the settings and a 10 s timer; acts once.
struct VelmoraApp::ConfigWait {
    QMetaObject::Connection connection;
    std::unique_ptr<Timer> timer;
    // Set by whichever comes first, the settings or the timer; the other then returns without
    // acting.
    bool done = false;

    // Ends the wait without running its action, so dispose() can use it to cancel. Emptying the
    // timer's callback also releases what that callback captured.
    void finish() {
        done = true;
        QObject::disconnect(connection);
        if (timer) {
            timer->stop();
            timer->setCallback({});
        }
    }
};

// Only stores its arguments and creates the settings object. Nothing is connected or built until
// start(), which leaves room to set hooks and links in between.
VelmoraApp::VelmoraApp(ThemeProvider* themeProvider, LocaleNotifier* localeNotifier,
                       QStringList torrentFiles, QList<ProtocolRequest> protocolRequests,
                       QWidget* window, QObject* parent)
    : QObject(parent),
      themeProvider_(themeProvider),
      localeNotifier_(localeNotifier),
      torrentFiles_(std::move(torrentFiles)),
      protocolRequests_(std::move(protocolRequests)),
      window_(window),
      appSettings_(std::make_unique<SettingsProvider>(false)) {}

// An object that was never started has nothing to undo, and one already disposed must not shut the
// services down twice.
VelmoraApp::~VelmoraApp() {
    if (started_ && !disposed_)
        dispose();
}

// An empty function puts the default back, so processExit() can be called without a test.
void VelmoraApp::setProcessExit(std::function<void(int)> exitFn) {
    processExit() = exitFn ? std::move(exitFn) : [](int code) { QCoreApplication::exit(code); };
}

// Dark themes use the surface colour as it is, light ones 88 percent of each channel, rounded: 255
// becomes 224.4 and so 224, and 250 becomes 220. The result is opaque, as the alpha is left out.
QColor VelmoraApp::windowBackgroundFor(const VelmThemeTokens& tokens) {
    const QColor surface = QColor::fromRgba(tokens.surface1);
    if (tokens.isDark())
        return QColor(surface.red(), surface.green(), surface.blue());
    const auto scaled = [](int channel) {
        return std::clamp(static_cast<int>(std::lround(channel * 0.88)), 0, 255);
    };
    return QColor(scaled(surface.red()), scaled(surface.green()), scaled(surface.blue()));
}

// Separators have an empty object name, so an empty key would find the first of them; pass a real
// key.
QAction* VelmoraApp::menuAction(const QString& textKey) const {
    for (QAction* action : menuActions_) {
        if (action->objectName() == textKey)
            return action;
    }
    return nullptr;
}

// The order counts: listeners are connected before the configuration is requested, and the content
// is built before the dialogs and the second-launch handler that work with it. A second call
// returns at once.
void VelmoraApp::start() {
    if (started_)
        return;
    started_ = true;
    logInfo(kTag, QStringLiteral("initState"));

    if (themeProvider_)
        connect(themeProvider_, &ThemeProvider::changed, this, &VelmoraApp::onThemeChanged);
    if (localeNotifier_)
        connect(localeNotifier_, &LocaleNotifier::changed, this, &VelmoraApp::onLocaleChanged);

    if (WindowManager* wm = WindowManager::instance()) {
        connect(wm, &WindowManager::windowEvent, this, &VelmoraApp::onWindowEvent);
        // With closing prevented, a close request arrives as an event, and onWindowClose decides
        // between the tray and a full exit.
        wm->setPreventClose(true);
    }

    NotificationService::instance().init();
    // The callback holds a bare this, so dispose() must empty it before the object goes.
    TrayService::instance().onExitApp = [this](TrayService::Done done) {
        performGracefulExit(std::move(done));
    };
    // Without a quick dialog hook the service gets an empty port.
    ExternalDownloadService::init(appSettings_.get(), hooks_.quickDialogPort
                                                          ? hooks_.quickDialogPort(*this)
                                                          : QuickDialogPort{});
    if (hooks_.startQuickPopup)
        hooks_.startQuickPopup(*this, themeProvider_);

    // Connected before the request below is sent, so the first answer cannot slip by. The flag
    // makes configLoaded a single signal, although settings may change often.
    connect(appSettings_.get(), &SettingsProvider::changed, this, [this] {
        if (firstConfigSeen_ || !appSettings_->isLoaded())
            return;
        firstConfigSeen_ = true;
        logInfo(kTag, QStringLiteral("first ConfigLoaded applied"));
        emit configLoaded();
    });
    // A failed request is only logged. Start-up goes on, and the waits below then run their
    // actions when their timers end.
    try {
        bindings::sendToEngine(bindings::RequestConfig{});
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("RequestConfig failed"), QString::fromUtf8(e.what()));
    }

    if (hooks_.initAnalytics)
        hooks_.initAnalytics(*appSettings_);

    // Run on load or, at the latest, when the wait times out, so a silent engine delays the ball
    // but does not keep it away.
    whenConfigLoaded([this] {
        if (hooks_.startFloatingBall && themeProvider_)
            hooks_.startFloatingBall(*this, *appSettings_, *themeProvider_);
    });
    whenConfigLoaded([this] { applyStartMinimized(); });

    // The check is put off so that it does not compete with start-up; whether it runs at all is
    // decided when the timer fires.
    updateCheckTimer_ = Clock::instance().createTimer();
    updateCheckTimer_->setSingleShot(true);
    updateCheckTimer_->setCallback([this] { runUpdateCheck(); });
    updateCheckTimer_->start(kUpdateCheckDelayMs);

    if (!torrentFiles_.isEmpty() || !protocolRequests_.isEmpty()) {
        logInfo(kTag, QStringLiteral("will process ") + QString::number(torrentFiles_.size()) +
                          QStringLiteral(" torrent file(s) and ") +
                          QString::number(protocolRequests_.size()) +
                          QStringLiteral(" protocol request(s) after config loads"));
        // The action is the same in both cases. After a timeout it works with the settings as they
        // then stand, and the second function only logs that.
        whenConfigLoaded([this] { handleInitialTorrentFiles(); },
                         [] {
                             logInfo(kTag, QStringLiteral("config load timed out after 10s, "
                                                          "handling torrent files with fallback "
                                                          "dir"));
                         });
    }

    build();

    // The parent widget is asked for at the time of each prompt, so the current content is used,
    // and none after dispose().
    promptDialogs_ = std::make_unique<ScreenPromptDialogs>(
        [this]() -> QWidget* { return disposed_ ? nullptr : content_.data(); });
    HlsQualityService::init(promptDialogs_.get());
    ResolveVariantService::init(promptDialogs_.get());
    BtFileSelectionService::init(promptDialogs_.get());

    UpdateService& updates = UpdateService::instance();
    updates.start();
    // A state reached inside updates.start() has no listener yet; the queued call below picks it
    // up.
    connect(&updates, &UpdateService::changed, this, &VelmoraApp::onUpdateServiceChanged);
    // After the first frame: a failure or changelog pending at start is shown.
    QMetaObject::invokeMethod(this, &VelmoraApp::onUpdateServiceChanged, Qt::QueuedConnection);

    installSecondInstanceHandler();
    logInfo(kTag, QStringLiteral("initState done"));
}

// The handler belongs to a channel that can outlive this object, so it holds a guarded pointer;
// dispose() also replaces it with an empty one.
void VelmoraApp::installSecondInstanceHandler() {
    QPointer<VelmoraApp> self(this);
    singleInstanceChannel().setMethodCallHandler(
        [self](const QString& method, const QVariant& arguments, MethodReply reply) {
            // Answered before the work and for any method name, so the second launch does not wait
            // for the window to be restored.
            reply(MethodResult::success());
            if (self && method == QStringLiteral("onSecondInstance"))
                self->handleSecondInstance(arguments.toStringList());
        });
}

// Without a host window nothing is built: no content, scopes or menu actions. Code elsewhere
// therefore tests window_, content_ and the scopes before use.
void VelmoraApp::build() {
    if (!window_)
        return;
    window_->setWindowTitle(QStringLiteral("Velmora"));
    // A window that already has a theme scope keeps it; a second one is not added.
    if (!VelmThemeScope::find(window_)) {
        const VelmThemeTokens tokens =
            themeProvider_ ? themeProvider_->activeTokens() : VelmThemeTokens::defaultLight();
        themeScope_ =
            new VelmThemeScope(window_, tokens, themeProvider_ ? themeProvider_->uiScale() : 1.0);
        // The scope follows later theme changes by itself, which is why onThemeChanged handles
        // only the scale and the window background.
        if (themeProvider_)
            themeScope_->follow(*themeProvider_);
    }
    if (!localeScope_)
        localeScope_ = new LocaleScope(currentS(), window_);

    // Parented at once: the screens look up the window's locale and theme scopes while they are
    // built, and a watch registered without a scope above it never fires.
    auto* scaled =
        new UiScaleWidget(themeProvider_ ? themeProvider_->uiScale() : 1.0, nullptr, window_);
    // Set before the links are handed to the home page below, so the page gets them with the menu
    // function in place.
    links_.showAppMenu = [this](QWidget* anchor) { showAppMenu(anchor); };
    content_ = createHomeContent(scaled, themeProvider_, localeNotifier_, links_);
    scaled->setChild(content_);
    scaleWidget_ = scaled;
    // A QMainWindow manages its centre itself and takes the widget there. Any other window needs a
    // layout, and an existing one is reused because Qt does not replace a layout that is already
    // set.
    if (auto* main = qobject_cast<QMainWindow*>(window_.data())) {
        main->setCentralWidget(scaled);
    } else {
        auto* layout = window_->layout() ? window_->layout() : new QVBoxLayout(window_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(scaled);
    }
    // Owned by the window. sendTorrentFile finds it through the window when it has a problem to
    // show.
    new VelmSonner(window_);
    buildMenu();
    syncWindowBackground();
}

// Creates the actions in the order of menuItemDefs() and adds them to the window. There is no menu
// bar here: the actions serve the shortcuts and are the source for showAppMenu.
void VelmoraApp::buildMenu() {
    for (const MenuItemDef& def : menuItemDefs()) {
        auto* action = new QAction(window_);
        if (def.textKey.isEmpty()) {
            action->setSeparator(true);
        } else {
            // The key serves as object name, by which menuAction finds the action and
            // syncMenuWithOverlays recognises the quit item.
            action->setObjectName(def.textKey);
            if (!def.shortcut.isEmpty()) {
                action->setShortcut(def.shortcut);
                action->setShortcutContext(Qt::WindowShortcut);
            }
            const auto run = def.run;
            connect(action, &QAction::triggered, this, [this, run] { run(*this); });
        }
        // Qt handles a shortcut only for an action that belongs to a widget, so this is needed
        // although no menu shows it.
        window_->addAction(action);
        menuActions_ << action;
    }
    retranslateMenu();
    // Overlays opening or closing decide which actions are enabled from here on.
    connect(&OverlayLayer::of(window_), &OverlayLayer::entriesChanged, this,
            &VelmoraApp::syncMenuWithOverlays);
}

// Builds the popup from the actions of buildMenu, so label, shortcut and enabled state come from
// one place. They are read when the menu opens and do not change while it is shown.
void VelmoraApp::showAppMenu(QWidget* anchor) {
    if (!anchor)
        return;
    const KitContext k = KitContext::of(anchor);
    QList<ContextMenuItem> items;
    QSet<int> dividers;
    for (const ButtonMenuItem& entry : kButtonMenu) {
        if (!entry.textKey) {
            // A divider is stored as the index of the item above it: after one item it is 0, and
            // after select all and find, with three items, it is 2. A separator before the first
            // item is skipped, and two in a row give one entry in the set.
            if (!items.isEmpty())
                dividers.insert(int(items.size()) - 1);
            continue;
        }
        QPointer<QAction> action = menuAction(QString::fromLatin1(entry.textKey));
        if (!action)
            continue;
        items.append(
            ContextMenuItem{.icon = Icon(QString::fromLatin1(entry.icon)),
                            .label = action->text(),
                            .color = k.colors.textPrimary(),
                            .onTap =
                                [action] {
                                    // The action belongs to the window and may be deleted while
                                    // the popup is open.
                                    if (action)
                                        action->trigger();
                                },
                            .enabled = action->isEnabled(),
                            .shortcut = action->shortcut().toString(QKeySequence::NativeText)});
    }
    // Under the button, its right edge on the button's.
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height() + 4));
    // The width of 220 is unscaled, so the shift to the left is scaled here: at a scale of 1.5 the
    // menu starts 330 pixels left of the button's right edge.
    showContextMenu(anchor, below - QPoint(int(220 * kitScale(anchor)), 0), items, dividers, 220);
}

// While an overlay with a barrier is open, the actions are disabled, and Qt then ignores their
// shortcuts too. Otherwise a shortcut could act on the page behind a dialog. Quit stays available.
void VelmoraApp::syncMenuWithOverlays() {
    const OverlayLayer* layer = OverlayLayer::find(window_);
    // A window without an overlay layer counts as having nothing modal, so the actions are
    // enabled.
    const bool modal = layer && std::any_of(layer->entries().begin(), layer->entries().end(),
                                            [](const OverlayEntry* e) { return e->hasBarrier(); });
    for (QAction* action : menuActions_) {
        if (!action->isSeparator() && action->objectName() != QLatin1StringView("menuQuit"))
            action->setEnabled(!modal);
    }
}

void VelmoraApp::retranslateMenu() {
    const S s = currentS();
    const auto& defs = menuItemDefs();
    // Actions and definitions are matched by position. The bounds also cover an empty action list,
    // as when no window was given.
    for (int i = 0; i < menuActions_.size() && i < int(defs.size()); ++i) {
        if (defs[i].label)
            menuActions_[i]->setText((s.*defs[i].label)());
    }
}

// Gives the native window the colour derived from the active theme. Called after building and
// after each theme change that finds the window still there.
void VelmoraApp::syncWindowBackground() {
    WindowManager* wm = WindowManager::instance();
    if (!wm || !themeProvider_)
        return;
    wm->setBackgroundColor(windowBackgroundFor(themeProvider_->activeTokens()));
}

void VelmoraApp::onThemeChanged() {
    // The signal can arrive without a window or after disposal; it is then logged and nothing
    // more.
    const bool mounted = !disposed_ && window_;
    logInfo(kTag, QStringLiteral("themeChanged, mounted=") + flag(mounted));
    if (!mounted)
        return;
    if (scaleWidget_ && themeProvider_)
        scaleWidget_->setScale(themeProvider_->uiScale());
    syncWindowBackground();
}

void VelmoraApp::onLocaleChanged() {
    const bool mounted = !disposed_ && window_;
    logInfo(kTag, QStringLiteral("localeChanged to ") + currentLocale() +
                      QStringLiteral(", mounted=") + flag(mounted));
    if (mounted) {
        // Replaces the strings for the widgets under the window; the actions are not part of that
        // and get their texts in the next call.
        if (localeScope_)
            localeScope_->setStrings(currentS());
        retranslateMenu();
    }
    // Outside the test above, since the tray menu needs the new language even when there is no
    // window.
    TrayService::instance().refreshMenu();
}

void VelmoraApp::onWindowEvent(WindowEvent event) {
    switch (event) {
        case WindowEvent::moved:
        case WindowEvent::resized:
        case WindowEvent::maximized:
        case WindowEvent::unmaximized:
            // The window state service follows these itself.
            break;
        case WindowEvent::restored:
            logInfo(kTag, QStringLiteral("onWindowRestore"));
            break;
        case WindowEvent::minimized:
            logInfo(kTag, QStringLiteral("onWindowMinimize"));
            break;
        case WindowEvent::blurred:
            logInfo(kTag, QStringLiteral("onWindowBlur"));
            break;
        case WindowEvent::focused:
            logInfo(kTag, QStringLiteral("onWindowFocus"));
            // Files may have been moved or deleted while another program was in front, so the
            // engine is asked to look again; the request is limited in rate.
            requestRescanFiles();
            break;
        case WindowEvent::closeRequested:
            onWindowClose();
            break;
    }
}

// Sends at most one rescan per interval. The first call goes out at once; calls within the
// interval share one delayed rescan at its end, so the last focus is not lost. An engine error is
// logged and not passed on.
void VelmoraApp::requestRescanFiles() {
    const auto send = [] {
        try {
            bindings::sendToEngine(bindings::RescanFiles{});
        } catch (const std::exception& e) {
            logError(kTag, QStringLiteral("RescanFiles failed"), QString::fromUtf8(e.what()));
        }
    };
    const qint64 now = Clock::instance().monotonicMs();
    if (lastRescanAt_ && now - *lastRescanAt_ < kRescanIntervalMs) {
        // A delayed rescan is already waiting, and it covers this call as well.
        if (!rescanTimer_ || !rescanTimer_->isActive()) {
            rescanTimer_ = Clock::instance().createTimer();
            rescanTimer_->setSingleShot(true);
            rescanTimer_->setCallback([this, send] {
                // The next interval is counted from the delayed rescan, not from the call that
                // asked for it.
                lastRescanAt_ = Clock::instance().monotonicMs();
                send();
            });
            // Waits for what is left of the interval. Were it 3000 ms, a rescan at 10000 and a
            // call at 11000 would give 10000 + 3000 - 11000 = 2000 ms.
            rescanTimer_->start(int(*lastRescanAt_ + kRescanIntervalMs - now));
        }
        return;
    }
    // A delayed rescan that is due but has not fired yet is dropped, as this one takes its place.
    if (rescanTimer_)
        rescanTimer_->stop();
    lastRescanAt_ = now;
    send();
}

// Runs the action once: at once if the settings are loaded, else on the first change that finds
// them loaded, or when the timer ends. An action must therefore cope with settings that never
// arrived. Disposal cancels a pending one.
void VelmoraApp::whenConfigLoaded(std::function<void()> action, std::function<void()> onTimeout) {
    if (appSettings_->isLoaded()) {
        // This runs inside the call, so a caller cannot count on its own next lines coming first.
        action();
        return;
    }
    auto wait = std::make_unique<ConfigWait>();
    ConfigWait* w = wait.get();
    w->connection =
        connect(appSettings_.get(), &SettingsProvider::changed, this, [this, w, action] {
            // The signal also reports changes made before the configuration is there; those leave
            // the wait in place.
            if (w->done || !appSettings_->isLoaded())
                return;
            w->finish();
            if (!disposed_)
                action();
        });
    w->timer = Clock::instance().createTimer();
    w->timer->setSingleShot(true);
    w->timer->setCallback([this, w, action, onTimeout] {
        if (w->done)
            return;
        w->finish();
        if (disposed_)
            return;
        // Called ahead of the action, so its log line stands before what the action logs.
        if (onTimeout)
            onTimeout();
        action();
    });
    w->timer->start(kConfigWaitMs);
    // Both callbacks hold the bare pointer w. The list keeps the wait, finished or not, and moving
    // the unique pointer does not move the object, so w stays valid.
    configWaits_.push_back(std::move(wait));
}

// Comes after the configuration wait, because the setting is not known when the window is first
// shown.
void VelmoraApp::applyStartMinimized() {
    if (!appSettings_->startMinimizedToTray())
        return;
    logInfo(kTag, QStringLiteral("startMinimizedToTray enabled, hiding main window"));
    TrayService::instance().hideToTray();
}

void VelmoraApp::runUpdateCheck() {
    if (disposed_)
        return;
    // Read when the timer fires, so a setting that arrived or changed since start-up counts.
    if (appSettings_->autoCheckUpdate()) {
        logInfo(kTag, QStringLiteral("auto check for updates"));
        UpdateService::instance().checkForUpdate();
    } else {
        logInfo(kTag, QStringLiteral("auto check for updates skipped (disabled)"));
    }
}

// Handles one matter per call, a failed update before the changelog. With a failure present the
// changelog is left for a later change signal.
void VelmoraApp::onUpdateServiceChanged() {
    if (disposed_)
        return;
    UpdateService& updates = UpdateService::instance();
    if (!updates.failureMarker().isEmpty()) {
        showUpdateFailureDialog(window_, updates.failureMarker());
        // Acknowledged as soon as it is shown, so that a later change signal does not bring the
        // same failure up again.
        updates.acknowledgeFailureMarker();
        return;
    }
    if (updates.showChangelog() && window_) {
        logInfo(kTag, QStringLiteral("showing update changelog dialog"));
        const QString latest = updates.latestVersion();
        // Marked whether or not a changelog hook is set.
        updates.markChangelogShown();
        if (hooks_.showChangelogDialog)
            hooks_.showChangelogDialog(window_, latest);
    }
}

// Sends the links from the command line as one batch. The flag makes further calls do nothing, and
// it is set even when there are no links.
void VelmoraApp::dispatchInitialProtocolRequests() {
    if (protocolRequestsDispatched_)
        return;
    protocolRequestsDispatched_ = true;
    QList<ExternalDownloadService::LocalLink> links;
    for (const ProtocolRequest& request : protocolRequests_) {
        logInfo(kTag, QStringLiteral("dispatching protocol arg: ") + request.url);
        links.append({request.filename, request.url});
    }
    if (!links.isEmpty())
        ExternalDownloadService::handleLocalRequests(links);
}

// Reads the save folder once for the whole batch. Callers wait for the configuration first, since
// before that the folder setting may still be empty.
void VelmoraApp::createTorrentTasks(const QStringList& paths, const QString& logPrefix) {
    // Without a configured folder the engine puts the task in its own default one.
    const QString saveDir = appSettings_->defaultSaveDir().trimmed();
    if (saveDir.isEmpty())
        logInfo(kTag,
                QStringLiteral("no default save dir configured, the engine's default applies"));
    for (const QString& path : paths) {
        logInfo(kTag, logPrefix + path);
        sendTorrentFile(path, saveDir);
    }
}

// Hands one file to the engine through the download controller and shows a toast if a problem is
// reported. The floating ball's port uses it too, with a folder of its own.
void VelmoraApp::sendTorrentFile(const QString& path, const QString& saveDir) {
    QPointer<VelmoraApp> self(this);
    DownloadController::sendTorrentFileSignal(
        path, saveDir, {}, [self, path](TorrentFileProblem problem) {
            // The report can come after this object or its window is gone, so both are tested
            // before the toast host is looked up.
            VelmSonnerState* toasts =
                self && self->window_ ? VelmSonner::find(self->window_) : nullptr;
            if (!toasts)
                return;
            const S s = LocaleScope::of(self->window_);
            toasts->show({.title = torrentFileProblemText(s, problem, QFileInfo(path).fileName()),
                          .variant = ToastVariant::destructive});
        });
}

// Links go out before torrent files. It runs when the configuration is loaded or its wait has
// timed out.
void VelmoraApp::handleInitialTorrentFiles() {
    dispatchInitialProtocolRequests();
    // Taken, so that they are handled once whatever calls this again.
    const QStringList files = std::exchange(torrentFiles_, {});
    if (!files.isEmpty())
        createTorrentTasks(files, QStringLiteral("creating task from torrent file: "));
}

// Restores the window first and handles the arguments in the callback, so dialogs opened for them
// have a visible window. The entries are parsed by the same rules as at start-up.
void VelmoraApp::handleSecondInstance(const QStringList& entries) {
    logInfo(kTag, QStringLiteral("received second-instance args: ") + listText(entries));
    QPointer<VelmoraApp> self(this);
    restoreMainWindow([self, entries] {
        // Restoring may finish after the object has been disposed or deleted.
        if (!self || self->disposed_)
            return;
        const StartupArgs parsed = parseStartupArgs(entries);
        QList<ExternalDownloadService::LocalLink> links;
        for (const ProtocolRequest& request : parsed.protocolRequests) {
            logInfo(kTag, QStringLiteral("second-instance protocol arg: ") + request.url);
            links.append({request.filename, request.url});
        }
        // Links are passed on at once, while the torrent files below wait for the configuration
        // because they need the save folder.
        if (!links.isEmpty())
            ExternalDownloadService::handleLocalRequests(links);
        if (!parsed.torrentFiles.isEmpty()) {
            logInfo(kTag, QStringLiteral("second-instance torrent files: ") +
                              QString::number(parsed.torrentFiles.size()));
            // Takes its own copy of the file list, as the wait can outlast this callback and the
            // parsed arguments in it.
            const auto create = [self, files = parsed.torrentFiles] {
                if (self)
                    self->createTorrentTasks(files,
                                             QStringLiteral("creating task from second-instance "
                                                            "torrent: "));
            };
            if (!self->appSettings_->isLoaded()) {
                logInfo(kTag, QStringLiteral("config not loaded yet, waiting before handling "
                                             "second-instance torrents"));
                self->whenConfigLoaded(create);
            } else {
                create();
            }
        }
        if (parsed.torrentFiles.isEmpty() && parsed.protocolRequests.isEmpty())
            logInfo(kTag, QStringLiteral("no actionable second-instance args"));
    });
}

void VelmoraApp::onWindowClose() {
    logInfo(kTag, QStringLiteral("onWindowClose called, _isExiting=") + flag(exiting_));
    // During an exit the window is closed by the chain itself, and a close request must not start
    // anything new.
    if (exiting_)
        return;
    // Saved for both outcomes, while the window still has the position and size the user gave it.
    WindowStateService::instance().saveNow();
    const SettingsProvider* settings = SettingsProvider::globalInstance();
    // Without a settings object the window goes to the tray, so a close does not end the program
    // unasked.
    const bool closeToTray = settings ? settings->closeToTray() : true;
    logInfo(kTag, QStringLiteral("closeToTray=") + flag(closeToTray));
    if (closeToTray) {
        logInfo(kTag, QStringLiteral("hiding to tray..."));
        TrayService::instance().hideToTray([] { logInfo(kTag, QStringLiteral("hidden to tray")); });
    } else {
        performGracefulExit();
    }
}

// Runs the shutdown as a chain, because the power service and pending notifications finish later.
// After a failed step the remaining guarded ones are passed over, and the last link, which is not
// guarded, still ends the process.
void VelmoraApp::performGracefulExit(std::function<void()> done) {
    logInfo(kTag, QStringLiteral("_performGracefulExit called, _isExiting=") + flag(exiting_));
    if (exiting_) {
        // A repeated call is answered at once, even if the first shutdown is still under way.
        if (done)
            done();
        return;
    }
    exiting_ = true;

    // Whatever fails, the window goes and the process ends with 0.
    auto failed = std::make_shared<bool>(false);
    // Wraps a step that finishes within its call. An exception sets the shared flag, so later
    // steps skip their work, and the window is destroyed here because the step that normally does
    // it will be skipped.
    const auto guarded = [failed](std::function<void()> fn) {
        return [failed, fn = std::move(fn)](std::function<void()> next) {
            if (!*failed) {
                try {
                    fn();
                } catch (const std::exception& e) {
                    *failed = true;
                    logError(kTag, QStringLiteral("_performGracefulExit error"),
                             QString::fromUtf8(e.what()));
                    try {
                        if (WindowManager* wm = WindowManager::instance())
                            wm->destroy();
                    } catch (...) {
                    }
                }
            }
            // Called on success, failure and skip alike; without it the chain would stop and the
            // process would stay.
            next();
        };
    };
    // Wraps a step that finishes later and calls next itself. If it throws, next is called for it,
    // so a step must not throw after having called next, or the chain would go on twice.
    const auto guardedAsync = [failed](std::function<void(std::function<void()>)> fn) {
        return [failed, fn = std::move(fn)](std::function<void()> next) {
            if (*failed) {
                next();
                return;
            }
            try {
                fn(next);
            } catch (const std::exception& e) {
                *failed = true;
                logError(kTag, QStringLiteral("_performGracefulExit error"),
                         QString::fromUtf8(e.what()));
                next();
            }
        };
    };

    StartupChain chain;
    // Saved before the window is hidden in the following step.
    chain.then(guarded([] { WindowStateService::instance().saveNow(); }));
    chain.then(guarded([] {
        logInfo(kTag, QStringLiteral("hiding window immediately..."));
        // Hidden early, so the user sees the program close while the slower steps are still
        // running.
        if (WindowManager* wm = WindowManager::instance())
            wm->hide();
    }));
    chain.then(guardedAsync([](std::function<void()> next) {
        logInfo(kTag, QStringLiteral("shutting down PowerService..."));
        // Passes next on, so the chain continues when the service reports that it is done and not
        // when this call returns.
        PowerService::instance().shutdown(std::move(next));
    }));
    chain.then(guardedAsync([](std::function<void()> next) {
        logInfo(kTag, QStringLiteral("shutting down NotificationService..."));
        NotificationService::instance().shutdown();
        logInfo(kTag, QStringLiteral("waiting for pending notifications..."));
        // Runs after shutdown() and holds the chain until pending notifications are dealt with;
        // ending the process earlier could cut them off.
        NotificationService::instance().waitForPending(std::move(next));
    }));
    // The hook is copied into the step, which therefore does not need this object to read it.
    chain.then(guarded([destroyBall = hooks_.destroyFloatingBall] {
        logInfo(kTag, QStringLiteral("destroying floating ball..."));
        callHook(destroyBall);
    }));
    chain.then(guarded([] {
        logInfo(kTag, QStringLiteral("destroying tray..."));
        TrayService::instance().destroy();
    }));
    // Comes after the services, the ball and the tray are down, so what they stored by then is
    // written too.
    chain.then(guarded([] { KvStore::instance().flush(); }));
    chain.then(guarded([] {
        logInfo(kTag, QStringLiteral("destroying window..."));
        // The log closes this late because the steps before it write to it.
        LogService::instance().dispose();
        if (WindowManager* wm = WindowManager::instance())
            wm->destroy();
    }));
    chain.call([done] {
        // The default exit only tells the event loop to stop, so the callback below still runs.
        processExit()(0);
        if (done)
            done();
    });
    chain.run();
}

// Undoes what start() set up, mostly on services that outlive this object and would otherwise call
// into it. Unlike performGracefulExit it does not end the process. Further calls return at once.
void VelmoraApp::dispose() {
    if (disposed_)
        return;
    logInfo(kTag, QStringLiteral("dispose called"));
    // Set before the teardown, so a callback triggered by one of the steps below sees it and
    // returns.
    disposed_ = true;
    if (rescanTimer_)
        rescanTimer_->stop();
    if (updateCheckTimer_)
        updateCheckTimer_->stop();
    // Cancels the waits without running their actions; the objects stay in the list until it is
    // destroyed.
    for (auto& wait : configWaits_)
        wait->finish();
    disconnect(&UpdateService::instance(), nullptr, this, nullptr);
    singleInstanceChannel().setMethodCallHandler({});
    // Drops the callback with the bare this, so the tray can no longer start an exit through this
    // object.
    TrayService::instance().onExitApp = {};
    if (hooks_.stopQuickPopup)
        hooks_.stopQuickPopup();
    ExternalDownloadService::shutdown();
    HlsQualityService::shutdown();
    ResolveVariantService::shutdown();
    BtFileSelectionService::shutdown();
    // Disposed after the external download service, which was given a pointer to these settings in
    // start().
    appSettings_->dispose();
    WindowStateService::instance().dispose();
    if (WindowManager* wm = WindowManager::instance())
        disconnect(wm, nullptr, this, nullptr);
    if (localeNotifier_)
        disconnect(localeNotifier_, nullptr, this, nullptr);
    if (themeProvider_) {
        disconnect(themeProvider_, nullptr, this, nullptr);
        // Start-up created the provider without a parent, and it ends here. Deletion is left to
        // the event loop, so code still using it further up the call stack can finish.
        themeProvider_->deleteLater();
    }
    logInfo(kTag, QStringLiteral("dispose done"));
}

}  // namespace velmora

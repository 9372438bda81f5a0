/*
 * Puts up the tray icon, turns its clicks into actions and moves the main window to and from the
 * tray. Window moves go to the host's window channel first and fall back to the window manager
 * when the host reports a failure. The exiting flag is shared by these paths: once an exit has
 * begun, clicks and hide requests are logged and otherwise ignored. init has to run before the
 * menu can be refreshed, and destroy allows it to run again.
 */
#include "services/tray_service.h"

#include "base/kv_store.h"
#include "base/log.h"
#include "i18n/locale_provider.h"
#include "models/settings_provider.h"
#include "platform/host_channels.h"
#include "platform/window_manager.h"

#include <memory>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("TrayService");

QString flag(bool v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

std::unique_ptr<TrayService>& storage() {
    static std::unique_ptr<TrayService> service;
    return service;
}

// Kept outside the service object, so a switch can be set before the service is first created.
TrayService::BallSwitch& ballSwitch() {
    static TrayService::BallSwitch fn;
    return fn;
}

QString errorText(const MethodResult& result) {
    if (result.isNotImplemented())
        return QStringLiteral("not implemented");
    return result.errorCode + QStringLiteral(": ") + result.errorMessage;
}

}  // namespace

// The host answers through the callback, so the window may not be back when this returns. `done`
// runs after success and after the fallback alike, even when there is no window manager.
void restoreMainWindow(std::function<void()> done) {
    windowChannel().invokeMethod(
        QStringLiteral("restore"), {}, [done = std::move(done)](const MethodResult& result) {
            if (!result.isSuccess()) {
                logError(kTag, QStringLiteral("native restore failed, falling back"),
                         errorText(result));
                if (WindowManager* wm = WindowManager::instance()) {
                    wm->setShownInDock(true);
                    wm->show();
                    wm->focus();
                }
            }
            if (done)
                done();
        });
}

// The name is passed on as the channel method itself. A failure is logged and has no fallback.
void macMenuAction(const QString& name) {
    windowChannel().invokeMethod(name, {}, [name](const MethodResult& result) {
        if (!result.isSuccess()) {
            logError(kTag, QStringLiteral("macMenuAction(") + name + QStringLiteral(") failed"),
                     errorText(result));
        }
    });
}

TrayService& TrayService::instance() {
    auto& s = storage();
    if (!s)
        s.reset(new TrayService());
    return *s;
}

void TrayService::resetForTests() {
    storage().reset();
    ballSwitch() = {};
}

void TrayService::setBallSwitch(BallSwitch fn) {
    ballSwitch() = std::move(fn);
}

QList<TrayMenuItem> TrayService::buildMenu() {
    const S s = currentS();
    const SettingsProvider* settings = SettingsProvider::globalInstance();
    return {
        {kShowWindow, s.trayShowWindow(), TrayMenuItem::Kind::normal, false, true},
        {kToggleBall, s.trayShowFloatingBall(), TrayMenuItem::Kind::checkbox,
         settings && settings->floatingBallEnabled(), true},
        {QString(), QString(), TrayMenuItem::Kind::separator, false, false},
        {kExitApp, s.trayExit(), TrayMenuItem::Kind::normal, false, true},
    };
}

void TrayService::init(Done done) {
    logInfo(kTag, QStringLiteral("init called, _initialized=") + flag(initialized_));
    // A repeated call skips the setup but still runs `done`, so a caller waiting for it goes on.
    if (!initialized_) {
        initialized_ = true;
        // mid(2) drops the resource prefix for the log: ":/assets/logo/velmora_logo.png" is
        // written as "assets/logo/velmora_logo.png".
        logInfo(kTag, QStringLiteral("setting icon: ") + kIconAsset.mid(2) +
                          QStringLiteral(" (isTemplate=") + flag(kIconIsTemplate) +
                          QStringLiteral(")"));
        TrayIcon& tray = TrayIcon::instance();
        tray.setIcon(kIconAsset, kIconIsTemplate);
        tray.setToolTip(QStringLiteral("Velmora"));
        tray.setMenu(buildMenu());
        tray.setEvents({[this] { onLeftMouseDown(); }, [this] { onRightMouseDown(); },
                        [this](const QString& key) { onMenuItemClicked(key); },
                        [this](bool available) { onAvailabilityChanged(available); }});
        logInfo(kTag, QStringLiteral("system tray available=") + flag(tray.isAvailable()));
        logInfo(kTag, QStringLiteral("init done"));
    }
    if (done)
        done();
}

void TrayService::refreshMenu() {
    if (!initialized_)
        return;
    logInfo(kTag, QStringLiteral("refreshMenu called"));
    TrayIcon::instance().setMenu(buildMenu());
    logInfo(kTag, QStringLiteral("refreshMenu done"));
}

void TrayService::onLeftMouseDown() {
    logInfo(kTag, QStringLiteral("onTrayIconMouseDown, _isExiting=") + flag(exiting_));
    if (!exiting_)
        showWindow();
}

void TrayService::onRightMouseDown() {
    logInfo(kTag, QStringLiteral("onTrayIconRightMouseDown, _isExiting=") + flag(exiting_));
    // The menu is opened here by hand on a right click, while a left click brings the window back.
    if (!exiting_)
        TrayIcon::instance().popUpMenu();
}

void TrayService::onMenuItemClicked(const QString& key) {
    logInfo(kTag, QStringLiteral("onTrayMenuItemClick: key=") + key +
                      QStringLiteral(", _isExiting=") + flag(exiting_));
    if (exiting_)
        return;
    if (key == kShowWindow) {
        showWindow();
    } else if (key == kToggleBall) {
        SettingsProvider* settings = SettingsProvider::globalInstance();
        // Asks for the opposite of the stored setting. Without settings the ball counts as off, so
        // the click asks to switch it on.
        const bool enable = !(settings && settings->floatingBallEnabled());
        if (ballSwitch())
            ballSwitch()(enable);
        else if (settings)
            settings->setFloatingBallEnabled(enable);
        // Builds the menu again from the setting, so the tick follows what is stored now rather
        // than what was asked for.
        refreshMenu();
    } else if (key == kExitApp) {
        handleExit();
    }
}

void TrayService::showWindow() {
    logInfo(kTag, QStringLiteral("_showWindow called, _isExiting=") + flag(exiting_));
    if (exiting_) {
        logInfo(kTag, QStringLiteral("_showWindow skipped (isExiting)"));
        return;
    }
    const WindowManager* wm = WindowManager::instance();
    // Without a window manager both states are logged as false.
    logInfo(kTag, QStringLiteral("window state before show: isMinimized=") +
                      flag(wm && wm->isMinimized()) + QStringLiteral(", isVisible=") +
                      flag(wm && wm->isVisible()));
    logInfo(kTag, QStringLiteral("calling restoreMainWindow()..."));
    restoreMainWindow([] { logInfo(kTag, QStringLiteral("_showWindow done")); });
}

void TrayService::hideToTray(Done done) {
    logInfo(kTag, QStringLiteral("hideToTray called, _isExiting=") + flag(exiting_));
    if (exiting_) {
        logInfo(kTag, QStringLiteral("hideToTray skipped (isExiting)"));
        // `done` runs here too, although nothing was hidden; it means the request is over, not
        // that the window is in the tray.
        if (done)
            done();
        return;
    }
    if (!TrayIcon::instance().isAvailable()) {
        // A hidden window without a tray icon could only come back by starting the app again.
        logInfo(kTag, QStringLiteral("hideToTray: no system tray, minimising instead"));
        if (WindowManager* wm = WindowManager::instance())
            wm->minimize();
        if (done)
            done();
        return;
    }
    hideNow(std::move(done));
}

void TrayService::hideNow(Done done) {
    // The host is asked first. The hint is shown just on the two paths where the window was really
    // hidden, so a failed attempt does not use it up.
    windowChannel().invokeMethod(
        QStringLiteral("hideToTray"), {},
        [this, done = std::move(done)](const MethodResult& result) {
            if (result.isSuccess()) {
                logInfo(kTag, QStringLiteral("hideToTray done (native)"));
                showHintOnce();
            } else {
                logError(kTag, QStringLiteral("native hideToTray failed, falling back"),
                         errorText(result));
                if (WindowManager* wm = WindowManager::instance()) {
                    // Does by hand what restoreMainWindow's fallback undoes: the window is hidden
                    // and the application leaves the Dock.
                    wm->hide();
                    wm->setShownInDock(false);
                    logInfo(kTag, QStringLiteral("hideToTray done"));
                    showHintOnce();
                } else {
                    logError(kTag, QStringLiteral("hideToTray error"),
                             QStringLiteral("no window manager"));
                }
            }
            if (done)
                done();
        });
}

void TrayService::showHintOnce() {
    KvStore& store = KvStore::instance();
    if (store.getBool(kHintShownKey).value_or(false))
        return;
    // Stored before the message is shown, so the next trip to the tray finds the key and stays
    // silent.
    store.setBool(kHintShownKey, true);
    const S s = currentS();
    TrayIcon::instance().showMessage(s.trayHiddenTitle(), s.trayHiddenBody());
    logInfo(kTag, QStringLiteral("told the user the window went to the tray"));
}

void TrayService::onAvailabilityChanged(bool available) {
    logInfo(kTag, QStringLiteral("system tray available=") + flag(available));
    // An icon that appears needs no action, and during an exit the window is left alone.
    if (available || exiting_)
        return;
    // The tray went while the window was in it: back to the task bar, minimised.
    WindowManager* wm = WindowManager::instance();
    // A window that is still visible is not touched. A hidden one would have no icon left to bring
    // it back.
    if (wm && !wm->isVisible()) {
        logInfo(kTag, QStringLiteral("tray gone, window back minimised"));
        wm->setShownInDock(true);
        wm->minimize();
    }
}

void TrayService::destroy() {
    logInfo(kTag, QStringLiteral("destroy called, _initialized=") + flag(initialized_));
    TrayIcon& tray = TrayIcon::instance();
    // The handlers are cleared before the icon goes, so its removal cannot call back into the
    // service.
    tray.setEvents({});
    tray.destroy();
    // Lets init set the icon up again. The exiting flag is left as it is.
    initialized_ = false;
    logInfo(kTag, QStringLiteral("destroy done"));
}

void TrayService::handleExit(Done done) {
    logInfo(kTag, QStringLiteral("_handleExit called, _isExiting=") + flag(exiting_));
    // A second exit request does not start another exit; it runs its own `done` at once, without
    // waiting for the first to finish.
    if (exiting_) {
        if (done)
            done();
        return;
    }
    // Set before the callback is called, so clicks that arrive while the exit is under way are
    // ignored. No method here sets it back.
    exiting_ = true;
    // With no callback installed the exit is done here: first the icon, then the window.
    if (!onExitApp) {
        logInfo(kTag, QStringLiteral("no onExitApp callback, direct destroy"));
        destroy();
        if (WindowManager* wm = WindowManager::instance())
            wm->destroy();
        if (done)
            done();
        return;
    }
    logInfo(kTag, QStringLiteral("calling onExitApp callback..."));
    try {
        // `done` is copied into the wrapper rather than moved, because the catch branch below
        // still needs it if the callback throws.
        onExitApp([done] {
            logInfo(kTag, QStringLiteral("onExitApp callback done"));
            if (done)
                done();
        });
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("_handleExit error"), QString::fromUtf8(e.what()));
        // If the callback throws, the window is destroyed directly, so the exit goes ahead instead
        // of stopping halfway with the flag set.
        if (WindowManager* wm = WindowManager::instance())
            wm->destroy();
        if (done)
            done();
    }
}

}  // namespace velmora

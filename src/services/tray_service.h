// The tray icon and its menu, hiding the main window to the tray and bringing it back, and the
// one exit entry of the tray and the application menu.
#pragma once

#include "platform/tray_icon.h"

#include <QList>
#include <QString>

#include <functional>

namespace velmora {

// Shows, de-miniaturises and focuses the main window and puts the application back in the Dock:
// through the host's window channel, else through the window manager. `done` runs at the end.
void restoreMainWindow(std::function<void()> done = {});
// Asks the host for a standard application or window command by name ("hide", "hideOthers",
// "showAll", "toggleFullScreen", "zoom", "front").
void macMenuAction(const QString& name);

#ifdef Q_OS_MACOS
inline constexpr bool kTrayIconIsTemplate = true;
#else
inline constexpr bool kTrayIconIsTemplate = false;
#endif

class TrayService {
public:
    // A template image on macOS, which the menu bar tints for light and dark bars; elsewhere,
    // for panels of any colour, the coloured application icon.
    static constexpr bool kIconIsTemplate = kTrayIconIsTemplate;
    static inline const QString kIconAsset =
        kIconIsTemplate ? QStringLiteral(":/assets/logo/tray_iconTemplate.png")
                        : QStringLiteral(":/assets/logo/velmora_logo.png");
    // Set once the user has been told where the window went on its first trip to the tray.
    static inline const QString kHintShownKey = QStringLiteral("tray_hint_shown");
    static inline const QString kShowWindow = QStringLiteral("show_window");
    static inline const QString kToggleBall = QStringLiteral("toggle_ball");
    static inline const QString kExitApp = QStringLiteral("exit_app");

    using Done = std::function<void()>;
    // The exit callback; it ends the process and calls `done` only when it did not.
    using ExitCallback = std::function<void(Done done)>;
    // Switches the floating ball on or off; without one the setting is only stored.
    using BallSwitch = std::function<void(bool enabled)>;

    static TrayService& instance();
    static void resetForTests();

    void init(Done done = {});
    void refreshMenu();
    // Hides the main window to the tray; without a system tray it is minimised instead, so that
    // it can always be found again.
    void hideToTray(Done done = {});
    void destroy();
    // The tray's "exit_app" item and the application menu's quit item.
    void handleExit(Done done = {});

    bool isInitialized() const { return initialized_; }
    bool isExiting() const { return exiting_; }

    ExitCallback onExitApp;
    static void setBallSwitch(BallSwitch ballSwitch);

    // The menu of the current language with the current tick.
    static QList<TrayMenuItem> buildMenu();

private:
    TrayService() = default;
    void onLeftMouseDown();
    void onRightMouseDown();
    void onMenuItemClicked(const QString& key);
    void showWindow();
    void onAvailabilityChanged(bool available);
    void hideNow(Done done);
    void showHintOnce();

    bool initialized_ = false;
    bool exiting_ = false;
};

}  // namespace velmora

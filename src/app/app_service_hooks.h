// The wiring of the services and screens that the root object and the main window reach
// without depending on them: analytics, the changelog and feedback dialogs, the new-download
// dialog.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace velmora {

class SettingsProvider;
class ThemeProvider;
class VelmoraApp;
struct HomeLinks;
struct QuickDialogPort;

// The services the root object starts that live elsewhere in the application. Each is optional:
// an unset one is skipped.
struct AppServiceHooks {
    // Usage analytics, started with the root object's settings.
    std::function<void(SettingsProvider& settings)> initAnalytics;
    // The release notes of a new version, with Later and Update now.
    std::function<void(QWidget* window, const QString& latestVersion)> showChangelogDialog;
    // The floating ball: started once the configuration is known, destroyed on exit.
    std::function<void(VelmoraApp& app, SettingsProvider& settings, ThemeProvider& theme)>
        startFloatingBall;
    std::function<void()> destroyFloatingBall;
    // The main window's side of the browser intake's quick dialog.
    std::function<QuickDialogPort(VelmoraApp& app)> quickDialogPort;
    // The quick popup's service as the intake's popup, and its removal.
    std::function<void(VelmoraApp& app, ThemeProvider* theme)> startQuickPopup;
    std::function<void()> stopQuickPopup;
};

// The hooks of the parts that exist.
AppServiceHooks defaultAppServiceHooks();
// Local-network pairing: the service and its two dialogs; no cloud endpoint needed.
void installPairingLinks(HomeLinks& links);
// Fills a window's links with the screens that exist.
void installScreenLinks(HomeLinks& links);

}  // namespace velmora

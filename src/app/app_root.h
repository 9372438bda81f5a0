// The root application object of the main UI instance: starts the process-wide services, holds
// the main window's content, handles window events, the application menu, start-up and
// second-launch torrent files and links, close to tray and the one graceful exit.
#pragma once

#include "app/app_args.h"
#include "app/app_service_hooks.h"
#include "models/screen_links.h"
#include "pages/home_hooks.h"
#include "platform/method_channel.h"
#include "platform/window_manager.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QUrl;

namespace velmora {

class HomePage;
class PromptDialogHost;
class LocaleNotifier;
class LocaleScope;
class SettingsProvider;
class ThemeProvider;
class Timer;
class UiScaleWidget;
class VelmThemeScope;
struct VelmThemeTokens;

// The main window's content below the theme and text scopes: the home page, with the window's
// links.
QWidget* createHomeContent(QWidget* parent, ThemeProvider* theme, LocaleNotifier* locale,
                           const HomeLinks& links);

// Opens the product web site in the browser; nothing while none is configured.
void openProductWebsite();

// The alert after a failed update install: the message, a button that opens the product web
// site (the dialog stays) and one that closes it. Returns the dialog.
QWidget* showUpdateFailureDialog(QWidget* window, const QString& message);

class VelmoraApp : public QObject {
    Q_OBJECT
public:
    static constexpr int kConfigWaitMs = 10000;
    static constexpr int kUpdateCheckDelayMs = 5000;
    static constexpr int kRescanIntervalMs = 30000;

    VelmoraApp(ThemeProvider* themeProvider, LocaleNotifier* localeNotifier,
               QStringList torrentFiles, QList<ProtocolRequest> protocolRequests, QWidget* window,
               QObject* parent = nullptr);
    ~VelmoraApp() override;

    // Wires the services, builds the window content and starts the configuration waits.
    void start();
    // Tears down what start wired (not run by the graceful exit).
    void dispose();

    // The services started elsewhere in the application, and the main window's links to other
    // screens; both empty until filled, and filled before `start`.
    AppServiceHooks& serviceHooks() { return hooks_; }
    HomeLinks& links() { return links_; }

    SettingsProvider& appSettings() { return *appSettings_; }
    bool isExiting() const { return exiting_; }
    QWidget* window() const { return window_; }
    QWidget* content() const { return content_; }
    // The main window's page; nullptr before start and after it went.
    HomePage* homePage() const;
    // Runs one of the page's hooks when the page and the hook exist.
    void callHomeHook(const std::function<void()> HomeHooks::*hook) const;
    // The application menu, in menu order; separators carry no text.
    const QList<QAction*>& menuActions() const { return menuActions_; }
    // The application menu as a list under the header bar's menu button: the items that act on
    // this platform, with their shortcuts.
    void showAppMenu(QWidget* anchor);
    QAction* menuAction(const QString& textKey) const;

    // The close button's request.
    void onWindowClose();
    // The one exit sequence; ends the process with code 0.
    void performGracefulExit(std::function<void()> done = {});
    void handleSecondInstance(const QStringList& entries);
    // Sends RescanFiles at most once per 30 s, with one trailing send.
    void requestRescanFiles();
    // Sends local torrent files to the engine, read off the UI thread; a file that cannot be one
    // is said so on the main window.
    void sendTorrentFile(const QString& path, const QString& saveDir);

    // Tests: how the process ends (default: the event loop quits with the code).
    static void setProcessExit(std::function<void(int code)> exitFn);

    // The window background for a token set: a light theme's first surface darkened to 88 %.
    static QColor windowBackgroundFor(const VelmThemeTokens& tokens);

signals:
    // The first configuration reached the root object's settings.
    void configLoaded();

private:
    struct ConfigWait;

    void build();
    void buildMenu();
    void retranslateMenu();
    // While a dialog, menu or popover is open over the window, its shortcuts stay with it: the
    // menu's items are off, but for Quit.
    void syncMenuWithOverlays();

    void syncWindowBackground();
    void onThemeChanged();
    void onLocaleChanged();
    void onWindowEvent(WindowEvent event);
    // Runs `action` once the configuration is loaded, or after 10 s (then `onTimeout` first).
    void whenConfigLoaded(std::function<void()> action, std::function<void()> onTimeout = {});
    void handleInitialTorrentFiles();
    void dispatchInitialProtocolRequests();
    void createTorrentTasks(const QStringList& paths, const QString& logPrefix);
    void applyStartMinimized();
    void runUpdateCheck();
    void onUpdateServiceChanged();
    void installSecondInstanceHandler();

    QPointer<ThemeProvider> themeProvider_;
    QPointer<LocaleNotifier> localeNotifier_;
    QStringList torrentFiles_;
    QList<ProtocolRequest> protocolRequests_;
    QPointer<QWidget> window_;
    AppServiceHooks hooks_;
    HomeLinks links_;
    std::unique_ptr<SettingsProvider> appSettings_;
    // The dialogs of the engine's questions, over the window content while it exists.
    std::unique_ptr<PromptDialogHost> promptDialogs_;

    QPointer<QWidget> content_;
    QPointer<UiScaleWidget> scaleWidget_;
    QPointer<VelmThemeScope> themeScope_;
    QPointer<LocaleScope> localeScope_;
    QList<QAction*> menuActions_;

    bool started_ = false;
    bool disposed_ = false;
    bool exiting_ = false;
    bool protocolRequestsDispatched_ = false;
    bool firstConfigSeen_ = false;
    std::optional<qint64> lastRescanAt_;
    std::unique_ptr<Timer> rescanTimer_;
    std::unique_ptr<Timer> updateCheckTimer_;
    std::vector<std::unique_ptr<ConfigWait>> configWaits_;
};

}  // namespace velmora

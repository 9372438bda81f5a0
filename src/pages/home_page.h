// The one page of the main window. It owns the window's state objects (tasks, engine settings,
// plugins, RSS, list view preferences) for its lifetime, wires them to the process-wide
// services, publishes the hooks of the application menu, turns engine and service events into
// toasts, handles the window's keyboard shortcuts, and lays out sidebar, header, manage-mode bar,
// list, detail panel and status bar with their resizable dividers.
#pragma once

#include "models/screen_links.h"
#include "pages/home_hooks.h"
#include "pages/home_keys.h"
#include "pages/home_layout.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

namespace bindings {
class Subscription;
struct DuplicateTorrentNotice;
}  // namespace bindings

class BatchDeleteOverlay;
class BoostBanner;
class DownloadController;
class HeaderBar;
class LocaleNotifier;
class PluginProvider;
class ResizeHandle;
class RssProvider;
class SettingsProvider;
class Sidebar;
class StatusBar;
class TaskTabBar;
class ThemeProvider;
class TitleDragArea;
class ViewPrefsStore;
class WindowControls;
struct Toast;

// What the application root hands the page; theme and locale may be absent (tests, no theme
// yet). The links become the window's own, handed down to its screens.
struct HomePageEnv {
    ThemeProvider* theme = nullptr;
    LocaleNotifier* locale = nullptr;
    HomeLinks links;
};

class HomePage : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kDetailOnRightKey = "detail_panel_on_right";

    explicit HomePage(HomePageEnv env = {}, QWidget* parent = nullptr);
    ~HomePage() override;

    // This window's links to the screens of other parts; later changes reach every screen.
    HomeLinks& links() { return links_; }
    // What the application menu and the link intake call on this window.
    const HomeHooks& hooks() const { return hooks_; }
    HomeHooks& hooks() { return hooks_; }
    DownloadController& controller() const { return *controller_; }
    SettingsProvider& settings() const { return *settings_; }
    PluginProvider& plugins() const { return *plugins_; }
    RssProvider& rss() const { return *rss_; }
    ViewPrefsStore& viewPrefs() const { return *viewPrefs_; }

    HeaderBar* headerBar() const { return header_; }
    WindowControls* windowControls() const { return windowControls_; }
    Sidebar* sidebar() const { return sidebar_; }
    TaskTabBar* tabBar() const { return tabBar_; }
    BoostBanner* boostBanner() const { return banner_; }
    StatusBar* statusBar() const { return statusBar_; }
    BatchDeleteOverlay* batchDeleteOverlay() const { return batchOverlay_; }
    ResizeHandle* sidebarHandle() const { return sidebarHandle_; }
    ResizeHandle* rightHandle() const { return rightHandle_; }
    ResizeHandle* bottomHandle() const { return bottomHandle_; }
    // The widget filling the list area: the task list, or an RSS source's items.
    QWidget* listArea() const { return list_; }
    QWidget* detailPanel() const { return detail_; }
    QWidget* settingsView() const { return settingsView_; }

    // The sizes in force (clamped at the last layout) and the panel flags.
    const HomeLayoutState& layoutState() const { return layout_; }
    bool isSettingsShown() const { return showSettings_; }
    bool isDetailOpen() const { return layout_.detailOpen; }
    bool isRssView() const;
    const std::optional<QString>& settingsCategory() const { return settingsCategory_; }
    const std::optional<SettingsSearchEntry>& settingsHighlight() const {
        return settingsHighlight_;
    }

    // ---- operations of the screens the page builds --------------------------------------------
    // A task row's click: a second click on the task shown closes the panel and clears the
    // selection; any other selects it and opens the panel.
    void toggleDetail(const QString& taskId);
    void toggleDetailGroup(const QString& groupId);
    void closeDetail();
    void toggleDetailPosition();
    // Leaves the RSS view, reveals the task in the list and opens its panel.
    void revealTask(const QString& taskId);
    void navigateToHomeFromExternal();
    void openNewDownload();

    // Ways into the settings view; each does nothing while the settings page does not exist.
    void openSettingsFromMenu();
    void openSettingsAbout();
    void openSettingsFromToolButton();
    void openSettingsProxy();
    void openSettingsItem(const SettingsSearchEntry& item);

    // ---- keys ---------------------------------------------------------------------------------
    // The window-wide key handler: true when the key was handled and goes no further.
    bool handleKey(const HomeKeyPress& press);
    bool isTextFieldFocused() const;
    void navigateSelection(int delta);
    void toggleSelectedPauseResume();

    // Divider drags, as the handles report them.
    void dragSidebar(double delta);
    void dragRightDetail(double delta);
    void dragBottomDetail(double delta);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Start-up and removal steps.
    void buildTaskView();
    void installHooks();
    void clearHooks();

    // Listeners.
    void onControllerChanged();
    void onPluginProviderChanged();
    void onRssProviderChanged();
    void onDuplicateTorrent(const bindings::DuplicateTorrentNotice& notice);
    void onSyncRemoteApplied(int count, const std::optional<QString>& deviceName);
    void onConfigSyncChanged();
    void onLocalPairingChanged();
    void showSecretNotices();
    void checkSidebarVisibility();
    void handleSegmentsUpdateResult(bool accepted);

    // Toasts go to the window's toast host, only while the page is attached.
    void toast(const Toast& toast);

    // The list area: the task list, or the items of the selected RSS source.
    QWidget* makeTaskList(QWidget* parent);
    void rebuildListArea();
    void rebuildDetailPanel();
    void setDetailOpen(bool open);
    bool detailAvailable() const;
    bool settingsAvailable() const;
    void showSettingsView(bool show);
    QRect toDevice(const QRectF& logical) const;
    void relayout();
    QSizeF logicalSize() const;
    HomeKeyState keyState() const;
    bool routeAbove() const;
    void runKeyAction(HomeKeyAction action);

    HomePageEnv env_;
    HomeLinks& links_ = env_.links;
    HomeHooks hooks_;
    bool attached_ = true;
    std::unique_ptr<DownloadController> controller_;
    std::unique_ptr<SettingsProvider> settings_;
    std::unique_ptr<PluginProvider> plugins_;
    std::unique_ptr<RssProvider> rss_;
    std::unique_ptr<ViewPrefsStore> viewPrefs_;

    bool showSettings_ = false;
    std::optional<QString> settingsCategory_;
    std::optional<SettingsSearchEntry> settingsHighlight_;
    HomeLayoutState layout_;
    bool sidebarVisibilityKnown_ = false;
    bool pairingDialogOpen_ = false;
    int seenPluginNoticeSerial_ = -1;
    int seenRssNoticeSerial_ = -1;
    std::optional<QString> lastSyncError_;
    std::unique_ptr<bindings::Subscription> duplicateTorrentSubscription_;
    // The RSS source the list area was built for.
    QString listSourceId_;
    // Which panel kind and place the detail area was built for.
    std::optional<std::pair<bool, bool>> detailBuiltFor_;

    QWidget* taskView_ = nullptr;
    TitleDragArea* titleDrag_ = nullptr;
    Sidebar* sidebar_ = nullptr;
    QWidget* content_ = nullptr;
    HeaderBar* header_ = nullptr;
    WindowControls* windowControls_ = nullptr;
    TaskTabBar* tabBar_ = nullptr;
    BoostBanner* banner_ = nullptr;
    QWidget* list_ = nullptr;
    QWidget* detail_ = nullptr;
    StatusBar* statusBar_ = nullptr;
    ResizeHandle* sidebarHandle_ = nullptr;
    ResizeHandle* rightHandle_ = nullptr;
    ResizeHandle* bottomHandle_ = nullptr;
    QWidget* rightDetailHost_ = nullptr;
    QWidget* bottomDetailHost_ = nullptr;
    QWidget* settingsView_ = nullptr;
    WindowControls* settingsControls_ = nullptr;
    BatchDeleteOverlay* batchOverlay_ = nullptr;
};

}  // namespace velmora

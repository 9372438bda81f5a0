/*
 * Runs the main window's page: it owns the download, settings, plugin, RSS and view-preference
 * state, builds the widgets that show it and ties both to the application's services. Change
 * signals from the state objects lead to slots that show toasts, swap the list or the detail
 * panel, and end in relayout, which places the widgets from the clamped layout_. Key presses
 * arrive through an application-wide event filter, become actions through the key table and act on
 * the controller, as the menu hooks do more directly. The widgets hold references to the state
 * objects, so these are made before the widgets and outlive them in the destructor.
 */
#include "pages/home_page.h"

#include "base/kv_store.h"
#include "base/log.h"
#include "bindings/bridge.h"
#include "bindings/messages.h"
#include "bindings/signal_stream.h"
#include "i18n/locale_provider.h"
#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "models/enum_names.h"
#include "models/plugin_provider.h"
#include "models/rss_provider.h"
#include "models/settings_provider.h"
#include "models/view_prefs.h"
#include "pages/home_hooks.h"
#include "pages/home_parts.h"
#include "services/desktop_actions.h"
#include "services/notification_service.h"
#include "services/power_service.h"
#include "services/shutdown_service.h"
#include "services/tray_service.h"
#include "widgets/common/no_file_handler_dialog.h"
#include "widgets/common/title_drag_area.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/header/header_bar.h"
#include "widgets/kit/kit_style.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/sidebar/sidebar.h"
#include "widgets/status_bar/status_bar.h"
#include "widgets/task_list/task_list_item.h"
#include "widgets/task_list/task_list_view.h"
#include "widgets/task_list/task_tab_bar.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

#include <cmath>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("HomePage");

// A 1 px line in the theme's default border colour that the mouse passes through.
class EdgeLine final : public QWidget {
public:
    explicit EdgeLine(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!KitContext::available(this))
            return;
        QPainter p(this);
        p.fillRect(rect(), KitContext::of(this).colors.borderDefault());
    }
};

// The content area: the 1 px lines towards the sidebar and the right panel lie over whatever
// fills it.
class ContentArea final : public QWidget {
public:
    explicit ContentArea(QWidget* parent)
        : QWidget(parent), left_(new EdgeLine(this)), right_(new EdgeLine(this)) {}

    // Works from the area's current size, so it has to run after the area has been placed. The
    // lines are raised on each call because a list built later would otherwise lie on top of them.
    void setLines(bool left, bool right) {
        // The scaled width is rounded to whole device pixels and kept at 1 or more: scale 1.5
        // gives 2, and a scale below 0.5 would otherwise round to 0 and lose the line.
        const int w = std::max(1, static_cast<int>(std::lround(kitScale(this))));
        left_->setGeometry(0, 0, w, height());
        right_->setGeometry(width() - w, 0, w, height());
        left_->setVisible(left);
        right_->setVisible(right);
        left_->raise();
        right_->raise();
    }

private:
    EdgeLine* left_;
    EdgeLine* right_;
};

// A plain area in the theme's page colour (the task view's list and panel hosts).
class Surface final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        p->fillRect(p.rect, p.kit().colors.background());
    }
};

// The first title of a list, on one line, cut with an ellipsis.
QString firstLine(const QString& text) {
    const qsizetype nl = text.indexOf(u'\n');
    return nl < 0 ? text : text.left(nl) + QStringLiteral("…");
}

// A widget the page replaces may be running the very handler that replaced it (a panel's close
// control, the settings page's back action, a list's choice), so it goes on a later turn.
template <class W>
void retire(W*& widget) {
    // The pointer is taken by reference and cleared at once, so the page's null checks treat the
    // widget as gone while it still waits for deletion. Hiding it keeps it from showing through
    // until then.
    if (!widget)
        return;
    widget->hide();
    widget->deleteLater();
    widget = nullptr;
}

// Tells whether typed keys would edit this widget. A read-only field does not count, so the page's
// letter keys keep working while one has the focus; a spin box counts without a look at its
// read-only state.
bool isEditableText(const QWidget* w) {
    if (const auto* line = qobject_cast<const QLineEdit*>(w))
        return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(w))
        return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w))
        return !plain->isReadOnly();
    return qobject_cast<const QAbstractSpinBox*>(w) != nullptr;
}

}  // namespace

HomePage::HomePage(HomePageEnv env, QWidget* parent)
    : QWidget(parent),
      env_(std::move(env)),
      controller_(std::make_unique<DownloadController>()),
      settings_(std::make_unique<SettingsProvider>()),
      plugins_(std::make_unique<PluginProvider>()),
      rss_(std::make_unique<RssProvider>()),
      viewPrefs_(std::make_unique<ViewPrefsStore>()) {
    // A click on an empty part of the window takes the focus out of a text field.
    setFocusPolicy(Qt::ClickFocus);
    // Read before the task view is built, because the layout and the detail panel both depend on
    // the side. With nothing stored, the panel goes to the right.
    layout_.detailOnRight =
        KvStore::instance().getBool(QString::fromLatin1(kDetailOnRightKey)).value_or(true);
    buildTaskView();
    // The detail panel's texts are made when it is built.
    LocaleScope::watch(this, [this] {
        // Clearing the record of what was built defeats the early return in rebuildDetailPanel,
        // which would otherwise keep the panel with its old texts, since neither its kind nor its
        // side has changed.
        detailBuiltFor_.reset();
        rebuildDetailPanel();
    });

    logInfo(kTag, QStringLiteral("initState"));
    // A failure to reach the engine is logged and no more, so the page still comes up and the rest
    // of the constructor runs.
    try {
        bindings::sendToEngine(bindings::RequestConfig{});
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("RequestConfig failed"), QString::fromUtf8(e.what()));
    }
    plugins_->requestPlugins();
    connect(plugins_.get(), &PluginProvider::changed, this, &HomePage::onPluginProviderChanged);
    // Kept in a member so that the destructor can drop the subscription before the rest of the
    // page goes; the callback holds a bare pointer to the page.
    duplicateTorrentSubscription_ = std::make_unique<bindings::Subscription>(
        bindings::signalStream<bindings::DuplicateTorrentNotice>().listen(
            [this](const bindings::SignalPack<bindings::DuplicateTorrentNotice>& pack) {
                onDuplicateTorrent(pack.message);
            }));
    rss_->requestSources();
    connect(rss_.get(), &RssProvider::changed, this, &HomePage::onRssProviderChanged);
    // Without the desktop's notification service, a toast here while the window is in view.
    NotificationService::instance().setInWindowFallback(
        [this](const QString& title, const QString& body) {
            const QWidget* top = window();
            VelmSonnerState* toasts = VelmSonner::find(this);
            if (!toasts || !top->isVisible() || top->isMinimized())
                return false;
            toasts->show({title, body});
            return true;
        });
    // "Open file" with no application for the type says so here, offering the folder.
    setNoFileHandlerHook([this](const QString& path, const QString& typeName) {
        // The dialog may open only after the window has been restored, and the page can be gone by
        // then. The guarded pointer covers that, and path and type name are captured as copies
        // because the arguments do not live that long.
        QPointer<HomePage> self(this);
        const auto show = [self, path, typeName] {
            if (self)
                showNoFileHandlerDialog(self, path, typeName, [path] { openFolder(path); });
        };
        if (window()->isVisible() && !window()->isMinimized())
            show();
        else
            restoreMainWindow(show);
    });
    controller_->onTaskCompleted = [this](const DownloadTask& task) {
        NotificationService::instance().showDownloadComplete(task);
        if (links_.notifyCdnTaskCompleted)
            links_.notifyCdnTaskCompleted();
    };
    controller_->onSegmentsUpdateResult = [this](const QString&, qint64, bool accepted) {
        handleSegmentsUpdateResult(accepted);
    };
    controller_->onRedownloadSavedAs = [this](const DownloadTask& task) {
        toast(Toast{.title = currentS().redownloadSavedAs(task.fileName()), .durationMs = 4000});
    };
    connect(controller_.get(), &DownloadController::changed, this, &HomePage::onControllerChanged);
    // Installed on the application and not on the page, so that keys are seen before the focused
    // control handles them. eventFilter then has to sort out the events of other windows itself.
    qApp->installEventFilter(this);
    installHooks();
    connect(settings_.get(), &SettingsProvider::changed, this, &HomePage::checkSidebarVisibility);
    PowerService::instance().bind(*controller_, *settings_);
    ShutdownService::instance().bind(*controller_);
    if (SettingsSyncSource* sync = links_.settingsSync) {
        // The callback and the signal are connected before attach, so whatever the source reports
        // while attaching already reaches the page.
        sync->onRemoteApplied = [this](int count, std::optional<QString> deviceName) {
            onSyncRemoteApplied(count, deviceName);
        };
        connect(sync, &SettingsSyncSource::changed, this, &HomePage::onConfigSyncChanged);
        sync->attach(env_.locale ? env_.locale : localeNotifier(), settings_.get(), env_.theme);
    }
    if (links_.attachCloudServices)
        links_.attachCloudServices();
    // Pairing needs no cloud endpoint; it is attached last.
    if (LocalPairingSource* pairing = links_.localPairing) {
        pairing->attach();
        connect(pairing, &LocalPairingSource::changed, this, &HomePage::onLocalPairingChanged);
    }
    if (SecretNoticeSource* notices = links_.secretNotices) {
        connect(notices, &SecretNoticeSource::pending, this, &HomePage::showSecretNotices);
        // Once the window's toast host exists.
        QMetaObject::invokeMethod(this, &HomePage::showSecretNotices, Qt::QueuedConnection);
    }
}

HomePage::~HomePage() {
    // Cleared first, so that toasts and hooks reached during the teardown do nothing.
    attached_ = false;
    logInfo(kTag, QStringLiteral("dispose"));
    // Cleared here because clearHooks covers the menu hooks and leaves this one alone.
    hooks_.onNavigateHomeFromExternal = nullptr;
    // The services were given references to the controller and the settings, so they are released
    // while both still exist. The callbacks handed to the notification service and the file
    // handler capture this page and go for the same reason.
    PowerService::instance().unbind();
    ShutdownService::instance().unbind();
    NotificationService::instance().setInWindowFallback({});
    setNoFileHandlerHook({});
    clearHooks();
    qApp->removeEventFilter(this);
    disconnect(settings_.get(), nullptr, this, nullptr);
    if (SettingsSyncSource* sync = links_.settingsSync) {
        disconnect(sync, nullptr, this, nullptr);
        sync->onRemoteApplied = nullptr;
    }
    if (LocalPairingSource* pairing = links_.localPairing)
        disconnect(pairing, nullptr, this, nullptr);
    if (SecretNoticeSource* notices = links_.secretNotices)
        disconnect(notices, nullptr, this, nullptr);
    // The screens go before the state objects they hold references to, those replaced and not
    // yet deleted included.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    disconnect(plugins_.get(), nullptr, this, nullptr);
    duplicateTorrentSubscription_.reset();
    // From here on the widgets are gone. Each state object is therefore cut off from the page's
    // slots before its dispose, so that a change signalled while it shuts down cannot start a
    // relayout on deleted widgets.
    plugins_->dispose();
    disconnect(rss_.get(), nullptr, this, nullptr);
    rss_->dispose();
    disconnect(controller_.get(), nullptr, this, nullptr);
    controller_->onTaskCompleted = nullptr;
    controller_->onSegmentsUpdateResult = nullptr;
    controller_->onRedownloadSavedAs = nullptr;
    controller_->dispose();
    settings_->dispose();
    logInfo(kTag, QStringLiteral("dispose done"));
}

// ---- building -----------------------------------------------------------------------------------

void HomePage::buildTaskView() {
    // All parts of the task view hang below this one widget, so the settings view can replace them
    // by hiding it. The overlay for batch deletion is the exception: it is a child of the page and
    // covers the whole of it.
    taskView_ = new QWidget(this);
    titleDrag_ = new TitleDragArea(nullptr, taskView_);
    // Without a settings page the status bar gets an empty function, so it can tell that there is
    // nowhere to go for the proxy settings.
    statusBar_ =
        new StatusBar(*controller_, *settings_, *viewPrefs_, links_,
                      settingsAvailable() ? std::function<void()>([this] { openSettingsProxy(); })
                                          : std::function<void()>(),
                      taskView_);
    sidebar_ = new Sidebar(*controller_, *settings_, *rss_, links_, taskView_);
    content_ = new ContentArea(taskView_);
    tabBar_ = new TaskTabBar(*controller_, content_);
    banner_ = new BoostBanner(*controller_, content_);
    bottomDetailHost_ = new Surface(content_);
    bottomHandle_ = new ResizeHandle(true, &ResizeHandle::bottomColors, content_);
    bottomHandle_->setOnDelta([this](double d) { dragBottomDetail(d); });
    rightDetailHost_ = new Surface(taskView_);

    header_ = new HeaderBar(*controller_, taskView_);
    header_->onNewDownload = [this] { openNewDownload(); };
    header_->setNewDownloadAvailable(static_cast<bool>(links_.showNewDownloadDialog));
    header_->onRevealTask = [this](const QString& id) { revealTask(id); };
    header_->onOpenSettingsItem = [this](const SettingsSearchEntry& item) {
        openSettingsItem(item);
    };
    if (links_.settingsSearchItems && settingsAvailable())
        header_->settingsItems = links_.settingsSearchItems;

    windowControls_ = new WindowControls(*controller_, env_.theme, taskView_);
    if (settingsAvailable())
        windowControls_->setOnSettings([this] { openSettingsFromToolButton(); });
    if (links_.showAppMenu)
        windowControls_->setOnMenu(links_.showAppMenu);

    sidebarHandle_ = new ResizeHandle(false, &ResizeHandle::sideColors, taskView_);
    sidebarHandle_->setOnDelta([this](double d) { dragSidebar(d); });
    rightHandle_ = new ResizeHandle(false, &ResizeHandle::sideColors, taskView_);
    rightHandle_->setOnDelta([this](double d) { dragRightDetail(d); });

    batchOverlay_ = new BatchDeleteOverlay(*controller_, this);
    batchOverlay_->setOnGaveUp([this] {
        toast(Toast{.title = currentS().batchDeleteTimedOut(),
                    .variant = ToastVariant::destructive,
                    .durationMs = 4000});
    });

    // The manage-mode bar and the banner change height with the controller.
    connect(controller_.get(), &DownloadController::changed, this, [this] {
        // The banner is refreshed first, because relayout reads its height and whether it is
        // shown. This connection is made before the one to onControllerChanged, so on a change the
        // layout runs first and a closing panel lays out once more.
        banner_->refresh();
        relayout();
    });
    // The list has to exist before the first layout, and the bottom handle before the list, since
    // rebuildListArea raises that handle.
    rebuildListArea();
    relayout();
}

QWidget* HomePage::makeTaskList(QWidget* parent) {
    auto* list = new TaskListView(*controller_, *viewPrefs_, links_.taskList, parent);
    connect(list, &TaskListView::taskTapped, this, &HomePage::toggleDetail);
    connect(list, &TaskListView::groupTapped, this, &HomePage::toggleDetailGroup);
    connect(list, &TaskListView::newDownloadRequested, this, &HomePage::openNewDownload);
    return list;
}

// Puts the list that fits the selected RSS source into the content area; an empty source id means
// the task list. Going from no source to A builds the item list, from A to B keeps it, and from B
// back to none builds the task list again.
void HomePage::rebuildListArea() {
    const QString source = rss_->selectedId();
    // The provider signals for other reasons than a new selection too. Without this return, each
    // signal would rebuild the list and lose its scroll position and search.
    if (list_ && source == listSourceId_)
        return;
    // From one source to another, the item list follows by itself and keeps its search and
    // order.
    const bool stillItems = list_ && !source.isEmpty() && !listSourceId_.isEmpty();
    // Recorded before the return below, so that after a move from A to B the next call compares
    // with B.
    listSourceId_ = source;
    if (stillItems)
        return;
    // The old list lives until a later turn of the event loop, and its taps must not reach the
    // page in the meantime.
    if (list_)
        disconnect(list_, nullptr, this, nullptr);
    retire(list_);
    if (!source.isEmpty() && links_.makeRssItemList) {
        // The item list keeps these callbacks, so they check through a guarded pointer that the
        // page still exists.
        QPointer<HomePage> self(this);
        list_ = links_.makeRssItemList(
            *rss_,
            [self](const QString& taskId) {
                if (self)
                    self->revealTask(taskId);
            },
            [self](const QString& sourceId) {
                if (self && self->links_.showRssManagerDialog)
                    self->links_.showRssManagerDialog(self, *self->rss_, *self->controller_,
                                                      sourceId);
            },
            content_);
    }
    // Also reached with a source selected, when there is no factory for item lists or it returned
    // null, so the content area is not left without a list.
    if (!list_)
        list_ = makeTaskList(content_);
    list_->show();
    // A new child is stacked on top of its siblings, so the handle is raised above the new list
    // again to stay within reach of the mouse.
    bottomHandle_->raise();
    relayout();
}

bool HomePage::detailAvailable() const {
    return static_cast<bool>(links_.makeDetailPanel);
}

bool HomePage::settingsAvailable() const {
    return static_cast<bool>(links_.makeSettingsPage);
}

// Brings the panel in line with layout_ and the selection: none when closed, otherwise one of the
// right kind on the right side. It does not place the hosts, so callers that open, close or move
// the panel call relayout after it.
void HomePage::rebuildDetailPanel() {
    if (!layout_.detailOpen) {
        retire(detail_);
        detailBuiltFor_.reset();
        return;
    }
    const bool group = controller_->selectedGroupId().has_value();
    // Kind and side are all that decide which panel is needed. Moving from one task to another
    // keeps the panel, which has the controller to read the selection from; moving from a task to
    // a group replaces it.
    const std::pair<bool, bool> kind{group, layout_.detailOnRight};
    if (detail_ && detailBuiltFor_ == kind)
        return;
    retire(detail_);
    detailBuiltFor_ = kind;
    DetailPanelArgs args;
    args.controller = controller_.get();
    args.onClose = [this] { closeDetail(); };
    args.underList = !layout_.detailOnRight;
    args.onTogglePosition = [this] { toggleDetailPosition(); };
    QWidget* host = layout_.detailOnRight ? rightDetailHost_ : bottomDetailHost_;
    // A group gets the ordinary panel when there is no factory for group panels.
    const auto& make =
        group && links_.makeGroupDetailPanel ? links_.makeGroupDetailPanel : links_.makeDetailPanel;
    if (!group)
        args.rss = rss_.get();
    if (make)
        detail_ = make(args, host);
    if (detail_) {
        detail_->setGeometry(host->rect());
        detail_->show();
    }
}

// ---- geometry -----------------------------------------------------------------------------------

QSizeF HomePage::logicalSize() const {
    // The layout functions work in logical pixels while Qt reports the size in widget pixels: 1500
    // px at scale 1.5 is 1000 here.
    const double scale = kitScale(this);
    return QSizeF(width() / scale, height() / scale);
}

QRect HomePage::toDevice(const QRectF& logical) const {
    // The edges are rounded and the size is taken from them, not rounded on its own. Areas that
    // touch in logical pixels then touch on screen as well: at scale 1.5, a sidebar that ends at
    // 223 and content that starts there both get the edge 335, with no gap or overlap.
    const double s = kitScale(this);
    const int left = static_cast<int>(std::lround(logical.left() * s));
    const int top = static_cast<int>(std::lround(logical.top() * s));
    const int right = static_cast<int>(std::lround(logical.right() * s));
    const int bottom = static_cast<int>(std::lround(logical.bottom() * s));
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

void HomePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void HomePage::changeEvent(QEvent* event) {
    // The theme scope sets a new font when the interface scale changes.
    if (event->type() == QEvent::FontChange)
        relayout();
    QWidget::changeEvent(event);
}

void HomePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The page holds the focus while no control has it, so that a closing dialog hands the
    // focus back here rather than to the search field.
    if (!QApplication::focusWidget() || QApplication::focusWidget()->window() != window())
        setFocus(Qt::OtherFocusReason);
    // Calls to relayout while the page was hidden did nothing, so whatever changed in that time is
    // applied here.
    relayout();
}

void HomePage::relayout() {
    // Sizes are clamped for the window and kept, so only a shown page lays out.
    if (!taskView_ || !isVisible())
        return;
    const QSizeF window = logicalSize();
    // The overlay and the settings view are placed before the size check below, as they fill the
    // page and need no clamped sizes.
    batchOverlay_->setGeometry(rect());
    batchOverlay_->raise();
    if (settingsView_)
        settingsView_->setGeometry(rect());
    if (settingsControls_) {
        const QSize hint = settingsControls_->sizeHint();
        settingsControls_->setGeometry(width() - hint.width(), 0, hint.width(), hint.height());
        settingsControls_->raise();
    }
    taskView_->setGeometry(rect());
    // Clamping for an empty window would write the minimum sizes into layout_, and the sidebar and
    // the panel would lose the widths the user had set.
    if (window.width() <= 0 || window.height() <= 0)
        return;

    // The clamped sizes replace the old ones, so a sidebar that was narrowed in a small window
    // stays narrow when the window grows again.
    layout_ = clampLayoutSizes(layout_, window);
    const HomeGeometry g = computeHomeGeometry(layout_, window);
    titleDrag_->setGeometry(toDevice(g.titleDrag));
    sidebar_->setVisible(layout_.sidebarVisible);
    sidebar_->setGeometry(toDevice(g.sidebar));
    content_->setGeometry(toDevice(g.content));
    statusBar_->setGeometry(toDevice(g.statusBar));
    header_->setGeometry(toDevice(g.header));
    const QSize controls = windowControls_->sizeHint();
    // The logical header height goes through toDevice so that the controls round as the header
    // does: 40 at scale 1.5 is 60.
    windowControls_->setGeometry(width() - controls.width(), 0, controls.width(),
                                 toDevice(QRectF(0, 0, 1, home_layout::kHeaderHeight)).height());
    sidebarHandle_->setVisible(layout_.sidebarVisible);
    sidebarHandle_->setGeometry(toDevice(g.sidebarHandle));
    rightHandle_->setVisible(layout_.detailAtRight());
    rightHandle_->setGeometry(toDevice(g.rightHandle));
    rightDetailHost_->setVisible(layout_.detailAtRight());
    rightDetailHost_->setGeometry(toDevice(g.rightDetail));

    const double scale = kitScale(this);
    // Size hints come in widget pixels and computeContentGeometry expects logical ones, hence the
    // division.
    const double tabH = tabBar_->sizeHint().height() / scale;
    const double bannerH = banner_->sizeHint().height() / scale;
    // These rectangles are relative to the content area, which is the parent of the widgets they
    // place, so its own offset in the window is not added.
    const ContentGeometry c =
        computeContentGeometry(layout_, g.content.size(), tabH, banner_->isShown() ? bannerH : 0);
    tabBar_->setVisible(tabH > 0);
    tabBar_->setGeometry(toDevice(c.tabBar));
    banner_->setVisible(banner_->isShown());
    banner_->setGeometry(toDevice(c.banner));
    if (list_)
        list_->setGeometry(toDevice(c.list));
    bottomHandle_->setVisible(layout_.detailBelow());
    bottomHandle_->setGeometry(toDevice(c.bottomHandle));
    bottomDetailHost_->setVisible(layout_.detailBelow());
    bottomDetailHost_->setGeometry(toDevice(c.bottomDetail));
    // The panel fills its host, whichever side that is. The hosts have been placed above, so the
    // rectangle read here is the new one.
    if (detail_)
        detail_->setGeometry(detail_->parentWidget()->rect());
    // Comes after the list is placed and the area has its new height, since the lines take their
    // length from it.
    static_cast<ContentArea*>(content_)->setLines(layout_.sidebarVisible, layout_.detailAtRight());

    // Stacking: the header and the controls over the title strip and the content's top gap; the
    // dividers over both neighbours.
    titleDrag_->lower();
    header_->raise();
    windowControls_->raise();
    sidebarHandle_->raise();
    rightHandle_->raise();
}

void HomePage::dragSidebar(double delta) {
    // The drag's limit already leaves out the right panel's width and the content's reserve. In a
    // window of 1000 px with a 280 px panel the sidebar stops at 320, and the clamping in relayout
    // then leaves the panel as it is.
    layout_ = dragSidebarDivider(layout_, delta, logicalSize());
    relayout();
}

void HomePage::dragRightDetail(double delta) {
    layout_ = dragRightDetailDivider(layout_, delta, logicalSize());
    relayout();
}

void HomePage::dragBottomDetail(double delta) {
    layout_ = dragBottomDetailDivider(layout_, delta, logicalSize());
    relayout();
}

// ---- detail panel -------------------------------------------------------------------------------

void HomePage::setDetailOpen(bool open) {
    // Without a detail panel to show there is nothing to open.
    layout_.detailOpen = open && detailAvailable();
    // The panel is rebuilt first, so that relayout gives the new one its size.
    rebuildDetailPanel();
    relayout();
}

void HomePage::toggleDetail(const QString& taskId) {
    // A tap on the task whose panel is already open closes it. With the panel closed, a tap on the
    // selected task opens it again.
    if (controller_->selectedTaskId() == taskId && layout_.detailOpen) {
        controller_->selectTask(std::nullopt);
        setDetailOpen(false);
        return;
    }
    // The selection is made before the panel opens, because rebuildDetailPanel looks at the
    // selected group to choose the kind of panel.
    controller_->selectTask(taskId);
    setDetailOpen(true);
}

void HomePage::toggleDetailGroup(const QString& groupId) {
    if (controller_->selectedGroupId() == groupId && layout_.detailOpen) {
        controller_->selectGroup(std::nullopt);
        setDetailOpen(false);
        return;
    }
    controller_->selectGroup(groupId);
    setDetailOpen(true);
}

void HomePage::closeDetail() {
    controller_->selectTask(std::nullopt);
    controller_->selectGroup(std::nullopt);
    setDetailOpen(false);
}

void HomePage::toggleDetailPosition() {
    layout_.detailOnRight = !layout_.detailOnRight;
    // The side is part of what the panel was built for, so an open panel is replaced by a new one
    // in the other host. With the panel closed, just the stored side changes for the next opening.
    rebuildDetailPanel();
    relayout();
    KvStore::instance().setBool(QString::fromLatin1(kDetailOnRightKey), layout_.detailOnRight);
}

void HomePage::revealTask(const QString& taskId) {
    if (taskId.isEmpty())
        return;
    // The RSS view is left first. With a source still selected, the next change of the RSS
    // provider would clear the selection and close the panel that is opened below.
    rss_->select(QString());
    controller_->revealTask(taskId);
    setDetailOpen(true);
}

bool HomePage::isRssView() const {
    return !rss_->selectedId().isEmpty();
}

// ---- settings view ------------------------------------------------------------------------------

void HomePage::showSettingsView(bool show) {
    // Calls that do not change the state end here, so a second request neither rebuilds the open
    // settings page nor retires it.
    if (!settingsAvailable() || show == showSettings_)
        return;
    showSettings_ = show;
    // Each opening makes a new settings page.
    retire(settingsView_);
    retire(settingsControls_);
    if (show) {
        SettingsPageArgs args;
        args.onBack = [this] { navigateToHomeFromExternal(); };
        args.settings = settings_.get();
        args.plugins = plugins_.get();
        args.controller = controller_.get();
        args.theme = env_.theme;
        args.locale = env_.locale;
        args.category = settingsCategory_;
        args.highlight = settingsHighlight_;
        settingsView_ = links_.makeSettingsPage(args, this);
        if (settingsView_)
            settingsView_->show();
        // The settings view needs window controls of its own, because those of the task view are
        // hidden together with it. The settings button leads back here instead of opening the
        // view.
        settingsControls_ = new WindowControls(*controller_, env_.theme, this);
        settingsControls_->setOnSettings([this] { navigateToHomeFromExternal(); });
        if (links_.showAppMenu)
            settingsControls_->setOnMenu(links_.showAppMenu);
        settingsControls_->setSettingsActive(true);
        settingsControls_->show();
    }
    // The task view is hidden and not destroyed, so its list, search and panel are as they were
    // when the settings close.
    taskView_->setVisible(!show);
    relayout();
}

void HomePage::navigateToHomeFromExternal() {
    if (!attached_ || !showSettings_)
        return;
    // Both are cleared on the way out, so that the next opening from the menu or the tool button
    // starts without the category and the highlight of this one.
    settingsCategory_.reset();
    settingsHighlight_.reset();
    showSettingsView(false);
}

void HomePage::openSettingsFromMenu() {
    showSettingsView(true);
}

void HomePage::openSettingsAbout() {
    // Set before the call, because showSettingsView copies the category into the arguments of the
    // page it makes.
    settingsCategory_ = QStringLiteral("about");
    showSettingsView(true);
}

void HomePage::openSettingsFromToolButton() {
    settingsHighlight_.reset();
    showSettingsView(true);
}

void HomePage::openSettingsProxy() {
    settingsCategory_ = QStringLiteral("proxy");
    settingsHighlight_.reset();
    showSettingsView(true);
}

void HomePage::openSettingsItem(const SettingsSearchEntry& item) {
    settingsCategory_ = item.category;
    settingsHighlight_ = item;
    showSettingsView(true);
}

void HomePage::openNewDownload() {
    if (links_.showNewDownloadDialog)
        links_.showNewDownloadDialog(this, *controller_, *settings_);
}

// ---- hooks --------------------------------------------------------------------------------------

void HomePage::installHooks() {
    HomeHooks& hooks = hooks_;
    // Each menu hook does nothing while the page is going or the settings view is shown.
    auto guarded = [this](void (HomePage::*action)()) {
        // HomeHooks::call runs a copy of the hook, which clearHooks cannot reach, so the hook
        // itself checks that the page still exists.
        QPointer<HomePage> self(this);
        return [self, action] {
            if (self && self->attached_ && !self->showSettings_)
                (self.data()->*action)();
        };
    };
    hooks.onMenuNewDownload = guarded(&HomePage::openNewDownload);
    hooks.onMenuSettings = guarded(&HomePage::openSettingsFromMenu);
    hooks.onMenuAbout = guarded(&HomePage::openSettingsAbout);
    QPointer<HomePage> self(this);
    hooks.onMenuFind = [self] {
        if (self && self->attached_ && !self->showSettings_)
            self->header_->focusSearch();
    };
    hooks.onMenuSelectAll = [self] {
        if (!self || !self->attached_ || self->showSettings_ || self->isRssView())
            return;
        // The menu entry follows the key table here: while a text field has the focus, the command
        // selects its text and leaves the tasks alone.
        if (self->isTextFieldFocused()) {
            QWidget* focus = QApplication::focusWidget();
            if (auto* line = qobject_cast<QLineEdit*>(focus))
                line->selectAll();
            else if (auto* text = qobject_cast<QTextEdit*>(focus))
                text->selectAll();
            else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
                plain->selectAll();
            else if (auto* spin = qobject_cast<QAbstractSpinBox*>(focus))
                spin->selectAll();
            return;
        }
        self->runKeyAction(HomeKeyAction::selectAllTasks);
    };
    // No further checks are needed, since navigateToHomeFromExternal tests for itself whether the
    // page is attached and the settings are shown.
    hooks.onNavigateHomeFromExternal = [self] {
        if (self)
            self->navigateToHomeFromExternal();
    };
}

void HomePage::clearHooks() {
    HomeHooks& hooks = hooks_;
    hooks.onMenuNewDownload = nullptr;
    hooks.onMenuSettings = nullptr;
    hooks.onMenuAbout = nullptr;
    hooks.onMenuFind = nullptr;
    hooks.onMenuSelectAll = nullptr;
}

// ---- listeners ----------------------------------------------------------------------------------

void HomePage::toast(const Toast& t) {
    if (!attached_)
        return;
    // Without a toast host the message is dropped.
    if (VelmSonnerState* host = VelmSonner::find(this))
        host->show(t);
}

void HomePage::handleSegmentsUpdateResult(bool accepted) {
    const S s = currentS();
    if (accepted)
        toast(Toast{.title = s.threadsChanged(), .durationMs = 2000});
    else
        toast(Toast{.title = s.threadsChangeRejected(),
                    .variant = ToastVariant::destructive,
                    .durationMs = 3000});
}

void HomePage::onDuplicateTorrent(const bindings::DuplicateTorrentNotice& notice) {
    const S s = currentS();
    // A torrent without a name gets a wording that does not quote one.
    const QString title = notice.name.isEmpty() ? s.duplicateTorrentToastUnnamed()
                                                : s.duplicateTorrentToast(notice.name);
    toast(Toast{.title = title, .durationMs = 4000});
}

void HomePage::onSyncRemoteApplied(int count, const std::optional<QString>& deviceName) {
    const S s = currentS();
    toast(Toast{
        .title = s.cloudSyncAppliedToast(count, deviceName.value_or(s.cloudSyncOtherDevice())),
        .durationMs = 3000});
}

void HomePage::onConfigSyncChanged() {
    SettingsSyncSource* sync = links_.settingsSync;
    if (!sync)
        return;
    const std::optional<QString> error = sync->lastError();
    if (sync->status() == CloudSyncStatus::error && error) {
        // The source can signal many times during one failure, and the same text is shown once.
        // For the errors A, A, B there are two toasts; after a return to a good state, A is shown
        // again.
        if (lastSyncError_ == error)
            return;
        lastSyncError_ = error;
        toast(Toast{.title = currentS().cloudSyncFailedToast(*error),
                    .variant = ToastVariant::destructive,
                    .durationMs = 4000});
        return;
    }
    lastSyncError_.reset();
}

void HomePage::showSecretNotices() {
    SecretNoticeSource* notices = links_.secretNotices;
    // Checked before takePending, so that notices are not taken from the source while there is no
    // host to show them.
    if (!notices || !attached_ || !VelmSonner::find(this))
        return;
    const S s = currentS();
    for (const SecretNotice& notice : notices->takePending()) {
        switch (notice.kind) {
            case SecretNoticeKind::keptInFile:
                toast(Toast{.title = s.secretsInFileToast(), .durationMs = 8000});
                break;
            case SecretNoticeKind::cloudSessionNotKept:
                toast(Toast{.title = s.secretsSessionNotKeptToast(notice.reason),
                            .variant = ToastVariant::destructive,
                            .durationMs = 6000});
                break;
            case SecretNoticeKind::cloudSessionUnreadable:
                toast(Toast{.title = s.secretsSessionUnreadableToast(notice.reason),
                            .variant = ToastVariant::destructive,
                            .durationMs = 6000});
                break;
        }
    }
}

void HomePage::onRssProviderChanged() {
    if (isRssView()) {
        // Manage mode and the detail panel belong to the task list, which gives way to the item
        // list, so both are closed before the list is swapped.
        if (controller_->isManageMode())
            controller_->exitManageMode();
        if (layout_.detailOpen) {
            controller_->selectTask(std::nullopt);
            controller_->selectGroup(std::nullopt);
            setDetailOpen(false);
        }
    }
    rebuildListArea();
    const int serial = rss_->downloadNoticeSeq();
    if (serial == seenRssNoticeSerial_)
        return;
    // A negative remembered number means that none has been seen yet. The first one is then just
    // recorded as the starting point: going from -1 to 4 shows nothing, and the step from 4 to 5
    // shows a toast.
    const int old = seenRssNoticeSerial_;
    seenRssNoticeSerial_ = serial;
    if (old < 0)
        return;
    const QStringList& titles = rss_->downloadNoticeTitles();
    if (titles.isEmpty())
        return;
    // The title gives the number of downloads and the description the first of their titles, cut
    // at its first line break.
    toast(Toast{.title = currentS().rssAutoDownloadedToast(titles.size()),
                .description = firstLine(titles.first()),
                .durationMs = 4000});
}

void HomePage::onPluginProviderChanged() {
    const int serial = plugins_->autoDisabledSeq();
    // The number changes with each new notice, so the provider's other changes do not repeat an
    // old toast.
    if (serial == seenPluginNoticeSerial_)
        return;
    seenPluginNoticeSerial_ = serial;
    const auto& notice = plugins_->lastAutoDisabledNotice();
    if (!notice)
        return;
    // The identity stands in for the name when the plugin is not in the provider's list.
    QString name = notice->identity;
    for (const bindings::PluginInfoSignal& plugin : plugins_->plugins()) {
        if (plugin.identity == notice->identity) {
            name = plugin.name;
            break;
        }
    }
    toast(Toast{.title = currentS().pluginAutoDisabledToast(name),
                .variant = ToastVariant::destructive,
                .durationMs = 4000});
}

void HomePage::onControllerChanged() {
    // The task itself is asked for and not its id, so the panel also closes when the selected task
    // no longer exists. A selected group counts by its id alone.
    if (layout_.detailOpen && !controller_->selectedTask() && !controller_->selectedGroupId()) {
        setDetailOpen(false);
        return;
    }
    // The selection may have moved from a task to a group or back, which needs another panel;
    // otherwise the call returns early.
    if (layout_.detailOpen)
        rebuildDetailPanel();
}

void HomePage::checkSidebarVisibility() {
    const SettingsProvider& s = *settings_;
    // The sidebar stays as long as one of its sections is switched on and goes when the last is
    // switched off. Its width is kept in layout_ for its return.
    const bool visible = s.showSidebarStatus() || s.showSidebarQueues() || s.showSidebarRss() ||
                         s.showSidebarCategory();
    sidebarVisibilityKnown_ = true;
    if (visible == layout_.sidebarVisible)
        return;
    layout_.sidebarVisible = visible;
    relayout();
}

void HomePage::onLocalPairingChanged() {
    LocalPairingSource* pairing = links_.localPairing;
    // One dialog at a time: a request that arrives while one is open is skipped here and picked up
    // when that dialog closes.
    if (!attached_ || pairingDialogOpen_ || !pairing || !pairing->hasIncomingPairing() ||
        !links_.showIncomingPairingDialog) {
        return;
    }
    // Set before the dialog opens, because the source may signal again while it is being shown.
    pairingDialogOpen_ = true;
    QPointer<HomePage> self(this);
    links_.showIncomingPairingDialog(this, [self] {
        if (!self)
            return;
        self->pairingDialogOpen_ = false;
        // Looks again for a request that came in while the dialog was open and was turned away by
        // the flag.
        self->onLocalPairingChanged();
    });
}

// ---- keys ---------------------------------------------------------------------------------------

bool HomePage::isTextFieldFocused() const {
    // The parents are searched too, because the focus may sit on an inner part of an editable
    // control.
    for (const QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (isEditableText(w))
            return true;
    }
    return false;
}

bool HomePage::routeAbove() const {
    const OverlayLayer* layer = OverlayLayer::find(this);
    if (!layer)
        return false;
    // Overlays without a barrier do not count, so the page's keys keep working while one of them
    // is open.
    for (const OverlayEntry* entry : layer->entries()) {
        if (entry->isOpen() && entry->hasBarrier())
            return true;
    }
    return false;
}

HomeKeyState HomePage::keyState() const {
    HomeKeyState state;
    state.settingsShown = showSettings_;
    state.routeAbove = routeAbove();
    state.textFocus = isTextFieldFocused();
    state.rssView = isRssView();
    state.manageMode = controller_->isManageMode();
    state.hasChecked = controller_->checkedCount() > 0;
    state.attached = attached_;
    return state;
}

bool HomePage::handleKey(const HomeKeyPress& press) {
    const std::optional<HomeKeyAction> action = homeKeyAction(press, keyState());
    if (!action)
        return false;
    runKeyAction(*action);
    return true;
}

void HomePage::runKeyAction(HomeKeyAction action) {
    switch (action) {
        case HomeKeyAction::focusSearch:
            header_->focusSearch();
            return;
        case HomeKeyAction::selectAllTasks:
            // Checked tasks can be deleted by key in manage mode alone, so selecting all turns it
            // on first; Escape then leaves it.
            if (!controller_->isManageMode())
                controller_->enterManageMode();
            controller_->selectAllFiltered();
            return;
        case HomeKeyAction::exitManageMode:
            controller_->exitManageMode();
            return;
        case HomeKeyAction::batchDelete: {
            // The dialog answers later, so both choices check that the page still exists before
            // they reach the controller.
            QPointer<HomePage> self(this);
            showBatchDeleteDialog(
                this, controller_->checkedCount(),
                [self] {
                    if (self)
                        self->controller_->deleteCheckedTasks(false);
                },
                [self] {
                    if (self)
                        self->controller_->deleteCheckedTasks(true);
                });
            return;
        }
        case HomeKeyAction::toggleForm:
        case HomeKeyAction::toggleDensity:
        case HomeKeyAction::nextGroupBy:
        case HomeKeyAction::nextSortKey:
            // View preferences are kept per status tab under the tab's name, so the key changes
            // the view of the current tab and leaves the others as they are.
            viewPrefs_->update(
                enumName(controller_->statusTab()),
                [action](const ViewPrefs& prefs) { return applyViewKey(action, prefs); });
            return;
        case HomeKeyAction::selectPrevious:
            navigateSelection(-1);
            return;
        case HomeKeyAction::selectNext:
            navigateSelection(1);
            return;
        case HomeKeyAction::togglePauseResume:
            toggleSelectedPauseResume();
            return;
    }
}

void HomePage::navigateSelection(int delta) {
    // The rows are built from the same preferences as the current tab's view, so that the arrow
    // keys follow its grouping and sort order.
    const ViewPrefs prefs = viewPrefs_->resolve(enumName(controller_->statusTab()));
    const QList<NavigableRow> rows = navigableRows(controller_->buildListSections(prefs));
    const std::optional<NavigableRow> next =
        navigateRows(rows, controller_->selectedTaskId(), controller_->selectedGroupId(), delta);
    if (!next)
        return;
    if (next->isGroup)
        controller_->selectGroup(next->id);
    else
        controller_->selectTask(next->id);
    // Stepping through the rows also opens the panel if it was closed. It comes after the
    // selection, which decides between the task and the group panel.
    setDetailOpen(true);
}

void HomePage::toggleSelectedPauseResume() {
    // A selected group is handled as a whole, and the task below is looked at when there is none.
    if (const auto& group = controller_->selectedGroupId()) {
        controller_->toggleGroupPauseResume(*group);
        return;
    }
    const std::optional<DownloadTask> task = controller_->selectedTask();
    if (!task)
        return;
    switch (pauseResumeFor(task->status())) {
        case PauseResumeAction::pause:
            controller_->pauseTask(task->id());
            return;
        case PauseResumeAction::resume:
            controller_->resumeTask(task->id());
            return;
        // Space has no effect on a completed or canceled task, yet the key counts as handled and
        // does not reach the focused control.
        case PauseResumeAction::none:
            return;
    }
}

bool HomePage::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    auto* target = qobject_cast<QWidget*>(watched);
    // Key events also pass through the window's own QWindow object, which is not a widget; the
    // failed cast skips it, so a press is not handled there first. Events of other windows and
    // those arriving while the page is hidden are left alone.
    if (!target || target->window() != window() || !isVisible())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const HomeKeyPress press{key->key(), key->modifiers(), key->isAutoRepeat()};
    // Escape leaves the settings view as its back button does; a field keeps its own Escape and
    // an open dialog or menu takes it first.
    if (showSettings_ && key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier &&
        !routeAbove() && !isTextFieldFocused()) {
        // Qt sends a ShortcutOverride ahead of the KeyPress. Both are accepted, but the view is
        // left on the press alone, and the repeats of a held Escape are swallowed without an
        // action.
        if (type == QEvent::KeyPress && !key->isAutoRepeat())
            navigateToHomeFromExternal();
        event->accept();
        return true;
    }
    if (type == QEvent::ShortcutOverride) {
        // Keys of the table win over shortcuts of the window's actions; they act on the key
        // press that follows.
        if (homeKeyAction(press, keyState())) {
            event->accept();
            return true;
        }
        return false;
    }
    // True stops the event here: Space pauses the selected task and does not also press a focused
    // button. False lets the key go on to its target.
    return handleKey(press);
}

}  // namespace velmora

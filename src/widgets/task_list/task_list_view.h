// The task list: one virtualised scroll view that paints the tasks of the controller's filters
// as rows with columns or as a grid of cards, cut into collapsible sections with pinned headers,
// with its header bar above (select-all, manage toggle, column headers, view options). Selection
// by click, modifier click and marquee is decided here; the rows only show.
#pragma once

#include "models/screen_links.h"
#include "models/view_prefs.h"
#include "widgets/kit/animation.h"
#include "widgets/task_list/task_list_geometry.h"
#include "widgets/task_list/task_list_item.h"
#include "widgets/task_list/task_list_presenter.h"
#include "widgets/task_list/task_list_row_states.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QMimeData>
#include <QPointer>
#include <QSet>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class DownloadController;
class OverlayEntry;
class Timer;
class TaskListHeader;
class SeedingSummaryBar;

// What dragging a finished file out of the list offers: its file URL, copy or move.
QMimeData* fileDragMimeData(const DownloadTask& task);

class TaskListView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // `hooks` reaches the screens of later subsystems; a control whose hook is empty is hidden.
    TaskListView(DownloadController& controller, ViewPrefsStore& viewPrefs,
                 const TaskListHooks& hooks, QWidget* parent = nullptr);
    ~TaskListView() override;

    DownloadController& controller() const { return controller_; }
    ViewPrefsStore& viewPrefsStore() const { return prefsStore_; }
    // The tab key of the current status tab ("all", "downloading", ...).
    QString tabKey() const;
    const ViewPrefs& prefs() const { return prefs_; }
    const BodyLayout& bodyLayout() const { return layout_; }
    const QList<TaskColumnId>& columns() const { return columns_; }
    // The width the body is laid out in, logical pixels.
    double listWidth() const;
    // The scroll offset in logical pixels.
    double scrollOffset() const;
    void setScrollOffset(double offset);
    double maxScrollOffset() const;

    bool isSectionCollapsed(const QString& sectionId) const {
        return collapsed_.contains(sectionId);
    }
    void toggleSection(const QString& sectionId);
    bool showsScrollToTop() const { return showScrollToTop_; }
    bool isMarqueeActive() const { return marqueeActive_; }
    std::optional<QRectF> marqueeRect() const { return marqueeRect_; }
    const std::optional<QString>& flashId() const { return flashId_; }

    // The viewport rectangle (widget pixels) of a task's top-level row or card, when shown.
    std::optional<QRect> taskRectInViewport(const QString& taskId) const;
    // The viewport rectangle of a section's header at its place in the content, when shown.
    std::optional<QRect> sectionHeaderRectInViewport(const QString& sectionId) const;
    TaskListHeader* header() const { return header_; }
    SeedingSummaryBar* seedingBar() const { return seeding_; }

    // Makes a task visible and centres it; used when the controller hands over a pending id.
    void startReveal(const QString& taskId);
    // Expands the group on its first failed member, centres that member and flashes it.
    void jumpToFail(const QString& groupId);

signals:
    // A plain click on a task row, card or member row (the home page toggles the detail).
    void taskTapped(const QString& taskId);
    // A click on a group row or card.
    void groupTapped(const QString& groupId);
    // The new-download item of the blank-area menu.
    void newDownloadRequested();

protected:
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Hit;
    friend class TaskListHeader;

    void rebuild();
    // With `keepPlaces`, rows that kept their places (the controller's sections kept their
    // shape) only take their new values; otherwise the body is laid out again.
    void relayoutBody(bool keepPlaces = false);
    // Repaints the shown rows, cards and headers of the changed sections whose values differ
    // from `before`.
    void repaintChangedRows(const QList<ListSection>& before, const std::vector<bool>& changed);
    // While a row is held its rows keep their places and only take their new values; false
    // when that is no longer possible (a shown task went away).
    bool refreshHeldLayout();
    // The row whose hover button was pressed stays under the pointer until the pointer leaves
    // it; then the list takes its new order.
    void holdRow(const QString& id) { heldRowId_ = id; }
    void releaseHeldRow();
    void updateScrollRange();
    void updateTopMargin();
    void onScrolled();
    Hit hitAt(const QPointF& viewportLogical) const;
    void setHover(const Hit& hit);
    // The tooltip of what lies under the pointer, if any, with its delay.
    void updateTooltip(const Hit& hit, const QPointF& p);
    void onPrimaryTap(const Hit& hit, Qt::KeyboardModifiers modifiers);
    void onSecondaryPress(const Hit& hit, const QPoint& globalPos);
    void onPressAction(const Hit& hit, const QPoint& globalPos);
    void handleTaskTap(const QString& taskId, bool toggleCheck, Qt::KeyboardModifiers modifiers);
    void tapTask(const DownloadTask& task, int action, bool manage,
                 Qt::KeyboardModifiers modifiers);
    void showTaskMenu(const DownloadTask& task, const QPoint& globalPos);
    void showGroupMenu(const GroupEntity& group, const QPoint& globalPos);
    // The row or card whose menu is open keeps its hover look until the menu closes.
    void markMenuTarget(const Hit& hit);
    void showBlankAreaMenu(const QPoint& globalPos);
    void animateScrollTo(double target, int durationMs);
    // The 150 ms turn (0..1) of a chevron towards `on`.
    double chevronTurn(const QString& key, bool on);

    // The thin scrollbar drawn over the rows' right edge.
    std::optional<QRectF> scrollThumb() const;
    void scrollThumbTo(double thumbTop);

    // Marquee.
    void marqueePress(const QPointF& p, Qt::KeyboardModifiers modifiers);
    void marqueeMove(const QPointF& p);
    void marqueeUpdate();
    void marqueeTick();
    void marqueeEnd();

    void startFileDrag(const DownloadTask& task);

    DownloadController& controller_;
    ViewPrefsStore& prefsStore_;
    const TaskListHooks& hooks_;
    TaskListHeader* header_;
    SeedingSummaryBar* seeding_;
    ViewPrefs prefs_;
    BodyLayout layout_;
    // The controller's section shape the layout was made for.
    std::optional<quint64> layoutShape_;
    QList<TaskColumnId> columns_;
    TaskListPresenter presenter_;
    TaskListRowStates rows_;
    QSet<QString> collapsed_;
    QHash<QString, TapTimer> tapTimers_;
    bool showScrollToTop_ = false;
    bool rebuilding_ = false;
    bool watchingScope_ = false;
    std::optional<QString> heldRowId_;
    std::unique_ptr<Hit> menuTarget_;

    // Pointer.
    std::unique_ptr<Hit> hover_;
    std::unique_ptr<Hit> press_;
    QPointF pressPos_;
    bool dragCandidate_ = false;
    QString tooltipKey_;
    // Grab point inside the scrollbar thumb while it is dragged.
    std::optional<double> thumbGrab_;

    // Marquee, in content coordinates except `marqueeCurrent_` (viewport).
    std::optional<QPointF> marqueeStart_;
    std::optional<QPointF> marqueeCurrent_;
    bool marqueeAdditive_ = false;
    bool marqueeActive_ = false;
    QList<QString> marqueeBase_;
    std::optional<QRectF> marqueeRect_;
    std::unique_ptr<Timer> autoScroll_;

    // Flash and scroll animations.
    std::optional<QString> flashId_;
    int flashGeneration_ = 0;
    KitAnimation flash_{kFlashMs};
    KitAnimation scrollAnim_{300};
    double scrollFrom_ = 0;
    double scrollTo_ = 0;
    // Sliding segment of compact rows with unknown size, and the plugin ring.
    KitAnimation indeterminate_{1500};
    KitAnimation sweep_{1400};
    std::map<QString, std::unique_ptr<KitAnimation>> turns_;
};

}  // namespace velmora

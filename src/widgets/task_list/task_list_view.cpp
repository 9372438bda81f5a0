// The task list view: construction, the body's layout and scroll range, and where tasks and
// sections lie.
#include "widgets/task_list/task_list_view.h"

#include "base/clock.h"
#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "theme/app_theme.h"
#include "widgets/kit/kit_style.h"
#include "widgets/task_list/task_columns.h"
#include "widgets/task_list/task_list_header.h"
#include "widgets/task_list/task_list_view_parts.h"

#include <QPointer>
#include <QScrollBar>

#include <utility>

#include <cmath>

namespace velmora {

// ---- construction -------------------------------------------------------------------------------

TaskListView::TaskListView(DownloadController& controller, ViewPrefsStore& viewPrefs,
                           const TaskListHooks& hooks, QWidget* parent)
    : QAbstractScrollArea(parent),
      controller_(controller),
      prefsStore_(viewPrefs),
      hooks_(hooks),
      presenter_(controller, hooks),
      rows_(controller, layout_, prefs_, columns_) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar stays as the holder of the offset; a thin thumb is painted over the rows.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, moves arrive only while a button is down, and hover and tooltips need them
    // without one.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    header_ = new TaskListHeader(*this);
    seeding_ = new SeedingSummaryBar(controller_, this);
    seeding_->hide();
    const auto repaint = [this] { viewport()->update(); };
    flash_.setCurves(QEasingCurve::OutCubic, QEasingCurve::OutCubic);
    flash_.setOnTick(repaint);
    indeterminate_.setCurves(QEasingCurve::InOutCubic, QEasingCurve::InOutCubic);
    indeterminate_.setOnTick(repaint);
    sweep_.setOnTick(repaint);
    scrollAnim_.setCurves(QEasingCurve::OutCubic, QEasingCurve::OutCubic);
    scrollAnim_.setOnTick([this] {
        // A curved value of 0.25 on the way from 100 to 500 gives offset 200.
        setScrollOffset(scrollFrom_ + (scrollTo_ - scrollFrom_) * scrollAnim_.curved());
    });
    connect(&controller_, &DownloadController::changed, this, &TaskListView::rebuild);
    connect(&prefsStore_, &ViewPrefsStore::changed, this, &TaskListView::rebuild);
    // Section titles are made in the language in force when the sections are built.
    LocaleScope::watch(this, [this] { rebuild(); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScrolled(); });
    // Comes last, because it uses the header and the seeding bar made above.
    rebuild();
}

TaskListView::~TaskListView() {
    if (autoScroll_)
        autoScroll_->stop();
}

QString TaskListView::tabKey() const {
    return enumName(controller_.statusTab());
}

double TaskListView::listWidth() const {
    return viewport()->width() / kitScale(this);
}

// The bar counts pixels and the layout unscaled units: a bar value of 150 at scale 1.5 is offset
// 100.
double TaskListView::scrollOffset() const {
    return verticalScrollBar()->value() / kitScale(this);
}

void TaskListView::setScrollOffset(double offset) {
    // Rounded to a whole pixel, so the offset read back can differ a little: 100.5 at scale 1.5 is
    // 150.75 and is stored as 151.
    verticalScrollBar()->setValue(int(std::lround(offset * kitScale(this))));
}

double TaskListView::maxScrollOffset() const {
    return verticalScrollBar()->maximum() / kitScale(this);
}

void TaskListView::toggleSection(const QString& sectionId) {
    // remove() tells whether the section was collapsed; if it was not, it is added, which makes
    // the call a toggle.
    if (!collapsed_.remove(sectionId))
        collapsed_.insert(sectionId);
    relayoutBody();
}

// ---- building -----------------------------------------------------------------------------------

void TaskListView::rebuild() {
    // A signal raised by the work below may lead back here, and such a nested call is dropped.
    if (rebuilding_)
        return;
    rebuilding_ = true;
    const ViewPrefs prefs = prefsStore_.resolve(tabKey());
    const bool samePrefs = prefs == prefs_;
    prefs_ = prefs;
    const bool seeding = controller_.statusTab() == StatusTab::seeding;
    // Equality means that the bar is in the wrong state: hidden on the seeding tab or shown on
    // another. Its height is part of the top margin, which therefore has to follow.
    if (seeding_->isHidden() == seeding) {
        seeding_->setVisible(seeding);
        updateTopMargin();
    }
    relayoutBody(samePrefs);
    seeding_->update();
    // The reveal is queued because startReveal() calls rebuild() itself, and that call would
    // return at once while rebuilding_ is still set.
    if (auto id = controller_.takePendingRevealTask()) {
        QPointer<TaskListView> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, id = *id] {
                if (self)
                    self->startReveal(id);
            },
            Qt::QueuedConnection);
    }
    rebuilding_ = false;
}

// Takes the cheapest of three ways. A held row keeps the present layout and just refreshes its
// tasks; an unchanged shape swaps in new values and repaints what differs; anything else gets a
// full layout. The first two need keepPlaces and the same width.
void TaskListView::relayoutBody(bool keepPlaces) {
    const double width = listWidth();
    if (heldRowId_) {
        if (keepPlaces && layout_.width == width && refreshHeldLayout())
            return;
        // The hold cannot be kept, and the held layout may lag behind the controller's sections,
        // so the shortcut for unchanged places is ruled out as well.
        heldRowId_.reset();
        keepPlaces = false;
    }
    QList<ListSection> sections = controller_.buildListSections(prefs_);
    const quint64 shape = controller_.sectionsShapeRevision();
    // Equal shape, width and section count mean that the old row indexes still fit the new
    // sections, which repaintChangedRows() relies on.
    if (keepPlaces && layoutShape_ == shape && layout_.width == width &&
        layout_.sections.size() == sections.size()) {
        // Progress of rows that stay where they are: new values and section totals, no new
        // layout. Sections whose rows did not change share their list with the old ones.
        std::vector<bool> changed(size_t(sections.size()));
        for (qsizetype i = 0; i < sections.size(); ++i) {
            changed[size_t(i)] =
                sections[i].entities.constData() != layout_.sections[i].entities.constData();
            if (changed[size_t(i)] && sections[i].title)
                layout_.metas[size_t(i)] = ListSectionMeta::of(sections[i]);
        }
        const QList<ListSection> before = std::exchange(layout_.sections, std::move(sections));
        header_->relayout();
        // Other notifications may change what every row shows (selection, boost, checks).
        if (controller_.onlyTaskValuesChanged())
            repaintChangedRows(before, changed);
        else
            viewport()->update();
        return;
    }
    // The order matters: the columns are fitted before the layout, and the scroll range needs its
    // height. A shorter range can move the bar and call onScrolled(), which starts no second
    // layout because the hold has already been dropped.
    columns_ = fitColumnsToWidth(effectiveColumns(prefs_), width);
    layout_ = layoutBody(std::move(sections), prefs_, collapsed_, width);
    layoutShape_ = shape;
    updateScrollRange();
    header_->relayout();
    viewport()->update();
}

// Gives the tasks their new values without moving a row, so a task just paused shows its new state
// in its old section. It works on a copy of the sections: if a task is gone, it returns false and
// layout_ is untouched. Group and member rows keep the values they had.
bool TaskListView::refreshHeldLayout() {
    QList<ListSection> sections = layout_.sections;
    for (ListSection& section : sections) {
        for (ListEntity& entity : section.entities) {
            const DownloadTask* shown = entity.asTask();
            if (!shown)
                continue;
            std::optional<DownloadTask> now = controller_.taskById(shown->id());
            if (!now)
                return false;
            if (!now->isSameInstance(*shown))
                entity = ListEntity(TaskEntity{std::move(*now)});
        }
    }
    layout_.sections = std::move(sections);
    header_->relayout();
    viewport()->update();
    return true;
}

// Ends the hold with a full layout, since the rows may have been kept in places that the
// controller's sections no longer give them.
void TaskListView::releaseHeldRow() {
    if (!heldRowId_)
        return;
    heldRowId_.reset();
    layoutShape_.reset();
    relayoutBody(false);
}

void TaskListView::repaintChangedRows(const QList<ListSection>& before,
                                      const std::vector<bool>& changed) {
    // Compares identity, not contents: the same task instance or the same group object counts as
    // unchanged. Entities that are neither are repainted whenever their section changed.
    const auto sameValue = [](const ListEntity& a, const ListEntity& b) {
        if (a.kind() != b.kind())
            return false;
        if (const DownloadTask* t = a.task())
            return t->isSameInstance(*b.task());
        if (const GroupEntity* g = a.asGroup())
            return g == b.asGroup();
        return false;
    };
    const double s = kitScale(this);
    const double offset = scrollOffset();
    const double W = listWidth();
    const double bottom = offset + viewport()->height() / s;
    // Rounds outward to whole pixels and adds one on each side. At scale 1.25 a row from 10 to 43
    // covers 12.5 to 53.75, becomes 12 to 54 and is repainted from 11 to 55.
    const auto dirty = [&](const QRectF& r) {
        viewport()->update(
            QRectF(r.topLeft() * s, r.size() * s).toAlignedRect().adjusted(-1, -1, 1, 1));
    };
    // The pinned header is painted away from its place among the items, so the loop below would
    // miss it.
    if (const auto pinned = pinnedHeader(layout_, offset);
        pinned && changed[size_t(pinned->section)])
        dirty(QRectF(0, pinned->top, W, kSectionHeaderHeight));
    // Only items in view are looked at; stopping at the first one past the bottom relies on the
    // items being sorted by y.
    for (size_t i = layout_.firstItemBelow(offset); i < layout_.items.size(); ++i) {
        const BodyItem& item = layout_.items[i];
        if (item.y >= bottom)
            break;
        if (!changed[size_t(item.section)])
            continue;
        const QRectF rect(0, item.y - offset, W, item.height);
        const QList<ListEntity>& old = before[item.section].entities;
        switch (item.kind) {
            // Repainted whenever the section changed, because the header shows totals over its
            // rows.
            case BodyItem::Kind::sectionHeader:
                dirty(rect);
                break;
            case BodyItem::Kind::row:
                if (!sameValue(old[item.row], layout_.entity(item.section, item.row)))
                    dirty(rect);
                break;
            case BodyItem::Kind::gridRow: {
                const QList<QRectF> cards = layout_.gridCardRects(item);
                for (qsizetype c = 0; c < cards.size(); ++c) {
                    const int index = item.cards[c];
                    if (!sameValue(old[index], layout_.entity(item.section, index)))
                        dirty(cards[c].translated(0, -offset));
                }
                break;
            }
        }
    }
}

void TaskListView::updateScrollRange() {
    const double s = kitScale(this);
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(int(48 * s));
    // The range is in pixels: content of 1000 at scale 1.25 is 1250, and with a viewport of 600
    // the maximum is 650. Content that fits gives 0.
    bar->setRange(0, std::max(0, int(std::ceil(layout_.contentHeight * s)) - viewport()->height()));
}

void TaskListView::updateTopMargin() {
    const double s = kitScale(this);
    const int headerH = int(std::round(kTaskListHeaderHeight * s));
    // isVisibleTo() is used because isVisible() is false until the window itself is shown, which
    // would leave no room for the bar.
    const int seedingH = seeding_->isVisibleTo(this) ? int(std::round(32 * s)) : 0;
    setViewportMargins(0, headerH + seedingH, 0, 0);
    header_->setGeometry(0, 0, width(), headerH);
    seeding_->setGeometry(0, headerH, width(), seedingH);
}

void TaskListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The margin comes first, because it sets the viewport height from which relayoutBody() works
    // out the scroll range.
    updateTopMargin();
    relayoutBody();
}

// The whole viewport is repainted instead of shifted, since the thumb and the pinned header do not
// move along with the rows.
void TaskListView::scrollContentsBy(int, int) {
    viewport()->update();
}

void TaskListView::onScrolled() {
    // Other rows come under the pointer.
    releaseHeldRow();
    const bool show = scrollOffset() > kScrollToTopThreshold;
    if (show != showScrollToTop_)
        showScrollToTop_ = show;
    viewport()->update();
}

double TaskListView::chevronTurn(const QString& key, bool on) {
    std::unique_ptr<KitAnimation>& a = turns_[key];
    // The first call for a key starts at the end position, so a chevron appears already turned and
    // animates just on later changes.
    if (!a) {
        a = std::make_unique<KitAnimation>(150, on ? 1.0 : 0.0);
        a->setOnTick([this] { viewport()->update(); });
        return a->value();
    }
    // Starts a turn only if none is running in the wanted direction, so repeated calls do not
    // restart it. A change halfway turns back from the present value.
    if (on && a->value() < 1 && (!a->isRunning() || a->isReversing()))
        a->forward();
    else if (!on && a->value() > 0 && (!a->isRunning() || !a->isReversing()))
        a->reverse();
    return a->value();
}

// Returns pixels relative to the viewport, which may lie outside it when the task is scrolled
// away. A task without a place in the layout gives nullopt.
std::optional<QRect> TaskListView::taskRectInViewport(const QString& taskId) const {
    const double s = kitScale(this);
    const double offset = scrollOffset();
    for (const TaskRect& r : layout_.taskRects) {
        if (r.id == taskId) {
            const QRectF v = r.rect.translated(0, -offset);
            return QRectF(v.topLeft() * s, v.size() * s).toAlignedRect();
        }
    }
    // Member rows.
    for (const BodyItem& item : layout_.items) {
        if (item.kind == BodyItem::Kind::row &&
            layout_.entity(item.section, item.row).kind() == ListEntity::Kind::groupMember &&
            layout_.entity(item.section, item.row).id() == taskId) {
            const QRectF v(0, item.y - offset, layout_.width, item.height);
            return QRectF(v.topLeft() * s, v.size() * s).toAlignedRect();
        }
    }
    return std::nullopt;
}

std::optional<QRect> TaskListView::sectionHeaderRectInViewport(const QString& sectionId) const {
    const double s = kitScale(this);
    for (const BodyItem& item : layout_.items) {
        if (item.kind == BodyItem::Kind::sectionHeader &&
            layout_.sections[item.section].id == sectionId) {
            // This is the header's place among the rows, even while it is painted pinned at the
            // top.
            const QRectF v(0, item.y - scrollOffset(), layout_.width, item.height);
            return QRectF(v.topLeft() * s, v.size() * s).toAlignedRect();
        }
    }
    return std::nullopt;
}

void TaskListView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    // Theme and interface scale changes repaint and re-lay the list.
    if (!watchingScope_ && VelmThemeScope::find(this)) {
        // The theme scope is looked for on show, when the list has its place among its parents.
        // The flag keeps later shows from adding another watcher.
        watchingScope_ = true;
        VelmThemeScope::watch(this, [this] {
            updateTopMargin();
            relayoutBody();
        });
        updateTopMargin();
        relayoutBody();
    }
}

}  // namespace velmora

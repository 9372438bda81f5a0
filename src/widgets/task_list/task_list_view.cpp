#include "widgets/task_list/task_list_view.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "platform/clock.h"
#include "services/desktop_actions.h"
#include "theme/app_theme.h"
#include "widgets/context_menu.h"
#include "widgets/kit/kit_style.h"
#include "widgets/kit/tooltip.h"
#include "widgets/number_selector.h"
#include "widgets/task_columns.h"
#include "widgets/task_list/task_grid_card.h"
#include "widgets/task_list/task_group_card.h"
#include "widgets/task_list/task_list_header.h"

#include <QApplication>
#include <QDrag>
#include <QFontMetricsF>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QUrl>

#include <cmath>

namespace velmora {

// What lies under a point of the body.
struct TaskListView::Hit {
    enum class Kind {
        none,
        empty,
        filler,
        scrollTop,
        scrollbar,
        sectionHeader,
        bulkPause,
        bulkRetry,
        taskRow,
        groupRow,
        memberRow,
        dirRow,
        taskCard,
        groupCard
    };
    enum class Part { body, icon, expand, failed, sparkline };
    Kind kind = Kind::none;
    int section = -1;
    int row = -1;
    // Task, group or section id.
    QString id;
    Part part = Part::body;
    int action = -1;
    // The row's or card's rectangle in viewport logical coordinates.
    QRectF rect;

    bool sameTarget(const Hit& o) const { return kind == o.kind && id == o.id; }
    bool isRowLike() const {
        return kind == Kind::taskRow || kind == Kind::groupRow || kind == Kind::memberRow ||
               kind == Kind::taskCard || kind == Kind::groupCard;
    }
};

namespace {

constexpr double kScrollTopSize = 36;
constexpr double kThumbWidth = 6;
constexpr double kThumbHoverWidth = 8;
constexpr double kThumbInset = 3;
constexpr double kThumbMinHeight = 32;
constexpr double kScrollTopInset = 16;

struct SectionHeaderLayout {
    QRectF chevron;
    QRectF title;
    QRectF count;
    QRectF totals;
    std::optional<QRectF> pause;
    std::optional<QRectF> retry;
};

double bulkButtonWidth(const QWidget* device, const QString& text) {
    return 6 + 12 + 3 + textWidth(kitFont(device, 11), text) + 6;
}

SectionHeaderLayout layoutSectionHeader(const QRectF& r, const ListSection& section,
                                        const ListSectionMeta& meta, qsizetype topLevel,
                                        bool hovered, const S& s, const QWidget* device) {
    SectionHeaderLayout l;
    double x = r.left() + 16;
    double right = r.right() - 16;
    if (hovered && (meta.hasActive || meta.hasError)) {
        if (!meta.hasActive && meta.hasError) {
            const double w = bulkButtonWidth(device, s.viewBucketRetryAll());
            l.retry = QRectF(right - w, r.center().y() - 11, w, 22);
            right -= w;
        }
        if (meta.hasActive) {
            const double w = bulkButtonWidth(device, s.pauseAll());
            l.pause = QRectF(right - w, r.center().y() - 11, w, 22);
            right -= w;
        }
        right -= 10;
    }
    const QFont f11 = kitFont(device, 11);
    const double totalsW = textWidth(f11, meta.totalsText());
    l.totals = QRectF(right - totalsW, r.top(), totalsW + 1, r.height());
    right -= totalsW + 8;
    l.chevron = QRectF(x, r.top(), 13, r.height());
    x += 13 + 6;
    const QString count = QString::number(topLevel);
    const double countW = textWidth(f11, count);
    const double titleW =
        std::min(textWidth(kitFont(device, 12, QFont::Medium), section.title.value_or(QString())),
                 std::max(0.0, right - x - 6 - countW));
    l.title = QRectF(x, r.top(), titleW + 0.5, r.height());
    l.count = QRectF(x + titleW + 6, r.top(), countW + 1, r.height());
    return l;
}

void paintBulkButton(QPainter& p, const QRectF& r, const Icon& icon, const QString& text,
                     bool hovered, const KitContext& k, const QWidget* device) {
    if (hovered)
        paintRoundedRect(p, r, k.metrics.brSm(), k.colors.elementHover());
    const QColor c = hovered ? k.colors.textPrimary() : k.colors.textMuted();
    icon.paint(p, QRectF(r.left() + 6, r.top(), 12, r.height()), 12, c);
    drawElidedText(p, QRectF(r.left() + 6 + 12 + 3, r.top(), r.width() - 27, r.height()), text,
                   kitFont(device, 11), c);
}

void paintChevron(QPainter& p, const QRectF& rect, double px, double quarterTurns,
                  const QColor& color) {
    p.save();
    p.translate(rect.center());
    p.rotate(90.0 * quarterTurns);
    Icon("chevronDown").paint(p, QRectF(-px, -px, 2 * px, 2 * px), px, color);
    p.restore();
}

bool isRunning(TaskStatus s) {
    return s == TaskStatus::downloading || s == TaskStatus::preparing || s == TaskStatus::resuming;
}

}  // namespace

// ---- construction -------------------------------------------------------------------------------

TaskListView::TaskListView(DownloadController& controller, ViewPrefsStore& viewPrefs,
                           const TaskListHooks& hooks, QWidget* parent)
    : QAbstractScrollArea(parent), controller_(controller), prefsStore_(viewPrefs), hooks_(hooks) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar stays as the holder of the offset; a thin thumb is painted over the rows.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
        setScrollOffset(scrollFrom_ + (scrollTo_ - scrollFrom_) * scrollAnim_.curved());
    });
    connect(&controller_, &DownloadController::changed, this, &TaskListView::rebuild);
    connect(&prefsStore_, &ViewPrefsStore::changed, this, &TaskListView::rebuild);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScrolled(); });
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

double TaskListView::scrollOffset() const {
    return verticalScrollBar()->value() / kitScale(this);
}

void TaskListView::setScrollOffset(double offset) {
    verticalScrollBar()->setValue(int(std::lround(offset * kitScale(this))));
}

double TaskListView::maxScrollOffset() const {
    return verticalScrollBar()->maximum() / kitScale(this);
}

void TaskListView::toggleSection(const QString& sectionId) {
    if (!collapsed_.remove(sectionId))
        collapsed_.insert(sectionId);
    relayoutBody();
}

// ---- building -----------------------------------------------------------------------------------

void TaskListView::rebuild() {
    if (rebuilding_)
        return;
    rebuilding_ = true;
    prefs_ = prefsStore_.resolve(tabKey());
    const bool seeding = controller_.statusTab() == StatusTab::seeding;
    if (seeding_->isHidden() == seeding) {
        seeding_->setVisible(seeding);
        updateTopMargin();
    }
    relayoutBody();
    seeding_->update();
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

void TaskListView::relayoutBody() {
    const double width = listWidth();
    columns_ = fitColumnsToWidth(effectiveColumns(prefs_), width);
    layout_ = layoutBody(controller_.buildListSections(prefs_), prefs_, collapsed_, width);
    updateScrollRange();
    header_->relayout();
    viewport()->update();
}

void TaskListView::updateScrollRange() {
    const double s = kitScale(this);
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(int(48 * s));
    bar->setRange(0, std::max(0, int(std::ceil(layout_.contentHeight * s)) - viewport()->height()));
}

void TaskListView::updateTopMargin() {
    const double s = kitScale(this);
    const int headerH = int(std::round(kTaskListHeaderHeight * s));
    const int seedingH = seeding_->isVisibleTo(this) ? int(std::round(32 * s)) : 0;
    setViewportMargins(0, headerH + seedingH, 0, 0);
    header_->setGeometry(0, 0, width(), headerH);
    seeding_->setGeometry(0, headerH, width(), seedingH);
}

void TaskListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateTopMargin();
    relayoutBody();
}

void TaskListView::scrollContentsBy(int, int) {
    viewport()->update();
}

void TaskListView::onScrolled() {
    const bool show = scrollOffset() > kScrollToTopThreshold;
    if (show != showScrollToTop_)
        showScrollToTop_ = show;
    viewport()->update();
}

double TaskListView::chevronTurn(const QString& key, bool on) {
    std::unique_ptr<KitAnimation>& a = turns_[key];
    if (!a) {
        a = std::make_unique<KitAnimation>(150, on ? 1.0 : 0.0);
        a->setOnTick([this] { viewport()->update(); });
        return a->value();
    }
    if (on && a->value() < 1 && (!a->isRunning() || a->isReversing()))
        a->forward();
    else if (!on && a->value() > 0 && (!a->isRunning() || !a->isReversing()))
        a->reverse();
    return a->value();
}

QString TaskListView::groupDisplayName(const GroupEntity& group) const {
    if (auto g = controller_.groupById(group.id))
        return g->displayName();
    return group.name;
}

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
            const QRectF v(0, item.y - scrollOffset(), layout_.width, item.height);
            return QRectF(v.topLeft() * s, v.size() * s).toAlignedRect();
        }
    }
    return std::nullopt;
}

// ---- hit testing --------------------------------------------------------------------------------

TaskListView::Hit TaskListView::hitAt(const QPointF& p) const {
    Hit hit;
    const double W = listWidth();
    const double H = viewport()->height() / kitScale(this);
    if (showScrollToTop_ &&
        QRectF(W - kScrollTopInset - kScrollTopSize, H - kScrollTopInset - kScrollTopSize,
               kScrollTopSize, kScrollTopSize)
            .contains(p)) {
        hit.kind = Hit::Kind::scrollTop;
        return hit;
    }
    if (layout_.empty) {
        hit.kind = Hit::Kind::empty;
        return hit;
    }
    if (maxScrollOffset() > 0 && p.x() >= W - kThumbInset - kThumbHoverWidth - 4) {
        hit.kind = Hit::Kind::scrollbar;
        return hit;
    }
    const double offset = scrollOffset();
    const S s = LocaleScope::of(this);
    const KitContext k = KitContext::of(this);
    auto headerHit = [&](int section, const QRectF& rect) {
        const ListSection& sec = layout_.sections[section];
        hit.kind = Hit::Kind::sectionHeader;
        hit.section = section;
        hit.id = sec.id;
        hit.rect = rect;
        const SectionHeaderLayout hl = layoutSectionHeader(
            rect, sec, layout_.metas[section], layout_.topLevelCounts[section], true, s, this);
        if (hl.pause && hl.pause->contains(p))
            hit.kind = Hit::Kind::bulkPause;
        else if (hl.retry && hl.retry->contains(p))
            hit.kind = Hit::Kind::bulkRetry;
        return hit;
    };
    // The pinned header lies over the rows.
    if (auto pinned = pinnedHeader(layout_, offset)) {
        const QRectF rect(0, pinned->top, W, kSectionHeaderHeight);
        if (rect.contains(p))
            return headerHit(pinned->section, rect);
    }
    const double y = p.y() + offset;
    const size_t index = layout_.firstItemBelow(y);
    if (index >= layout_.items.size() || layout_.items[index].y > y) {
        hit.kind = Hit::Kind::filler;
        return hit;
    }
    const BodyItem& item = layout_.items[index];
    const QRectF rowRect(0, item.y - offset, W, item.height);
    hit.section = item.section;
    if (item.kind == BodyItem::Kind::sectionHeader)
        return headerHit(item.section, rowRect);
    if (item.kind == BodyItem::Kind::gridRow) {
        const QList<QRectF> cards = layout_.gridCardRects(item);
        for (int i = 0; i < cards.size(); ++i) {
            const QRectF card = cards[i].translated(0, -offset);
            if (!card.contains(p))
                continue;
            const ListEntity& e = layout_.entity(item.section, item.cards[i]);
            hit.row = item.cards[i];
            hit.id = e.id();
            hit.rect = card;
            if (const TaskEntity* t = e.asTask()) {
                hit.kind = Hit::Kind::taskCard;
                TaskCardState st;
                st.task = t->task;
                st.manageMode = controller_.isManageMode();
                st.hovered = true;
                const TaskCardLayout cl = layoutTaskCard(card, st, s);
                if (cl.clusterRect)
                    hit.action = actionClusterHit(*cl.clusterRect, int(cl.actions.size()), p);
            } else {
                hit.kind = Hit::Kind::groupCard;
            }
            return hit;
        }
        hit.kind = Hit::Kind::none;
        return hit;
    }
    const ListEntity& e = layout_.entity(item.section, item.row);
    hit.row = item.row;
    hit.id = e.id();
    hit.rect = rowRect;
    switch (e.kind()) {
        case ListEntity::Kind::task: {
            hit.kind = Hit::Kind::taskRow;
            TaskRowState st;
            st.task = e.asTask()->task;
            st.manageMode = controller_.isManageMode();
            st.isSelected = controller_.selectedTaskId() == st.task.id();
            st.isChecked = controller_.checkedIds().contains(st.task.id());
            st.isBoosted = controller_.boostedTaskId() == st.task.id();
            st.density = layout_.density;
            st.columns = columns_;
            st.hovered = true;
            const TaskRowLayout rl = layoutTaskRow(rowRect, st, s, this);
            if (rl.clusterRect)
                hit.action = actionClusterHit(*rl.clusterRect, int(rl.actions.size()), p);
            if (hit.action < 0 && rl.iconRect.contains(p))
                hit.part = Hit::Part::icon;
            break;
        }
        case ListEntity::Kind::group: {
            hit.kind = Hit::Kind::groupRow;
            GroupRowState st;
            st.entity = e.asGroup();
            st.displayName = groupDisplayName(*st.entity);
            st.isSelected = controller_.selectedGroupId() == st.entity->id;
            st.density = layout_.density;
            st.canJumpToFail = groupHasFailed(*st.entity);
            st.hovered = true;
            const GroupRowLayout gl = layoutGroupRow(rowRect, st, s, k, this);
            if (gl.clusterRect)
                hit.action = actionClusterHit(*gl.clusterRect, int(gl.actions.size()), p);
            if (hit.action < 0) {
                if (gl.expandArea.contains(p))
                    hit.part = Hit::Part::expand;
                else if (gl.failedRect && gl.failedRect->contains(p))
                    hit.part = Hit::Part::failed;
                else if (gl.sparkRect.contains(p))
                    hit.part = Hit::Part::sparkline;
            }
            break;
        }
        case ListEntity::Kind::groupMember: {
            hit.kind = Hit::Kind::memberRow;
            MemberRowState st;
            st.task = e.asGroupMember()->task;
            st.density = layout_.density;
            st.hovered = true;
            const MemberRowLayout ml = layoutMemberRow(rowRect, st, s, this);
            if (ml.clusterRect) {
                hit.action = actionClusterHit(*ml.clusterRect, 2, p);
                if (hit.action == 0 && ml.actions[0].icon.isNull())
                    hit.action = -1;
            }
            break;
        }
        case ListEntity::Kind::groupDir:
            hit.kind = Hit::Kind::dirRow;
            break;
    }
    return hit;
}

void TaskListView::setHover(const Hit& hit) {
    const bool changed = !hover_ || !hover_->sameTarget(hit) || hover_->action != hit.action ||
                         hover_->kind != hit.kind;
    hover_ = std::make_unique<Hit>(hit);
    if (!changed)
        return;
    const bool hand = hit.isRowLike() || hit.kind == Hit::Kind::scrollTop ||
                      hit.kind == Hit::Kind::bulkPause || hit.kind == Hit::Kind::bulkRetry ||
                      hit.kind == Hit::Kind::dirRow;
    viewport()->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
    viewport()->update();
}

// ---- painting -----------------------------------------------------------------------------------

bool TaskListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave)
        leaveEvent(event);
    return QAbstractScrollArea::viewportEvent(event);
}

void TaskListView::paintEvent(QPaintEvent*) {
    if (!KitContext::available(this))
        return;
    KitPainter p(viewport());
    const KitContext k = KitContext::of(this);
    const S s = LocaleScope::of(this);
    const QRectF view = p.rect;
    const double W = view.width();
    p->fillRect(view, k.colors.background());

    if (layout_.empty) {
        const double blockH = 48 + 12 + 20 + 4 + 16;
        double y = view.center().y() - blockH / 2;
        Icon("inbox").paint(*p, QRectF(0, y, W, 48), 48, k.colors.textMuted());
        y += 48 + 12;
        drawElidedText(*p, QRectF(0, y, W, 20), s.emptyTitle(), kitFont(this, 14),
                       k.colors.textMuted(), Qt::AlignCenter);
        y += 20 + 4;
        drawElidedText(*p, QRectF(0, y, W, 16), s.emptySubtitle(), kitFont(this, 12),
                       k.colors.textMuted(), Qt::AlignCenter);
        return;
    }

    const double offset = scrollOffset();
    const bool manage = controller_.isManageMode();
    const auto& selectedTask = controller_.selectedTaskId();
    const auto& selectedGroup = controller_.selectedGroupId();
    std::optional<AccountDevices> devices;
    if (hooks_.accountDevices)
        devices = hooks_.accountDevices();
    const double flashOpacity =
        flashGeneration_ > 0 && flash_.isRunning() ? 1.0 - flash_.curved() : 0.0;
    auto hoverOf = [&](Hit::Kind kind, const QString& id) {
        return hover_ && hover_->kind == kind && hover_->id == id;
    };
    auto flash = [&](const QString& id, const QRectF& rect) {
        if (flashOpacity > 0 && flashId_ && *flashId_ == id)
            p->fillRect(rect, withAlphaF(k.colors.accentBackground(),
                                         k.colors.accentBackground().alphaF() * flashOpacity));
    };
    bool needsIndeterminate = false;
    bool needsSweep = false;
    const auto pinned = pinnedHeader(layout_, offset);

    auto paintHeader = [&](int section, const QRectF& rect) {
        const ListSection& sec = layout_.sections[section];
        const ListSectionMeta& meta = layout_.metas[section];
        const bool hovered =
            hover_ && hover_->id == sec.id &&
            (hover_->kind == Hit::Kind::sectionHeader || hover_->kind == Hit::Kind::bulkPause ||
             hover_->kind == Hit::Kind::bulkRetry);
        p->fillRect(rect, k.metrics.glass(k.colors.surface1()));
        p->fillRect(QRectF(rect.left(), rect.bottom() - 1, rect.width(), 1),
                    k.colors.borderDefault());
        const SectionHeaderLayout hl =
            layoutSectionHeader(rect, sec, meta, layout_.topLevelCounts[section], hovered, s, this);
        paintChevron(*p, hl.chevron, 13,
                     -chevronTurn(QStringLiteral("s:") + sec.id, collapsed_.contains(sec.id)),
                     k.colors.textSecondary());
        drawElidedText(*p, hl.title, sec.title.value_or(QString()),
                       kitFont(this, 12, QFont::Medium), k.colors.textPrimary());
        drawElidedText(*p, hl.count, QString::number(layout_.topLevelCounts[section]),
                       kitFont(this, 11), k.colors.textMuted());
        drawElidedText(*p, hl.totals, meta.totalsText(), kitFont(this, 11), k.colors.textMuted());
        if (hl.pause)
            paintBulkButton(*p, *hl.pause, Icon("pause"), s.pauseAll(),
                            hover_->kind == Hit::Kind::bulkPause, k, this);
        if (hl.retry)
            paintBulkButton(*p, *hl.retry, Icon("rotateCw"), s.viewBucketRetryAll(),
                            hover_->kind == Hit::Kind::bulkRetry, k, this);
    };

    const double bottom = offset + view.height();
    for (size_t i = layout_.firstItemBelow(offset); i < layout_.items.size(); ++i) {
        const BodyItem& item = layout_.items[i];
        if (item.y >= bottom)
            break;
        const QRectF rect(0, item.y - offset, W, item.height);
        switch (item.kind) {
            case BodyItem::Kind::sectionHeader:
                if (!pinned || pinned->section != item.section)
                    paintHeader(item.section, rect);
                break;
            case BodyItem::Kind::row: {
                const ListEntity& e = layout_.entity(item.section, item.row);
                if (const TaskEntity* t = e.asTask()) {
                    TaskRowState st;
                    st.task = t->task;
                    st.isSelected = selectedTask == t->task.id();
                    st.isBoosted = controller_.boostedTaskId() == t->task.id();
                    st.isPluginProcessing = controller_.isPluginProcessing(t->task.id());
                    st.manageMode = manage;
                    st.isChecked = controller_.checkedIds().contains(t->task.id());
                    st.density = layout_.density;
                    st.columns = columns_;
                    st.showProtocolBadges = prefs_.protocolBadges;
                    st.hovered = hoverOf(Hit::Kind::taskRow, t->task.id());
                    st.hoveredAction = st.hovered ? hover_->action : -1;
                    st.indeterminate = indeterminate_.curved();
                    st.pluginSweep = sweep_.value();
                    st.devices = devices;
                    const TaskRowLayout rl = layoutTaskRow(rect, st, s, this);
                    paintTaskRow(*p, rect, st, rl, k, s, this);
                    if (layout_.density == ViewDensity::compact && t->task.totalBytes() <= 0 &&
                        isRunning(t->task.status()))
                        needsIndeterminate = true;
                    if (st.isPluginProcessing && t->task.status() == TaskStatus::completed)
                        needsSweep = true;
                    flash(t->task.id(), rect);
                } else if (const GroupEntity* g = e.asGroup()) {
                    GroupRowState st;
                    st.entity = g;
                    st.displayName = groupDisplayName(*g);
                    st.isExpanded = controller_.isGroupExpanded(g->id);
                    st.expandTurn = chevronTurn(QStringLiteral("g:") + g->id, st.isExpanded);
                    st.isSelected = selectedGroup == g->id;
                    st.density = layout_.density;
                    st.canJumpToFail = groupHasFailed(*g);
                    st.hovered = hoverOf(Hit::Kind::groupRow, g->id);
                    st.hoveredAction = st.hovered ? hover_->action : -1;
                    const GroupRowLayout gl = layoutGroupRow(rect, st, s, k, this);
                    paintGroupRow(*p, rect, st, gl, k, s, this);
                } else if (const GroupMemberEntity* m = e.asGroupMember()) {
                    MemberRowState st;
                    st.task = m->task;
                    st.density = layout_.density;
                    st.isSelected = selectedTask == m->task.id();
                    st.hovered = hoverOf(Hit::Kind::memberRow, m->task.id());
                    st.hoveredAction = st.hovered ? hover_->action : -1;
                    const MemberRowLayout ml = layoutMemberRow(rect, st, s, this);
                    paintMemberRow(*p, rect, st, ml, k, s, this);
                    flash(m->task.id(), rect);
                } else if (const GroupDirEntity* d = e.asGroupDir()) {
                    DirRowState st;
                    st.entity = d;
                    st.isCollapsed = controller_.isDirCollapsed(d->groupId, d->path);
                    st.collapseTurn =
                        chevronTurn(QStringLiteral("d:") + d->groupId + QLatin1Char(':') + d->path,
                                    st.isCollapsed);
                    st.density = layout_.density;
                    paintDirRow(*p, rect, st, k, s, this);
                }
                break;
            }
            case BodyItem::Kind::gridRow: {
                const QList<QRectF> cards = layout_.gridCardRects(item);
                for (int c = 0; c < cards.size(); ++c) {
                    const QRectF card = cards[c].translated(0, -offset);
                    const ListEntity& e = layout_.entity(item.section, item.cards[c]);
                    if (const TaskEntity* t = e.asTask()) {
                        TaskCardState st;
                        st.task = t->task;
                        st.isSelected = selectedTask == t->task.id();
                        st.manageMode = manage;
                        st.isChecked = controller_.checkedIds().contains(t->task.id());
                        st.hovered = hoverOf(Hit::Kind::taskCard, t->task.id());
                        st.hoveredAction = st.hovered ? hover_->action : -1;
                        const TaskCardLayout cl = layoutTaskCard(card, st, s);
                        paintTaskCard(*p, st, cl, k, s, this);
                        flash(t->task.id(), card);
                    } else if (const GroupEntity* g = e.asGroup()) {
                        GroupCardState st;
                        st.entity = g;
                        st.displayName = groupDisplayName(*g);
                        st.isSelected = selectedGroup == g->id;
                        st.hovered = hoverOf(Hit::Kind::groupCard, g->id);
                        paintGroupCard(*p, card, st, k, s, this);
                        flash(g->id, card);
                    }
                }
                break;
            }
        }
    }
    if (pinned)
        paintHeader(pinned->section, QRectF(0, pinned->top, W, kSectionHeaderHeight));

    // The marquee, cut to the body.
    if (marqueeActive_ && marqueeRect_) {
        const QRectF r = marqueeRect_->translated(0, -offset).intersected(view);
        if (r.width() > 0 && r.height() > 0) {
            p->fillRect(r, withAlphaF(k.colors.accent(), 0.1));
            p->setPen(QPen(k.colors.accent(), 1));
            p->setBrush(Qt::NoBrush);
            p->drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }

    if (auto thumb = scrollThumb()) {
        const bool active = thumbGrab_ || (hover_ && hover_->kind == Hit::Kind::scrollbar);
        QRectF r = *thumb;
        if (active)
            r.setLeft(r.right() - kThumbHoverWidth);
        paintRoundedRect(*p, r, r.width() / 2,
                         withAlphaF(k.colors.textMuted(), active ? 0.6 : 0.35));
    }

    if (showScrollToTop_) {
        const QRectF r(W - kScrollTopInset - kScrollTopSize,
                       view.height() - kScrollTopInset - kScrollTopSize, kScrollTopSize,
                       kScrollTopSize);
        const bool hovered = hover_ && hover_->kind == Hit::Kind::scrollTop;
        paintRoundedRect(*p, r, k.metrics.brBadge(),
                         hovered ? k.colors.surface3() : k.colors.surface2(),
                         k.colors.borderDefault());
        Icon("arrowUp").paint(*p, r, 16,
                              hovered ? k.colors.textPrimary() : k.colors.textSecondary());
    }

    // Run the row animations only while a shown row needs them.
    if (needsIndeterminate != indeterminate_.isRunning()) {
        if (needsIndeterminate)
            indeterminate_.repeat(true);
        else
            indeterminate_.stop();
    }
    if (needsSweep != sweep_.isRunning()) {
        if (needsSweep)
            sweep_.repeat(false);
        else
            sweep_.stop();
    }
}

// ---- pointer ------------------------------------------------------------------------------------

void TaskListView::mousePressEvent(QMouseEvent* e) {
    tooltipKey_.clear();
    TooltipController::instance().hide(viewport());
    const double scale = kitScale(this);
    const QPointF p = e->position() / scale;
    const Hit hit = hitAt(p);
    setHover(hit);
    press_.reset();
    dragCandidate_ = false;
    marqueeStart_.reset();
    marqueeCurrent_.reset();
    if (e->button() == Qt::RightButton) {
        if (e->buttons() == Qt::RightButton)
            onSecondaryPress(hit, e->globalPosition().toPoint());
        e->accept();
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    if (hit.kind == Hit::Kind::scrollbar) {
        const std::optional<QRectF> thumb = scrollThumb();
        if (thumb && p.y() >= thumb->top() && p.y() < thumb->bottom()) {
            thumbGrab_ = p.y() - thumb->top();
        } else if (thumb) {
            thumbGrab_ = thumb->height() / 2;
            scrollThumbTo(p.y() - *thumbGrab_);
        }
        e->accept();
        return;
    }
    press_ = std::make_unique<Hit>(hit);
    pressPos_ = p;
    // Buttons that act on the press (the more buttons) open their menu at once.
    onPressAction(hit, e->globalPosition().toPoint());
    if (hit.kind == Hit::Kind::taskRow && hit.part == Hit::Part::icon &&
        !controller_.isManageMode()) {
        const ListEntity& entity = layout_.entity(hit.section, hit.row);
        const DownloadTask& t = entity.asTask()->task;
        dragCandidate_ = t.status() == TaskStatus::completed && !t.fileMissing();
    }
    const bool synthesized = e->source() != Qt::MouseEventNotSynthesized;
    if (!dragCandidate_ && !synthesized && e->buttons() == Qt::LeftButton && !layout_.empty &&
        hit.kind != Hit::Kind::scrollTop)
        marqueePress(p, e->modifiers());
    e->accept();
}

void TaskListView::mouseMoveEvent(QMouseEvent* e) {
    const QPointF p = e->position() / kitScale(this);
    if (thumbGrab_) {
        scrollThumbTo(p.y() - *thumbGrab_);
        return;
    }
    if (dragCandidate_ && press_ && (e->buttons() & Qt::LeftButton)) {
        if ((p - pressPos_).manhattanLength() * kitScale(this) >=
            QApplication::startDragDistance()) {
            dragCandidate_ = false;
            // Progress may have rebuilt the layout since the press: find the task by id.
            const std::optional<DownloadTask> task = controller_.taskById(press_->id);
            press_.reset();
            if (task && task->status() == TaskStatus::completed && !task->fileMissing())
                startFileDrag(*task);
        }
        return;
    }
    if (marqueeStart_) {
        marqueeMove(p);
        if (marqueeActive_)
            return;
    }
    if (!marqueeActive_) {
        const Hit hit = hitAt(p);
        setHover(hit);
        updateTooltip(hit, p);
    }
}

void TaskListView::mouseReleaseEvent(QMouseEvent* e) {
    const QPointF p = e->position() / kitScale(this);
    const bool wasMarquee = marqueeActive_;
    if (thumbGrab_) {
        thumbGrab_.reset();
        viewport()->update();
    }
    marqueeEnd();
    dragCandidate_ = false;
    if (e->button() != Qt::LeftButton || !press_) {
        press_.reset();
        return;
    }
    const Hit pressed = *press_;
    press_.reset();
    if (wasMarquee)
        return;
    const Hit hit = hitAt(p);
    if (!hit.sameTarget(pressed) || hit.action != pressed.action || hit.part != pressed.part)
        return;
    onPrimaryTap(hit, e->modifiers());
}

void TaskListView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    // Theme and interface scale changes repaint and re-lay the list.
    if (!watchingScope_ && VelmThemeScope::find(this)) {
        watchingScope_ = true;
        VelmThemeScope::watch(this, [this] {
            updateTopMargin();
            relayoutBody();
        });
        updateTopMargin();
        relayoutBody();
    }
}

void TaskListView::updateTooltip(const Hit& hit, const QPointF& p) {
    QString key;
    TooltipRequest request;
    const S s = LocaleScope::of(this);
    const double scale = kitScale(this);
    auto anchor = [scale](const QRectF& r) {
        return QRectF(r.topLeft() * scale, r.size() * scale).toAlignedRect();
    };
    const QString name = hit.kind == Hit::Kind::taskRow || hit.kind == Hit::Kind::memberRow
                             ? layout_.entity(hit.section, hit.row).task()->fileName()
                             : QString();
    if ((hit.kind == Hit::Kind::taskRow || hit.kind == Hit::Kind::taskCard) && hit.action >= 0) {
        const DownloadTask& t = *layout_.entity(hit.section, hit.row).task();
        const QList<TaskActionSpec> actions = taskHoverActions(t, s);
        if (hit.action < actions.size()) {
            key = hit.id + QStringLiteral("/a") + QString::number(hit.action);
            request.text = actions[hit.action].tooltip;
            request.delayMs = int(kTaskActionTooltipMs);
        }
    } else if (hit.kind == Hit::Kind::memberRow && hit.action >= 0) {
        const auto actions = memberHoverActions(*layout_.entity(hit.section, hit.row).task(), s);
        if (hit.action < actions.size() && actions[hit.action]) {
            key = hit.id + QStringLiteral("/a") + QString::number(hit.action);
            request.text = actions[hit.action]->tooltip;
            request.delayMs = int(kTaskActionTooltipMs);
        }
    } else if (hit.kind == Hit::Kind::taskRow && hit.part == Hit::Part::icon) {
        const DownloadTask& t = *layout_.entity(hit.section, hit.row).task();
        if (t.status() == TaskStatus::completed && controller_.isPluginProcessing(t.id())) {
            key = hit.id + QStringLiteral("/plugin");
            request.text = s.pluginProcessing();
            request.delayMs = 300;
        }
    } else if (hit.kind == Hit::Kind::taskRow || hit.kind == Hit::Kind::memberRow) {
        // A cut file name shows in full after 500 ms.
        TaskRowState st;
        st.task = *layout_.entity(hit.section, hit.row).task();
        st.density = layout_.density;
        st.columns = columns_;
        QRectF nameRect;
        double room = 0;
        if (hit.kind == Hit::Kind::taskRow) {
            st.manageMode = controller_.isManageMode();
            st.isSelected = controller_.selectedTaskId() == st.task.id();
            st.isChecked = controller_.checkedIds().contains(st.task.id());
            st.isBoosted = controller_.boostedTaskId() == st.task.id();
            nameRect = layoutTaskRow(hit.rect, st, s, this).nameRect;
            room = nameRect.width();
            if (prefs_.protocolBadges)
                room -= 6 + 10 +
                        textWidth(kitFont(this, 9.5, QFont::DemiBold),
                                  taskProtocolBadge(st.task).toUpper());
        } else {
            MemberRowState ms;
            ms.task = st.task;
            ms.density = layout_.density;
            ms.hovered = true;
            nameRect = layoutMemberRow(hit.rect, ms, s, this).nameRect;
            room = nameRect.width();
        }
        const double px = hit.kind == Hit::Kind::taskRow ? 13 : 12.5;
        if (nameRect.contains(p) && textWidth(kitFont(this, px), name) > room) {
            key = hit.id + QStringLiteral("/name");
            request.text = name;
            request.anchor = anchor(nameRect);
            request.delayMs = 500;
        }
    } else if (hit.kind == Hit::Kind::taskCard) {
        // A name cut after its two lines shows in full after 500 ms.
        TaskCardState st;
        st.task = *layout_.entity(hit.section, hit.row).task();
        st.hovered = true;
        const QRectF nameRect = layoutTaskCard(hit.rect, st, s).nameRect;
        const QFontMetricsF fm(kitFont(this, 12.5, QFont::Medium));
        const QRectF needed =
            fm.boundingRect(QRectF(0, 0, nameRect.width(), 10000),
                            Qt::TextWordWrap | Qt::TextWrapAnywhere, st.task.fileName());
        if (nameRect.contains(p) && needed.height() > 2 * fm.lineSpacing() + 1) {
            key = hit.id + QStringLiteral("/name");
            request.text = st.task.fileName();
            request.anchor = anchor(nameRect);
        }
    } else if (hit.kind == Hit::Kind::groupRow && hit.part == Hit::Part::sparkline) {
        const GroupEntity& g = *layout_.entity(hit.section, hit.row).asGroup();
        GroupRowState st;
        st.entity = &g;
        st.displayName = groupDisplayName(g);
        st.density = layout_.density;
        st.hovered = true;
        const double barWidth = layout_.density == ViewDensity::compact ? 4 : 5;
        const QRectF spark = layoutGroupRow(hit.rect, st, s, KitContext::of(this), this).sparkRect;
        if (auto text = sparklineTooltipAt(g, spark.left(), barWidth, p.x())) {
            key = hit.id + QStringLiteral("/bar") +
                  QString::number(int((p.x() - spark.left()) / (barWidth + 2)));
            request.text = *text;
            request.anchor = anchor(spark);
        }
    } else if (hit.kind == Hit::Kind::dirRow) {
        const GroupDirEntity* d = layout_.entity(hit.section, hit.row).asGroupDir();
        key = hit.id + QStringLiteral("/dir");
        request.text = d->path;
        request.anchor = anchor(hit.rect);
    }
    if (key == tooltipKey_)
        return;
    tooltipKey_ = key;
    TooltipController& tooltips = TooltipController::instance();
    if (key.isEmpty() || request.text.isEmpty()) {
        tooltips.hide(viewport());
        return;
    }
    if (request.anchor.isEmpty())
        request.anchor = anchor(QRectF(p - QPointF(14, 14), QSizeF(28, 28)));
    tooltips.schedule(viewport(), request);
}

void TaskListView::leaveEvent(QEvent* event) {
    tooltipKey_.clear();
    TooltipController::instance().hide(viewport());
    QAbstractScrollArea::leaveEvent(event);
    if (!marqueeActive_ && hover_) {
        hover_.reset();
        viewport()->update();
    }
}

// ---- actions ------------------------------------------------------------------------------------

void TaskListView::onPressAction(const Hit& hit, const QPoint& globalPos) {
    if (hit.action < 0)
        return;
    if (hit.kind == Hit::Kind::taskRow || hit.kind == Hit::Kind::taskCard) {
        const DownloadTask& t = layout_.entity(hit.section, hit.row).asTask()->task;
        const QList<TaskActionSpec> actions = taskHoverActions(t, LocaleScope::of(this));
        if (hit.action < actions.size() && actions[hit.action].action == TaskAction::more)
            showTaskMenu(t, globalPos);
    } else if (hit.kind == Hit::Kind::memberRow) {
        if (hit.action == 1)
            showTaskMenu(layout_.entity(hit.section, hit.row).asGroupMember()->task, globalPos);
    } else if (hit.kind == Hit::Kind::groupRow) {
        if (hit.action == 2)
            showGroupMenu(*layout_.entity(hit.section, hit.row).asGroup(), globalPos);
    }
}

void TaskListView::onPrimaryTap(const Hit& hit, Qt::KeyboardModifiers modifiers) {
    const bool manage = controller_.isManageMode();
    switch (hit.kind) {
        case Hit::Kind::none:
        case Hit::Kind::empty:
        case Hit::Kind::filler:
        case Hit::Kind::scrollbar:  // the thumb drag handles its own presses
            return;
        case Hit::Kind::scrollTop:
            animateScrollTo(0, 300);
            return;
        case Hit::Kind::sectionHeader:
            toggleSection(hit.id);
            return;
        case Hit::Kind::bulkPause:
            bulkPause(layout_.sections[hit.section]);
            return;
        case Hit::Kind::bulkRetry:
            bulkRetry(layout_.sections[hit.section]);
            return;
        case Hit::Kind::taskRow: {
            const DownloadTask t = layout_.entity(hit.section, hit.row).asTask()->task;
            if (manage) {
                handleTaskTap(t.id(), true, modifiers);
                return;
            }
            if (hit.action >= 0) {
                const QList<TaskActionSpec> actions = taskHoverActions(t, LocaleScope::of(this));
                if (hit.action < actions.size())
                    runTaskAction(t, actions[hit.action].action, {});
                return;
            }
            if (tapTimers_[t.id()].tap(Clock::instance().monotonicMs()) ==
                TapTimer::Kind::doubleTap)
                onDoubleTap(t);
            else
                handleTaskTap(t.id(), false, modifiers);
            return;
        }
        case Hit::Kind::taskCard: {
            const DownloadTask t = layout_.entity(hit.section, hit.row).asTask()->task;
            if (hit.action >= 0 && !manage) {
                const QList<TaskActionSpec> actions = taskHoverActions(t, LocaleScope::of(this));
                if (hit.action < actions.size())
                    runTaskAction(t, actions[hit.action].action, {});
                return;
            }
            if (tapTimers_[t.id()].tap(Clock::instance().monotonicMs()) ==
                TapTimer::Kind::doubleTap)
                onDoubleTap(t);
            else
                handleTaskTap(t.id(), manage, modifiers);
            return;
        }
        case Hit::Kind::groupRow: {
            const GroupEntity g = *layout_.entity(hit.section, hit.row).asGroup();
            if (hit.action >= 0) {
                runGroupAction(g, hit.action, {});
                return;
            }
            if (hit.part == Hit::Part::expand)
                controller_.toggleGroupExpanded(g.id);
            else if (hit.part == Hit::Part::failed)
                jumpToFail(g.id);
            else
                emit groupTapped(g.id);
            return;
        }
        case Hit::Kind::groupCard:
            emit groupTapped(hit.id);
            return;
        case Hit::Kind::memberRow: {
            const DownloadTask t = layout_.entity(hit.section, hit.row).asGroupMember()->task;
            if (hit.action == 0) {
                const auto actions = memberHoverActions(t, LocaleScope::of(this));
                if (actions[0])
                    runTaskAction(t, actions[0]->action, {});
                return;
            }
            if (hit.action < 0)
                emit taskTapped(t.id());
            return;
        }
        case Hit::Kind::dirRow: {
            const GroupDirEntity* d = layout_.entity(hit.section, hit.row).asGroupDir();
            controller_.toggleDirCollapsed(d->groupId, d->path);
            return;
        }
    }
}

void TaskListView::onSecondaryPress(const Hit& hit, const QPoint& globalPos) {
    const bool manage = controller_.isManageMode();
    switch (hit.kind) {
        case Hit::Kind::empty:
        case Hit::Kind::filler:
            if (!manage)
                showBlankAreaMenu(globalPos);
            return;
        case Hit::Kind::taskRow:
            if (!manage)
                showTaskMenu(layout_.entity(hit.section, hit.row).asTask()->task, globalPos);
            return;
        case Hit::Kind::taskCard:
            showTaskMenu(layout_.entity(hit.section, hit.row).asTask()->task, globalPos);
            return;
        case Hit::Kind::groupRow:
        case Hit::Kind::groupCard:
            showGroupMenu(*layout_.entity(hit.section, hit.row).asGroup(), globalPos);
            return;
        default:
            return;
    }
}

void TaskListView::handleTaskTap(const QString& taskId, bool toggleCheck,
                                 Qt::KeyboardModifiers modifiers) {
    const bool additive = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
    const bool range = modifiers & Qt::ShiftModifier;
    if (additive || range) {
        controller_.modifierTapTask(taskId, additive, range, layout_.orderedVisibleTaskIds);
        return;
    }
    if (toggleCheck) {
        controller_.toggleTaskChecked(taskId);
        return;
    }
    emit taskTapped(taskId);
}

void TaskListView::onDoubleTap(const DownloadTask& task) {
    switch (doubleTapAction(task)) {
        case DoubleTapAction::pause:
            controller_.pauseTask(task.id());
            break;
        case DoubleTapAction::resume:
            controller_.resumeTask(task.id());
            break;
        case DoubleTapAction::openFile:
            openFile(task.filePath());
            break;
        case DoubleTapAction::none:
            break;
    }
}

void TaskListView::runTaskAction(const DownloadTask& task, TaskAction action, const QPoint&) {
    switch (action) {
        case TaskAction::pause:
            controller_.pauseTask(task.id());
            break;
        case TaskAction::resume:
            controller_.resumeTask(task.id());
            break;
        case TaskAction::openFile:
            openFile(task.filePath());
            break;
        case TaskAction::openFolder:
            openFolder(task.revealFolderPath());
            break;
        case TaskAction::more:
            break;
    }
}

void TaskListView::runGroupAction(const GroupEntity& group, int index, const QPoint&) {
    if (index == 0) {
        if (groupHasActiveOrQueued(group))
            controller_.pauseGroup(group.id);
        else
            controller_.resumeGroup(group.id);
    } else if (index == 1) {
        if (auto g = controller_.groupById(group.id))
            openFolder(g->saveDir);
    }
}

void TaskListView::showTaskMenu(const DownloadTask& task, const QPoint& globalPos) {
    QPointer<DownloadController> c(&controller_);
    QPointer<TaskListView> self(this);
    const QString id = task.id();
    TaskMenuCallbacks cb;
    cb.onBoost = [c, id] {
        if (c)
            c->setPriorityTask(id);
    };
    cb.onDelete = [c, id](bool files) {
        if (c)
            c->deleteTask(id, files);
    };
    cb.onEditThreads = [c, self, task] {
        if (c && self)
            showEditThreadsDialog(self, *c, task);
    };
    cb.onPause = [c, id] {
        if (c)
            c->pauseTask(id);
    };
    cb.onResume = [c, id] {
        if (c)
            c->resumeTask(id);
    };
    if (hooks_.showMoveToQueueDialog) {
        cb.onMoveToQueue = [c, self, task, show = hooks_.showMoveToQueueDialog] {
            if (c && self)
                show(self, *c, task);
        };
    }
    showTaskContextMenu(this, globalPos, controller_.boostedTaskId() == id, cb, task);
}

void TaskListView::showGroupMenu(const GroupEntity& group, const QPoint& globalPos) {
    QPointer<DownloadController> c(&controller_);
    QPointer<TaskListView> self(this);
    const QString id = group.id;
    const std::optional<DownloadGroup> known = controller_.groupById(id);
    const QString saveDir = known ? known->saveDir : QString();
    const QString source = known ? known->sourceUrl : group.sourceUrl;
    GroupMenuCallbacks cb;
    cb.onCopySourceLink = [self, source] { copyGroupSourceLink(self, source); };
    cb.onDelete = [c, id](bool files) {
        if (c)
            c->deleteGroup(id, files);
    };
    cb.onOpenFolder = [saveDir] { openFolder(saveDir); };
    cb.onPause = [c, id] {
        if (c)
            c->pauseGroup(id);
    };
    cb.onResume = [c, id] {
        if (c)
            c->resumeGroup(id);
    };
    if (groupHasFailed(group))
        cb.onRetryFailed = [c, id] {
            if (c)
                c->retryGroupFailed(id);
        };
    showGroupContextMenu(this, globalPos, group, groupDisplayName(group), cb);
}

void TaskListView::showBlankAreaMenu(const QPoint& globalPos) {
    const S s = LocaleScope::of(this);
    const QColor primary = KitContext::of(this).colors.textPrimary();
    QPointer<TaskListView> self(this);
    QPointer<DownloadController> c(&controller_);
    QList<ContextMenuItem> items;
    items.append({Icon("plus"), s.newDownload(), primary, [self] {
                      if (self)
                          emit self->newDownloadRequested();
                  }});
    items.append({Icon("play"), s.startAll(), primary,
                  [c] {
                      if (c)
                          c->resumeAll();
                  },
                  controller_.pausedCount() + controller_.errorCount() > 0});
    items.append({Icon("pause"), s.pauseAll(), primary,
                  [c] {
                      if (c)
                          c->pauseAll();
                  },
                  controller_.activeCount() > 0});
    showContextMenu(this, globalPos, items, {0});
}

void TaskListView::bulkPause(const ListSection& section) {
    const BulkPlan plan = bulkPausePlan(section);
    for (const QString& id : plan.tasks)
        controller_.pauseTask(id);
    for (const QString& id : plan.groups)
        controller_.pauseGroup(id);
}

void TaskListView::bulkRetry(const ListSection& section) {
    const BulkPlan plan = bulkRetryPlan(section);
    for (const QString& id : plan.tasks)
        controller_.resumeTask(id);
    for (const QString& id : plan.groups)
        controller_.retryGroupFailed(id);
}

void TaskListView::animateScrollTo(double target, int durationMs) {
    scrollFrom_ = scrollOffset();
    scrollTo_ = std::clamp(target, 0.0, maxScrollOffset());
    if (std::abs(scrollTo_ - scrollFrom_) <= 1) {
        setScrollOffset(scrollTo_);
        return;
    }
    scrollAnim_.setDuration(durationMs);
    scrollAnim_.setValue(0);
    scrollAnim_.forward();
}

// ---- reveal and flash ---------------------------------------------------------------------------

void TaskListView::startReveal(const QString& taskId) {
    const QString tab = tabKey();
    ViewPrefs prefs = prefsStore_.resolve(tab);
    auto target = locateRevealTarget(controller_.buildListSections(prefs), prefs.form, taskId);
    if (!target && !prefs.showCompleted) {
        prefsStore_.update(tab,
                           [](const ViewPrefs& p) { return p.copyWith({.showCompleted = true}); });
        prefs = prefsStore_.resolve(tab);
        target = locateRevealTarget(controller_.buildListSections(prefs), prefs.form, taskId);
    }
    if (!target)
        return;
    collapsed_.remove(target->sectionId);
    rebuild();
    if (auto y = estimateRevealCenterY(layout_, target->rowId))
        animateScrollTo(
            revealScrollTarget(*y, viewport()->height() / kitScale(this), maxScrollOffset()), 300);
}

void TaskListView::jumpToFail(const QString& groupId) {
    std::optional<GroupEntity> group;
    for (const ListSection& section : layout_.sections) {
        for (const ListEntity& e : section.entities) {
            if (const GroupEntity* g = e.asGroup(); g && g->id == groupId)
                group = *g;
        }
    }
    if (!group)
        return;
    QString member;
    for (const TaskEntity& m : group->members) {
        if (m.task.status() == TaskStatus::error) {
            member = m.task.id();
            break;
        }
    }
    if (member.isEmpty())
        return;
    controller_.revealGroupMember(groupId, member);
    flashId_ = member;
    ++flashGeneration_;
    flash_.setValue(0);
    flash_.forward();
    rebuild();
    if (auto y = estimateRevealCenterY(layout_, member))
        animateScrollTo(
            revealScrollTarget(*y, viewport()->height() / kitScale(this), maxScrollOffset()), 300);
}

// ---- scrollbar ----------------------------------------------------------------------------------

std::optional<QRectF> TaskListView::scrollThumb() const {
    const double max = maxScrollOffset();
    if (max <= 0 || layout_.contentHeight <= 0)
        return std::nullopt;
    const double W = listWidth();
    const double H = viewport()->height() / kitScale(this);
    const double track = H - 2 * kThumbInset;
    const double h = std::clamp(track * H / layout_.contentHeight, kThumbMinHeight, track);
    const double top = kThumbInset + (track - h) * scrollOffset() / max;
    return QRectF(W - kThumbInset - kThumbWidth, top, kThumbWidth, h);
}

void TaskListView::scrollThumbTo(double thumbTop) {
    const std::optional<QRectF> thumb = scrollThumb();
    if (!thumb)
        return;
    const double H = viewport()->height() / kitScale(this);
    const double room = H - 2 * kThumbInset - thumb->height();
    if (room <= 0)
        return;
    setScrollOffset(std::clamp((thumbTop - kThumbInset) / room, 0.0, 1.0) * maxScrollOffset());
}

// ---- marquee ------------------------------------------------------------------------------------

void TaskListView::marqueePress(const QPointF& p, Qt::KeyboardModifiers modifiers) {
    if (p.x() > listWidth() - kMarqueeScrollbarStrip)
        return;
    marqueeStart_ = QPointF(p.x(), p.y() + scrollOffset());
    marqueeCurrent_ = p;
    marqueeAdditive_ = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
}

void TaskListView::marqueeMove(const QPointF& p) {
    if (!marqueeStart_)
        return;
    marqueeCurrent_ = p;
    const QPointF q(p.x(), p.y() + scrollOffset());
    if (!marqueeActive_) {
        if (QLineF(*marqueeStart_, q).length() < kMarqueeThreshold)
            return;
        marqueeActive_ = true;
        marqueeBase_ = marqueeAdditive_ ? controller_.checkedIds().values() : QList<QString>();
        hover_.reset();
        autoScroll_ = Clock::instance().createTimer();
        autoScroll_->setSingleShot(false);
        autoScroll_->setCallback([this] { marqueeTick(); });
        autoScroll_->start(kAutoScrollTickMs);
    }
    marqueeUpdate();
}

void TaskListView::marqueeUpdate() {
    if (!marqueeStart_ || !marqueeCurrent_)
        return;
    const QPointF q(marqueeCurrent_->x(), marqueeCurrent_->y() + scrollOffset());
    const QRectF rect = QRectF(*marqueeStart_, q).normalized();
    const QSet<QString> visible(layout_.orderedVisibleTaskIds.begin(),
                                layout_.orderedVisibleTaskIds.end());
    marqueeRect_ = rect;
    controller_.setMarqueeChecked(marqueeHits(layout_.taskRects, visible, rect), marqueeBase_);
    viewport()->update();
}

void TaskListView::marqueeTick() {
    if (!marqueeActive_ || !marqueeStart_ || !marqueeCurrent_)
        return;
    const double v = autoScrollStep(marqueeCurrent_->y(), viewport()->height() / kitScale(this));
    if (v == 0)
        return;
    const double target = std::clamp(scrollOffset() + v, 0.0, maxScrollOffset());
    if (std::abs(target - scrollOffset()) < 1e-6)
        return;
    setScrollOffset(target);
    marqueeUpdate();
}

void TaskListView::marqueeEnd() {
    if (autoScroll_) {
        autoScroll_->stop();
        autoScroll_.reset();
    }
    marqueeStart_.reset();
    marqueeCurrent_.reset();
    if (marqueeActive_) {
        marqueeActive_ = false;
        marqueeRect_.reset();
        viewport()->update();
    }
}

// ---- drag out -----------------------------------------------------------------------------------

void TaskListView::startFileDrag(const DownloadTask& task) {
    auto* drag = new QDrag(this);
    drag->setMimeData(fileDragMimeData(task));
    drag->setPixmap(
        Icon("file").pixmap(24, KitContext::of(this).colors.textSecondary(), devicePixelRatioF()));
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

QMimeData* fileDragMimeData(const DownloadTask& task) {
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(task.filePath())});
    return mime;
}

}  // namespace velmora

#include "widgets/task_list/task_list_header.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_style.h"
#include "widgets/kit/tooltip.h"
#include "widgets/task_list/task_columns.h"
#include "widgets/task_list/task_list_view.h"
#include "widgets/task_list/view_options_panel.h"

#include <QMouseEvent>

namespace velmora {

namespace {

constexpr double kToggleTextPx = 11;
constexpr int kHintDelayMs = 500;

QRect toDevice(const QRectF& logical, double scale) {
    return QRectF(logical.topLeft() * scale, logical.size() * scale).toAlignedRect();
}

}  // namespace

// ---- view options button ------------------------------------------------------------------------

ViewOptionsButton::ViewOptionsButton(DownloadController& controller, ViewPrefsStore& store,
                                     std::function<double()> listWidth, QWidget* parent)
    : KitControl(parent), controller_(controller), store_(store), listWidth_(std::move(listWidth)) {
    setFocusPolicy(Qt::NoFocus);
    setHoverCursor(Qt::PointingHandCursor);
    setOnActivate([this] { togglePanel(); });
    TooltipController::instance().attach(
        this,
        [this] {
            if (!KitContext::available(this))
                return QString();
            const QString tab = enumName(controller_.statusTab());
            return LocaleScope::of(this).viewEntryTooltip(describeViewState(store_.resolve(tab)));
        },
        kHintDelayMs);
}

void ViewOptionsButton::togglePanel() {
    if (isPanelOpen()) {
        entry_->close();
        return;
    }
    TooltipController::instance().hide(this);
    PopoverPlacement placement;
    placement.side = PopoverSide::below;
    placement.align = PopoverAlign::end;
    placement.gap = 6;
    entry_ = showPopover(this, new ViewOptionsPanel(controller_, store_, listWidth_), placement);
}

void ViewOptionsButton::enterEvent(QEnterEvent* event) {
    KitControl::enterEvent(event);
    update();
}

void ViewOptionsButton::leaveEvent(QEvent* event) {
    KitControl::leaveEvent(event);
    update();
}

void ViewOptionsButton::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    if (isHovered())
        paintRoundedRect(*p, p.rect, 4, k.colors.surface3());
    Icon("slidersHorizontal")
        .paint(*p, p.rect, 13, isHovered() ? k.colors.textPrimary() : k.colors.textMuted());
}

// ---- header -------------------------------------------------------------------------------------

TaskListHeader::TaskListHeader(TaskListView& view) : QWidget(&view), view_(view) {
    setMouseTracking(true);
    options_ = new ViewOptionsButton(
        view.controller(), view.viewPrefsStore(), [&view] { return view.listWidth(); }, this);
}

bool TaskListHeader::showsManageToggle() const {
    return !view_.controller().isManageMode() && !view_.controller().filteredTasks().isEmpty();
}

QRectF TaskListHeader::checkboxRect() const {
    if (!view_.controller().isManageMode())
        return {};
    return QRectF(16, (kTaskListHeaderHeight - 20) / 2, 20, 20);
}

QRectF TaskListHeader::manageToggleRect() const {
    if (!showsManageToggle() || !KitContext::available(this))
        return {};
    const S s = LocaleScope::of(this);
    double x = 16;
    if (view_.prefs().form == ViewForm::list)
        x += textWidth(kitFont(this, 11, QFont::Medium), s.colFileName()) + 8;
    const double w = 6 + 13 + 3 + textWidth(kitFont(this, kToggleTextPx), s.manage()) + 6;
    return QRectF(x, (kTaskListHeaderHeight - 24) / 2, w, 24);
}

void TaskListHeader::relayout() {
    const double s = kitScale(this);
    const QSize size = options_->sizeHint();
    options_->setGeometry(int(width() - 2 * s - size.width()), (height() - size.height()) / 2,
                          size.width(), size.height());
    update();
}

void TaskListHeader::resizeEvent(QResizeEvent*) {
    relayout();
}

TaskListHeader::Part TaskListHeader::partAt(const QPointF& p) const {
    if (checkboxRect().contains(p))
        return Part::checkbox;
    if (manageToggleRect().contains(p))
        return Part::manage;
    return Part::none;
}

void TaskListHeader::mouseMoveEvent(QMouseEvent* e) {
    const Part part = partAt(e->position() / kitScale(this));
    if (part == hovered_)
        return;
    hovered_ = part;
    setCursor(part == Part::none ? Qt::ArrowCursor : Qt::PointingHandCursor);
    if (part == Part::manage) {
        TooltipRequest request;
        request.text = shortcutText(Qt::ControlModifier, QStringLiteral("A"));
        request.anchor = toDevice(manageToggleRect(), kitScale(this));
        request.delayMs = kHintDelayMs;
        TooltipController::instance().schedule(this, request);
    } else {
        TooltipController::instance().hide(this);
    }
    update();
}

void TaskListHeader::leaveEvent(QEvent*) {
    hovered_ = Part::none;
    TooltipController::instance().hide(this);
    update();
}

void TaskListHeader::mousePressEvent(QMouseEvent* e) {
    TooltipController::instance().hide(this);
    if (e->button() == Qt::RightButton && view_.prefs().form == ViewForm::list) {
        showTaskColumnMenu(this, e->globalPosition().toPoint(), view_.viewPrefsStore(),
                           view_.tabKey(), view_.listWidth());
    }
    e->accept();
}

void TaskListHeader::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    DownloadController& c = view_.controller();
    switch (partAt(e->position() / kitScale(this))) {
        case Part::checkbox:
            if (c.isAllFilteredChecked())
                c.deselectAll();
            else
                c.selectAllFiltered();
            break;
        case Part::manage:
            c.toggleManageMode();
            break;
        case Part::none:
            break;
    }
}

void TaskListHeader::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const S s = LocaleScope::of(this);
    DownloadController& c = view_.controller();
    p->fillRect(p.rect, k.colors.surface1());
    p->fillRect(QRectF(0, p.rect.height() - 1, p.rect.width(), 1), k.colors.borderDefault());
    const QFont headerFont = kitFont(this, 11, QFont::Medium);
    double x = 16;
    if (c.isManageMode()) {
        const bool all = c.isAllFilteredChecked();
        const QColor color = all                          ? k.colors.accent()
                             : hovered_ == Part::checkbox ? k.colors.textSecondary()
                                                          : k.colors.textMuted();
        Icon(all ? "squareCheck" : "square").paint(*p, checkboxRect(), 16, color);
        x = checkboxRect().right() + 10;
    }
    const bool list = view_.prefs().form == ViewForm::list;
    double right = view_.listWidth() - 16;
    if (list) {
        for (auto it = view_.columns().rbegin(); it != view_.columns().rend(); ++it) {
            const TaskColumnDef& def = taskColumnDef(*it);
            QRectF box(right - def.width, 0, def.width, p.rect.height());
            right -= def.width;
            if (*it == TaskColumnId::progress)
                box.adjust(0, 0, -12, 0);
            drawElidedText(*p, box, def.header(s), headerFont, k.colors.textMuted(),
                           Qt::AlignCenter);
        }
        drawElidedText(*p, QRectF(x, 0, std::max(0.0, right - x), p.rect.height()), s.colFileName(),
                       headerFont, k.colors.textMuted());
    }
    if (showsManageToggle()) {
        QRectF r = manageToggleRect();
        if (!list)
            r.moveLeft(x);
        const bool hovered = hovered_ == Part::manage;
        paintRoundedRect(*p, r, k.metrics.brSm(),
                         hovered ? k.colors.surface3() : k.colors.surface2());
        const QColor color = hovered ? k.colors.textPrimary() : k.colors.textSecondary();
        Icon("listChecks").paint(*p, QRectF(r.left() + 6, r.top(), 13, r.height()), 13, color);
        drawElidedText(*p, QRectF(r.left() + 6 + 13 + 3, r.top(), r.width() - 28, r.height()),
                       s.manage(), kitFont(this, kToggleTextPx), color);
    }
}

// ---- seeding summary ----------------------------------------------------------------------------

SeedingSummary seedingSummary(const DownloadController& controller) {
    SeedingSummary out;
    for (const DownloadTask& t : controller.tasks()) {
        if (t.seedingStatus() == SeedingStatus::seeding) {
            ++out.active;
            out.uploaded += t.uploadedBytes();
            out.uploadSpeed += t.uploadSpeedBps();
        } else if (t.seedingStatus() == SeedingStatus::queued) {
            ++out.queued;
            out.uploaded += t.uploadedBytes();
        }
    }
    return out;
}

SeedingSummaryBar::SeedingSummaryBar(DownloadController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {}

void SeedingSummaryBar::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const S s = LocaleScope::of(this);
    p->fillRect(p.rect, k.colors.surface1());
    p->fillRect(QRectF(0, p.rect.height() - 1, p.rect.width(), 1), k.colors.borderDefault());
    const SeedingSummary sum = seedingSummary(controller_);
    const QFont f = kitFont(this, 11);
    const double h = p.rect.height();
    double x = 16;
    auto item = [&](const QString& text) {
        const double w = textWidth(f, text);
        drawElidedText(*p, QRectF(x, 0, w + 1, h), text, f, k.colors.textSecondary());
        x += w;
    };
    auto separator = [&] {
        x += 10;
        p->fillRect(QRectF(x, (h - 12) / 2, 1, 12), k.colors.borderDefault());
        x += 1 + 10;
    };
    Icon("sprout").paint(*p, QRectF(x, 0, 13, h), 13, k.colors.textMuted());
    x += 13 + 6;
    item(s.seedingSummaryActive(sum.active));
    separator();
    item(s.seedingSummaryQueued(sum.queued));
    separator();
    Icon("arrowUp").paint(*p, QRectF(x, 0, 12, h), 12, k.colors.textMuted());
    x += 12 + 4;
    item(DownloadTask::formatBytes(sum.uploadSpeed) + QStringLiteral("/s"));
    separator();
    item(s.uploadedTotal() + QLatin1Char(' ') + DownloadTask::formatBytes(sum.uploaded));
}

}  // namespace velmora

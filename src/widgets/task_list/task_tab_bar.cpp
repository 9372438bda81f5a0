/*
 * Shows a bar of manage-mode actions while the controller is in manage mode and takes no height
 * otherwise. The controller's change signal and a language change both lead to rebuild(), which
 * reads the state afresh, gives each button its label, colour and action, and then calls
 * relayout(), since the new texts change the widths. Clicks go back to the controller, the
 * deleting ones through a dialog first. Sizes are written in logical pixels and multiplied by the
 * kit scale where widget geometry is set. The chip's class stands outside the unnamed namespace
 * because the header declares it by name.
 */
#include "widgets/task_list/task_tab_bar.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "widgets/kit/icon.h"
#include "widgets/task_list/task_list_item.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace velmora {

namespace {

constexpr double kBarHeight = 40;
constexpr double kSideInset = 16;
constexpr double kButtonHeight = 28;
constexpr double kButtonIconPx = 14;
constexpr double kButtonTextPx = 12;

// These small functions have the shape of ManageButton::ColorFn. The button calls them on each
// paint, so it keeps no colour that could go stale.
QColor primaryText(const KitContext& k) {
    return k.colors.textPrimary();
}
QColor secondaryText(const KitContext& k) {
    return k.colors.textSecondary();
}
QColor amber(const KitContext&) {
    return status_colors::amber;
}
QColor red(const KitContext&) {
    return status_colors::red;
}

// The action group scrolls sideways; a vertical wheel moves it too.
class SidewaysScrollArea final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void wheelEvent(QWheelEvent* event) override {
        const QPoint d = event->angleDelta();
        QScrollBar* bar = horizontalScrollBar();
        // A sideways delta wins over a vertical one. Half of it is used: a delta of 120 lowers the
        // value by 60 and so moves the view towards the left end, where setValue() stops at the
        // range's limit.
        bar->setValue(bar->value() - (d.x() != 0 ? d.x() : d.y()) / 2);
        // Accepting the event keeps the wheel from also reaching the widgets around the group.
        event->accept();
    }
};

}  // namespace

// ---- button -------------------------------------------------------------------------------------

ManageButton::ManageButton(QWidget* parent) : KitControl(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void ManageButton::set(const QString& icon, const QString& label, ColorFn color,
                       std::function<void()> action) {
    icon_ = icon;
    label_ = label;
    color_ = std::move(color);
    // An empty action disables the button, which is how callers switch it off. This has to be read
    // before the next line moves the action away.
    setEnabled(static_cast<bool>(action));
    setOnActivate(std::move(action));
    updateGeometry();
    update();
}

QSizeF ManageButton::logicalSizeHint() const {
    const double text = textWidth(kitFont(this, kButtonTextPx, QFont::Medium), label_);
    // Left pad, icon, gap, text, right pad: a 60 px label gives 8 + 14 + 4 + 60 + 8 = 94.
    // paintEvent() uses the same offsets, so change both together.
    return {8 + kButtonIconPx + 4 + text + 8, kButtonHeight};
}

void ManageButton::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    // There is no colour function until set() has run, and calling an empty one would throw.
    if (!p || !color_)
        return;
    const KitContext& k = p.kit();
    const QColor base = color_(k);
    const QColor color = isEnabled() ? base : k.metrics.disabled(base);
    if (isEnabled() && isHovered())
        paintRoundedRect(*p, p.rect, k.metrics.brMd(), k.colors.elementHover());
    Icon(icon_).paint(*p, QRectF(8, 0, kButtonIconPx, p.rect.height()), kButtonIconPx, color);
    // The text starts at 26 and its box ends 4 px before the right edge. At the hinted width that
    // is 4 px more than the label needs, so it is elided only when the button is made narrower.
    drawElidedText(*p, QRectF(8 + kButtonIconPx + 4, 0, p.rect.width() - 30, p.rect.height()),
                   label_, kitFont(this, kButtonTextPx, QFont::Medium), color);
}

// ---- count chip ---------------------------------------------------------------------------------

class CountChip final : public QWidget {
public:
    using QWidget::QWidget;
    // The text is shown as given; the count only picks the look, accent on a soft pill above zero
    // and muted without a pill at zero.
    void setCount(int count, const QString& text) {
        count_ = count;
        text_ = text;
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        const double s = kitScale(this);
        const double w = textWidth(kitFont(this, 12, QFont::Medium), text_) + 16;
        // Rounding up keeps the last glyph from being cut at fractional scales. relayout() centres
        // the chip with half of this height, 11.
        return QSize(int(std::ceil(w * s)), int(std::ceil(22 * s)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        KitPaint p(this);
        if (!p)
            return;
        const KitContext& k = p.kit();
        const bool any = count_ > 0;
        if (any)
            paintRoundedRect(*p, p.rect, p.rect.height() / 2, k.metrics.soft(k.colors.accent()));
        p->setFont(kitFont(this, 12, QFont::Medium));
        p->setPen(any ? k.colors.accent() : k.colors.textMuted());
        p->drawText(p.rect, Qt::AlignCenter, text_);
    }

private:
    int count_ = 0;
    QString text_;
};

// ---- bar ----------------------------------------------------------------------------------------

TaskTabBar::TaskTabBar(DownloadController& controller, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      toggle_(new ManageButton(this)),
      chip_(new CountChip(this)),
      actions_(new SidewaysScrollArea(this)),
      cleanStale_(new ManageButton()),
      delete_(new ManageButton()),
      deleteFiles_(new ManageButton()),
      cancel_(new ManageButton()) {
    actions_->setFrameShape(QFrame::NoFrame);
    actions_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    actions_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    actions_->setFocusPolicy(Qt::NoFocus);
    // The row grows to the width of the area, which gives its leading stretch room to push the
    // buttons right. When they need more than the area offers, the row stays wider and can be
    // scrolled.
    actions_->setWidgetResizable(true);
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The group sits at the right end.
    layout->addStretch(1);
    // These buttons were made without a parent; the layout hands them to the row, which then owns
    // them.
    layout->addWidget(cleanStale_);
    layout->addSpacing(4);
    layout->addWidget(delete_);
    layout->addSpacing(4);
    layout->addWidget(deleteFiles_);
    layout->addSpacing(8);
    layout->addWidget(cancel_);
    setSeeThroughContent(actions_, row);

    connect(&controller_, &DownloadController::changed, this, &TaskTabBar::rebuild);
    LocaleScope::watch(this, [this] { rebuild(); });
    rebuild();
}

QString TaskTabBar::countText() const {
    return LocaleScope::of(this).selectedCount(controller_.checkedCount());
}

QSize TaskTabBar::sizeHint() const {
    if (!controller_.isManageMode())
        return QSize(0, 0);
    // The width of 0 states no wish of its own; the surrounding layout decides it.
    return QSize(0, int(std::ceil(kBarHeight * kitScale(this))));
}

void TaskTabBar::rebuild() {
    const bool on = controller_.isManageMode();
    // The size hint depends on the mode, so the parent layout has to be told whenever the bar
    // appears or goes.
    if (on != isVisible()) {
        setVisible(on);
        updateGeometry();
    }
    if (!on)
        return;
    const S s = LocaleScope::of(this);
    DownloadController* c = &controller_;
    // The dialog-opening actions check this guarded pointer before using the bar as the dialog's
    // parent. The controller is held as a plain pointer and must outlive the actions.
    QPointer<TaskTabBar> self = this;
    const bool allChecked = controller_.isAllFilteredChecked();
    toggle_->set(allChecked ? QStringLiteral("squareMinus") : QStringLiteral("squareCheck"),
                 allChecked ? s.deselectAll() : s.selectAll(), primaryText, [c] {
                     // The click asks the controller again instead of using the captured label
                     // state, so it acts on the selection as it is then.
                     if (c->isAllFilteredChecked())
                         c->deselectAll();
                     else
                         c->selectAllFiltered();
                 });
    const int checked = controller_.checkedCount();
    chip_->setCount(checked, s.selectedCount(checked));

    const int stale = controller_.staleTaskCount();
    cleanStale_->set(QStringLiteral("eraser"), s.cleanStaleTasks(), amber,
                     stale >= 1 ? std::function<void()>([self, c] {
                         if (self)
                             showCleanStaleTasksDialog(self, c->staleTaskCount(),
                                                       [c] { c->deleteStaleTasks(); });
                     })
                                : nullptr);
    // Builds the click handler for both delete buttons. The checked count is read on the click,
    // not when the button was set, so the dialog names the current number.
    auto deleteAction = [self, c](bool withFiles) -> std::function<void()> {
        return [self, c, withFiles] {
            if (self) {
                showBatchDeleteConfirmDialog(self, c->checkedCount(), withFiles,
                                             [c, withFiles] { c->deleteCheckedTasks(withFiles); });
            }
        };
    };
    delete_->set(QStringLiteral("trash2"), s.deleteTask(), primaryText,
                 checked >= 1 ? deleteAction(false) : nullptr);
    deleteFiles_->set(QStringLiteral("fileX"), s.deleteTaskAndFile(), red,
                      checked >= 1 ? deleteAction(true) : nullptr);
    cancel_->set(QStringLiteral("x"), s.cancel(), secondaryText, [c] { c->exitManageMode(); });
    // The toggle and chip are in no layout, so their new widths take effect only through this
    // call.
    relayout();
    update();
}

void TaskTabBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Places the parts from left to right. At scale 1 in a 600 px bar, with a toggle of 100 and a chip
// of 80, the chip starts at 16 + 100 + 4 = 120 and the actions at 120 + 80 + 8 = 208, leaving them
// 584 - 208 = 376.
void TaskTabBar::relayout() {
    const double s = kitScale(this);
    const double w = width() / s;
    const double h = kBarHeight;
    double x = kSideInset;
    const QSize toggle = toggle_->sizeHint();
    toggle_->setGeometry(int(x * s), int((h - kButtonHeight) / 2 * s), toggle.width(),
                         toggle.height());
    x += toggle.width() / s + 4;
    const QSize chip = chip_->sizeHint();
    chip_->setGeometry(int(x * s), int((h / 2 - 11) * s), chip.width(), chip.height());
    x += chip.width() / s + 8;
    const double right = w - kSideInset;
    // In a bar too narrow for the toggle and chip the remaining width is negative, so it is held
    // at 0.
    actions_->setGeometry(int(x * s), int((h - kButtonHeight) / 2 * s),
                          std::max(0, int((right - x) * s)), int(std::ceil(kButtonHeight * s)));
}

void TaskTabBar::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    p->fillRect(p.rect, k.colors.surface2());
    p->fillRect(QRectF(0, p.rect.bottom() - 1, p.rect.width(), 1), k.colors.borderDefault());
}

}  // namespace velmora

/*
 * Combines a main button with a menu part in one painted surface. The button draws everything,
 * including the divider and chevron, while a transparent child on the right takes the mouse there
 * and calls the menu callback. The main action goes through activate(), and both callbacks are
 * looked up when used, so they can be set or replaced after construction.
 */
#include "widgets/common/split_action_button.h"

#include "widgets/kit/tooltip.h"

#include <QFontMetricsF>
#include <QMouseEvent>

namespace velmora {

namespace {

// A double, so that half of it is 6.5 in the centring below.
constexpr double kIconPx = 13;

// The transparent hit area of the dropdown part.
class DropdownArea final : public QWidget {
public:
    explicit DropdownArea(SplitActionButton* owner, std::function<void()> onClick)
        : QWidget(owner), onClick_(std::move(onClick)) {
        // Leaves the background unfilled, so the chevron painted by the button stays visible
        // underneath.
        setAttribute(Qt::WA_NoSystemBackground);
    }
    // An ignored mouse event would go on to the parent button, and a click on the menu part would
    // count as a press there too.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        e->accept();
        // The release must fall inside the area, so dragging off it before letting go cancels the
        // click.
        if (e->button() == Qt::LeftButton && isEnabled() &&
            rect().contains(e->position().toPoint()))
            onClick_();
    }

private:
    std::function<void()> onClick_;
};

}  // namespace

SplitActionButton::SplitActionButton(QWidget* parent) : KitControl(parent) {
    dropdown_ = new DropdownArea(this, [this] {
        if (onMenu_)
            onMenu_(dropdown_);
    });
    dropdown_->setCursor(Qt::PointingHandCursor);
    // The text is read through the function when asked for, so setTooltip() has just to store it.
    TooltipController::instance().attach(this, [this] { return tooltip_; });
}

void SplitActionButton::setPrimary(bool primary) {
    primary_ = primary;
    update();
}

void SplitActionButton::setIcon(const Icon& icon) {
    icon_ = icon;
    updateGeometry();
    update();
}

void SplitActionButton::setLabel(const QString& label) {
    label_ = label;
    updateGeometry();
    update();
}

void SplitActionButton::setTooltip(const QString& tooltip) {
    tooltip_ = tooltip;
}

QSizeF SplitActionButton::logicalSizeHint() const {
    const double h =
        KitContext::available(this) ? KitContext::of(this).theme->buttonRegular.height : 32;
    const double textW =
        QFontMetricsF(kitFont(this, 13, QFont::Medium), this).horizontalAdvance(label_);
    // Left padding, icon and gap, label, then the tail with the divider and chevron. The fixed
    // parts add up to 75, so a label 60 wide gives 135. paintEvent() uses the same numbers, and
    // they must change together.
    return {std::ceil(16 + kIconPx + 6 + textW + 10 + 1 + 6 + kIconPx + 10), h};
}

void SplitActionButton::activate() {
    if (!isEnabled())
        return;
    KitControl::activate();
    if (onPressed_)
        onPressed_();
}

void SplitActionButton::resizeEvent(QResizeEvent*) {
    const double s = kitScale(this);
    // Rounds up to whole pixels: at scale 1.25 the 30 units become 37.5, then 38.
    const int w = int(std::ceil(kMenuWidth * s));
    dropdown_->setGeometry(width() - w, 0, w, height());
}

void SplitActionButton::changeEvent(QEvent* event) {
    // The child has a cursor of its own, so it has to be switched here when the button is enabled
    // or disabled.
    if (event->type() == QEvent::EnabledChange)
        dropdown_->setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    KitControl::changeEvent(event);
}

void SplitActionButton::paintEvent(QPaintEvent*) {
    KitPaint p(this, 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const KitColorScheme& c = k.theme->colors;
    const bool hot = isHovered() && isEnabled();
    QColor bg, border = Qt::transparent;
    if (primary_) {
        bg = withAlphaF(c.primary, hot ? 0.9 : 1.0);
    } else {
        bg = hot ? k.theme->outlineHover : c.background;
        border = c.input;
    }
    paintRoundedRect(*p, p.rect, k.theme->radius, bg, border);
    paintFocusRing(*p, p.rect, k.theme->radius);
    const QColor iconColor = primary_ ? QColor(Qt::white) : k.colors.textSecondary();
    const QColor textColor = primary_ ? QColor(Qt::white) : c.foreground;
    const QColor divider = primary_ ? withAlphaF(Qt::white, 0.35) : k.colors.borderDefault();
    const double cy = p.rect.center().y();
    double x = 16;
    icon_.paint(*p, QRectF(x, cy - kIconPx / 2, kIconPx, kIconPx), kIconPx, iconColor);
    x += kIconPx + 6;
    const double tail = 10 + 1 + 6 + kIconPx + 10;
    // At width 135 the label gets 135 - 35 - 40 = 60, just what the size hint reserved; the lower
    // bound keeps the width from going negative on a very narrow button.
    drawElidedText(*p, QRectF(x, 0, std::max(0.0, p.rect.width() - x - tail), p.rect.height()),
                   label_, kitFont(this, 13, QFont::Medium), textColor);
    // The parts right of the label's gap add up to 30, equal to `kMenuWidth`, so the divider
    // stands at the left edge of the menu area: at width 135 both start at 105.
    const double dividerX = p.rect.width() - 10 - kIconPx - 6 - 1;
    p->fillRect(QRectF(dividerX, cy - 7, 1, 14), divider);
    Icon("chevronDown")
        .paint(*p, QRectF(dividerX + 1 + 6, cy - kIconPx / 2, kIconPx, kIconPx), kIconPx,
               iconColor);
}

}  // namespace velmora

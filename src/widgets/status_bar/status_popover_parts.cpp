/*
 * Draws and arranges the small pieces the popovers are built from. A chip's setState records the
 * new look and starts a fade, whose ticks repaint it, and paintEvent blends between the two looks
 * by the fade's value. ChipFlow uses one routine both to measure its height and to position its
 * children, so the two agree for a given width.
 */
#include "widgets/status_bar/status_popover_parts.h"

#include "widgets/kit/kit_input.h"

#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <cmath>

namespace velmora::status_bar_parts {

QColor mutedText(const KitContext& k) {
    return k.colors.textMuted();
}
QColor accentColor(const KitContext& k) {
    return k.colors.accent();
}

int px(const QWidget* w, double logical) {
    return static_cast<int>(std::lround(logical * kitScale(w)));
}

StatusChip::StatusChip(QString text, QWidget* parent) : KitControl(parent), text_(std::move(text)) {
    setFocusPolicy(Qt::NoFocus);
    fade_.setOnTick([this] { update(); });
}

void StatusChip::setState(bool selected, bool inert) {
    if (!stateSet_) {
        // The first state is drawn as it is; only later changes fade.
        stateSet_ = true;
        selected_ = selected;
        fade_.setValue(1);
    } else if (selected != selected_) {
        selected_ = selected;
        // Comes after the change of selected_: paintEvent reads 0 as the colours of the old state
        // and 1 as those of the new one.
        fade_.setValue(0);
        fade_.forward();
    }
    inert_ = inert;
    setEnabled(!inert);
    // A change of `inert` alone starts no fade, so the repaint is requested here.
    update();
}

QSizeF StatusChip::logicalSizeHint() const {
    return {std::ceil(textWidth(kitFont(this, 11.5, QFont::Medium), text_) + 20), 24};
}

void StatusChip::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const double t = fade_.value();
    auto mix = [t](const QColor& from, const QColor& to) { return mixColors(from, to, t); };
    const QColor offText = inert_ ? k.colors.textDisabled() : k.colors.textSecondary();
    const QColor onBg = k.colors.accent();
    const QColor offBg = k.colors.surface2();
    const QColor bg = selected_ ? mix(offBg, onBg) : mix(onBg, offBg);
    const QColor border =
        selected_ ? mix(k.colors.borderDefault(), onBg) : mix(onBg, k.colors.borderDefault());
    const QColor text = selected_ ? mix(offText, Qt::white) : mix(Qt::white, offText);
    paintRoundedRect(*p, p.rect.adjusted(0.25, 0.25, -0.25, -0.25), k.metrics.brMd(), bg, border,
                     selected_ ? 1.0 : 0.5);
    p->setFont(kitFont(this, 11.5, QFont::Medium));
    p->setPen(text);
    p->drawText(p.rect, Qt::AlignCenter, text_);
}

void ChipFlow::add(QWidget* chip) {
    chip->setParent(this);
    chips_.append(chip);
}

// Example with a width of 100, a gap of 5 and three chips of 40 by 24: two land at x 0 and 45, the
// third would end at 130 and wraps to x 0, y 29, and the height is 53. An empty flow has height 0.
int ChipFlow::place(int width, bool apply) const {
    const int gap = px(this, gap_);
    int x = 0;
    int y = 0;
    int rowH = 0;
    for (QWidget* chip : chips_) {
        const QSize s = chip->sizeHint();
        // The x > 0 test keeps a chip wider than the row from leaving an empty row above it.
        if (x > 0 && x + s.width() > width) {
            x = 0;
            y += rowH + gap;
            rowH = 0;
        }
        if (apply)
            chip->setGeometry(x, y, s.width(), s.height());
        x += s.width() + gap;
        rowH = std::max(rowH, s.height());
    }
    return y + rowH;
}

void LineDivider::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    p->fillRect(p.rect, p.kit().colors.borderDefault());
}

KitInput* digitsField(QWidget* parent, const QString& placeholder) {
    auto* input = new KitInput(parent);
    // Empty text passes too, and the number of digits is not limited, so whoever reads the field
    // has to handle the range.
    input->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), input));
    input->setPlaceholderText(placeholder);
    input->setTextPixelSize(12);
    return input;
}

KitLabel* label(const QString& text, double size, int weight, KitLabel::ColorFn color,
                QWidget* parent) {
    auto* l = new KitLabel(text, size, weight, std::move(color), parent);
    return l;
}

QVBoxLayout* column(QWidget* owner, double margin) {
    // `owner` must not have a layout yet. The margin is scaled once, when this runs.
    auto* layout = new QVBoxLayout(owner);
    const int m = px(owner, margin);
    layout->setContentsMargins(m, m, m, m);
    layout->setSpacing(0);
    return layout;
}

}  // namespace velmora::status_bar_parts

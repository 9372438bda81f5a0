/*
 * Paints a selectable chip in a tab or bordered look. fade_ drives the blend between plain and
 * chosen colours, while an inert chip ignores activation and hover but can still be marked chosen
 * from code.
 */
#include "widgets/common/choice_chip.h"

#include <QFontMetricsF>

#include <cmath>

namespace velmora {

namespace {
constexpr double kFontPx = 12.5;
constexpr double kPadX = 12;
constexpr double kHeight = 28;
}  // namespace

ChoiceChip::ChoiceChip(const QString& label, ChoiceChipLook look, QWidget* parent)
    : KitControl(parent), label_(label), look_(look) {
    fade_.setOnTick([this] { update(); });
}

void ChoiceChip::setLabel(const QString& label) {
    label_ = label;
    // The width depends on the label, so the layout has to ask for the size again.
    updateGeometry();
    update();
}

void ChoiceChip::setChosen(bool chosen) {
    if (chosen_ == chosen)
        return;
    chosen_ = chosen;
    // A chip that is not visible jumps to its end value, so it does not animate when it first
    // appears.
    if (isVisible())
        chosen ? fade_.forward() : fade_.reverse();
    else
        fade_.setValue(chosen ? 1 : 0);
    update();
}

void ChoiceChip::setInert(bool inert) {
    inert_ = inert;
    setHoverCursor(inert ? Qt::ArrowCursor : Qt::PointingHandCursor);
    update();
}

QSizeF ChoiceChip::logicalSizeHint() const {
    // Measured in the chosen weight even while plain, so choosing a chip does not change its width
    // and shift its neighbours. A label 40.3 wide gives 24 + 40.3, rounded up to 65.
    const QFontMetricsF fm(kitFont(this, kFontPx, chosenWeight_), this);
    return {std::ceil(2 * kPadX + fm.horizontalAdvance(label_)), kHeight};
}

void ChoiceChip::activate() {
    // Dropped here, before the base class can run the chip's action.
    if (!inert_)
        KitControl::activate();
}

void ChoiceChip::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const double t = fade_.value();
    const bool hover = isHovered() && !inert_ && !chosen_;
    const QColor plainBg = hover ? k.colors.elementHover()
                                 : (look_ == ChoiceChipLook::tab ? QColor(Qt::transparent)
                                                                 : k.colors.inputBackground());
    const QColor bg = mixColors(plainBg, k.colors.accentBackground(), t);
    const QColor border = look_ == ChoiceChipLook::tab
                              ? QColor(Qt::transparent)
                              : mixColors(k.colors.borderDefault(), k.colors.accent(), t);
    QColor fg = mixColors(k.colors.textSecondary(), k.colors.accent(), t);
    // A chosen chip keeps its full colour when inert, so the current choice stays readable.
    if (inert_ && !chosen_)
        fg = withAlphaF(fg, 0.5);
    const double radius = k.metrics.brMd();
    paintRoundedRect(*p, p.rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, bg, border);
    paintFocusRing(*p, p.rect, radius);
    // The weight follows chosen_ and switches at once; only the colours fade.
    const QFont font = kitFont(this, kFontPx, chosen_ ? chosenWeight_ : QFont::Normal);
    // The text may use up to 4 units from each edge, less than the padding of 12, so a slightly
    // squeezed chip still shows its whole label before eliding.
    drawElidedText(*p, p.rect.adjusted(4, 0, -4, 0), label_, font, fg, Qt::AlignCenter);
}

}  // namespace velmora

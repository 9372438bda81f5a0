/*
 * Draws a string in a frame that looks like an input field but takes no input, and pairs such a
 * box with a caption in a row. The stored string passes through shownText and textColor at paint
 * time, so the empty mark and its muted colour are never part of what value() returns.
 */
#include "widgets/settings/read_only_value_box.h"

#include "widgets/kit/kit_style.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/settings/settings_blocks.h"

#include <QHBoxLayout>

#include <cmath>

namespace velmora {

namespace {
constexpr double kBoxHeight = 32;
constexpr double kPadX = 10;
constexpr double kTextPx = 13;
const QString kEmptyMark = QStringLiteral("—");
}  // namespace

ReadOnlyValueBox::ReadOnlyValueBox(const QString& value, QWidget* parent)
    : QWidget(parent), value_(value) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// An equal value returns early, so repeated updates with the same string cost neither a relayout
// nor a repaint.
void ReadOnlyValueBox::setValue(const QString& value) {
    if (value == value_)
        return;
    value_ = value;
    updateGeometry();
    update();
}

QString ReadOnlyValueBox::shownText() const {
    return value_.isEmpty() ? kEmptyMark : value_;
}

// Logical 80 by 32, rounded after scaling: a scale of 1.25 gives 100 by 40. The text has no say in
// it, since a long value is elided rather than widening the box.
QSize ReadOnlyValueBox::sizeHint() const {
    const double scale = kitScale(this);
    return QSize(int(std::lround(80 * scale)), int(std::lround(kBoxHeight * scale)));
}

QSize ReadOnlyValueBox::minimumSizeHint() const {
    return sizeHint();
}

QColor ReadOnlyValueBox::textColor(const KitContext& k) const {
    if (!isEnabled())
        return k.colors.textDisabled();
    return value_.isEmpty() ? k.colors.textMuted() : k.colors.textPrimary();
}

void ReadOnlyValueBox::paintEvent(QPaintEvent*) {
    // Disabled, it looks like a disabled text field: the box at half strength, the text in the
    // disabled text colour.
    KitPaint p(this, 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QRectF r = p.rect.adjusted(0.5, 0.5, -0.5, -0.5);
    paintRoundedRect(*p, r, k.metrics.brInput(), k.colors.inputBackground(),
                     k.colors.inputBorder());
    // The painter may still be at half strength for a disabled box. Full opacity is restored here
    // because textColor already picks the disabled colour, and the text would otherwise be dimmed
    // twice.
    p->setOpacity(1.0);
    QFont font = this->font();
    font.setPixelSize(int(kTextPx));
    drawElidedText(*p, r.adjusted(kPadX, 0, -kPadX, 0), shownText(), font, textColor(k));
}

ReadOnlyLabeledField::ReadOnlyLabeledField(const QString& label, const QString& value,
                                           QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    auto* text = new KitLabel(label, 13, QFont::Normal, kit_colors::textSecondary, this);
    scaleFixedWidth(text, 90);
    layout->addWidget(text);
    box_ = new ReadOnlyValueBox(value, this);
    layout->addWidget(box_, 1);
    scaleLayout(this, layout, {}, 8);
}

}  // namespace velmora

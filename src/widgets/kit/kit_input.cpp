/*
 * Keeps a line edit's font, margins and palette in step with the theme and its scale, and paints
 * the field box beneath the text. `applyStyle()` does the styling; it runs from the constructor,
 * from the setters that change text size or padding, and again on polish, show, reparenting and
 * outside font or palette changes. Focus, bare and invalid states affect just the painted box, so
 * they need a repaint and no restyling.
 */
#include "widgets/kit/kit_input.h"

#include "widgets/kit/kit_style.h"

#include <QEvent>
#include <QFontMetricsF>

namespace velmora {

KitInput::KitInput(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    applyStyle();
}

void KitInput::setTextPixelSize(double px) {
    textPx_ = px;
    applyStyle();
}

void KitInput::setInnerPadding(double horizontal, double vertical) {
    padX_ = horizontal;
    padY_ = vertical;
    applyStyle();
}

void KitInput::setBare(bool bare) {
    bare_ = bare;
    update();
}

void KitInput::setInvalid(bool invalid) {
    if (invalid_ == invalid)
        return;
    invalid_ = invalid;
    update();
}

void KitInput::setLogicalHeight(std::optional<double> height) {
    height_ = height;
    updateGeometry();
}

QSize KitInput::sizeHint() const {
    const double s = kitScale(this);
    // Measured with the unscaled font, so `h` is logical until the return line. A font height of
    // 16 with the default padding gives 16 + 12 + 2 = 30, or 45 at scale 1.5.
    const QFontMetricsF fm(kitFont(this, textPx_), this);
    const double h = height_ ? *height_ : std::ceil(fm.height() + 2 * padY_ + 2);
    return QSize(int(std::ceil(180 * s)), int(std::ceil(h * s)));
}

QSize KitInput::minimumSizeHint() const {
    const QSize hint = sizeHint();
    return QSize(int(60 * kitScale(this)), hint.height());
}

void KitInput::applyStyle() {
    // `setFont()` and `setPalette()` below send change events back to `changeEvent()`, which calls
    // this method again; the flag ends that recursion.
    if (applying_)
        return;
    applying_ = true;
    const double s = kitScale(this);
    QFont f = kitFont(this, textPx_ * s);
    setFont(f);
    const int px = int(std::lround(padX_ * s));
    // Vertical margins stay 0: `padY_` acts through the height in `sizeHint()`, and the line edit
    // centres its text vertically.
    setTextMargins(px, 0, px, 0);
    // Without a theme the palette is left alone; a later Polish or Show event runs this again.
    if (KitContext::available(this)) {
        const KitContext k = KitContext::of(this);
        QPalette pal = palette();
        // The line edit paints after the box, so an opaque base colour would cover it.
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::Text, k.colors.textPrimary());
        pal.setColor(QPalette::PlaceholderText, k.colors.textMuted());
        pal.setColor(QPalette::Highlight, k.metrics.textSelection(k.colors.accent()));
        pal.setColor(QPalette::HighlightedText, k.colors.textPrimary());
        pal.setColor(QPalette::Disabled, QPalette::Text, k.colors.textDisabled());
        pal.setColor(QPalette::Disabled, QPalette::PlaceholderText, k.colors.textDisabled());
        setPalette(pal);
    }
    updateGeometry();
    applying_ = false;
}

void KitInput::paintEvent(QPaintEvent* event) {
    // The box, under the text the line edit paints; its painter ends before that one begins.
    if (!bare_) {
        KitPaint p(this, 0.5);
        if (p)
            paintFieldBox(*p, p.kit(), p.rect, {.focused = hasFocus(), .invalid = invalid_});
    }
    QLineEdit::paintEvent(event);
}

bool KitInput::event(QEvent* event) {
    // Placed into a themed window only now: take the theme in force.
    if (event->type() == QEvent::Polish || event->type() == QEvent::Show)
        applyStyle();
    return QLineEdit::event(event);
}

void KitInput::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange ||
        (event->type() == QEvent::FontChange && !applying_)) {
        applyStyle();
    }
    QLineEdit::changeEvent(event);
}

void KitInput::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // The box is drawn from `hasFocus()`, so the whole field is repainted, not just the cursor
    // area.
    update();
}

void KitInput::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    update();
}

}  // namespace velmora

/*
 * Draws a fixed-size badge whose ends are half circles, because the corner radius is half the
 * height; the colour function is called on each paint and must be set.
 */
#include "widgets/common/pill.h"

#include "widgets/kit/kit_style.h"

namespace velmora {

Pill::Pill(QString text, KitLabel::ColorFn color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), color_(std::move(color)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Pill::sizeHint() const {
    // Uses the same font as painting; the extra 14 leaves about 7 on either side of the centred
    // text.
    return QSize(int(textWidth(kitFont(this, 10.5, QFont::Medium), text_)) + 14, 18);
}

void Pill::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QColor color = color_(k);
    paintRoundedRect(*p, p.rect, p.rect.height() / 2, k.metrics.soft(color));
    drawElidedText(*p, p.rect, text_, kitFont(this, 10.5, QFont::Medium), color, Qt::AlignCenter);
}

}  // namespace velmora

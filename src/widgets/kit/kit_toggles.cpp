/*
 * Four controls that keep their own state and paint it in logical pixels. The switch and the check
 * box flip themselves in `activate`, emit `toggled` and then hand on to `KitControl::activate`,
 * while their setters change the state without that signal. The chip only shows the selection it
 * is given. The segmented control never moves its own choice: a tap or arrow key emits
 * `segmentTapped`, and the highlight changes once `setCurrent` is called.
 */
#include "widgets/kit/kit_toggles.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>

namespace velmora {

// ---- switch -------------------------------------------------------------------------------------

KitSwitch::KitSwitch(QWidget* parent) : KitControl(parent) {
    // The animated value runs from 0 (off) to 1 (on) and drives both the thumb's place and the
    // track's colour, so each tick needs a repaint.
    thumb_.setCurves(QEasingCurve::OutCubic, QEasingCurve::OutCubic);
    thumb_.setOnTick([this] { update(); });
}

void KitSwitch::setChecked(bool checked) {
    if (checked_ == checked)
        return;
    checked_ = checked;
    // Hands the thumb its end value directly, where `activate` runs it forward or in reverse. The
    // repaint is left to the tick callback.
    thumb_.setValue(checked ? 1.0 : 0.0);
}

void KitSwitch::activate() {
    // The state flips before the signal, so a listener that calls `isChecked` reads the new value.
    checked_ = !checked_;
    checked_ ? thumb_.forward() : thumb_.reverse();
    emit toggled(checked_);
    KitControl::activate();
}

void KitSwitch::paintEvent(QPaintEvent*) {
    KitPaint p(this, 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QRectF track(0, (p.rect.height() - 20) / 2, 36, 20);
    const double t = thumb_.value();
    const QColor off = k.theme->switches.track;
    const QColor on = k.theme->colors.primary;
    // Blends each colour channel by the thumb's progress, so a switch turned back halfway changes
    // colour without a jump. Alpha is not blended; the result is opaque.
    const QColor trackColor = QColor::fromRgbF(off.redF() + (on.redF() - off.redF()) * t,
                                               off.greenF() + (on.greenF() - off.greenF()) * t,
                                               off.blueF() + (on.blueF() - off.blueF()) * t);
    paintRoundedRect(*p, track, 10, trackColor);
    const double d = 16;
    // The thumb keeps 2 pixels from the track's edges: its left side goes from 2 at 0 to 2 + (36 -
    // 16 - 4) = 18 at 1, where it ends at 34 of 36.
    const QRectF thumb(track.left() + 2 + t * (track.width() - d - 4), track.top() + 2, d, d);
    QColor thumbColor = k.theme->switches.thumb;
    // In a light theme whose thumb has the background's colour, the thumb is painted white
    // instead.
    if (!k.colors.isDark() && thumbColor == k.theme->colors.background)
        thumbColor = Qt::white;
    // Painted before the thumb, which then covers the middle of the shadow.
    paintShadow(*p, thumb, d / 2, KitShadow{withAlphaF(Qt::black, 0.15), QPointF(0, 1), 2},
                p.scale);
    paintRoundedRect(*p, thumb, d / 2, thumbColor);
    paintFocusRing(*p, track, 10);
}

// ---- check box ----------------------------------------------------------------------------------

KitCheckBox::KitCheckBox(const QString& label, QWidget* parent)
    : KitControl(parent), label_(label) {}

void KitCheckBox::setChecked(bool checked) {
    checked_ = checked;
    update();
}

void KitCheckBox::setLabel(const QString& label) {
    label_ = label;
    // The label is part of the size hint, so the parent layout has to ask for it again.
    updateGeometry();
    update();
}

QSizeF KitCheckBox::logicalSizeHint() const {
    double w = 16;
    // 16 for the box and 8 for the gap put the label at 24, the offset `paintEvent` uses; the two
    // must change together. A label 40.3 wide gives 64.3, rounded up to 65 so that it is not
    // elided.
    if (!label_.isEmpty())
        w += 8 + QFontMetricsF(kitFont(this, 13), this).horizontalAdvance(label_);
    return {std::ceil(w), 20};
}

void KitCheckBox::activate() {
    checked_ = !checked_;
    update();
    emit toggled(checked_);
    KitControl::activate();
}

void KitCheckBox::paintEvent(QPaintEvent*) {
    KitPaint p(this, 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    // The half-pixel offset leaves room for the outline inside the 16 pixels of the size hint: at
    // a height of 20 the box runs from 2.5 to 17.5.
    const QRectF box(0.5, (p.rect.height() - 16) / 2 + 0.5, 15, 15);
    if (checked_) {
        paintRoundedRect(*p, box, 4, k.theme->colors.primary);
        Icon("check").paint(*p, box, 12, k.theme->colors.primaryForeground);
    } else {
        paintRoundedRect(*p, box, 4, Qt::transparent,
                         isHovered() ? k.colors.textSecondary() : k.colors.textMuted());
    }
    paintFocusRing(*p, box, 4);
    if (!label_.isEmpty())
        drawElidedText(*p, QRectF(24, 0, p.rect.width() - 24, p.rect.height()), label_,
                       kitFont(this, 13), k.colors.textPrimary());
}

// ---- chip ---------------------------------------------------------------------------------------

namespace {
// Shared by the size hint and the painting, so that the room reserved matches the room used.
constexpr double kChipPadX = 10, kChipPadY = 5, kChipFontPx = 12, kChipIconPx = 11,
                 kChipIconGap = 3;
}

KitChip::KitChip(const QString& text, QWidget* parent) : KitControl(parent), text_(text) {}

void KitChip::setSelected(bool selected) {
    selected_ = selected;
    update();
}

void KitChip::setTrailingIcon(const Icon& icon) {
    trailing_ = icon;
    updateGeometry();
    update();
}

QSizeF KitChip::logicalSizeHint() const {
    // Measures with the weight that `paintEvent` draws, as medium text can be wider than normal
    // text. A text of 50 with an icon takes 20 + 50 + 3 + 11 = 84.
    const QFontMetricsF fm(kitFont(this, kChipFontPx, selected_ ? QFont::Medium : QFont::Normal),
                           this);
    double w = 2 * kChipPadX + fm.horizontalAdvance(text_);
    if (!trailing_.isNull())
        w += kChipIconGap + kChipIconPx;
    return {std::ceil(w), std::ceil(fm.height() + 2 * kChipPadY)};
}

void KitChip::paintEvent(QPaintEvent*) {
    KitPaint p(this, 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QColor bg = selected_ ? k.colors.accent() : k.colors.surface2();
    QColor fg = selected_ ? QColor(Qt::white) : k.colors.textSecondary();
    // Hovering brightens only an unselected chip; the icon takes the same colour as the text.
    if (!selected_ && isHovered())
        fg = k.colors.textPrimary();
    paintRoundedRect(*p, p.rect, k.metrics.brPill(), bg);
    paintFocusRing(*p, p.rect, p.rect.height() / 2);
    const QFont font = kitFont(this, kChipFontPx, selected_ ? QFont::Medium : QFont::Normal);
    QRectF textRect = p.rect.adjusted(kChipPadX, 0, -kChipPadX, 0);
    // The icon's room comes off the text's right side: in a chip 84 wide the text spans 10 to 60
    // and the icon 63 to 74, which leaves the padding of 10.
    if (!trailing_.isNull())
        textRect.setRight(textRect.right() - kChipIconGap - kChipIconPx);
    drawElidedText(*p, textRect, text_, font, fg);
    if (!trailing_.isNull())
        trailing_.paint(*p,
                        QRectF(textRect.right() + kChipIconGap,
                               p.rect.center().y() - kChipIconPx / 2, kChipIconPx, kChipIconPx),
                        kChipIconPx, fg);
}

// ---- segmented control --------------------------------------------------------------------------

KitSegmentedControl::KitSegmentedControl(QWidget* parent) : KitControl(parent) {}

void KitSegmentedControl::setSegments(QList<Segment> segments) {
    // The current value stays as it is; if no new segment has it, none is highlighted.
    segments_ = std::move(segments);
    update();
}

void KitSegmentedControl::setCurrent(const QVariant& value) {
    current_ = value;
    update();
}

void KitSegmentedControl::setInteractive(bool interactive) {
    interactive_ = interactive;
    setFocusPolicy(interactive ? Qt::StrongFocus : Qt::NoFocus);
    setHoverCursor(interactive ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

int KitSegmentedControl::segmentAt(double logicalX) const {
    if (segments_.isEmpty())
        return -1;
    // The widget's width is in device pixels and is brought to logical ones first. With 200
    // logical pixels and four segments each is (200 - 4) / 4 = 49 wide, so x = 60 gives 58 / 49,
    // segment 1.
    const double w = (width() / kitScale(this) - 4) / segments_.size();
    const int i = int((logicalX - 2) / w);
    return i >= 0 && i < segments_.size() ? i : -1;
}

void KitSegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && interactive_ && isEnabled()) {
        const int i = segmentAt(event->position().x() / kitScale(this));
        // The segment under the release counts, not the one pressed. `segmentAt` looks only at x,
        // so the rectangle test rejects a release above or below the control.
        if (i >= 0 && rect().contains(event->position().toPoint()))
            emit segmentTapped(segments_[i].value);
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void KitSegmentedControl::keyPressEvent(QKeyEvent* event) {
    if (!interactive_ || segments_.isEmpty())
        return QWidget::keyPressEvent(event);
    // If no segment holds the current value, `i` ends at the segment count: Right then does
    // nothing and Left picks the last segment.
    int i = 0;
    for (; i < segments_.size(); ++i) {
        if (segments_[i].value == current_)
            break;
    }
    if (event->key() == Qt::Key_Left && i > 0) {
        emit segmentTapped(segments_[i - 1].value);
    } else if (event->key() == Qt::Key_Right && i + 1 < segments_.size()) {
        emit segmentTapped(segments_[i + 1].value);
    } else {
        // The choice does not wrap around; at either end the key goes on to the base class, as
        // other keys do.
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}

void KitSegmentedControl::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p || segments_.isEmpty())
        return;
    const KitContext& k = p.kit();
    // Set before anything is drawn, so track, highlight and labels fade alike.
    if (!interactive_ || !isEnabled())
        p->setOpacity(0.4);
    const double radius = k.metrics.brSm();
    paintRoundedRect(*p, p.rect, radius, k.colors.surface2());
    paintFocusRing(*p, p.rect, radius);
    // The same inset and division as in `segmentAt`; if they differed, taps would land on another
    // segment than the one seen.
    const double w = (p.rect.width() - 4) / segments_.size();
    for (int i = 0; i < segments_.size(); ++i) {
        const QRectF seg(2 + i * w, 2, w, p.rect.height() - 4);
        const bool on = segments_[i].value == current_;
        // The highlight lies 2 pixels inside the track, so its radius is 2 smaller to keep the
        // corners parallel: 6 becomes 4, and a radius below 2 becomes 0 rather than negative.
        if (on)
            paintRoundedRect(*p, seg, std::max(0.0, radius - 2), k.colors.accent());
        drawElidedText(*p, seg.adjusted(4, 0, -4, 0), segments_[i].label,
                       kitFont(this, 12, on ? QFont::Medium : QFont::Normal),
                       on ? QColor(Qt::white) : k.colors.textSecondary(), Qt::AlignCenter);
    }
}

}  // namespace velmora

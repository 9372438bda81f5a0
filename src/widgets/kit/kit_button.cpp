/*
 * Sizes and paints push buttons from the current theme, and a smaller glyph button whose hover
 * background fades in and out. KitButton's setters store a value and ask for a new layout, a
 * repaint or both; size and colours are then worked out from the theme whenever they are needed.
 * logicalSizeHint and paintEvent add up the same parts with the same gaps, so a change to one has
 * to be made in the other, or the text is cut short or the button is too wide. The glyph button
 * gets its fade from a KitAnimation whose ticks request repaints.
 */
#include "widgets/kit/kit_button.h"

#include <QFontMetricsF>

namespace velmora {

namespace {
constexpr double kGap = 6;
constexpr double kBadgeFontPx = 11;
}  // namespace

// The height doesn't depend on the key: 11 * 1.3 + 2 = 16.3. Measuring uses the same font as
// paintKeyBadge, so the padding comes out as meant.
QSizeF keyBadgeSize(const QWidget* widget, const QString& key) {
    const QFontMetricsF fm(kitFont(widget, kBadgeFontPx, QFont::Medium), widget);
    // 5 px left and right, 1 px top and bottom, line height 1.3.
    return QSizeF(fm.horizontalAdvance(key) + 10, kBadgeFontPx * 1.3 + 2);
}

// The key is centred and not shortened, so the rectangle should come from keyBadgeSize.
void paintKeyBadge(QPainter& painter, const QWidget* widget, const QRectF& rect, const QString& key,
                   double radius) {
    paintRoundedRect(painter, rect, radius, withAlphaF(Qt::white, 0.2));
    painter.setFont(kitFont(widget, kBadgeFontPx, QFont::Medium));
    painter.setPen(Qt::white);
    painter.drawText(rect, Qt::AlignCenter, key);
}

KitButton::KitButton(const QString& text, QWidget* parent) : KitControl(parent), text_(text) {}

KitButton::KitButton(KitButtonVariant variant, const QString& text, QWidget* parent)
    : KitControl(parent), text_(text), variant_(variant) {}

void KitButton::setText(const QString& text) {
    text_ = text;
    updateGeometry();
    update();
}

void KitButton::setVariant(KitButtonVariant variant) {
    // The variant affects colours and the link underline but not the size, so a repaint is enough.
    variant_ = variant;
    update();
}

void KitButton::setButtonSize(KitSize size) {
    size_ = size;
    updateGeometry();
    update();
}

void KitButton::setIcon(const Icon& icon, double pixelSize) {
    icon_ = icon;
    iconPx_ = pixelSize;
    updateGeometry();
    update();
}

void KitButton::setTrailingIcon(const Icon& icon, double pixelSize) {
    trailing_ = icon;
    trailingPx_ = pixelSize;
    updateGeometry();
    update();
}

void KitButton::setIconColor(std::optional<QColor> color) {
    iconColor_ = color;
    update();
}

void KitButton::setForeground(std::optional<QColor> color) {
    foreground_ = color;
    update();
}

void KitButton::setKeyBadge(const QString& key) {
    keyBadge_ = key;
    updateGeometry();
    update();
}

void KitButton::setPadding(std::optional<QMarginsF> padding) {
    padding_ = padding;
    updateGeometry();
}

void KitButton::setTextPixelSize(double px) {
    textPx_ = px;
    updateGeometry();
}

void KitButton::activate() {
    // Directly connected slots run before the base class does its part, so they must not delete
    // the button on the spot.
    emit clicked();
    KitControl::activate();
}

// Only the regular size turns into the icon size; small and large buttons keep their own height
// and padding even with just an icon.
KitSize KitButton::effectiveSize() const {
    // A button with nothing but an icon is square.
    if (size_ == KitSize::regular && text_.isEmpty() && !icon_.isNull() && keyBadge_.isEmpty())
        return KitSize::icon;
    return size_;
}

double KitButton::height(const KitContext& k) const {
    switch (effectiveSize()) {
        case KitSize::small:
            return k.theme->buttonSmall.height;
        case KitSize::large:
            return k.theme->buttonLarge.height;
        case KitSize::icon:
            return k.theme->buttonIcon.height;
        case KitSize::regular:
            break;
    }
    return k.theme->buttonRegular.height;
}

QMarginsF KitButton::padding(const KitContext& k) const {
    // A padding set on the button wins over the theme's for every size.
    if (padding_)
        return *padding_;
    switch (effectiveSize()) {
        case KitSize::small:
            return k.theme->buttonSmall.padding;
        case KitSize::large:
            return k.theme->buttonLarge.padding;
        case KitSize::icon:
            return k.theme->buttonIcon.padding;
        case KitSize::regular:
            break;
    }
    return k.theme->buttonRegular.padding;
}

QSizeF KitButton::logicalSizeHint() const {
    // Without a kit context there is no theme to measure with, so a fixed size stands in.
    if (!KitContext::available(this))
        return {80, 32};
    const KitContext k = KitContext::of(this);
    const double h = height(k);
    // The square comes from the height alone; padding and icon size play no part.
    if (effectiveSize() == KitSize::icon)
        return {h, h};
    const QMarginsF pad = padding(k);
    double w = pad.left() + pad.right();
    int parts = 0;
    if (!icon_.isNull()) {
        w += iconPx_;
        ++parts;
    }
    if (!text_.isEmpty()) {
        w += QFontMetricsF(kitFont(this, textPx_, QFont::Medium), this).horizontalAdvance(text_);
        ++parts;
    }
    if (!keyBadge_.isEmpty()) {
        w += keyBadgeSize(this, keyBadge_).width();
        ++parts;
    }
    if (!trailing_.isNull()) {
        w += trailingPx_;
        ++parts;
    }
    // Gaps lie only between parts: a 16 px icon and 50 px of text make 16 + 50 + 6 = 72 plus
    // padding. The max keeps a button without parts from getting a negative gap.
    w += kGap * std::max(0, parts - 1);
    // Text widths can be fractional; rounding up leaves room for the last letter.
    return {std::ceil(w), h};
}

KitButton::Look KitButton::look(const KitContext& k) const {
    const KitColorScheme& c = k.theme->colors;
    // A disabled button shows neither hover nor press.
    const bool hot = isHovered() && isEnabled();
    const bool down = isPressed() && isEnabled();
    auto filled = [&](const QColor& bg, const QColor& fg) {
        // Pressed wins over hovered. The factor scales the colour's own alpha, so a background at
        // 0.5 goes to 0.45 under the pointer and 0.4 when pressed.
        const double a = down ? 0.8 : hot ? 0.9 : 1.0;
        return Look{withAlphaF(bg, bg.alphaF() * a), fg, Qt::transparent};
    };
    switch (variant_) {
        case KitButtonVariant::primary:
            return filled(c.primary, c.primaryForeground);
        case KitButtonVariant::secondary:
            return filled(c.secondary, c.secondaryForeground);
        case KitButtonVariant::destructive:
            return filled(c.destructive, c.destructiveForeground);
        case KitButtonVariant::outline:
            // Outline and ghost swap in a theme colour instead of fading, and look the same
            // hovered and pressed.
            return Look{hot || down ? k.theme->outlineHover : c.background, c.foreground, c.input};
        case KitButtonVariant::ghost:
            return Look{hot || down ? k.theme->ghostHover : QColor(Qt::transparent), c.foreground,
                        Qt::transparent};
        case KitButtonVariant::link:
            return Look{Qt::transparent, c.primary, Qt::transparent};
    }
    return {};
}

void KitButton::paintEvent(QPaintEvent*) {
    KitPaint p(this, 0.5);
    if (!p)
        return;
    const KitContext& k = p.kit();
    Look l = look(k);
    // This override comes before the icon colour is picked, so the icons follow it too unless they
    // have a colour of their own.
    if (foreground_)
        l.foreground = *foreground_;
    const double radius = k.theme->radius;
    paintRoundedRect(*p, p.rect, radius, l.background, l.border);
    paintFocusRing(*p, p.rect, radius);

    const QColor iconColor = iconColor_ ? *iconColor_ : l.foreground;
    const QFont font = kitFont(this, textPx_, QFont::Medium);
    // A lone icon is centred in the whole rectangle, without padding or the run below.
    if (effectiveSize() == KitSize::icon && text_.isEmpty()) {
        icon_.paint(*p, p.rect, iconPx_, iconColor);
        return;
    }
    // Content is centred as one run.
    const QFontMetricsF fm(font, this);
    const double textW = text_.isEmpty() ? 0 : fm.horizontalAdvance(text_);
    const QSizeF badge = keyBadge_.isEmpty() ? QSizeF() : keyBadgeSize(this, keyBadge_);
    double contentW = 0;
    int parts = 0;
    // -1 marks a missing part, so that it adds neither width nor a gap.
    for (double w :
         {icon_.isNull() ? -1.0 : iconPx_, text_.isEmpty() ? -1.0 : textW,
          keyBadge_.isEmpty() ? -1.0 : badge.width(), trailing_.isNull() ? -1.0 : trailingPx_}) {
        if (w >= 0) {
            contentW += w;
            ++parts;
        }
    }
    contentW += kGap * std::max(0, parts - 1);
    const QMarginsF pad = padding(k);
    const QRectF inner = p.rect.marginsRemoved(pad);
    // Content that is too wide starts at the left padding instead of outside the button. In a
    // button 100 wide with 10 of padding, content of 60 starts at 50 - 30 = 20, while content of
    // 120 would start at -10 and is moved to 10.
    double x = std::max(inner.left(), p.rect.center().x() - contentW / 2.0);
    const double cy = p.rect.center().y();
    if (!icon_.isNull()) {
        icon_.paint(*p, QRectF(x, cy - iconPx_ / 2, iconPx_, iconPx_), iconPx_, iconColor);
        x += iconPx_ + kGap;
    }
    if (!text_.isEmpty()) {
        // Only the text gives way when space is short; the badge and trailing icon keep their full
        // width. With the inner right edge at 90, x at 32 and a 20 px badge, 90 - 32 - 26 leaves
        // 32 for the text.
        const double room = inner.right() - x - (keyBadge_.isEmpty() ? 0 : badge.width() + kGap) -
                            (trailing_.isNull() ? 0 : trailingPx_ + kGap);
        // The max guards against negative room when the other parts alone fill the button.
        const double w = std::min(textW, std::max(0.0, room));
        QFont f = font;
        if (variant_ == KitButtonVariant::link && isHovered())
            f.setUnderline(true);
        // The extra pixel is slack over the measured width; x moves on by w alone, so the next
        // part's place doesn't change.
        drawElidedText(*p, QRectF(x, p.rect.top(), w + 1, p.rect.height()), text_, f, l.foreground);
        x += w + kGap;
    }
    if (!keyBadge_.isEmpty()) {
        paintKeyBadge(*p, this, QRectF(x, cy - badge.height() / 2, badge.width(), badge.height()),
                      keyBadge_, k.metrics.brSm());
        x += badge.width() + kGap;
    }
    if (!trailing_.isNull())
        trailing_.paint(*p, QRectF(x, cy - trailingPx_ / 2, trailingPx_, trailingPx_), trailingPx_,
                        iconColor);
}

KitGlyphButton::KitGlyphButton(QString icon, double side, double glyphPx, int fadeMs,
                               QWidget* parent)
    : KitControl(parent), icon_(std::move(icon)), side_(side), glyphPx_(glyphPx), fade_(fadeMs) {
    // The button takes focus neither by click nor by Tab, so a click on it leaves the focus where
    // it was.
    setFocusPolicy(Qt::NoFocus);
    fade_.setOnTick([this] { update(); });
}

void KitGlyphButton::setIconName(const QString& icon) {
    // The new glyph is drawn at the same glyphPx_, so a repaint is enough.
    icon_ = icon;
    update();
}

void KitGlyphButton::enterEvent(QEnterEvent* event) {
    KitControl::enterEvent(event);
    // The run starts from the current value, so a pointer that comes and goes quickly causes no
    // jump: left at 0.4 of a 100 ms fade, the background is gone 40 ms later.
    fade_.forward();
}

void KitGlyphButton::leaveEvent(QEvent* event) {
    KitControl::leaveEvent(event);
    fade_.reverse();
}

void KitGlyphButton::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    const QColor color = glyphColor(k);
    // At 0 there is no background to draw, and the glyph is painted alone.
    if (fade_.value() > 0) {
        QColor bg = hoverColor(k, color);
        // The fade scales the hover colour's own alpha: 0.1 at half the fade gives 0.05. It reads
        // the raw value, so the fade is linear.
        bg.setAlphaF(bg.alphaF() * fade_.value());
        paintRoundedRect(*p, p.rect, 4, bg);
    }
    // The name is looked up at each paint, and an unknown one draws nothing.
    Icon(icon_).paint(*p, p.rect, glyphPx_, color);
}

}  // namespace velmora

// Buttons of the kit: primary, secondary, outline, ghost, destructive and link variants in the
// theme's regular, small, large and icon sizes, with an optional leading icon, trailing icon and
// key badge ("↵").
#pragma once

#include "widgets/kit/animation.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_control.h"

#include <QMarginsF>

#include <optional>

namespace velmora {

enum class KitButtonVariant { primary, secondary, outline, ghost, destructive, link };
enum class KitSize { regular, small, large, icon };

class KitButton : public KitControl {
    Q_OBJECT

public:
    explicit KitButton(const QString& text = {}, QWidget* parent = nullptr);
    KitButton(KitButtonVariant variant, const QString& text, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setVariant(KitButtonVariant variant);
    KitButtonVariant variant() const { return variant_; }
    void setButtonSize(KitSize size);
    void setIcon(const Icon& icon, double pixelSize = 14);
    const Icon& icon() const { return icon_; }
    void setTrailingIcon(const Icon& icon, double pixelSize = 13);
    // Colour of the icons; the variant's foreground when unset.
    void setIconColor(std::optional<QColor> color);
    // A small key badge after the text, white on white at 20 %.
    void setKeyBadge(const QString& key);
    const QString& keyBadge() const { return keyBadge_; }
    // Inner space instead of the size's own; logical pixels.
    void setPadding(std::optional<QMarginsF> padding);
    void setTextPixelSize(double px);
    // Colours instead of the variant's (the icon button of toasts draws in near-white).
    void setForeground(std::optional<QColor> color);
    // Clicks reach `onClicked`.
    void setOnClicked(std::function<void()> fn) { setOnActivate(std::move(fn)); }

signals:
    void clicked();

protected:
    QSizeF logicalSizeHint() const override;
    void activate() override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        QColor background, foreground, border;
    };
    Look look(const KitContext& k) const;
    KitSize effectiveSize() const;
    double height(const KitContext& k) const;
    QMarginsF padding(const KitContext& k) const;

    QString text_;
    KitButtonVariant variant_ = KitButtonVariant::primary;
    KitSize size_ = KitSize::regular;
    Icon icon_;
    double iconPx_ = 14;
    Icon trailing_;
    double trailingPx_ = 13;
    std::optional<QColor> iconColor_;
    std::optional<QColor> foreground_;
    QString keyBadge_;
    std::optional<QMarginsF> padding_;
    double textPx_ = 13;
};

// A small square glyph without a frame whose tinted background fades in while hovered.
class KitGlyphButton : public KitControl {
public:
    KitGlyphButton(QString icon, double side, double glyphPx, int fadeMs, QWidget* parent);
    void setIconName(const QString& icon);

protected:
    // The glyph's colour for the current theme, and the hover background made from it.
    virtual QColor glyphColor(const KitContext& k) const = 0;
    virtual QColor hoverColor(const KitContext& k, const QColor& glyph) const = 0;

    QSizeF logicalSizeHint() const override { return {side_, side_}; }
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString icon_;
    double side_;
    double glyphPx_;
    KitAnimation fade_;
};

// The key badge of confirmation buttons, painted at `rect` (logical); the badge's size for a
// text.
QSizeF keyBadgeSize(const QWidget* widget, const QString& key);
void paintKeyBadge(QPainter& painter, const QWidget* widget, const QRectF& rect, const QString& key,
                   double radius);

}  // namespace velmora

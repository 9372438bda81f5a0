// Small pieces shared by the application dialogs (feedback, changelog) and the diagnostics view:
// the title row with its tinted icon tile, and an icon painted in a colour from the theme.
#pragma once

#include "widgets/kit/icon.h"
#include "widgets/kit/kit_style.h"

#include <QScrollArea>
#include <QWidget>

#include <functional>

namespace velmora {

// An icon of `logicalSize` in a colour read from the theme at paint time.
class ThemedIcon : public QWidget {
public:
    using ColorFn = std::function<QColor(const KitContext&)>;
    ThemedIcon(const Icon& icon, double logicalSize, ColorFn color, QWidget* parent = nullptr);
    void setIcon(const Icon& icon);
    void setColor(ColorFn color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon icon_;
    double size_;
    ColorFn color_;
};

// Scrolls its content vertically inside at most `maxHeight` logical pixels and is no taller than
// the content otherwise; no horizontal scrolling, transparent background.
class BoundedScroll : public QScrollArea {
public:
    BoundedScroll(QWidget* content, double maxHeight, QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // Content rebuilt while shown asks the surrounding layout for its new height.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    double maxHeight_;
};

// A 28 px square tile in a soft tint of the accent colour with an icon, then the title on one
// line cut with an ellipsis, then `trailing` (may be null).
QWidget* makeDialogHeader(const Icon& icon, const QString& title, QWidget* trailing,
                          QWidget* parent);

}  // namespace velmora

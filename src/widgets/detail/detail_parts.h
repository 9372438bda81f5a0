// Pieces the task and group detail panels share: the header bar, the text tab bar, label and
// value rows kept in place across updates, the copy button with its passing check mark, and the
// scroll container of the tabs.
#pragma once

#include "base/clock.h"
#include "widgets/kit/animation.h"
#include "widgets/kit/icon.h"
#include "widgets/kit/kit_control.h"
#include "widgets/kit/kit_style.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace velmora {

class KitButton;
class KitLabel;

// Title, position button and close button; 42 high with a bottom border.
class DetailHeaderBar final : public QWidget {
public:
    DetailHeaderBar(bool underList, std::function<void()> onTogglePosition,
                    std::function<void()> onClose, QWidget* parent);
    KitButton* positionButton() const { return position_; }
    KitButton* closeButton() const { return close_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    KitButton* position_;
    KitButton* close_;
};

// The frame both detail panels share: the header bar over a body column; returns the body's
// layout.
QVBoxLayout* buildDetailFrame(QWidget* panel, bool underList,
                              std::function<void()> onTogglePosition,
                              std::function<void()> onClose);

// Text tabs side by side; the highlight moves over 120 ms.
class DetailTabBar final : public QWidget {
public:
    DetailTabBar(QStringList labels, int current, std::function<void(int)> onTap, QWidget* parent);
    void setCurrent(int index);
    int current() const { return current_; }
    // The tab's box, for tests and hit checks (logical).
    QRectF tabRect(int index) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int tabAt(const QPointF& logical) const;

    QStringList labels_;
    int current_;
    int previous_;
    std::function<void(int)> onTap_;
    KitAnimation move_{120};
};

// A small borderless icon button: copy, check for 2 s after a copy, then copy again.
class CopyValueButton final : public KitControl {
public:
    // `toast` empty: the usual "copied" text.
    CopyValueButton(QString value, std::function<QColor(const KitContext&)> idleColor,
                    std::optional<QString> toast, QWidget* parent);
    void setValue(const QString& value) { value_ = value; }
    bool isCopied() const { return copied_; }

protected:
    QSizeF logicalSizeHint() const override { return {22, 22}; }
    void activate() override;
    void paintEvent(QPaintEvent*) override;

private:
    QString value_;
    std::function<QColor(const KitContext&)> idleColor_;
    std::optional<QString> toast_;
    bool copied_ = false;
    std::unique_ptr<Timer> clear_;
    KitAnimation swap_{200};
};

// Wrapped text painted in the theme's colours, with an optional line limit (the last line cut
// with an ellipsis) and optional icons before and after it; a link reacts to taps.
class DetailText final : public QWidget {
public:
    enum class Tone { primary, secondary, accent, muted, error };
    explicit DetailText(QWidget* parent, double pixelSize = 12.5, int weight = QFont::Normal);
    void set(const QString& text, int maxLines, Tone tone, bool monospace = false, Icon lead = {},
             Icon trail = {}, std::function<void()> onTap = {});
    void setText(const QString& text);
    const QString& text() const { return text_; }
    // The lines shown at a logical width.
    QStringList lines(double width) const;
    // The width of the text on one line, in pixels.
    int singleLineWidth() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QFont textFont() const;
    double lineHeight() const;

    QString text_;
    int maxLines_ = 0;
    Tone tone_ = Tone::secondary;
    bool mono_ = false;
    Icon lead_;
    Icon trail_;
    std::function<void()> onTap_;
    double px_;
    int weight_;
};

// A footer button whose icon and text shrink to fit its width.
class FittedButton final : public QWidget {
public:
    FittedButton(bool primary, const Icon& icon, const QString& text, QWidget* parent);
    KitButton* button() const { return button_; }
    // Logical width of icon and text at the full size, padding included.
    double naturalWidth() const;
    // Text and icon at this share (0..1] of their full size.
    void setScale(double factor);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    KitButton* button_;
    Icon icon_;
    std::optional<double> scale_;
};

// Buttons side by side that share the width by what their texts need, all at one text size:
// the size goes down for every button alike when together they do not fit.
class FittedButtonRow final : public QWidget {
public:
    explicit FittedButtonRow(QWidget* parent = nullptr);
    void addButton(FittedButton* button);
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QList<FittedButton*> buttons_;
};

// A small borderless icon button with a tooltip.
KitButton* makeSmallIconButton(const Icon& icon, const QString& tooltip, std::function<void()> fn,
                               QWidget* parent);

// One label and value row. Rows with the same key keep their widgets (and a copy button its
// mark) when the panel updates.
struct InfoRowSpec {
    using Tone = DetailText::Tone;
    QString key;
    QString label;
    QString value;
    // 0: no line limit.
    int maxLines = 0;
    Tone tone = Tone::secondary;
    double labelWidth = 72;
    bool monospace = false;
    Icon leadingIcon;
    Icon trailingIcon;
    // The value is a link.
    std::function<void()> onTap;
    std::optional<QString> copyValue;
    std::optional<QString> copyToast;
    Icon actionIcon;
    QString actionTooltip;
    std::function<void()> onAction;
};

class InfoRowList final : public QWidget {
public:
    explicit InfoRowList(QWidget* parent, double gap = 8);
    void setRows(const QList<InfoRowSpec>& rows);
    QStringList keys() const;
    // The value text of a row, for tests.
    QString valueOf(const QString& key) const;
    QWidget* rowWidget(const QString& key) const;

private:
    class Row;
    void alignLabels();
    QVBoxLayout* layout_;
    QList<Row*> rows_;
    double gap_;
};

// The scroll container of the tabs: below the list the column is at most 560 wide, top left.
QScrollArea* makeDetailScroll(QWidget* column, bool limitWidth, QWidget* parent);

}  // namespace velmora

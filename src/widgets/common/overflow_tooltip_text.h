// A text cut with an ellipsis after `maxLines` lines that shows its full wording in a tooltip,
// only when it does not fit.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>

namespace velmora {

struct KitContext;

// Whether `text` needs more than `maxLines` lines (or more width on one line) at `width`.
bool textOverflows(const QFont& font, const QString& text, double width, int maxLines,
                   const QPaintDevice* device = nullptr);
// The tooltip box's widest size for a window `windowWidth` wide: width − 32, kept in 120..420.
int overflowTooltipMaxWidth(double windowWidth);
// Lays out and draws the text in `rect`: wrapped up to `maxLines` lines, the last one cut with an
// ellipsis.
void drawTextLines(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                   const QColor& color, int maxLines, double lineHeight = 0);

struct OverflowTextStyle {
    double pixelSize = 13;
    int weight = QFont::Normal;
    double lineHeight = 0;  // factor; 0 = the font's own
    // Colour from the theme; text.primary when unset.
    std::function<QColor(const KitContext&)> color;
};

class OverflowTooltipText : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWaitMs = 500;

    using Style = OverflowTextStyle;

    explicit OverflowTooltipText(const QString& text = {}, Style style = {}, int maxLines = 1,
                                 QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setTextStyle(Style style);
    bool overflows() const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines_ > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QFont font() const;

    QString text_;
    Style style_;
    int maxLines_;
};

}  // namespace velmora

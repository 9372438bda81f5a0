/*
 * Paints a field box around a plain-text editor and turns either a fixed logical height or a count
 * of text lines into the widget's fixed pixel height. The size setters all end in `applyStyle`,
 * which scales font, margins and height together. When the field grows with its text, a text
 * change or an editor resize leads through `growToText` and `wrappedLineCount` back to
 * `applyStyle`. That method also runs again on polish, show, parent and palette changes, since
 * scale and theme depend on where the widget stands.
 */
#include "widgets/kit/kit_text_area.h"

#include "widgets/kit/kit_style.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {
constexpr double kPadX = 10;
constexpr double kPadY = 6;
constexpr double kTextPx = 13;
}  // namespace

KitTextArea::KitTextArea(QWidget* parent) : QWidget(parent), editor_(new QPlainTextEdit(this)) {
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setAttribute(Qt::WA_MacShowFocusRect, false);
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setTabChangesFocus(true);
    // The editor's focus and resize events do not reach this widget by themselves; the filter uses
    // them to repaint the box and recount the lines.
    editor_->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(editor_);
    setFocusProxy(editor_);
    // The field grows before the signal goes out, so a listener that reads the size sees the one
    // for the new text.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        growToText();
        emit textChanged(editor_->toPlainText());
    });
    applyStyle();
}

void KitTextArea::setText(const QString& text) {
    if (editor_->toPlainText() != text)
        editor_->setPlainText(text);
}

// A positive height outranks the line count until `setLines` or `setGrowingLines` resets it to 0.
void KitTextArea::setLogicalHeight(double height) {
    height_ = height;
    applyStyle();
}

void KitTextArea::setLines(int lines) {
    lines_ = lines;
    height_ = 0;
    minLines_ = maxLines_ = 0;
    applyStyle();
}

void KitTextArea::setGrowingLines(int min, int max) {
    // Links have no spaces to break at; they wrap anywhere rather than run out of sight.
    editor_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    minLines_ = min;
    // `std::clamp` in `growToText` needs a lower bound no greater than the upper one: a call with
    // 5 and 3 gives 5 to 5.
    maxLines_ = std::max(min, max);
    height_ = 0;
    lines_ = min;
    // This applies the style only if the count differs from `min`; the call after it covers the
    // equal case, where the height may still have changed.
    growToText();
    applyStyle();
}

int KitTextArea::wrappedLineCount() const {
    const QString text = editor_->toPlainText();
    const double width =
        editor_->viewport()->width() - 2 * editor_->document()->documentMargin() - 1;
    // Without a usable width nothing can wrap, so only the line breaks count: "a\nb" gives 2.
    if (width <= 0)
        return int(text.count(u'\n')) + 1;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    int lines = 0;
    for (const QString& paragraph : text.split(u'\n')) {
        QTextLayout layout(paragraph, editor_->font());
        layout.setTextOption(option);
        layout.beginLayout();
        int count = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++count;
        }
        layout.endLayout();
        // An empty paragraph still takes a line, so "a\n\nb" counts 3.
        lines += std::max(1, count);
    }
    return lines;
}

void KitTextArea::growToText() {
    if (maxLines_ <= 0)
        return;
    const int lines = std::clamp(wrappedLineCount(), minLines_, maxLines_);
    // A new height can resize the editor and lead back here through the event filter; the equal
    // count ends that round.
    if (lines == lines_)
        return;
    lines_ = lines;
    applyStyle();
}

void KitTextArea::setInvalid(bool invalid) {
    if (invalid_ == invalid)
        return;
    invalid_ = invalid;
    update();
}

double KitTextArea::logicalHeight() const {
    if (height_ > 0)
        return height_;
    const QFontMetricsF fm(kitFont(this, kTextPx), this);
    // Measured with the unscaled font, so the result is logical and callers multiply by the scale.
    // Two lines at a spacing of 16 give 32 + 12 + 10 = 54.
    return std::ceil(lines_ * fm.lineSpacing() + 2 * kPadY + 10);
}

QSize KitTextArea::sizeHint() const {
    const double s = kitScale(this);
    return QSize(int(std::ceil(180 * s)), int(std::ceil(logicalHeight() * s)));
}

void KitTextArea::applyStyle() {
    // Changing font or margins can resize the editor, whose filter may call `growToText` and so
    // this method again; the flag stops the nested run.
    if (applying_)
        return;
    applying_ = true;
    const double s = kitScale(this);
    editor_->setFont(kitFont(this, kTextPx * s));
    if (auto* l = layout())
        l->setContentsMargins(int(std::lround((kPadX - 4) * s)), int(std::lround(kPadY * s)),
                              int(std::lround(2 * s)), int(std::lround(kPadY * s)));
    if (KitContext::available(this)) {
        const KitContext k = KitContext::of(this);
        QPalette pal = editor_->palette();
        // The editor stays transparent so that the field box painted by this widget shows behind
        // the text.
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::Window, Qt::transparent);
        pal.setColor(QPalette::Text, k.colors.textPrimary());
        pal.setColor(QPalette::PlaceholderText, k.colors.textMuted());
        pal.setColor(QPalette::Highlight, k.metrics.textSelection(k.colors.accent()));
        pal.setColor(QPalette::HighlightedText, k.colors.textPrimary());
        pal.setColor(QPalette::Disabled, QPalette::Text, k.colors.textDisabled());
        pal.setColor(QPalette::Disabled, QPalette::PlaceholderText, k.colors.textDisabled());
        editor_->setPalette(pal);
    }
    setFixedHeight(int(std::ceil(logicalHeight() * s)));
    updateGeometry();
    applying_ = false;
}

void KitTextArea::paintEvent(QPaintEvent*) {
    KitPaint p(this, 0.5);
    if (!p)
        return;
    paintFieldBox(*p, p.kit(), p.rect, {.focused = editor_->hasFocus(), .invalid = invalid_});
}

bool KitTextArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_ &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    // A new width wraps the text anew; the height follows, the width does not.
    if (watched == editor_ && event->type() == QEvent::Resize)
        growToText();
    return QWidget::eventFilter(watched, event);
}

bool KitTextArea::event(QEvent* event) {
    if (event->type() == QEvent::Polish || event->type() == QEvent::Show)
        applyStyle();
    return QWidget::event(event);
}

void KitTextArea::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange)
        applyStyle();
    QWidget::changeEvent(event);
}

}  // namespace velmora

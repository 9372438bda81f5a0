// The kit's multi-line text field: the field box of KitInput around a plain-text editor whose
// text starts at the top; Return inserts a line break. A fixed logical height, or a number of
// lines.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>

namespace velmora {

class KitTextArea : public QWidget {
    Q_OBJECT

public:
    explicit KitTextArea(QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return editor_; }
    QString text() const { return editor_->toPlainText(); }
    // Replaces the text only when it differs, so the cursor stays where it is otherwise.
    void setText(const QString& text);
    void setPlaceholderText(const QString& text) { editor_->setPlaceholderText(text); }
    void setLogicalHeight(double height);
    // Height of `lines` lines of text plus the inner space.
    void setLines(int lines);
    // As many lines as the text takes, wrapped at the field's width, from `min` to `max`.
    void setGrowingLines(int min, int max);
    // Lines the text takes at the editor's width: a long line wraps, anywhere if it must.
    int wrappedLineCount() const;
    // Its content stops a submit: a red border until cleared.
    void setInvalid(bool invalid);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // Every change of the text, typed or set.
    void textChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applyStyle();
    double logicalHeight() const;
    void growToText();

    QPlainTextEdit* editor_;
    double height_ = 0;
    int lines_ = 2;
    // Growing with the text: the range of lines; 0 when fixed.
    int minLines_ = 0;
    int maxLines_ = 0;
    bool applying_ = false;
    bool invalid_ = false;
};

}  // namespace velmora

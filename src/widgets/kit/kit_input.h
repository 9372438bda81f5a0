// The kit's one-line text field: the theme's field box (input background and border, input
// radius), 10 × 6 px inner space, 13 px text and placeholder, focus colours while focused.
#pragma once

#include <QLineEdit>

#include <optional>

namespace velmora {

class KitInput : public QLineEdit {
    Q_OBJECT

public:
    explicit KitInput(QWidget* parent = nullptr);

    // Logical pixels; the defaults are the theme's text field.
    void setTextPixelSize(double px);
    void setInnerPadding(double horizontal, double vertical);
    // Draws no box of its own (the owner draws one around it).
    void setBare(bool bare);
    // Its content stops a submit: a red border until cleared.
    void setInvalid(bool invalid);
    // A fixed logical height (36 for the thread field); the font's height plus padding otherwise.
    void setLogicalHeight(std::optional<double> height);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void applyStyle();

    double textPx_ = 13;
    double padX_ = 10;
    double padY_ = 6;
    bool bare_ = false;
    bool invalid_ = false;
    std::optional<double> height_;
    bool applying_ = false;
};

}  // namespace velmora

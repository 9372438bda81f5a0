// A small rounded badge: its text in a colour on a soft tint of the same colour.
#pragma once

#include "widgets/kit/kit_surface.h"

#include <QWidget>

namespace velmora {

class Pill : public QWidget {
    Q_OBJECT

public:
    Pill(QString text, KitLabel::ColorFn color, QWidget* parent = nullptr);
    const QString& text() const { return text_; }

protected:
    QSize sizeHint() const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    KitLabel::ColorFn color_;
};

}  // namespace velmora

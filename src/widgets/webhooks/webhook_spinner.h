// A small open arc that turns once every 900 ms while shown.
#pragma once

#include "widgets/kit/animation.h"

#include <QColor>
#include <QWidget>

namespace velmora {

class WebhookSpinner : public QWidget {
public:
    static constexpr int kTurnMs = 900;

    WebhookSpinner(QColor color, double side = 11, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QSize sizeHint() const override;
    bool isTurning() const { return turn_.isRunning(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor color_;
    double side_;
    KitAnimation turn_{kTurnMs};
};

}  // namespace velmora

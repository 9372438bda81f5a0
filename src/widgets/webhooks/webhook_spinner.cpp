#include "widgets/webhooks/webhook_spinner.h"

#include "widgets/kit/kit_style.h"

#include <numbers>

namespace velmora {

WebhookSpinner::WebhookSpinner(QColor color, double side, QWidget* parent)
    : QWidget(parent), color_(std::move(color)), side_(side) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    turn_.setOnTick([this] { update(); });
}

void WebhookSpinner::setColor(const QColor& color) {
    if (color == color_)
        return;
    color_ = color;
    update();
}

QSize WebhookSpinner::sizeHint() const {
    const int n = qRound(side_ * kitScale(this));
    return {n, n};
}

void WebhookSpinner::showEvent(QShowEvent*) {
    turn_.repeat(false);
}

void WebhookSpinner::hideEvent(QHideEvent*) {
    turn_.stop();
}

void WebhookSpinner::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    constexpr double kStroke = 1.6;
    const QRectF box =
        QRectF(0, 0, side_, side_).adjusted(kStroke / 2, kStroke / 2, -kStroke / 2, -kStroke / 2);
    p->translate(side_ / 2, side_ / 2);
    p->rotate(turn_.value() * 360.0);
    p->translate(-side_ / 2, -side_ / 2);
    QPen pen(color_.isValid() ? color_ : p.kit().colors.textSecondary(), kStroke);
    pen.setCapStyle(Qt::RoundCap);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    // Qt angles: 1/16 degree, counter-clockwise; the arc starts at -1.2 rad and sweeps 4.4 rad
    // clockwise on screen.
    const auto sixteenths = [](double rad) { return qRound(-rad * 180.0 / std::numbers::pi * 16); };
    p->drawArc(box, sixteenths(-1.2), sixteenths(4.4));
}

}  // namespace velmora

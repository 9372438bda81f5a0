/*
 * Lays a spinner over the place where the button draws its icon. setBusy() swaps the look, and
 * placeSpinner() works out the icon's position again on each resize and repaint, so the ring
 * follows changes of text or scale.
 */
#include "widgets/common/busy_button.h"

#include "widgets/kit/kit_select.h"

#include <QFontMetricsF>

#include <cmath>

namespace velmora {

namespace {
// The gap between a kit button's icon and its text.
constexpr double kIconGap = 6;
}  // namespace

BusyButton::BusyButton(KitButtonVariant variant, const QString& text, QWidget* parent)
    : KitButton(variant, text, parent), spinner_(new KitSpinner(13, this)) {
    // Lets clicks on the ring reach the button beneath.
    spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner_->hide();
}

void BusyButton::setIdleIcon(const Icon& icon, double pixelSize) {
    idleIcon_ = icon;
    iconPx_ = pixelSize;
    setIcon(icon, pixelSize);
}

void BusyButton::setSpinnerColor(std::optional<QColor> color) {
    spinner_->setColor(color);
    spinner_->update();
}

void BusyButton::setBusy(bool busy) {
    if (busy_ == busy)
        return;
    busy_ = busy;
    // While busy the icon keeps its room but is not drawn; the ring goes on top of it.
    setIconColor(busy ? std::optional<QColor>(Qt::transparent) : std::nullopt);
    // A button with no icon of its own borrows one while busy, purely to reserve room for the
    // ring. Going idle puts the empty icon back and the room disappears.
    setIcon(idleIcon_.isNull() && busy ? Icon("loaderCircle") : idleIcon_, iconPx_);
    spinner_->setVisible(busy);
    placeSpinner();
    update();
}

void BusyButton::placeSpinner() {
    if (!busy_)
        return;
    const double s = kitScale(this);
    // Font, gap and centring must match how KitButton lays out its content, or the ring drifts off
    // the icon.
    const QFontMetricsF fm(kitFont(this, 13, QFont::Medium), this);
    const double textW = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    const double contentW = iconPx_ + (text().isEmpty() ? 0 : kIconGap + textW);
    const double w = QWidget::width() / s;
    const double h = QWidget::height() / s;
    // Icon and text are centred as one block. At width 120, icon 13 and text 50 the content is 13
    // + 6 + 50 = 69, so the icon starts at 60 - 34.5 = 25.5. Content wider than the button starts
    // at 0.
    const double x = std::max(0.0, w / 2 - contentW / 2);
    const QRectF icon(x, h / 2 - iconPx_ / 2, iconPx_, iconPx_);
    spinner_->setGeometry(QRect(int(std::floor(icon.left() * s)), int(std::floor(icon.top() * s)),
                                int(std::ceil(icon.width() * s)),
                                int(std::ceil(icon.height() * s))));
}

void BusyButton::resizeEvent(QResizeEvent* event) {
    KitButton::resizeEvent(event);
    placeSpinner();
}

void BusyButton::paintEvent(QPaintEvent* event) {
    KitButton::paintEvent(event);
    placeSpinner();
}

}  // namespace velmora

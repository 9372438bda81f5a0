// A kit button that can show a small spinning ring in place of its icon while its action is
// under way (feedback Submit, diagnostics Run and row actions).
#pragma once

#include "widgets/kit/kit_button.h"

#include <optional>

namespace velmora {

class KitSpinner;

class BusyButton : public KitButton {
    Q_OBJECT

public:
    BusyButton(KitButtonVariant variant, const QString& text, QWidget* parent = nullptr);

    // `icon` shows while idle; busy shows the ring of the same size.
    void setIdleIcon(const Icon& icon, double pixelSize);
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    // The ring's colour; the button's foreground when unset.
    void setSpinnerColor(std::optional<QColor> color);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeSpinner();

    Icon idleIcon_;
    double iconPx_ = 13;
    bool busy_ = false;
    KitSpinner* spinner_;
};

}  // namespace velmora

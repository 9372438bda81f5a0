// Small parts the appearance, about, notification and local API sections share: a toast that
// shows only while the section's window has a toast host, and a small button.
#pragma once

#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_button.h"

#include <QWidget>

#include <optional>

namespace velmora {

// Shows the toast in the window of `context`; nothing when it has no toast host.
void showSectionToast(const QWidget* context, const Toast& toast);
// The texts of the labels, buttons and badges shown under `root`; replaced rows are hidden at
// once and deleted later, so only what is shown counts.
QStringList shownTexts(const QWidget* root);
// A small button of the variant with an optional icon.
KitButton* smallButton(KitButtonVariant variant, const QString& text, const QString& icon = {},
                       QWidget* parent = nullptr);

// A rounded track filled to a fraction in the accent colour; without a fraction (no size known)
// a short stripe stands for work going on.
class ProgressLine final : public QWidget {
    Q_OBJECT

public:
    explicit ProgressLine(std::optional<double> fraction, QWidget* parent = nullptr);
    std::optional<double> fraction() const { return fraction_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<double> fraction_;
};

}  // namespace velmora

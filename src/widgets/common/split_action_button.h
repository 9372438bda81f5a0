// A button with a main action and a dropdown part over its rightmost 30 px.
#pragma once

#include "widgets/kit/icon.h"
#include "widgets/kit/kit_control.h"

#include <functional>

namespace velmora {

class SplitActionButton : public KitControl {
    Q_OBJECT

public:
    static constexpr double kMenuWidth = 30;

    explicit SplitActionButton(QWidget* parent = nullptr);

    void setPrimary(bool primary);
    void setIcon(const Icon& icon);
    void setLabel(const QString& label);
    const QString& label() const { return label_; }
    void setTooltip(const QString& tooltip);
    void setOnPressed(std::function<void()> fn) { onPressed_ = std::move(fn); }
    // Receives the dropdown part (a child covering the rightmost 30 px) to place a menu at.
    void setOnMenu(std::function<void(QWidget* dropdown)> fn) { onMenu_ = std::move(fn); }
    QWidget* dropdownArea() const { return dropdown_; }

protected:
    QSizeF logicalSizeHint() const override;
    void activate() override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool primary_ = true;
    Icon icon_;
    QString label_;
    QString tooltip_;
    std::function<void()> onPressed_;
    std::function<void(QWidget*)> onMenu_;
    QWidget* dropdown_;
};

}  // namespace velmora

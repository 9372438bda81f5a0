/*
 * Keeps a scale for a subtree and hands it to the theme scope found from this widget. The
 * constructor just stores the value; showing the widget applies it, as does a later change.
 */
#include "widgets/common/ui_scale_widget.h"

#include "theme/app_theme.h"

namespace velmora {

UiScaleWidget::UiScaleWidget(double scale, QWidget* child, QWidget* parent) : QWidget(parent) {
    render_.scale = scale;
    if (child)
        setChild(child);
}

void UiScaleWidget::setScale(double scale) {
    // Zero and negative scales are ignored, because `RenderUiScale` divides by the scale.
    if (scale <= 0 || scale == render_.scale)
        return;
    render_.scale = scale;
    applyToScope();
}

void UiScaleWidget::setChild(QWidget* child) {
    child_ = child;
    child_->setParent(this);
    child_->setGeometry(rect());
}

void UiScaleWidget::applyToScope() {
    if (VelmThemeScope* scope = VelmThemeScope::find(this))
        scope->setUiScale(render_.scale);
}

void UiScaleWidget::showEvent(QShowEvent* event) {
    applyToScope();
    QWidget::showEvent(event);
}

void UiScaleWidget::resizeEvent(QResizeEvent*) {
    if (child_)
        child_->setGeometry(rect());
}

}  // namespace velmora

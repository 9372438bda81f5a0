#include "widgets/settings/section_parts.h"

#include "widgets/kit/icon.h"

namespace velmora {

void showSectionToast(const QWidget* context, const Toast& toast) {
    if (VelmSonnerState* host = VelmSonner::find(context))
        host->show(toast);
}

KitButton* smallButton(KitButtonVariant variant, const QString& text, const QString& icon,
                       QWidget* parent) {
    auto* button = new KitButton(variant, text, parent);
    button->setButtonSize(KitSize::small);
    if (!icon.isEmpty())
        button->setIcon(Icon(icon), 13);
    return button;
}

}  // namespace velmora

/*
 * Helpers that settings sections call for toasts, compact buttons and a thin progress bar, plus a
 * reader that collects the texts currently shown under a widget.
 */
#include "widgets/settings/section_parts.h"

#include "widgets/common/pill.h"
#include "widgets/kit/kit_surface.h"

#include "widgets/kit/icon.h"
#include "widgets/kit/kit_style.h"

namespace velmora {

void showSectionToast(const QWidget* context, const Toast& toast) {
    if (VelmSonnerState* host = VelmSonner::find(context))
        host->show(toast);
}

// The result is grouped by kind, labels first, then buttons, then pills, so it does not follow the
// order on screen. isVisibleTo(root) checks hiding only between the widget and root, so this also
// works while root itself has not been shown.
QStringList shownTexts(const QWidget* root) {
    QStringList texts;
    for (const KitLabel* label : root->findChildren<KitLabel*>())
        if (label->isVisibleTo(root))
            texts << label->text();
    for (const KitButton* button : root->findChildren<KitButton*>())
        if (button->isVisibleTo(root))
            texts << button->text();
    for (const Pill* pill : root->findChildren<Pill*>())
        if (pill->isVisibleTo(root))
            texts << pill->text();
    return texts;
}

KitButton* smallButton(KitButtonVariant variant, const QString& text, const QString& icon,
                       QWidget* parent) {
    auto* button = new KitButton(variant, text, parent);
    button->setButtonSize(KitSize::small);
    if (!icon.isEmpty())
        button->setIcon(Icon(icon), 13);
    return button;
}

ProgressLine::ProgressLine(std::optional<double> fraction, QWidget* parent)
    : QWidget(parent), fraction_(fraction) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressLine::paintEvent(QPaintEvent*) {
    KitPaint p(this);
    if (!p)
        return;
    const KitContext& k = p.kit();
    p->setPen(Qt::NoPen);
    p->setBrush(k.colors.surface3());
    p->drawRoundedRect(p.rect, 3, 3);
    p->setBrush(k.colors.accent());
    const double width = p.rect.width() * fraction_.value_or(0.3);
    p->drawRoundedRect(QRectF(0, 0, width, p.rect.height()), 3, 3);
}

}  // namespace velmora

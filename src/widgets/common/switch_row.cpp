/*
 * Builds a form row with a label and wrapping description beside a control supplied by the caller.
 */
#include "widgets/common/switch_row.h"

#include "widgets/kit/kit_surface.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

QWidget* switchRow(const QString& label, const QString& description, QWidget* control,
                   QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 0, 4);
    h->setSpacing(12);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(new KitLabel(label, 13, QFont::Medium, kit_colors::textPrimary, row));
    auto* desc = new KitLabel(description, 12, QFont::Normal, kit_colors::textMuted, row);
    desc->setWordWrap(true);
    texts->addWidget(desc);
    // The texts take the spare width, which leaves the control at its own size.
    h->addLayout(texts, 1);
    // The row becomes the control's parent and deletes it with itself; `control` must not be null.
    control->setParent(row);
    h->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

}  // namespace velmora

// A setting inside a dialog's form or a settings card: the label over its description on the
// left, its switch (or another small control) on the right, flush with the fields above and
// below it.
#pragma once

#include <QString>

class QWidget;

namespace velmora {

QWidget* switchRow(const QString& label, const QString& description, QWidget* control,
                   QWidget* parent = nullptr);

}  // namespace velmora

// A switch setting inside a dialog's form: the label over its description on the left, the
// switch on the right, flush with the fields above and below it.
#pragma once

#include <QString>

class QWidget;

namespace velmora {

class KitSwitch;

QWidget* switchRow(const QString& label, const QString& description, KitSwitch* toggle,
                   QWidget* parent);

}  // namespace velmora

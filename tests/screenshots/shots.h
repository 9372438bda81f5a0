// What the screenshot tool's renders share: one output folder, given on its command line, and the
// render itself.
#pragma once

#include <QString>

class QWidget;

namespace velmora::shots {

// Where a render named `fileName` goes.
QString path(const QString& fileName);

// Lays out, paints and saves the widget (with every overlay over it) as a PNG; returns whether
// the file was written.
bool renderToPng(QWidget* widget, const QString& path);

}  // namespace velmora::shots

#pragma once

#include <QStringList>

namespace velmora {

// Builds the client on the running QApplication. Returns 0 once the UI is up; the host runs the
// event loop.
int appMain(const QStringList& args);

}  // namespace velmora

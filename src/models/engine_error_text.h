// A task's error as the user reads it: the engine's coded error texts in the interface language,
// anything else (plugin failures, texts of older engines) as it came.
#pragma once

#include <QString>

namespace velmora {

class S;

QString engineErrorText(const QString& message, const S& s);

}  // namespace velmora

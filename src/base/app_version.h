// The application's own version, one constant of the build.
#pragma once

#include <QString>

namespace velmora {

inline QString appVersion() {
    return QStringLiteral(VELMORA_VERSION);
}

}  // namespace velmora

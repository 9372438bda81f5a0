// The per-user data folder of the client: the same rule as the engine and velmora_nmh
// (include/velmora/data_dir.h), as a QString. The log folder "logs" and the icon folder "icons"
// lie inside it.
#pragma once

#include <QString>

namespace velmora {

QString resolveDataDir();

}  // namespace velmora

/*
 * Decodes the shared byte path with Qt's file name rules.
 */
#include "base/data_dir.h"

#include <velmora/data_dir.h>

#include <QFile>

namespace velmora {

QString resolveDataDir() {
    return QFile::decodeName(resolveDataDirPath().c_str());
}

}  // namespace velmora

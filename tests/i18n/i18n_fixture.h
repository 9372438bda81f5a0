// Shared helpers for the text tests: in-memory translation assets and a log capture.
#pragma once

#include "i18n/i18n_store.h"

#include <QStringList>

#include <map>
#include <ostream>
#include <stdexcept>

namespace velmora::testing {

// Assets given as path -> file content.
inline AssetSource memoryAssets(std::map<QString, QByteArray> files) {
    return AssetSource{[files] {
                           QStringList paths;
                           for (const auto& [path, content] : files)
                               paths << path;
                           return paths;
                       },
                       [files](const QString& path) {
                           auto it = files.find(path);
                           if (it == files.end())
                               throw std::runtime_error("no such asset");
                           return it->second;
                       }};
}

}  // namespace velmora::testing

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

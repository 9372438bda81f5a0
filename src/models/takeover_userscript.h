// The browser takeover userscript as the user gets it: the application's template with this
// installation's port, its takeover key and the file extensions of the download categories
// filled in, so that it works without editing.
#pragma once

#include <QString>
#include <QStringList>

namespace velmora {

QString takeoverUserscript(const QString& templateText, qint64 port, const QString& takeoverKey,
                           const QStringList& extensions);

}  // namespace velmora

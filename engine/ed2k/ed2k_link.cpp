#include "ed2k/ed2k_link.h"

#include "file_names.h"

#include <QUrl>

namespace velmora::engine {

std::optional<Ed2kFileLink> parseEd2kFileLink(const QString& url, QString* error) {
    auto link = ed2kFileLink(url, error);
    if (!link)
        return std::nullopt;
    link->name = sanitizeFileName(link->name);
    if (link->name.isEmpty()) {
        if (error)
            *error = QStringLiteral("The eD2k link has no usable file name");
        return std::nullopt;
    }
    return link;
}

QString ed2kLinkText(const Ed2kFileLink& link) {
    QString text = QStringLiteral("ed2k://|file|") +
                   QString::fromLatin1(QUrl::toPercentEncoding(link.name)) + u'|' +
                   QString::number(link.size) + u'|' + QString::fromLatin1(link.hash) + u'|';
    if (!link.aichHash.isEmpty())
        text += QStringLiteral("h=") + link.aichHash + u'|';
    return text + u'/';
}

}  // namespace velmora::engine

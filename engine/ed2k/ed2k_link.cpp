/*
 * Parses a link with the shared ed2kFileLink, turns its fault into a coded error text and replaces
 * the name by its sanitized form. ed2kLinkText then builds a link from those parsed fields, so
 * nothing of the original text is passed on unread.
 */
#include "ed2k/ed2k_link.h"

#include "bindings/engine_errors.h"
#include "file_names.h"

#include <QUrl>

namespace velmora::engine {

namespace {

// The closing return covers a value outside the listed faults, for which the text is empty.
QString faultText(Ed2kLinkFault fault) {
    using bindings::codedError;
    switch (fault) {
        case Ed2kLinkFault::NotEd2k:
            return codedError(u"ed2k_link_not_ed2k", {},
                              QStringLiteral("This is not an eD2k link"));
        case Ed2kLinkFault::NotFile:
            return codedError(u"ed2k_link_not_file", {},
                              QStringLiteral("The eD2k link is not a file link"));
        case Ed2kLinkFault::Size:
            return codedError(u"ed2k_link_size", {},
                              QStringLiteral("The eD2k link's file size is not between 1 byte and "
                                             "256 GiB"));
        case Ed2kLinkFault::Hash:
            return codedError(u"ed2k_link_hash", {},
                              QStringLiteral("The eD2k link's file hash is not 32 hex digits"));
    }
    return {};
}

}  // namespace

std::optional<Ed2kFileLink> parseEd2kFileLink(const QString& url, QString* error) {
    Ed2kLinkFault fault{};
    auto link = ed2kFileLink(url, &fault);
    if (!link) {
        if (error)
            *error = faultText(fault);
        return std::nullopt;
    }
    link->name = sanitizeFileName(link->name);
    // Sanitizing can leave nothing of a name the parser accepted, so this is checked after it.
    if (link->name.isEmpty()) {
        if (error) {
            *error = bindings::codedError(u"ed2k_link_no_name", {},
                                          QStringLiteral("The eD2k link has no usable file name"));
        }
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

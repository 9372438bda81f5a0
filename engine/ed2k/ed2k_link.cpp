#include "ed2k/ed2k_link.h"

#include "file_names.h"

#include <QStringList>
#include <QUrl>

namespace velmora::engine {

namespace {

bool isHex(const QString& text) {
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

bool isBase32(const QString& text) {
    for (const QChar c : text) {
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'2' && c <= u'7')))
            return false;
    }
    return true;
}

std::nullopt_t fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return std::nullopt;
}

}  // namespace

bool isEd2kLink(const QString& url) {
    return url.trimmed().startsWith(QLatin1StringView("ed2k://"), Qt::CaseInsensitive);
}

std::optional<Ed2kFileLink> parseEd2kFileLink(const QString& url, QString* error) {
    const QString text = url.trimmed();
    if (!isEd2kLink(text))
        return fail(error, QStringLiteral("This is not an eD2k link"));
    // Browsers hand the bars over escaped.
    QString body = text.mid(7);
    body.replace(QLatin1StringView("%7C"), QLatin1StringView("|"), Qt::CaseInsensitive);
    const QStringList parts = body.split(u'|');
    // "", "file", name, size, hash, then optional parts and "/".
    if (parts.size() < 5 || !parts[0].isEmpty() ||
        parts[1].compare(QLatin1StringView("file"), Qt::CaseInsensitive) != 0) {
        return fail(error, QStringLiteral("The eD2k link is not a file link"));
    }
    Ed2kFileLink link;
    link.name = sanitizeFileName(QUrl::fromPercentEncoding(parts[2].toUtf8()));
    if (link.name.isEmpty())
        return fail(error, QStringLiteral("The eD2k link has no usable file name"));
    bool sizeOk = false;
    const QString sizeText = parts[3].trimmed();
    link.size = sizeText.toLongLong(&sizeOk);
    for (const QChar c : sizeText)
        sizeOk = sizeOk && c.isDigit();
    if (!sizeOk || link.size < 1 || link.size > kEd2kMaxFileSize) {
        return fail(error, QStringLiteral("The eD2k link's file size is not between 1 byte and "
                                          "256 GiB"));
    }
    const QString hash = parts[4].trimmed();
    if (hash.size() != 32 || !isHex(hash))
        return fail(error, QStringLiteral("The eD2k link's file hash is not 32 hex digits"));
    link.hash = hash.toUpper().toLatin1();
    for (qsizetype i = 5; i < parts.size(); ++i) {
        const QString extra = parts[i].trimmed();
        if (extra.startsWith(QLatin1StringView("h="), Qt::CaseInsensitive)) {
            const QString aich = extra.mid(2);
            if (aich.size() == 32 && isBase32(aich))
                link.aichHash = aich.toUpper();
        }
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

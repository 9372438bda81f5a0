/*
 * Reads magnet and eD2k links as text and gives back their hashes in one fixed form, or nothing
 * when no valid one is found. Both parsers trim the link and check its length and scheme before
 * splitting it into fields. A magnet link is searched for the first topic that hashOfTopic()
 * accepts, while an eD2k link must have its main fields in fixed places. No state is kept between
 * calls.
 */
#include "base/link_rules.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

namespace velmora {

namespace {

// Empty text passes, so callers check the length as well.
bool isHex(QStringView text) {
    for (QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

// RFC 4648 base32 without padding, as 32 characters name 20 bytes.
std::optional<QString> base32ToHex(QStringView text) {
    QByteArray bytes;
    quint64 buffer = 0;
    int bits = 0;
    for (QChar c : text) {
        const char16_t u = c.toUpper().unicode();
        int value = -1;
        if (u >= u'A' && u <= u'Z')
            value = u - u'A';
        else if (u >= u'2' && u <= u'7')
            value = u - u'2' + 26;
        if (value < 0)
            return std::nullopt;
        // Each character adds 5 bits, and a byte leaves once 8 are waiting. "MZ" gives 12 and 25,
        // so the buffer holds 409 with 10 bits; 409 >> 2 is 0x66, and 2 bits wait for the next
        // character.
        buffer = (buffer << 5) | static_cast<quint64>(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            bytes.append(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return QString::fromLatin1(bytes.toHex());
}

bool isBase32(QStringView text) {
    for (QChar c : text) {
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'2' && c <= u'7')))
            return false;
    }
    return true;
}

std::optional<QString> hashOfTopic(const QString& topic) {
    const QString lower = topic.toLower();
    if (lower.startsWith(u"urn:btih:")) {
        const QStringView hash = QStringView(topic).mid(9);
        // The length tells the encodings apart: 40 hex digits and 32 base32 characters both stand
        // for 20 bytes.
        if (hash.size() == 40 && isHex(hash))
            return hash.toString().toLower();
        if (hash.size() == 32)
            return base32ToHex(hash);
        return std::nullopt;
    }
    if (lower.startsWith(u"urn:btmh:")) {
        // A multihash: 0x12 (SHA-256), 0x20 (32 bytes), then the digest.
        const QStringView hash = QStringView(topic).mid(9);
        // The 68 digits are 4 of prefix and 64 of digest; only the digest is returned.
        if (hash.size() == 68 && isHex(hash) && hash.left(4) == u"1220")
            return hash.mid(4).toString().toLower();
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> magnetInfoHash(const QString& link) {
    const QString text = link.trimmed();
    if (text.size() > kMaxLinkLength || !text.startsWith(u"magnet:?", Qt::CaseInsensitive))
        return std::nullopt;
    // "xt", or "xt.1", "xt.2" ... when a link names several topics; the first valid one counts.
    for (QStringView pair : QStringView(text).mid(8).split(u'&')) {
        const qsizetype eq = pair.indexOf(u'=');
        if (eq < 0)
            continue;
        const QStringView key = pair.left(eq);
        if (key != u"xt" && !key.startsWith(u"xt."))
            continue;
        // Decoding follows the split, so an escaped "&" inside a value cannot end the pair early.
        const QString topic =
            QUrl::fromPercentEncoding(pair.mid(eq + 1).toString().toUtf8()).trimmed();
        if (auto hash = hashOfTopic(topic))
            return hash;
    }
    return std::nullopt;
}

bool isEd2kLink(const QString& link) {
    return link.trimmed().startsWith(u"ed2k://", Qt::CaseInsensitive);
}

std::optional<Ed2kFileLink> ed2kFileLink(const QString& link, Ed2kLinkFault* fault) {
    auto fail = [fault](Ed2kLinkFault why) -> std::optional<Ed2kFileLink> {
        if (fault)
            *fault = why;
        return std::nullopt;
    };
    const QString text = link.trimmed();
    if (text.size() > kMaxLinkLength || !isEd2kLink(text))
        return fail(Ed2kLinkFault::NotEd2k);
    // Browsers hand the bars over escaped.
    QString body = text.mid(7);
    body.replace(QLatin1StringView("%7C"), QLatin1StringView("|"), Qt::CaseInsensitive);
    const QStringList parts = body.split(u'|');
    // "", "file", name, size, hash, then optional parts and "/".
    if (parts.size() < 5 || !parts[0].isEmpty() ||
        parts[1].compare(QLatin1StringView("file"), Qt::CaseInsensitive) != 0) {
        return fail(Ed2kLinkFault::NotFile);
    }
    Ed2kFileLink out;
    out.name = QUrl::fromPercentEncoding(parts[2].toUtf8());
    const QString sizeText = parts[3].trimmed();
    // toLongLong() would accept a sign, so only plain digits pass here; a number too large for 64
    // bits then clears sizeOk in the conversion.
    bool sizeOk = !sizeText.isEmpty();
    for (QChar c : sizeText)
        sizeOk = sizeOk && c >= u'0' && c <= u'9';
    out.size = sizeOk ? sizeText.toLongLong(&sizeOk) : 0;
    if (!sizeOk || out.size < 1 || out.size > kEd2kMaxFileSize)
        return fail(Ed2kLinkFault::Size);
    const QString hash = parts[4].trimmed();
    if (hash.size() != 32 || !isHex(hash))
        return fail(Ed2kLinkFault::Hash);
    out.hash = hash.toUpper().toLatin1();
    for (qsizetype i = 5; i < parts.size(); ++i) {
        const QString extra = parts[i].trimmed();
        // An "h=" part has 2 + 32 characters. A malformed one is skipped without refusing the
        // link, and the last valid one wins.
        if (extra.startsWith(u"h=", Qt::CaseInsensitive) && extra.size() == 34 &&
            isBase32(QStringView(extra).mid(2))) {
            out.aichHash = extra.mid(2).toUpper();
        }
    }
    return out;
}

}  // namespace velmora

/*
 * Turns the bytes of an RSS or Atom document into a Feed in one forward pass. Fields of the
 * current entry gather in one scratch item, which is completed and appended when its end tag
 * arrives. Element names are compared lowercased and without namespace prefix, so one set of
 * branches serves both formats. Dates pass through a zone rewrite before Qt parses them.
 */
#include "rss/rss_feed.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QXmlStreamReader>

namespace velmora::engine {

namespace {

// RFC 822 zone names, which Qt's reader does not take, as offsets.
QString withNumericZone(const QString& text) {
    static const QHash<QString, QString> zones = {
        {QStringLiteral("GMT"), QStringLiteral("+0000")},
        {QStringLiteral("UT"), QStringLiteral("+0000")},
        {QStringLiteral("UTC"), QStringLiteral("+0000")},
        {QStringLiteral("Z"), QStringLiteral("+0000")},
        {QStringLiteral("EST"), QStringLiteral("-0500")},
        {QStringLiteral("EDT"), QStringLiteral("-0400")},
        {QStringLiteral("CST"), QStringLiteral("-0600")},
        {QStringLiteral("CDT"), QStringLiteral("-0500")},
        {QStringLiteral("MST"), QStringLiteral("-0700")},
        {QStringLiteral("MDT"), QStringLiteral("-0600")},
        {QStringLiteral("PST"), QStringLiteral("-0800")},
        {QStringLiteral("PDT"), QStringLiteral("-0700")},
    };
    // Only the last word can be a zone: "Fri, 01 Mar 2024 10:00:00 EST" ends in "-0500"
    // afterwards. An ISO time such as "2024-03-01T10:00:00Z" has no space and comes back
    // unchanged, its Z left for the ISO parser. Unknown last words, numeric offsets among them,
    // also stay as they are.
    const qsizetype space = text.lastIndexOf(u' ');
    if (space < 0)
        return text;
    const auto zone = zones.constFind(text.mid(space + 1).toUpper());
    return zone == zones.constEnd() ? text : text.left(space + 1) + *zone;
}

// Seconds since the epoch, trying the RSS date form first and the Atom one second. Returns 0 for
// empty or unparsable text, which callers read as "no date".
qint64 parseTime(const QString& text) {
    const QString t = withNumericZone(text.trimmed());
    if (t.isEmpty())
        return 0;
    QDateTime when = QDateTime::fromString(t, Qt::RFC2822Date);
    if (!when.isValid())
        when = QDateTime::fromString(t, Qt::ISODate);
    return when.isValid() ? when.toSecsSinceEpoch() : 0;
}

// Hashes title and download link, so an entry without its own id gets the same one on each fetch
// while both stay the same. Needs downloadUrl already filled in.
QString fallbackId(const FeedItem& item) {
    return QString::fromLatin1(
        QCryptographicHash::hash((item.title + u'\n' + item.downloadUrl).toUtf8(),
                                 QCryptographicHash::Sha1)
            .toHex());
}

}  // namespace

Feed parseFeed(const QByteArray& xml) {
    Feed feed;
    QXmlStreamReader reader(xml);
    bool sawRoot = false;
    FeedItem item;
    bool inItem = false;
    QString enclosure;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QString name = reader.name().toString().toLower();
            // The first element decides whether this is a feed at all. An HTML page stops here
            // with an error instead of yielding an empty feed. The root of RSS 1.0, rdf:RDF,
            // arrives as "rdf".
            if (!sawRoot) {
                sawRoot = true;
                if (name != QLatin1StringView("rss") && name != QLatin1StringView("feed") &&
                    name != QLatin1StringView("rdf")) {
                    feed.error =
                        QStringLiteral("The address does not point to an RSS or Atom feed");
                    return feed;
                }
                continue;
            }
            if (name == QLatin1StringView("item") || name == QLatin1StringView("entry")) {
                inItem = true;
                // Starts from a blank item so that nothing carries over from the previous entry;
                // the enclosure lives outside the item and has to be cleared separately.
                item = FeedItem();
                enclosure.clear();
                continue;
            }
            // Outside an entry only the first non-empty title counts, so a later one, such as that
            // of a channel image, does not replace it.
            if (!inItem) {
                if (name == QLatin1StringView("title") && feed.title.isEmpty()) {
                    feed.title =
                        reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
                }
                continue;
            }
            const QXmlStreamAttributes attrs = reader.attributes();
            if (name == QLatin1StringView("title")) {
                item.title =
                    reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            } else if (name == QLatin1StringView("link")) {
                const QString href = attrs.value(QLatin1StringView("href")).toString();
                // RSS puts the address in the element's text, Atom in href. Atom entries may have
                // several links: one with rel "enclosure" is the download, and of the others the
                // first becomes the page unless one is already set.
                if (href.isEmpty()) {
                    item.pageUrl = reader.readElementText().trimmed();
                } else if (attrs.value(QLatin1StringView("rel")) ==
                           QLatin1StringView("enclosure")) {
                    enclosure = href;
                    item.size = attrs.value(QLatin1StringView("length")).toLongLong();
                } else if (item.pageUrl.isEmpty()) {
                    item.pageUrl = href;
                }
            } else if (name == QLatin1StringView("enclosure")) {
                enclosure = attrs.value(QLatin1StringView("url")).toString();
                item.size = attrs.value(QLatin1StringView("length")).toLongLong();
            } else if (name == QLatin1StringView("guid") || name == QLatin1StringView("id")) {
                item.id = reader.readElementText().trimmed();
            } else if (name == QLatin1StringView("pubdate") ||
                       name == QLatin1StringView("published") ||
                       name == QLatin1StringView("updated") || name == QLatin1StringView("date")) {
                const qint64 when = parseTime(reader.readElementText());
                // The first usable date in document order wins: with published before updated,
                // published is kept. Zero means unset, so a date that failed to parse leaves room
                // for the next.
                if (when > 0 && item.publishedAt == 0)
                    item.publishedAt = when;
            }
        } else if (reader.isEndElement() && inItem) {
            const QString name = reader.name().toString().toLower();
            if (name == QLatin1StringView("item") || name == QLatin1StringView("entry")) {
                inItem = false;
                // Resolved at the end tag because link and enclosure may come in either order.
                // This must precede the fallback id, which hashes the result.
                item.downloadUrl = enclosure.isEmpty() ? item.pageUrl : enclosure;
                // A missing or non-numeric length already reads as 0; a negative one is brought to
                // the same value.
                if (item.size < 0)
                    item.size = 0;
                if (item.id.isEmpty())
                    item.id = fallbackId(item);
                if (!item.title.isEmpty() || !item.downloadUrl.isEmpty())
                    feed.items.append(item);
            }
        }
    }
    // A document that breaks off after some complete entries still delivers those, without an
    // error. A well-formed feed with no entries is not an error either.
    if (reader.hasError() && feed.items.isEmpty()) {
        feed.error = sawRoot ? QStringLiteral("The feed could not be read: ") + reader.errorString()
                             : QStringLiteral("The address does not point to an RSS or Atom feed");
    }
    return feed;
}

}  // namespace velmora::engine

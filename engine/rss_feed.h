// Reading RSS 2.0 and Atom feeds, and the rules that decide which items a source takes. The
// rules match the client's preview of them, so that what the dialog shows is what happens.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace velmora::engine {

struct FeedItem {
    QString id;
    QString title;
    QString downloadUrl;  // the enclosure, else the item's link
    QString pageUrl;
    qint64 size = 0;
    qint64 publishedAt = 0;
};

struct Feed {
    QString title;
    QList<FeedItem> items;
    QString error;  // not a feed
};

Feed parseFeed(const QByteArray& xml);

struct RssRule {
    QString includeKeywords;
    QString excludeKeywords;
    bool useRegex = false;
    bool smartEpisode = false;
    qint64 minSize = 0;
    qint64 maxSize = 0;
};

// "" when the item passes, else "not_included", "excluded", "too_small", "too_large" or
// "dup_episode". Passing items with an episode key add it to `seen`.
QString rssVerdict(const QString& title, qint64 size, const RssRule& rule, QSet<QString>& seen);
bool matchRssKeywords(const QString& text, const QString& pattern, bool useRegex);
std::optional<QString> rssEpisodeKey(const QString& title);

}  // namespace velmora::engine

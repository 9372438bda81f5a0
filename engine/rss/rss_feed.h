// Reading RSS 2.0 and Atom feeds. The rules that decide which items a source takes are the
// client's own (rules/rss_rules.h), so that what its preview shows is what happens.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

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

}  // namespace velmora::engine

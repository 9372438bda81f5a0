// RSS subscriptions: sources with their rules, fetched on their intervals; items that pass the
// rules become tasks when the source downloads by itself. Engine thread only.
#pragma once

#include "bindings/messages.h"
#include "rss/rss_feed.h"
#include "store/state_file.h"
#include "store/state_secrets.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <vector>

namespace velmora::engine {

class Engine;

class RssService {
public:
    explicit RssService(Engine& engine);

    void load();
    void tick();
    void saveIfDirty();

    void handle(const bindings::CreateRssSource& m);
    void handle(const bindings::UpdateRssSource& m);
    void handle(const bindings::DeleteRssSource& m);
    void handle(const bindings::RefreshRssSource& m);
    void handle(const bindings::RequestAllRssSources& m);
    void handle(const bindings::RequestRssItems& m);
    void handle(const bindings::SetRssItemAction& m);
    void handle(const bindings::ValidateRssFeed& m);

private:
    bindings::RssSourceEntry* findSource(const QString& id);
    void refresh(const QString& sourceId);
    void onFetched(const QString& sourceId, const QString& error, const Feed& feed);
    QString downloadItem(const bindings::RssSourceEntry& source, bindings::RssItemEntry& item);
    // Judges `items` (of the source, in list order) by its rules: a passing one downloads when
    // the source auto-downloads, as many as one fetch may take; a failing one is filtered with
    // its reason. Returns the titles that downloaded.
    QStringList applyRules(const bindings::RssSourceEntry& source,
                           const QList<bindings::RssItemEntry*>& items);
    void updateUnread(bindings::RssSourceEntry& source);
    void postSources();
    void postItems(const QString& sourceId, const QStringList& autoDownloaded = {});

    Engine& engine_;
    StateFile file_;
    StateSecrets secrets_;
    QSet<QString> unreadable_;  // sources whose kept link or cookies cannot be read
    std::vector<bindings::RssSourceEntry> sources_;
    QHash<QString, QList<bindings::RssItemEntry>> items_;
    QSet<QString> fetching_;
    QHash<QString, qint64> lastAttempt_;  // seconds since the epoch
    bool dirty_ = false;
};

}  // namespace velmora::engine

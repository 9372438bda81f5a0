/*
 * Keeps RSS subscriptions and their items, fetches feeds on worker threads and turns items that
 * pass a source's rules into download tasks. A fetch starts from tick(), a new source or a refresh
 * request; refresh() hands copies of what it needs to a worker, and onFetched() takes the result
 * back on the engine thread, where the lists are changed. New items are judged by applyRules(),
 * which creates tasks through downloadItem(). Changes set dirty_, and saveIfDirty() later writes
 * the state file, with links and cookies split off into the secret store. Handlers answer by
 * posting the source list, the item list or both.
 */
#include "rss/rss.h"

#include "bindings/rss_rules_scope.h"
#include "engine.h"
#include "http/curl_util.h"
#include "ids.h"
#include "rules/rss_rules.h"
#include "store/config.h"
#include "store/record_json.h"
#include "store/state_saves.h"
#include "tasks/tasks.h"

#include <QDateTime>

namespace velmora::engine {

namespace {

constexpr auto kFileName = "engine_rss.json";
// Counted per source after new items are put in front, so the entries at the end of the list go
// first.
constexpr qsizetype kMaxItemsPerSource = 500;
constexpr qsizetype kMaxPreviewItems = 50;

// Item states on the wire.
enum ItemStatus : qint64 {
    // Also the state of an item that passed the rules but got no task, because automatic download
    // is off or the limit per fetch was reached.
    kNew = 0,
    kDownloaded = 1,
    kIgnored = 2,
    // The item's reason field then holds what the rules gave as the cause.
    kFiltered = 3,
    kDuplicate = 4,
    // Given to what the first successful fetch finds, which is neither judged by the rules nor
    // counted as unread.
    kHistory = 5,
};

// The engine keeps an item's links and read mark in fields the client does not read.
QString& downloadUrlOf(bindings::RssItemEntry& item) {
    return item.text4;
}
QString& pageUrlOf(bindings::RssItemEntry& item) {
    return item.text5;
}
// 0 is unread and 1 is read; updateUnread() counts on this.
qint64& readMarkOf(bindings::RssItemEntry& item) {
    return item.number8;
}

qint64 nowSecs() {
    return QDateTime::currentSecsSinceEpoch();
}

bindings::RssItemEntry toEntry(const QString& sourceId, const FeedItem& f) {
    bindings::RssItemEntry e;
    e.sourceId = sourceId;
    e.itemId = f.id;
    e.title = f.title;
    downloadUrlOf(e) = f.downloadUrl;
    pageUrlOf(e) = f.pageUrl;
    e.size = f.size;
    e.publishedAt = f.publishedAt;
    e.status = kNew;
    return e;
}

// The user agent is picked in order: the source's own, the global setting, then the engine's name
// and version. It reads the config, so callers run it before handing work to a worker thread.
ConnectionOptions connectionFor(const QString& cookies, const QString& userAgent,
                                const QString& proxyUrl, const Config& config) {
    ConnectionOptions c;
    c.cookies = cookies.toStdString();
    QString agent = userAgent;
    if (agent.isEmpty())
        agent = config.text(QStringLiteral("global_user_agent"));
    if (agent.isEmpty())
        agent = QStringLiteral("Velmora/" VELMORA_ENGINE_VERSION);
    c.userAgent = agent.toStdString();
    c.proxy = resolveProxy(proxyUrl.toStdString(), config);
    c.trouble = proxyTroubleText(c.proxy);
    return c;
}

// Fetches and reads a feed; the error text is for the user.
std::pair<Feed, QString> fetchFeed(const std::string& url, const ConnectionOptions& connection,
                                   const std::atomic<bool>& stop) {
    // Runs on a worker thread and touches no service state. The error is the transfer's failure
    // text if the fetch failed, otherwise whatever the parser reported, which is empty for a feed
    // that could be read.
    FetchRequest request;
    request.url = url;
    request.connection = connection;
    const FetchResult result = fetch(request, &stop);
    if (!result.ok())
        return {Feed{}, QString::fromStdString(result.failureText())};
    Feed feed = parseFeed(QByteArray::fromStdString(result.body));
    return {feed, feed.error};
}

}  // namespace

namespace {

// A feed's link, proxy and cookies, and the links of its items, may carry credentials (a private
// tracker's passkey, a token): the file keeps them without.
const SecretMembers kSourceSecrets{.links = {"url", "proxyUrl"}, .values = {"cookies"}};
// These are the fields behind downloadUrlOf() and pageUrlOf(); moving a link to another field
// means changing the name here too, or the link would be written to the file in plain text.
const SecretMembers kItemSecrets{.links = {"text4", "text5"}};

// Loading and saving must build the same key, or the secrets are not found again. A source "rss_1"
// gives "source:rss_1", and its item "a7" gives "item:rss_1/a7"; the prefixes keep the two kinds
// apart.
QString sourceKey(const QString& id) {
    return QStringLiteral("source:") + id;
}
QString itemKey(const QString& sourceId, const QString& itemId) {
    return QStringLiteral("item:") + sourceId + u'/' + itemId;
}

}  // namespace

RssService::RssService(Engine& engine)
    : engine_(engine),
      file_(engine.dataDir(), kFileName),
      secrets_(engine.credentials(), QStringLiteral("rss")) {}

void RssService::load() {
    StateFile::Loaded loaded = file_.load();
    engine_.reportLoad(loaded);
    if (!loaded.json)
        return;
    // Trouble here does not stop loading: the sources still appear in the list, and those whose
    // secrets cannot be joined are marked unreadable below.
    if (const QString trouble = secrets_.load(); !trouble.isEmpty())
        engine_.log(QStringLiteral("the feeds' secrets could not be read: ") + trouble);
    Json& root = *loaded.json;
    if (root.contains("sources") && root["sources"].is_array()) {
        for (Json& j : root["sources"]) {
            if (!j.is_object())
                continue;
            // A file of an older version has them in place: written again without.
            dirty_ = dirty_ || StateSecrets::hasSecretsInPlace(j, kSourceSecrets);
            // The secrets go back into the JSON before it becomes a record, so the rest of the
            // code sees complete links and cookies.
            const bool whole = secrets_.join(sourceKey(jsonString(j, "id")), j, kSourceSecrets);
            auto source = recordFromJson<bindings::RssSourceEntry>(j);
            // The id is the key for items, attempts and secrets, so an entry without one is
            // skipped, and of two with the same id the first is kept.
            if (source.id.isEmpty() || findSource(source.id))
                continue;
            // refresh() will not contact this feed until the user enters a different link or
            // different cookies.
            if (!whole)
                unreadable_.insert(source.id);
            sources_.push_back(source);
        }
    }
    if (root.contains("items") && root["items"].is_object()) {
        for (auto& [sourceId, list] : root["items"].items()) {
            if (!list.is_array())
                continue;
            auto& items = items_[QString::fromStdString(sourceId)];
            for (Json& j : list) {
                if (!j.is_object())
                    continue;
                dirty_ = dirty_ || StateSecrets::hasSecretsInPlace(j, kItemSecrets);
                secrets_.join(itemKey(jsonString(j, "sourceId"), jsonString(j, "itemId")), j,
                              kItemSecrets);
                items.append(recordFromJson<bindings::RssItemEntry>(j));
            }
        }
    }
}

void RssService::saveIfDirty() {
    if (!dirty_)
        return;
    // Collects the key of each source and item written, so that secrets belonging to none of them
    // can be dropped afterwards.
    std::set<QString> kept;
    Json sources = Json::array();
    for (const auto& s : sources_) {
        Json j = recordToJson(s);
        const QString key = sourceKey(s.id);
        kept.insert(key);
        // Works on the JSON copy, so the source in memory keeps its link and cookies for the next
        // fetch.
        secrets_.split(key, j, kSourceSecrets);
        sources.push_back(std::move(j));
    }
    Json items = Json::object();
    for (auto it = items_.constBegin(); it != items_.constEnd(); ++it) {
        Json list = Json::array();
        for (const auto& item : it.value()) {
            Json j = recordToJson(item);
            const QString key = itemKey(item.sourceId, item.itemId);
            kept.insert(key);
            secrets_.split(key, j, kItemSecrets);
            list.push_back(std::move(j));
        }
        items[it.key().toStdString()] = std::move(list);
    }
    // Drops the secrets of deleted sources and of items cut off by the size limit. It has to come
    // after both loops, since a key not yet collected would lose its secret.
    secrets_.retain(kept);
    if (const QString error = secrets_.save(); !error.isEmpty()) {
        // The file is written all the same: its secrets stay in the store as they were.
        engine_.log(QStringLiteral("the feeds' secrets could not be kept: ") + error);
    }
    if (engine_.stateSaves().save(
            file_,
            {{"version", 1}, {"sources", std::move(sources)}, {"items", std::move(items)}})) {
        // Cleared only when the save is accepted; otherwise the next call tries again.
        dirty_ = false;
    }
}

void RssService::tick() {
    const qint64 now = nowSecs();
    for (const auto& source : sources_) {
        if (!source.enabled || fetching_.contains(source.id))
            continue;
        // The last attempt counts before the last success, so a failing feed waits a full interval
        // instead of being asked again on each tick. After a start there is no attempt yet, and
        // the saved fetch time is used.
        const qint64 last = lastAttempt_.value(source.id, source.lastFetchAt);
        // Minutes to seconds, with one minute as the floor: 30 gives 1800, and 0 or a negative
        // value gives 60.
        const qint64 interval = std::max<qint64>(1, source.intervalMinutes) * 60;
        if (now - last >= interval)
            refresh(source.id);
    }
}

// The pointer leads into sources_, so look the source up again after anything that may add or
// remove entries. Returns null for an unknown id.
bindings::RssSourceEntry* RssService::findSource(const QString& id) {
    for (auto& s : sources_) {
        if (s.id == id)
            return &s;
    }
    return nullptr;
}

// Does nothing for an unknown source or one already being fetched, so a source has at most one
// fetch marked as running in fetching_.
void RssService::refresh(const QString& sourceId) {
    bindings::RssSourceEntry* source = findSource(sourceId);
    if (!source || fetching_.contains(sourceId))
        return;
    ++source->fetchSeq;
    // Set before the check for unreadable secrets, so that tick() repeats that failure once per
    // interval, not on each call.
    lastAttempt_[sourceId] = nowSecs();
    dirty_ = true;
    if (unreadable_.contains(sourceId)) {
        // Without them the feed would be asked for with a link or cookies that are not its own.
        source->lastError =
            QStringLiteral("The feed's link or cookies could not be read: ") + secrets_.trouble();
        ++source->failCount;
        postSources();
        return;
    }
    fetching_.insert(sourceId);
    const std::string url = source->url.trimmed().toStdString();
    // Link and connection are settled here on the engine thread and copied into the job, because
    // the source may be edited or deleted while the worker runs.
    const ConnectionOptions connection =
        connectionFor(source->cookies, source->userAgent, source->proxyUrl, engine_.config());
    Engine* engine = &engine_;
    engine_.workers().run([this, engine, sourceId, url, connection](const std::atomic<bool>& stop) {
        auto [feed, error] = fetchFeed(url, connection, stop);
        // Returns to the engine thread, as the service's lists have no lock of their own.
        engine->runOnEngineThread([this, sourceId, feed = std::move(feed),
                                   error = std::move(error)] { onFetched(sourceId, error, feed); });
    });
}

void RssService::onFetched(const QString& sourceId, const QString& error, const Feed& feed) {
    // Comes before the early returns, so a failed fetch does not block the next one.
    fetching_.remove(sourceId);
    // The source may have been deleted during the fetch; its result is then dropped.
    bindings::RssSourceEntry* source = findSource(sourceId);
    if (!source)
        return;
    dirty_ = true;
    if (!error.isEmpty()) {
        // lastFetchAt stays as it was, so if the very first fetch fails, the next successful one
        // still counts as the first and its items become history.
        source->lastError = error;
        ++source->failCount;
        postSources();
        postItems(sourceId);
        return;
    }
    QList<bindings::RssItemEntry>& held = items_[sourceId];
    // The items a new subscription finds are history; later ones are what the rules act on.
    const bool firstFetch = source->lastFetchAt <= 0 && held.isEmpty();
    source->lastError.clear();
    source->failCount = 0;
    // Must follow the firstFetch test, which reads the old value.
    source->lastFetchAt = nowSecs();

    // Ids are added while the feed is read, so an id that appears twice in the same feed is also
    // taken once.
    QSet<QString> known;
    for (const auto& item : std::as_const(held))
        known.insert(item.itemId);
    QList<bindings::RssItemEntry> fresh;
    for (const FeedItem& f : feed.items) {
        if (known.contains(f.id))
            continue;
        known.insert(f.id);
        fresh.append(toEntry(sourceId, f));
        if (firstFetch)
            fresh.back().status = kHistory;
    }
    QStringList autoDownloaded;
    if (!firstFetch) {
        // Pointers are taken only once fresh is complete, since a later append could move its
        // items.
        QList<bindings::RssItemEntry*> judged;
        for (auto& item : fresh)
            judged.append(&item);
        autoDownloaded = applyRules(*source, judged);
    }
    // Kept apart from the posted titles: with notify off the client gets no titles, but the new
    // tasks must still be scheduled.
    const qsizetype taken = autoDownloaded.size();
    // New items go in front. With 30 new and 490 held, the list has 520 entries and the last 20
    // are cut.
    held = fresh + held;
    if (held.size() > kMaxItemsPerSource)
        held.resize(kMaxItemsPerSource);
    // Counts the merged list, so it has to come after the new items are joined and before the
    // sources are posted.
    updateUnread(*source);
    postSources();
    postItems(sourceId, source->notify ? autoDownloaded : QStringList());
    if (taken > 0) {
        engine_.tasks().schedule();
        engine_.tasks().postAllTasks();
    }
}

// Judges the items in the given order, writes the outcome into them and returns the titles that
// got a task. The pointers may lead into items_ itself, so that list must not grow or shrink
// meanwhile.
QStringList RssService::applyRules(const bindings::RssSourceEntry& source,
                                   const QList<bindings::RssItemEntry*>& items) {
    // Titles downloaded earlier give the rule batch the episodes the source already has.
    QStringList before;
    for (const auto& item : std::as_const(items_[source.id])) {
        if (item.status == kDownloaded)
            before.append(item.title);
    }
    RssRuleBatch rules(
        RssFilterRule{source.includeKeywords, source.excludeKeywords, source.useRegex,
                      source.smartEpisode, source.minSize, source.maxSize},
        rssEpisodeKeys(before));
    QStringList downloaded;
    for (bindings::RssItemEntry* item : items) {
        if (const auto reason = rules.judge(item->title, item->size)) {
            item->status = kFiltered;
            item->reason = *reason;
            continue;
        }
        // Set before the download attempt, because downloadItem() replaces it with downloaded or
        // duplicate. It also clears an older filtered state when changed rules now let the item
        // through.
        item->status = kNew;
        item->reason.clear();
        // A limit of 0 or less means no limit. With a limit of 2 and five passing items, two get
        // tasks and three stay new; duplicates do not use up the limit, as only created tasks are
        // counted.
        if (source.autoDownload &&
            (source.maxPerFetch <= 0 || downloaded.size() < source.maxPerFetch)) {
            if (!downloadItem(source, *item).isEmpty())
                downloaded.append(item->title);
        }
    }
    return downloaded;
}

// Creates the item's task, or marks it a duplicate of one that exists. Returns the task id.
QString RssService::downloadItem(const bindings::RssSourceEntry& source,
                                 bindings::RssItemEntry& item) {
    const QString url = downloadUrlOf(item).trimmed();
    // An item without a download link keeps its state.
    if (url.isEmpty())
        return {};
    if (engine_.tasks().hasTaskFor(url)) {
        item.status = kDuplicate;
        return {};
    }
    // The task takes over the source's cookies, user agent and proxy, so the download is made with
    // the same identity as the feed.
    NewTask spec;
    spec.url = url;
    spec.saveDir = source.saveDir;
    spec.queueId = source.queueId;
    spec.startPaused = source.startPaused;
    spec.cookies = source.cookies;
    spec.userAgent = source.userAgent;
    spec.proxyUrl = source.proxyUrl;
    spec.referrer = source.sendReferer ? source.url : QString();
    spec.rssSourceId = source.id;
    spec.sizeHint = item.size;
    item.taskId = engine_.tasks().createTask(spec);
    item.status = kDownloaded;
    item.reason.clear();
    return item.taskId;
}

// Only new items without a read mark count: three new ones, one of them read, plus five history
// items give 2. Call it after changing states or marks and before postSources().
void RssService::updateUnread(bindings::RssSourceEntry& source) {
    qint64 unread = 0;
    for (auto& item : items_[source.id]) {
        if (item.status == kNew && readMarkOf(item) == 0)
            ++unread;
    }
    source.unreadCount = unread;
}

void RssService::postSources() {
    bindings::AllRssSources all;
    for (const auto& s : sources_)
        all.sources.append(s);
    engine_.poster().post(all);
}

void RssService::postItems(const QString& sourceId, const QStringList& autoDownloaded) {
    // value() gives an empty list for an unknown source without adding an entry to items_.
    engine_.poster().post(
        bindings::RssItemsSnapshot{sourceId, items_.value(sourceId), autoDownloaded});
}

void RssService::handle(const bindings::CreateRssSource& m) {
    bindings::RssSourceEntry source = m.source;
    source.url = source.url.trimmed();
    // A blank link creates nothing; the client gets the unchanged list back.
    if (source.url.isEmpty())
        return postSources();
    source.id = newId(QStringLiteral("rss_"));
    if (source.intervalMinutes <= 0)
        source.intervalMinutes = 30;
    // The client sends a whole entry, so the fields the engine keeps about fetching are reset. The
    // zero lastFetchAt is what makes the coming fetch a first one.
    source.fetchSeq = 0;
    source.lastFetchAt = 0;
    source.lastError.clear();
    source.failCount = 0;
    source.unreadCount = 0;
    sources_.push_back(source);
    dirty_ = true;
    postSources();
    refresh(source.id);
}

void RssService::handle(const bindings::UpdateRssSource& m) {
    bindings::RssSourceEntry* source = findSource(m.source.id);
    if (!source || m.source.url.trimmed().isEmpty())
        return postSources();
    // The user's settings change; what the engine keeps about fetching stays its own.
    bindings::RssSourceEntry updated = m.source;
    updated.url = updated.url.trimmed();
    // A link or cookies typed again replace the ones that could not be read.
    if (updated.url != source->url || updated.cookies != source->cookies)
        unreadable_.remove(updated.id);
    if (updated.intervalMinutes <= 0)
        updated.intervalMinutes = 30;
    updated.fetchSeq = source->fetchSeq;
    updated.lastFetchAt = source->lastFetchAt;
    updated.lastError = source->lastError;
    updated.failCount = source->failCount;
    updated.flag26 = source->flag26;
    updated.number27 = source->number27;
    updated.unreadCount = source->unreadCount;
    // Compared before the entry is overwritten, as the old values are gone afterwards. Automatic
    // download is included, so switching it on can create tasks for waiting items at once, without
    // a new fetch.
    const bool rulesChanged =
        updated.includeKeywords != source->includeKeywords ||
        updated.excludeKeywords != source->excludeKeywords ||
        updated.useRegex != source->useRegex || updated.smartEpisode != source->smartEpisode ||
        updated.minSize != source->minSize || updated.maxSize != source->maxSize ||
        updated.autoDownload != source->autoDownload;
    *source = updated;
    dirty_ = true;
    if (!rulesChanged)
        return postSources();
    // The items the rules have not acted on yet follow the new rules, as the preview showed.
    QList<bindings::RssItemEntry*> open;
    // rssRulesDecide() picks the states still open to the rules; the others are left as they are.
    for (auto& item : items_[source->id]) {
        if (bindings::rssRulesDecide(bindings::rssItemState(item.status)))
            open.append(&item);
    }
    const QStringList downloaded = applyRules(*source, open);
    updateUnread(*source);
    postSources();
    postItems(source->id, source->notify ? downloaded : QStringList());
    if (!downloaded.isEmpty()) {
        engine_.tasks().schedule();
        engine_.tasks().postAllTasks();
    }
}

void RssService::handle(const bindings::DeleteRssSource& m) {
    // A fetch still running is not stopped; onFetched() finds no source and discards its result.
    // The stored secrets go with the next save, when their keys are no longer collected.
    std::erase_if(sources_, [&](const auto& s) { return s.id == m.sourceId; });
    items_.remove(m.sourceId);
    lastAttempt_.remove(m.sourceId);
    dirty_ = true;
    postSources();
}

void RssService::handle(const bindings::RefreshRssSource& m) {
    if (!findSource(m.sourceId))
        return postSources();
    refresh(m.sourceId);
}

void RssService::handle(const bindings::RequestAllRssSources&) {
    postSources();
}

void RssService::handle(const bindings::RequestRssItems& m) {
    postItems(m.sourceId);
}

void RssService::handle(const bindings::SetRssItemAction& m) {
    bindings::RssSourceEntry* source = findSource(m.sourceId);
    if (!source)
        return postItems(m.sourceId);
    auto& items = items_[m.sourceId];
    bool created = false;
    for (auto& item : items) {
        // Action 2 marks the source's whole list as read and ignores the item id.
        if (m.action == 2) {
            readMarkOf(item) = 1;
            continue;
        }
        if (item.itemId != m.itemId)
            continue;
        readMarkOf(item) = 1;
        // Action 0 downloads the item whatever the rules or the limit per fetch say, and 1 ignores
        // it. Any other value only marks it read.
        if (m.action == 0) {
            created = !downloadItem(*source, item).isEmpty();
        } else if (m.action == 1) {
            item.status = kIgnored;
        }
    }
    updateUnread(*source);
    dirty_ = true;
    postSources();
    postItems(m.sourceId);
    if (created) {
        engine_.tasks().schedule();
        engine_.tasks().postAllTasks();
    }
}

void RssService::handle(const bindings::ValidateRssFeed& m) {
    const QString requestId = m.requestId;
    const QString url = m.url.trimmed();
    // The check knows only a link, so it uses the default user agent and no cookies.
    const ConnectionOptions connection = connectionFor({}, {}, {}, engine_.config());
    Engine* engine = &engine_;
    // Captures no service pointer: a check stores nothing and only posts its answer.
    engine_.workers().run([engine, requestId, url, connection](const std::atomic<bool>& stop) {
        auto [feed, error] = fetchFeed(url.toStdString(), connection, stop);
        bindings::RssValidateResult result{requestId, url, feed.title, {}, error};
        // Preview items have an empty source id, since no subscription exists for them. After a
        // failed fetch the feed is empty, and the error goes out with no items.
        for (const FeedItem& f : feed.items.mid(0, kMaxPreviewItems)) {
            result.items.append(toEntry(QString(), f));
        }
        engine->runOnEngineThread([engine, result] { engine->poster().post(result); });
    });
}

}  // namespace velmora::engine

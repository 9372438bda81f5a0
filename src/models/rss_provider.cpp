/*
 * Holds the RSS state that the screens read and turns their calls into engine messages. Requests
 * leave through `send`; answers arrive through three signal subscriptions, whose handlers store
 * the new data, end the marks it settles and call `notify`. Refresh, download and create marks
 * also end by timer, in case no message settles them. They share one generation counter, by which
 * a late timer tells whether the mark it finds is still its own. After `dispose` the handlers
 * return at once.
 */
#include "models/rss_provider.h"

#include "base/log.h"
#include "bindings/bridge.h"
#include "bindings/message_codes.h"
#include "models/engine_send.h"

#include <QUrl>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("Rss");

template <class T>
void send(const T& message) {
    sendOrLog(kTag, message);
}

QString itemKey(const QString& sourceId, const QString& itemId) {
    // The NUL keeps the two ids apart: joined directly, "a" with "bc" and "ab" with "c" would give
    // the same key.
    return sourceId + QChar(u'\0') + itemId;
}

// Changes when the engine has acted on the item.
QString itemStamp(const bindings::RssItemEntry& item) {
    return QString::number(item.status) + u'/' + item.taskId;
}

void sendItemAction(const QString& sourceId, const QString& itemId,
                    bindings::RssItemAction action) {
    send(bindings::SetRssItemAction{sourceId, itemId, static_cast<qint32>(action)});
}

}  // namespace

QString rssDisplayName(const bindings::RssSourceEntry& source) {
    if (!source.name.isEmpty())
        return source.name;
    const QUrl url(source.url);
    if (url.isValid() && !url.host().isEmpty())
        return url.host();
    return source.url;
}

bool rssFetchSettled(const std::optional<bindings::RssSourceEntry>& source, qint64 stamp) {
    if (!source)
        return true;
    // An unchanged sequence number means the refresh is still open. With stamp 0 a new number is
    // not enough; a fetch time or an error must be there too. So stamp 3 and number 4 is settled,
    // while stamp 0 and number 1 with neither of them is not.
    return source->fetchSeq != stamp &&
           (stamp != 0 || source->lastFetchAt != 0 || !source->lastError.isEmpty());
}

bool PendingRequestLedger::consume(const QString& key) {
    auto it = counts_.find(key);
    if (it == counts_.end())
        return false;
    // The entry goes when its count reaches zero, so a key that is present has a request open:
    // after two records, two calls give true and the third gives false.
    if (--it.value() <= 0)
        counts_.erase(it);
    return true;
}

RssProvider::RssProvider(QObject* parent) : QObject(parent) {
    logInfo(kTag, QStringLiteral("constructor"));
    subscriptions_.push_back(bindings::signalStream<bindings::AllRssSources>().listen(
        [this](const auto& pack) { onSources(pack.message); }));
    subscriptions_.push_back(bindings::signalStream<bindings::RssItemsSnapshot>().listen(
        [this](const auto& pack) { onItems(pack.message); }));
    subscriptions_.push_back(bindings::signalStream<bindings::RssValidateResult>().listen(
        [this](const auto& pack) { onValidate(pack.message); }));
}

RssProvider::~RssProvider() {
    dispose();
}

// The flag lets this run once: the destructor calls it again after an explicit dispose.
void RssProvider::dispose() {
    if (disposed_)
        return;
    logInfo(kTag, QStringLiteral("dispose"));
    disposed_ = true;
    subscriptions_.clear();
}

void RssProvider::notify() {
    if (!disposed_)
        emit changed();
}

std::optional<bindings::RssSourceEntry> RssProvider::sourceById(const QString& id) const {
    for (const auto& source : sources_) {
        if (source.id == id)
            return source;
    }
    return std::nullopt;
}

bool RssProvider::isItemDownloading(const QString& sourceId, const QString& itemId) const {
    return downloading_.contains(itemKey(sourceId, itemId));
}

void RssProvider::requestSources() {
    logInfo(kTag, QStringLiteral("requestSources"));
    send(bindings::RequestAllRssSources{});
}

void RssProvider::select(const QString& id) {
    if (id == selectedId_)
        return;
    selectedId_ = id;
    if (!id.isEmpty())
        requestItemsTracked(id);
    notify();
}

void RssProvider::requestItems(const QString& id) {
    if (!id.isEmpty())
        requestItemsTracked(id);
}

void RssProvider::requestItemsTracked(const QString& id) {
    // Item requests must go through here. `onItems` takes a snapshot without a recorded request
    // for the engine's own push after a fetch and ends the refresh mark, so a bare send would end
    // that mark too early.
    ledger_.record(id);
    send(bindings::RequestRssItems{id});
}

void RssProvider::create(const bindings::RssSourceEntry& source) {
    logInfo(kTag, QStringLiteral("create: ") + source.url);
    // The new source's id is not known yet, so the mark holds its URL for `claimPendingCreate` to
    // look up in the lists that follow. A second create within 20 seconds replaces the mark; the
    // first one's timer then finds another generation and leaves it alone.
    const quint64 generation = ++generation_;
    pendingCreate_ = Mark<QString>{source.url, generation};
    send(bindings::CreateRssSource{source});
    Clock::instance().singleShot(kPendingCreateMs, this, [this, generation] {
        if (pendingCreate_ && pendingCreate_->generation == generation)
            pendingCreate_.reset();
    });
}

void RssProvider::update(const bindings::RssSourceEntry& source) {
    logInfo(kTag, QStringLiteral("update: ") + source.id);
    send(bindings::UpdateRssSource{source});
}

void RssProvider::remove(const QString& id) {
    logInfo(kTag, QStringLiteral("delete: ") + id);
    send(bindings::DeleteRssSource{id});
    // Just the selection changes here; the source stays in `sources_` until the engine sends its
    // next list.
    if (id == selectedId_) {
        selectedId_.clear();
        notify();
    }
}

void RssProvider::refresh(const QString& id) {
    logInfo(kTag, QStringLiteral("refresh: ") + id);
    if (refreshing_.contains(id))
        return;
    const auto source = sourceById(id);
    // Stamp 0 also stands for a source that is not listed yet, which is why `rssFetchSettled` asks
    // for more proof in that case.
    markRefreshing(id, source ? source->fetchSeq : 0);
    send(bindings::RefreshRssSource{id});
    notify();
}

void RssProvider::markRefreshing(const QString& id, qint64 stamp) {
    const quint64 generation = ++generation_;
    refreshing_.insert(id, Mark<qint64>{stamp, generation});
    Clock::instance().singleShot(kRefreshMarkMs, this, [this, id, generation] {
        auto it = refreshing_.find(id);
        if (it == refreshing_.end() || it->generation != generation)
            return;
        refreshing_.erase(it);
        notify();
    });
}

void RssProvider::markAllRead(const QString& sourceId) {
    sendItemAction(sourceId, QString(), bindings::RssItemAction::markAllRead);
}

void RssProvider::ignoreItem(const QString& sourceId, const QString& itemId) {
    sendItemAction(sourceId, itemId, bindings::RssItemAction::ignore);
}

void RssProvider::downloadItem(const QString& sourceId, const QString& itemId) {
    const QString key = itemKey(sourceId, itemId);
    if (downloading_.contains(key))
        return;
    // Stays empty when the item is not stored. An `itemStamp` has at least its slash, so the first
    // snapshot that lists the item then ends the mark. Otherwise the mark waits for a change, say
    // from "0/" to "1/abc".
    QString stamp;
    for (const auto& item : items_.value(sourceId)) {
        if (item.itemId == itemId) {
            stamp = itemStamp(item);
            break;
        }
    }
    const quint64 generation = ++generation_;
    downloading_.insert(key, Mark<QString>{stamp, generation});
    sendItemAction(sourceId, itemId, bindings::RssItemAction::download);
    notify();
    Clock::instance().singleShot(kDownloadMarkMs, this, [this, key, generation] {
        auto it = downloading_.find(key);
        if (it == downloading_.end() || it->generation != generation)
            return;
        downloading_.erase(it);
        notify();
    });
}

void RssProvider::validate(const QString& requestId, const QString& url) {
    logInfo(kTag, QStringLiteral("validate: ") + url);
    send(bindings::ValidateRssFeed{requestId, url, {}, {}, {}});
}

void RssProvider::claimPendingCreate() {
    if (!pendingCreate_)
        return;
    for (const auto& source : std::as_const(sources_)) {
        if (source.url != pendingCreate_->stamp)
            continue;
        // The mark is empty from here on, so the loop has to end with this source: another turn
        // would read `pendingCreate_` without a value.
        pendingCreate_.reset();
        selectedId_ = source.id;
        requestItemsTracked(source.id);
        // A new subscription shows as fetching until its first fetch settles.
        if (source.lastFetchAt == 0 && source.lastError.isEmpty())
            markRefreshing(source.id, source.fetchSeq);
        return;
    }
}

void RssProvider::onSources(const bindings::AllRssSources& m) {
    if (disposed_)
        return;
    sources_ = m.sources;
    if (!selectedId_.isEmpty() && !sourceById(selectedId_))
        selectedId_.clear();
    // Marks of sources that have left the list end here as well, since `rssFetchSettled` takes a
    // missing source as settled.
    for (auto it = refreshing_.begin(); it != refreshing_.end();) {
        if (rssFetchSettled(sourceById(it.key()), it->stamp))
            it = refreshing_.erase(it);
        else
            ++it;
    }
    // Needs the new `sources_`, and comes after the check of the old selection because it may
    // select the source just created.
    claimPendingCreate();
    logInfo(kTag, QStringLiteral("sources: ") + QString::number(sources_.size()));
    notify();
}

void RssProvider::onItems(const bindings::RssItemsSnapshot& m) {
    if (disposed_)
        return;
    items_.insert(m.sourceId, m.items);
    if (!downloading_.isEmpty()) {
        for (const auto& item : m.items) {
            auto it = downloading_.find(itemKey(m.sourceId, item.itemId));
            if (it != downloading_.end() && it->stamp != itemStamp(item))
                downloading_.erase(it);
        }
    }
    // Not an answer to a request of ours: the engine pushes items after a fetch.
    if (!ledger_.consume(m.sourceId))
        refreshing_.remove(m.sourceId);
    if (!m.autoDownloaded.isEmpty()) {
        // The counter grows with each notice, so a reader can tell a new one from the last even
        // when the titles are the same.
        downloadNoticeTitles_ = m.autoDownloaded;
        ++downloadNoticeSeq_;
    }
    logInfo(kTag, QStringLiteral("items: source=") + m.sourceId + QStringLiteral(" count=") +
                      QString::number(m.items.size()) + QStringLiteral(" notify=") +
                      QString::number(m.autoDownloaded.size()));
    notify();
}

void RssProvider::onValidate(const bindings::RssValidateResult& m) {
    if (disposed_)
        return;
    lastValidateResult_ = m;
    ++validateSeq_;
    logInfo(kTag, QStringLiteral("validate: url=") + m.url + QStringLiteral(" items=") +
                      QString::number(m.items.size()) + QStringLiteral(" error=") + m.error);
    notify();
}

}  // namespace velmora

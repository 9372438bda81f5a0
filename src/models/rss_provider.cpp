#include "models/rss_provider.h"

#include "bindings/bridge.h"
#include "services/log.h"

#include <QUrl>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("Rss");

template <class T>
void send(const T& message) {
    try {
        bindings::sendToEngine(message);
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("failed to send ") + QLatin1StringView(T::kTypeName),
                 QString::fromUtf8(e.what()));
    }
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
    return source->fetchSeq != stamp &&
           (stamp != 0 || source->lastFetchAt != 0 || !source->lastError.isEmpty());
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
    ++pendingItemRequests_[id];
    send(bindings::RequestRssItems{id});
}

void RssProvider::refresh(const QString& id) {
    logInfo(kTag, QStringLiteral("refresh: ") + id);
    if (refreshing_.contains(id))
        return;
    const auto source = sourceById(id);
    refreshing_.insert(id, source ? source->fetchSeq : 0);
    send(bindings::RefreshRssSource{id});
    notify();
    // The timer ends whatever mark the id holds when it fires.
    Clock::instance().singleShot(kRefreshMarkMs, this, [this, id] { clearRefreshing(id); });
}

void RssProvider::clearRefreshing(const QString& id) {
    if (refreshing_.remove(id) > 0)
        notify();
}

void RssProvider::remove(const QString& id) {
    logInfo(kTag, QStringLiteral("delete: ") + id);
    send(bindings::DeleteRssSource{id});
    if (id == selectedId_) {
        selectedId_.clear();
        notify();
    }
}

void RssProvider::onSources(const bindings::AllRssSources& m) {
    if (disposed_)
        return;
    sources_ = m.sources;
    if (!selectedId_.isEmpty() && !sourceById(selectedId_))
        selectedId_.clear();
    for (auto it = refreshing_.begin(); it != refreshing_.end();) {
        if (rssFetchSettled(sourceById(it.key()), it.value()))
            it = refreshing_.erase(it);
        else
            ++it;
    }
    logInfo(kTag, QStringLiteral("sources: ") + QString::number(sources_.size()));
    notify();
}

void RssProvider::onItems(const bindings::RssItemsSnapshot& m) {
    if (disposed_)
        return;
    items_.insert(m.sourceId, m.items);
    auto pending = pendingItemRequests_.find(m.sourceId);
    if (pending == pendingItemRequests_.end()) {
        // Not an answer to a request of ours: the engine pushes items after a fetch.
        refreshing_.remove(m.sourceId);
    } else if (--pending.value() == 0) {
        pendingItemRequests_.erase(pending);
    }
    if (!m.autoDownloaded.isEmpty()) {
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

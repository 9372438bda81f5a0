// RssProvider: the client's mirror of the engine's RSS subscriptions: the source list, the items
// of each source, the selection, the last feed validation and auto-download notice, and the
// short-lived marks (refresh, item download, new subscription) that bridge the time until the
// engine's next message.
#pragma once

#include "base/clock.h"
#include "bindings/messages.h"
#include "bindings/signal_stream.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velmora {

// The name of a source, else the host of its feed URL, else the URL.
QString rssDisplayName(const bindings::RssSourceEntry& source);
// Whether a refresh marked with `stamp` has settled for the source as now listed (none: gone).
bool rssFetchSettled(const std::optional<bindings::RssSourceEntry>& source, qint64 stamp);

// Outstanding requests per key: what arrives beyond them was not asked for.
class PendingRequestLedger {
public:
    void record(const QString& key) { ++counts_[key]; }
    // False when nothing is outstanding for the key.
    bool consume(const QString& key);

private:
    QHash<QString, int> counts_;
};

class RssProvider : public QObject {
    Q_OBJECT

public:
    static constexpr int kRefreshMarkMs = 45000;
    static constexpr int kDownloadMarkMs = 45000;
    static constexpr int kPendingCreateMs = 20000;

    explicit RssProvider(QObject* parent = nullptr);
    ~RssProvider() override;
    void dispose();

    QList<bindings::RssSourceEntry> sources() const { return sources_; }
    const QString& selectedId() const { return selectedId_; }
    std::optional<bindings::RssSourceEntry> selectedSource() const {
        return sourceById(selectedId_);
    }
    std::optional<bindings::RssSourceEntry> sourceById(const QString& id) const;
    QList<bindings::RssItemEntry> selectedItems() const { return itemsOf(selectedId_); }
    QList<bindings::RssItemEntry> itemsOf(const QString& sourceId) const {
        return items_.value(sourceId);
    }
    bool isRefreshing(const QString& sourceId) const { return refreshing_.contains(sourceId); }
    bool isItemDownloading(const QString& sourceId, const QString& itemId) const;
    int validateSeq() const { return validateSeq_; }
    const std::optional<bindings::RssValidateResult>& lastValidateResult() const {
        return lastValidateResult_;
    }
    const QStringList& downloadNoticeTitles() const { return downloadNoticeTitles_; }
    int downloadNoticeSeq() const { return downloadNoticeSeq_; }

    void requestSources();
    void select(const QString& id);
    void requestItems(const QString& id);
    void create(const bindings::RssSourceEntry& source);
    void update(const bindings::RssSourceEntry& source);
    void remove(const QString& id);
    void refresh(const QString& id);
    void markAllRead(const QString& sourceId);
    void ignoreItem(const QString& sourceId, const QString& itemId);
    void downloadItem(const QString& sourceId, const QString& itemId);
    void validate(const QString& requestId, const QString& url);

signals:
    void changed();

private:
    // A mark with the generation of the timer that may end it: an older timer never ends a newer
    // mark of the same key.
    // No default member initializer: clang 14 cannot generate code that reads a member of this
    // nested template when it has one (the fuzz build). Marks are always made whole.
    template <class Stamp>
    struct Mark {
        Stamp stamp;
        quint64 generation;
    };

    void notify();
    void requestItemsTracked(const QString& id);
    void markRefreshing(const QString& id, qint64 stamp);
    void claimPendingCreate();
    void onSources(const bindings::AllRssSources& m);
    void onItems(const bindings::RssItemsSnapshot& m);
    void onValidate(const bindings::RssValidateResult& m);

    QList<bindings::RssSourceEntry> sources_;
    QHash<QString, QList<bindings::RssItemEntry>> items_;
    QString selectedId_;
    QHash<QString, Mark<qint64>> refreshing_;
    // Keyed by source id, NUL, item id; the stamp is "status/taskId" when asked, "" when unknown.
    QHash<QString, Mark<QString>> downloading_;
    std::optional<Mark<QString>> pendingCreate_;
    PendingRequestLedger ledger_;
    quint64 generation_ = 0;
    QStringList downloadNoticeTitles_;
    int downloadNoticeSeq_ = 0;
    std::optional<bindings::RssValidateResult> lastValidateResult_;
    int validateSeq_ = 0;
    std::vector<bindings::Subscription> subscriptions_;
    bool disposed_ = false;
};

}  // namespace velmora

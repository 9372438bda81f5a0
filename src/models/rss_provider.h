// RssProvider: the client's mirror of the engine's RSS subscriptions: the source list, the
// selected source, refresh marks and the engine's auto-download notices.
#pragma once

#include "bindings/messages.h"
#include "bindings/signal_stream.h"
#include "platform/clock.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// The name of a source, else the host of its feed URL, else the URL.
QString rssDisplayName(const bindings::RssSourceEntry& source);
// Whether a refresh marked with `stamp` has settled for the source as now listed (none: gone).
bool rssFetchSettled(const std::optional<bindings::RssSourceEntry>& source, qint64 stamp);

class RssProvider : public QObject {
    Q_OBJECT

public:
    static constexpr int kRefreshMarkMs = 45000;

    explicit RssProvider(QObject* parent = nullptr);
    ~RssProvider() override;
    void dispose();

    QList<bindings::RssSourceEntry> sources() const { return sources_; }
    const QString& selectedId() const { return selectedId_; }
    std::optional<bindings::RssSourceEntry> sourceById(const QString& id) const;
    bool isRefreshing(const QString& sourceId) const { return refreshing_.contains(sourceId); }
    QList<bindings::RssItemEntry> itemsOf(const QString& sourceId) const {
        return items_.value(sourceId);
    }
    const QStringList& downloadNoticeTitles() const { return downloadNoticeTitles_; }
    int downloadNoticeSeq() const { return downloadNoticeSeq_; }

    void requestSources();
    void select(const QString& id);
    void requestItems(const QString& id);
    void refresh(const QString& id);
    void remove(const QString& id);

signals:
    void changed();

private:
    void notify();
    void requestItemsTracked(const QString& id);
    void clearRefreshing(const QString& id);
    void onSources(const bindings::AllRssSources& m);
    void onItems(const bindings::RssItemsSnapshot& m);
    void onValidate(const bindings::RssValidateResult& m);

    QList<bindings::RssSourceEntry> sources_;
    QHash<QString, QList<bindings::RssItemEntry>> items_;
    QString selectedId_;
    QHash<QString, qint64> refreshing_;
    // Outstanding item requests per source: an items snapshot beyond them is an engine push.
    QHash<QString, int> pendingItemRequests_;
    QStringList downloadNoticeTitles_;
    int downloadNoticeSeq_ = 0;
    std::optional<bindings::RssValidateResult> lastValidateResult_;
    int validateSeq_ = 0;
    std::vector<bindings::Subscription> subscriptions_;
    bool disposed_ = false;
};

}  // namespace velmora

// Keeps the catalogued settings equal on every device of the signed-in account: local changes
// are pushed 600 ms after the last one, changes elsewhere are pulled when the settings stream
// announces a new revision, and a setting changed here and not yet pushed is never overwritten
// (local wins). Cloud operations run one at a time, in the order they were asked for.
#pragma once

#include "models/ordered_set.h"
#include "models/screen_links.h"
#include "services/cloud/cloud_client.h"
#include "services/cloud/sync_catalog.h"

#include <QDateTime>
#include <QHash>
#include <QList>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class CloudAuthService;
class CloudEventStream;
class Timer;

class ConfigSyncService : public SettingsSyncSource {
    Q_OBJECT

public:
    static constexpr int kDebounceMs = 600;
    static constexpr std::array<int, 4> kRetryMs = {5000, 15000, 60000, 300000};

    using CatalogBuilder =
        std::function<SyncCatalog(LocaleNotifier&, SettingsProvider&, ThemeProvider&)>;

    // `refreshCdnConfig` runs when the stream says the content-delivery configuration changed.
    ConfigSyncService(CloudAuthService& auth, CloudClient& client, CatalogBuilder builder,
                      std::function<void()> refreshCdnConfig, QObject* parent = nullptr);
    ~ConfigSyncService() override;

    // The process-wide service; the application installs the catalogue builder before first use.
    static ConfigSyncService& instance();
    static void setCatalogBuilder(CatalogBuilder builder);
    static void resetForTests();

    // SettingsSyncSource
    CloudSyncStatus status() const override { return status_; }
    std::optional<QString> lastError() const override { return lastError_; }
    void attach(LocaleNotifier* locale, SettingsProvider* settings, ThemeProvider* theme) override;

    std::optional<QDateTime> lastSyncedAt() const override { return lastSyncedAt_; }
    bool enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override;
    void syncNow() override;
    void start();
    void stop();

    // The stored revision of the signed-in user; 0 without one.
    qint64 watermark() const;
    QStringList dirtyKeys() const { return dirty_.values(); }

private slots:
    void onSourceChanged();
    void onSourceGone();

private:
    using Next = std::function<void(std::exception_ptr)>;
    using Operation = std::function<void(std::function<void()> finished)>;

    bool signedIn() const;
    QString userId() const;
    void bootstrap();
    void takeSnapshot();
    void onLocalChange();
    void onAuthChanged();
    void markDirty(const QStringList& keys);
    void loadDirty();
    void persistDirty();
    void setWatermark(qint64 revision);
    void setStatus(CloudSyncStatus status);

    void serialized(Operation operation);
    void runNextOperation();
    void queueSyncAndConnect();
    void queueRevisionChange(std::optional<qint64> revision);
    void queueFlushDirty();

    void pull(Next next);
    void pushDirty(Next next);
    void connectStream(Next next);
    void closeStream();
    void onStreamEvent(const Json& event);
    void onStreamDisconnected();

    void succeeded();
    void failed(const QString& what, std::exception_ptr error, std::function<void()> retry);
    void scheduleRetry(std::function<void()> action);

    CloudAuthService& auth_;
    CloudClient& client_;
    CatalogBuilder builder_;
    std::function<void()> refreshCdnConfig_;

    CloudSyncStatus status_ = CloudSyncStatus::disabled;
    std::optional<QString> lastError_;
    std::optional<QDateTime> lastSyncedAt_;
    bool enabled_ = true;

    std::optional<SyncCatalog> catalog_;
    QHash<QString, qsizetype> index_;
    QList<QMetaObject::Connection> sourceConnections_;
    QMetaObject::Connection loadWait_;
    bool authListening_ = false;
    bool bootstrapped_ = false;
    QHash<QString, std::string> snapshot_;
    OrderedStringSet dirty_;
    bool applyingRemote_ = false;
    bool stopped_ = true;

    int retryAttempt_ = 0;
    std::unique_ptr<Timer> retryTimer_;
    std::unique_ptr<Timer> debounceTimer_;
    std::deque<Operation> operations_;
    bool operationRunning_ = false;
    std::unique_ptr<CloudEventStream> stream_;
};

}  // namespace velmora

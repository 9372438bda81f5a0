// Two usage events for the maker's analytics endpoint: "app_installed" once per installation
// and "app_active" at most once per local day, both sent at start-up once the engine
// configuration has loaded. Nothing is sent while the user's analytics switch is off, nor when
// no analytics endpoint is configured.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace velmora {

class SettingsProvider;

struct AnalyticsDeps {
    // Base URL of the analytics endpoint and its ingest key; the defaults read MakerEndpoints.
    std::function<QString()> endpoint;
    std::function<QString()> key;
    // The resolved code of the UI language; default currentLocale().
    std::function<QString()> appLanguage;
};

class AnalyticsService : public QObject {
    Q_OBJECT

public:
    static constexpr int kSendTimeoutMs = 15000;
    static constexpr int kHeadTimeoutMs = 15000;
    static inline const QString kDeviceIdKey = QStringLiteral("analytics_device_id");
    static inline const QString kInstallReportedKey = QStringLiteral("analytics_install_reported");
    static inline const QString kLastActiveDayKey = QStringLiteral("analytics_last_active_day");
    static inline const QString kExtConnectedKey = QStringLiteral("analytics_ext_connected");
    static inline const QString kTrackPath =
        QStringLiteral("/api/ondrik.v1.AnalyticsIngestService/TrackEvents");

    static AnalyticsService& instance();
    static void resetForTests();

    explicit AnalyticsService(AnalyticsDeps deps = {}, QObject* parent = nullptr);
    ~AnalyticsService() override;

    // Starts the start-up report once the settings have loaded; only the first call acts.
    void init(SettingsProvider& settings);
    // Drops a report that waits for the settings or is under way.
    void stop();
    void markExtensionConnected();

    bool reportRunning() const { return reportRunning_; }

    // A random UUID version 4, lower-case hexadecimal in 8-4-4-4-12 groups.
    static QString uuidV4();
    // The request body of one event.
    QByteArray eventBody(const QString& eventName, const SettingsProvider& settings);

signals:
    void reportFinished();

private:
    void reportStartup();
    void reportActive();
    void finish();
    void track(const QString& eventName, std::function<void(bool accepted)> done);
    QString deviceId();
    static QString localDay();

    AnalyticsDeps deps_;
    bool started_ = false;
    bool reportRunning_ = false;
    QPointer<SettingsProvider> settings_;
    QMetaObject::Connection waitConnection_;
    std::unique_ptr<QObject> requestContext_;
};

}  // namespace velmora

// Content-delivery data while a user is signed in: the resolver configuration fetched from the
// cloud service into three engine entries, and the engine's measurement samples uploaded from
// "cdn_pending_reports".
#pragma once

#include "bindings/messages.h"
#include "bindings/signal_stream.h"
#include "services/cloud/cloud_client.h"

#include <QObject>

#include <functional>
#include <memory>

namespace velmora {

class CloudAuthService;
class Timer;

class CdnConfigService : public QObject {
public:
    static constexpr int kPeriodMs = 43200 * 1000;

    CdnConfigService(CloudAuthService& auth, CloudClient& client, QObject* parent = nullptr);
    ~CdnConfigService() override;
    static CdnConfigService& instance();
    static void resetForTests();

    void attach();
    void start();
    void stop();
    bool started() const { return started_; }
    // One fetch now unless one is in flight; the settings stream calls it on "cdn_config".
    void scheduleFetch();

private:
    void fetch(std::function<void()> done);
    void apply(const CdnConfig& config);
    void onAuthChanged();

    CloudAuthService& auth_;
    CloudClient& client_;
    bool attached_ = false;
    bool started_ = false;
    bool inFlight_ = false;
    std::unique_ptr<Timer> timer_;
};

class CdnReportService : public QObject {
public:
    static constexpr int kPeriodMs = 1800 * 1000;
    static constexpr int kCompletionDelayMs = 10000;
    static constexpr int kConfigWaitMs = 10000;
    static constexpr int kBatchSize = 64;
    static constexpr int kBatchPauseMs = 1200;

    CdnReportService(CloudAuthService& auth, CloudClient& client, QObject* parent = nullptr);
    ~CdnReportService() override;
    static CdnReportService& instance();
    static void resetForTests();

    void attach();
    void start();
    void stop();
    bool started() const { return started_; }
    // A drain 10 s after the last of a burst of completed downloads.
    void notifyTaskCompleted();
    void scheduleDrain();
    bool draining() const { return inFlight_; }

private:
    struct Pending;
    using Entries = QList<bindings::ConfigEntry>;

    void requestConfigEntries(std::function<void(Entries)> done);
    void onConfigLoaded(const Entries& entries);
    void drain(std::function<void()> done);
    void sendBatch(std::shared_ptr<const Json> samples, qsizetype from, std::function<void()> done);
    void clearSent(qsizetype sent, const Json& samples, std::function<void()> done);
    void onAuthChanged();

    CloudAuthService& auth_;
    CloudClient& client_;
    std::optional<bindings::Subscription> configSub_;
    bool attached_ = false;
    bool started_ = false;
    bool inFlight_ = false;
    std::unique_ptr<Timer> periodic_;
    std::unique_ptr<Timer> completion_;
    std::unique_ptr<Timer> pause_;
    std::shared_ptr<Pending> pending_;
};

}  // namespace velmora

/*
 * Moves CDN data both ways between the cloud and the engine while the user is signed in.
 * CdnConfigService fetches the configuration and saves it into the engine's settings;
 * CdnReportService reads queued samples from those settings, uploads them in batches and removes
 * them after the last one. In both, attach() follows sign-in changes, start() runs one round at
 * once and then periodically, and inFlight_ allows one round at a time. The done callback clears
 * that flag, so each path through a round must end by calling it unless the service is gone.
 */
#include "services/cloud/cdn_services.h"

#include "base/clock.h"
#include "base/kv_store.h"
#include "base/log.h"
#include "bindings/bridge.h"
#include "services/cloud/cloud_auth_service.h"

#include <QPointer>

namespace velmora {

namespace {

const QString kConfigTag = QStringLiteral("CdnConfig");
const QString kReportTag = QStringLiteral("CdnReport");
const QString kPendingKey = QStringLiteral("cdn_pending_reports");

// Exceptions end here with a log entry, so in apply() one failed save does not keep the next from
// being sent.
void saveConfig(const QString& key, const QString& value) {
    try {
        bindings::sendToEngine(bindings::SaveConfig{key, value});
    } catch (const std::exception& e) {
        logError(kConfigTag, QStringLiteral("SaveConfig failed"), QString::fromUtf8(e.what()));
    }
}

// The first tick comes only after the interval, which is why both start() methods also run a round
// directly. The caller owns the timer and drops it to end the ticks.
std::unique_ptr<Timer> periodicTimer(int ms, std::function<void()> tick) {
    auto timer = Clock::instance().createTimer();
    timer->setSingleShot(false);
    timer->setCallback(std::move(tick));
    timer->start(ms);
    return timer;
}

template <typename T>
std::unique_ptr<T>& slot() {
    static std::unique_ptr<T> service;
    return service;
}

std::optional<QString> pendingValue(const QList<bindings::ConfigEntry>& entries) {
    for (const auto& entry : entries) {
        if (entry.key == kPendingKey)
            return entry.value;
    }
    return std::nullopt;
}

}  // namespace

// --- Configuration -----------------------------------------------------------------------

CdnConfigService::CdnConfigService(CloudAuthService& auth, CloudClient& client, QObject* parent)
    : QObject(parent), auth_(auth), client_(client) {}

CdnConfigService::~CdnConfigService() = default;

CdnConfigService& CdnConfigService::instance() {
    auto& s = slot<CdnConfigService>();
    if (!s)
        s = std::make_unique<CdnConfigService>(CloudAuthService::instance(),
                                               CloudClient::instance());
    return *s;
}

void CdnConfigService::resetForTests() {
    slot<CdnConfigService>().reset();
}

void CdnConfigService::attach() {
    // A second connection would run onAuthChanged() twice per change. The sign-in test stays
    // outside this block, as a user who is already signed in may cause no further signal.
    if (!attached_) {
        attached_ = true;
        connect(&auth_, &AccountDeviceSource::changed, this, &CdnConfigService::onAuthChanged);
    }
    if (auth_.isAuthenticated())
        start();
}

void CdnConfigService::start() {
    if (started_)
        return;
    started_ = true;
    scheduleFetch();
    timer_ = periodicTimer(kPeriodMs, [this] { scheduleFetch(); });
}

void CdnConfigService::stop() {
    started_ = false;
    timer_.reset();
}

// The signal brings no state along, so it is read afresh; a change that leaves the user signed in
// does not restart a running schedule.
void CdnConfigService::onAuthChanged() {
    if (!auth_.isAuthenticated())
        stop();
    else if (!started_)
        start();
}

void CdnConfigService::scheduleFetch() {
    if (inFlight_)
        return;
    // Set before fetch(), which may call done before it returns; set afterwards, the flag would
    // stay true and block every later round.
    inFlight_ = true;
    fetch([guard = QPointer<CdnConfigService>(this)] {
        if (guard)
            guard->inFlight_ = false;
    });
}

void CdnConfigService::fetch(std::function<void()> done) {
    if (!auth_.isAuthenticated() || !auth_.user())
        return done();
    // One ETag per user id, so after a change of account the request does not carry the other
    // user's ETag and get "not modified" for it.
    const QString key = QStringLiteral("cdn_config_etag.") + auth_.user()->id;
    const auto etag = KvStore::instance().getString(key);
    QPointer<CdnConfigService> guard(this);
    client_.fetchCdnConfig(etag, [this, guard, key, done](CloudResult<CdnConfigResult> result) {
        if (!guard)
            return;
        if (!result.ok()) {
            logError(kConfigTag, QStringLiteral("fetch cdn config failed, keeping last value"),
                     cloudErrorText(result.error));
            return done();
        }
        if (result.value->notModified) {
            logInfo(kConfigTag, QStringLiteral("cdn config not modified (etag hit)"));
            return done();
        }
        if (!result.value->config)
            return done();
        // Copied, because the store's callback may run after result is gone.
        const CdnConfig config = *result.value->config;
        auto applyNow = [this, guard, config, done] {
            if (!guard)
                return;
            apply(config);
            logInfo(kConfigTag, QStringLiteral("cdn config applied: revision=%1 resolvers=%2")
                                    .arg(config.revision)
                                    .arg(config.resolvers.size()));
            done();
        };
        if (!result.value->etag)
            return applyNow();
        // The configuration is applied only once its ETag is stored; if that fails, the engine
        // keeps the values it has.
        KvStore::instance().setString(key, *result.value->etag, [applyNow, done](bool ok) {
            if (ok)
                return applyNow();
            logError(kConfigTag, QStringLiteral("fetch cdn config failed, keeping last value"),
                     QStringLiteral("the ETag could not be stored"));
            done();
        });
    });
}

void CdnConfigService::apply(const CdnConfig& config) {
    // Both lists are saved as JSON text, the resolvers as objects with "url" and "ecs". An empty
    // list is saved as "[]" and so replaces the earlier value instead of leaving it in force.
    Json resolvers = Json::array();
    for (const CdnResolverEntry& r : config.resolvers) {
        Json entry = Json::object();
        entry["url"] = r.url.toStdString();
        entry["ecs"] = r.ecs;
        resolvers.push_back(std::move(entry));
    }
    Json subnets = Json::array();
    for (const QString& subnet : config.ecsSubnets)
        subnets.push_back(subnet.toStdString());
    saveConfig(QStringLiteral("cdn_resolver_endpoints"), QString::fromStdString(resolvers.dump()));
    saveConfig(QStringLiteral("cdn_ecs_subnets"), QString::fromStdString(subnets.dump()));
    saveConfig(QStringLiteral("cdn_hints_base"), client_.endpoint());
}

// --- Reports -----------------------------------------------------------------------------

struct CdnReportService::Pending {
    // Receives the entries, or an empty list when the wait ran out.
    std::function<void(Entries)> done;
    std::unique_ptr<Timer> timeout;
};

CdnReportService::CdnReportService(CloudAuthService& auth, CloudClient& client, QObject* parent)
    : QObject(parent), auth_(auth), client_(client) {}

CdnReportService::~CdnReportService() = default;

CdnReportService& CdnReportService::instance() {
    auto& s = slot<CdnReportService>();
    if (!s)
        s = std::make_unique<CdnReportService>(CloudAuthService::instance(),
                                               CloudClient::instance());
    return *s;
}

void CdnReportService::resetForTests() {
    slot<CdnReportService>().reset();
}

void CdnReportService::attach() {
    if (!configSub_) {
        configSub_ = bindings::signalStream<bindings::ConfigLoaded>().listen(
            [this](const bindings::SignalPack<bindings::ConfigLoaded>& pack) {
                onConfigLoaded(pack.message.entries);
            });
    }
    if (!attached_) {
        attached_ = true;
        connect(&auth_, &AccountDeviceSource::changed, this, &CdnReportService::onAuthChanged);
    }
    if (auth_.isAuthenticated())
        start();
}

void CdnReportService::start() {
    if (started_)
        return;
    started_ = true;
    scheduleDrain();
    periodic_ = periodicTimer(kPeriodMs, [this] { scheduleDrain(); });
}

void CdnReportService::stop() {
    started_ = false;
    periodic_.reset();
    completion_.reset();
}

void CdnReportService::onAuthChanged() {
    if (!auth_.isAuthenticated())
        stop();
    else if (!started_)
        start();
}

void CdnReportService::notifyTaskCompleted() {
    if (!started_)
        return;
    // The new timer replaces one still running, so several completions close together lead to one
    // drain, with the delay counted from the last.
    completion_ = startSingleShot(kCompletionDelayMs, [this] { scheduleDrain(); });
}

void CdnReportService::scheduleDrain() {
    if (inFlight_)
        return;
    inFlight_ = true;
    drain([guard = QPointer<CdnReportService>(this)] {
        if (guard)
            guard->inFlight_ = false;
    });
}

void CdnReportService::requestConfigEntries(std::function<void(Entries)> done) {
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    // The timer belongs to Pending, so a shared pointer in its callback would form a cycle and
    // keep both alive for good.
    std::weak_ptr<Pending> weak = pending;
    pending->timeout = startSingleShot(kConfigWaitMs, [this, weak] {
        const auto p = weak.lock();
        if (!p || pending_ != p)
            return;
        // Cleared before done runs, since done may start another request that sets pending_;
        // clearing afterwards would throw that one away. p keeps the object alive meanwhile.
        pending_.reset();
        p->done({});
    });
    // Set before sending, so that an answer arriving at once finds the waiting request. If the
    // send throws, the time-out still calls done with an empty list.
    pending_ = pending;
    try {
        bindings::sendToEngine(bindings::RequestConfig{});
    } catch (const std::exception& e) {
        logError(kReportTag, QStringLiteral("RequestConfig failed"), QString::fromUtf8(e.what()));
    }
}

// The message is not matched to a particular request: the first one to arrive answers whoever
// waits, and one that comes with nobody waiting is ignored.
void CdnReportService::onConfigLoaded(const Entries& entries) {
    if (!pending_)
        return;
    const std::shared_ptr<Pending> p = std::exchange(pending_, nullptr);
    p->timeout.reset();
    p->done(entries);
}

void CdnReportService::drain(std::function<void()> done) {
    if (!auth_.isAuthenticated())
        return done();
    QPointer<CdnReportService> guard(this);
    requestConfigEntries([this, guard, done](Entries entries) {
        if (!guard)
            return;
        const auto value = pendingValue(entries);
        if (!value || value->isEmpty())
            return done();
        const std::string bytes = value->toStdString();
        // With exceptions switched off, bad text yields a discarded value instead of a throw. The
        // array is shared because the batches run in later callbacks.
        auto samples = std::make_shared<Json>(Json::parse(bytes, nullptr, false));
        if (samples->is_discarded() || !samples->is_array()) {
            logError(kReportTag,
                     QStringLiteral("cdn_pending_reports is not a JSON array, dropping"),
                     samples->is_discarded() ? QStringLiteral("not JSON")
                                             : QStringLiteral("not an array"));
            return done();
        }
        if (samples->empty())
            return done();
        sendBatch(samples, 0, done);
    });
}

void CdnReportService::sendBatch(std::shared_ptr<const Json> samples, qsizetype from,
                                 std::function<void()> done) {
    const qsizetype total = static_cast<qsizetype>(samples->size());
    if (from >= total)
        return clearSent(total, *samples, done);
    Json batch = Json::array();
    // If kBatchSize were 2, five samples would go out as 0 and 1, 2 and 3, then 4: next becomes 2,
    // 4 and 5, and 5 >= 5 leads to clearSent().
    for (qsizetype i = from; i < std::min(total, from + kBatchSize); ++i) {
        const Json& sample = (*samples)[static_cast<std::size_t>(i)];
        if (!sample.is_object()) {
            logError(kReportTag,
                     QStringLiteral("cdn report upload failed, keeping pending samples"),
                     QStringLiteral("a sample is not an object"));
            return done();
        }
        batch.push_back(sample);
    }
    const qsizetype next = from + static_cast<qsizetype>(batch.size());
    QPointer<CdnReportService> guard(this);
    client_.reportCdnSamples(
        batch, [this, guard, samples, next, total, done](CloudResult<Nothing> result) {
            if (!guard)
                return;
            // Nothing is removed before the last batch is accepted, so after a failure in a later
            // batch the next drain starts again from the first sample.
            if (!result.ok()) {
                logError(kReportTag,
                         QStringLiteral("cdn report upload failed, keeping pending samples"),
                         cloudErrorText(result.error));
                return done();
            }
            if (next >= total)
                return clearSent(total, *samples, done);
            // pause_ belongs to the service and goes with it, so this callback needs no guard.
            pause_ = startSingleShot(
                kBatchPauseMs, [this, samples, next, done] { sendBatch(samples, next, done); });
        });
}

void CdnReportService::clearSent(qsizetype sent, const Json& samples, std::function<void()> done) {
    // The engine may have added samples since the first read: take away exactly those sent.
    QPointer<CdnReportService> guard(this);
    // samples is copied into the callback, since the caller's array may be gone by the time the
    // answer comes.
    requestConfigEntries([this, guard, sent, samples, done](Entries entries) {
        if (!guard)
            return;
        if (entries.isEmpty())
            return done();  // no answer: the samples are sent again later, never lost
        const std::string bytes = pendingValue(entries).value_or(QString()).toStdString();
        Json current = bytes.empty() ? Json::array() : Json::parse(bytes, nullptr, false);
        if (!current.is_array())
            return done();
        // Compares from the front and stops at the first difference. With A, B, C sent and A, B,
        // C, D now stored, matched reaches 3 and D is left; with A, X, C stored, only A is
        // removed. sent equals the size of samples, so both indexes stay in range.
        std::size_t matched = 0;
        while (matched < current.size() && matched < static_cast<std::size_t>(sent) &&
               current[matched] == samples[matched])
            ++matched;
        current.erase(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(matched));
        // An emptied queue is saved as an empty string, which drain() takes as nothing to send.
        saveConfig(kPendingKey,
                   current.empty() ? QString() : QString::fromStdString(current.dump()));
        logInfo(kReportTag, QStringLiteral("drained %1 cdn telemetry sample(s)").arg(sent));
        done();
    });
}

}  // namespace velmora

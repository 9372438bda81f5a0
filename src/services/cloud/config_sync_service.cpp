/*
 * Runs a cycle of pull, push and stream connection over per-user state in the key-value store.
 * attach() builds the catalogue and wires the change signals, bootstrap() takes a first snapshot
 * once the settings are loaded, and start() queues the first cycle. A local change shows up as a
 * difference between an entry's text and snapshot_, enters dirty_, and leaves it after a
 * successful push. A stream event queues a pull when its revision differs from the stored one.
 * Pull, push and connecting run inside serialized(), and each operation must call its finished
 * callback or the chain stands still.
 */
#include "services/cloud/config_sync_service.h"

#include "base/clock.h"
#include "base/kv_store.h"
#include "base/log.h"
#include "i18n/locale_provider.h"
#include "models/settings_provider.h"
#include "services/cloud/cdn_services.h"
#include "services/cloud/cloud_auth_service.h"
#include "services/cloud/cloud_event_stream.h"
#include "services/cloud/device_identity.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("ConfigSync");
const QString kEnabledKey = QStringLiteral("cloud_sync_enabled");
// The user id is appended to this prefix and the next, so each account used on this device keeps
// its own revision and its own pending keys.
const QString kRevPrefix = QStringLiteral("cloud_sync_rev.");
const QString kDirtyPrefix = QStringLiteral("cloud_sync_dirty.");

// Ends an operation quietly: the service was stopped while it waited.
struct SyncStopped : std::exception {};

// Holding a pointer lets resetForTests() drop the service and the next instance() call build a new
// one.
std::unique_ptr<ConfigSyncService>& slot() {
    static std::unique_ptr<ConfigSyncService> service;
    return service;
}

// Kept outside the service so that a builder can be installed before the service exists. The
// constructor gets a copy, so a later setCatalogBuilder() does not reach a service already made.
ConfigSyncService::CatalogBuilder& builderSlot() {
    static ConfigSyncService::CatalogBuilder builder;
    return builder;
}

std::string jsonText(const Json& value) {
    return value.dump();
}

}  // namespace

// A switch that was never stored counts as enabled. The stream object is made here but stays
// unopened until connectStream().
ConfigSyncService::ConfigSyncService(CloudAuthService& auth, CloudClient& client,
                                     CatalogBuilder builder, std::function<void()> refreshCdnConfig,
                                     QObject* parent)
    : SettingsSyncSource(parent),
      auth_(auth),
      client_(client),
      builder_(std::move(builder)),
      refreshCdnConfig_(std::move(refreshCdnConfig)),
      enabled_(KvStore::instance().getBool(kEnabledKey).value_or(true)),
      stream_(std::make_unique<CloudEventStream>(client, QStringLiteral("/sync/events"), kTag)) {}

// stopped_ is set first, so that anything set off by closing the stream already sees a stopped
// service. Pull and push answers that arrive later find their QPointer null and return.
ConfigSyncService::~ConfigSyncService() {
    stopped_ = true;
    closeStream();
    for (const auto& c : sourceConnections_)
        disconnect(c);
    disconnect(loadWait_);
}

ConfigSyncService& ConfigSyncService::instance() {
    auto& s = slot();
    if (!s)
        s = std::make_unique<ConfigSyncService>(
            CloudAuthService::instance(), CloudClient::instance(), builderSlot(),
            [] { CdnConfigService::instance().scheduleFetch(); });
    return *s;
}

void ConfigSyncService::setCatalogBuilder(CatalogBuilder builder) {
    builderSlot() = std::move(builder);
}

void ConfigSyncService::resetForTests() {
    slot().reset();
}

// Both tests are needed: the user id is part of the stored keys, so an authenticated session
// without a user record counts as signed out.
bool ConfigSyncService::signedIn() const {
    return auth_.isAuthenticated() && auth_.user().has_value();
}

QString ConfigSyncService::userId() const {
    return auth_.user() ? auth_.user()->id : QString();
}

// --- Attach, bootstrap, start and stop ------------------------------------------------------

void ConfigSyncService::attach(LocaleNotifier* locale, SettingsProvider* settings,
                               ThemeProvider* theme) {
    // Leaves before anything is touched, so an earlier attachment stays in force when an argument
    // or the builder is missing.
    if (!locale || !settings || !theme || !builder_) {
        logInfo(kTag, QStringLiteral("attach skipped: settings, theme or language missing"));
        return;
    }
    // A repeated attach must cut the old connections first. Otherwise a shared source would run
    // the handler twice for one change, and the end of a former source would still shut the
    // service down.
    for (const auto& c : sourceConnections_)
        disconnect(c);
    sourceConnections_.clear();
    disconnect(loadWait_);
    catalog_ = builder_(*locale, *settings, *theme);
    // Maps a key to its position in entries, so the third entry's key gives 2. It must be rebuilt
    // together with the catalogue, because pull() and pushDirty() use the position without a range
    // check.
    index_.clear();
    for (qsizetype i = 0; i < catalog_->entries.size(); ++i)
        index_.insert(catalog_->entries[i].key, i);
    // This connection is independent of the sources and survives a new attach, so the flag keeps
    // it from being made twice.
    if (!authListening_) {
        authListening_ = true;
        connect(&auth_, &AccountDeviceSource::changed, this, &ConfigSyncService::onAuthChanged);
    }
    for (QObject* source : catalog_->sources) {
        // Every state object of the catalogue announces its changes with `changed()`.
        sourceConnections_.append(
            connect(source, SIGNAL(changed()), this, SLOT(onSourceChanged())));
        // The entries refer to it: without it there is nothing left to synchronise.
        sourceConnections_.append(
            connect(source, &QObject::destroyed, this, &ConfigSyncService::onSourceGone));
    }
    // A snapshot of settings that are not loaded yet would make the loading itself look like a
    // series of local edits.
    if (settings->isLoaded()) {
        bootstrap();
        return;
    }
    // changed() may fire before loading is complete, so the handler tests isLoaded() each time. It
    // disconnects itself before bootstrap(), which therefore runs once for this wait.
    QPointer<SettingsProvider> watched(settings);
    loadWait_ = connect(settings, &SettingsProvider::changed, this, [this, watched] {
        if (!watched || !watched->isLoaded())
            return;
        disconnect(loadWait_);
        bootstrap();
    });
}

// A real slot is needed here because the sources are plain QObject pointers and their changed() is
// connected by name.
void ConfigSyncService::onSourceChanged() {
    onLocalChange();
}

// One lost source ends the whole catalogue. The connections go first, so that further sources
// destroyed after it do not come back here. Clearing bootstrapped_ then keeps onAuthChanged() and
// setEnabled() from starting again until a new attach().
void ConfigSyncService::onSourceGone() {
    for (const auto& c : sourceConnections_)
        disconnect(c);
    sourceConnections_.clear();
    disconnect(loadWait_);
    if (!stopped_)
        stop();
    catalog_.reset();
    index_.clear();
    bootstrapped_ = false;
}

// Sets the baseline for onLocalChange(). The caller must make sure that a catalogue exists, since
// it is dereferenced without a test.
void ConfigSyncService::takeSnapshot() {
    snapshot_.clear();
    for (const SyncEntry& entry : catalog_->entries)
        snapshot_.insert(entry.key, jsonText(entry.read()));
}

void ConfigSyncService::bootstrap() {
    takeSnapshot();
    // onLocalChange(), onAuthChanged() and setEnabled() hold back until this is set, so nothing is
    // synchronised from half-loaded settings.
    bootstrapped_ = true;
    if (enabled_ && signedIn()) {
        start();
        return;
    }
    setStatus(CloudSyncStatus::disabled);
    emit changed();
}

// May be called while already running. It then drops the waiting retry, reloads the pending keys
// of the current user and queues a new cycle behind the operations already in the chain.
void ConfigSyncService::start() {
    if (!enabled_ || !signedIn() || !catalog_) {
        setStatus(CloudSyncStatus::disabled);
        emit changed();
        return;
    }
    // Has to come before the cycle is queued: an idle chain runs it at once, and it ends
    // immediately while stopped_ is set.
    stopped_ = false;
    retryAttempt_ = 0;
    retryTimer_.reset();
    loadDirty();
    // The present values become the baseline, so edits made while sync was off are not detected as
    // changes afterwards. Keys from the stored dirty set remain pending all the same.
    takeSnapshot();
    setStatus(CloudSyncStatus::connecting);
    emit changed();
    queueSyncAndConnect();
}

// The dirty set stays in the store for the next start(). Queued operations are not removed; they
// look at stopped_ when they run or when their answers arrive, and finish without reporting an
// error.
void ConfigSyncService::stop() {
    stopped_ = true;
    retryTimer_.reset();
    debounceTimer_.reset();
    closeStream();
    setStatus(CloudSyncStatus::disabled);
    lastError_.reset();
    emit changed();
}

void ConfigSyncService::setEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    KvStore::instance().setBool(kEnabledKey, enabled);
    // Switching on before bootstrap() or while signed out stores the flag and tells the listeners;
    // bootstrap() or onAuthChanged() starts the service later.
    if (!enabled) {
        stop();
    } else if (bootstrapped_ && signedIn()) {
        start();
    } else {
        emit changed();
    }
}

// With sync enabled, a signed-in user leads to start() even when the service is running, so a
// direct switch to another account loads that account's pending keys.
void ConfigSyncService::onAuthChanged() {
    if (!bootstrapped_)
        return;
    if (!signedIn())
        stop();
    else if (enabled_)
        start();
}

void ConfigSyncService::setStatus(CloudSyncStatus status) {
    status_ = status;
}

// --- Local changes and the dirty set --------------------------------------------------------

void ConfigSyncService::onLocalChange() {
    // applyingRemote_ keeps values being written by pull() from being taken for local edits and
    // sent back to the account.
    if (!bootstrapped_ || applyingRemote_ || !enabled_ || !signedIn() || !catalog_)
        return;
    QStringList changedKeys;
    // The signal does not say which setting moved, so each entry is compared. If the snapshot
    // holds "12" and the entry now reads 14, the key is marked and the snapshot becomes "14"; a
    // second signal with 14 then finds nothing new.
    for (const SyncEntry& entry : catalog_->entries) {
        std::string text = jsonText(entry.read());
        auto it = snapshot_.find(entry.key);
        if (it == snapshot_.end() || it.value() != text) {
            snapshot_.insert(entry.key, std::move(text));
            changedKeys.append(entry.key);
        }
    }
    if (!changedKeys.isEmpty())
        markDirty(changedKeys);
}

void ConfigSyncService::markDirty(const QStringList& keys) {
    for (const QString& key : keys)
        dirty_.insert(key);
    // Stored before the wait begins, so that a restart within the delay does not lose the pending
    // keys.
    persistDirty();
    if (!debounceTimer_) {
        debounceTimer_ = Clock::instance().createTimer();
        debounceTimer_->setCallback([this] { queueFlushDirty(); });
    }
    // Starting the same timer again moves the deadline: edits at 0 and 400 ms lead to one flush at
    // 1000 ms.
    debounceTimer_->start(kDebounceMs);
}

void ConfigSyncService::loadDirty() {
    dirty_.clear();
    const std::optional<QString> stored = KvStore::instance().getString(kDirtyPrefix + userId());
    if (!stored)
        return;
    // Parsing without exceptions turns broken text into a discarded value, which is not an array
    // and so leaves the set empty.
    const Json parsed = Json::parse(stored->toStdString(), nullptr, false);
    if (!parsed.is_array()) {
        logError(kTag, QStringLiteral("failed to load persisted dirty set"));
        return;
    }
    for (const Json& key : parsed) {
        // Keys read before the bad element stay: ["a", 5, "b"] leaves just "a" in the set.
        if (!key.is_string()) {
            logError(kTag, QStringLiteral("failed to load persisted dirty set"));
            return;
        }
        dirty_.insert(QString::fromStdString(key.get<std::string>()));
    }
}

void ConfigSyncService::persistDirty() {
    // Without a user the key would be the bare prefix, shared by all accounts.
    if (!signedIn())
        return;
    Json keys = Json::array();
    for (const QString& key : dirty_)
        keys.push_back(key.toStdString());
    KvStore::instance().setString(kDirtyPrefix + userId(), QString::fromStdString(keys.dump()));
}

qint64 ConfigSyncService::watermark() const {
    if (!signedIn())
        return 0;
    bool ok = false;
    const qint64 value =
        KvStore::instance().getString(kRevPrefix + userId()).value_or(QString()).toLongLong(&ok);
    // Missing or unreadable text gives 0, which pull() treats as a first synchronisation.
    return ok ? value : 0;
}

void ConfigSyncService::setWatermark(qint64 revision) {
    if (signedIn())
        KvStore::instance().setString(kRevPrefix + userId(), QString::number(revision));
}

// --- The operation chain --------------------------------------------------------------------

void ConfigSyncService::serialized(Operation operation) {
    // On an idle chain the operation starts within this call; on a busy one it waits behind those
    // queued earlier.
    operations_.push_back(std::move(operation));
    if (!operationRunning_)
        runNextOperation();
}

void ConfigSyncService::runNextOperation() {
    if (operations_.empty()) {
        operationRunning_ = false;
        return;
    }
    // Stays true until the queue is found empty, also between two operations, so a serialized()
    // call in that gap appends and does not start a second operation alongside.
    operationRunning_ = true;
    Operation operation = std::move(operations_.front());
    operations_.pop_front();
    QPointer<ConfigSyncService> self(this);
    // Copies of the callback share this flag, so a second call is ignored. Otherwise it would
    // start another operation while one is still under way.
    auto finished = std::make_shared<bool>(false);
    operation([self, finished] {
        if (!self || std::exchange(*finished, true))
            return;
        // The next operation starts on a later turn, so that a long chain never nests.
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (self)
                    self->runNextOperation();
            },
            Qt::QueuedConnection);
    });
}

// Each step runs only if the one before succeeded. The pull comes first because it can add keys to
// dirty_, which the push then sends in the same cycle.
void ConfigSyncService::queueSyncAndConnect() {
    serialized([this](std::function<void()> finished) {
        if (stopped_)
            return finished();
        setStatus(CloudSyncStatus::syncing);
        emit changed();
        // A stop during the cycle arrives here as an error and is not reported, but finished()
        // must still run to release the chain.
        auto fail = [this, finished](std::exception_ptr error) {
            if (!stopped_)
                failed(QStringLiteral("sync/connect failed"), error,
                       [this] { queueSyncAndConnect(); });
            finished();
        };
        pull([this, finished, fail](std::exception_ptr error) {
            if (error)
                return fail(error);
            pushDirty([this, finished, fail](std::exception_ptr error) {
                if (error)
                    return fail(error);
                connectStream([this, finished, fail](std::exception_ptr error) {
                    if (error)
                        return fail(error);
                    // stop() may have run while the stream was opening; a connection that succeeds
                    // after that has to be closed here.
                    if (stopped_) {
                        closeStream();
                        return finished();
                    }
                    succeeded();
                    finished();
                });
            });
        });
    });
}

// An empty revision means pull in any case, as the retry does. A given one is compared again when
// the operation runs: after two events for revision 8, a first pull that stores 8 lets the second
// operation end without a request.
void ConfigSyncService::queueRevisionChange(std::optional<qint64> revision) {
    serialized([this, revision](std::function<void()> finished) {
        if (stopped_ || (revision && *revision == watermark()))
            return finished();
        setStatus(CloudSyncStatus::syncing);
        emit changed();
        pull([this, finished](std::exception_ptr error) {
            if (!error) {
                succeeded();
            } else if (!stopped_) {
                failed(QStringLiteral("pull on sse event failed"), error,
                       [this] { queueRevisionChange(std::nullopt); });
            }
            finished();
        });
    });
}

void ConfigSyncService::queueFlushDirty() {
    serialized([this](std::function<void()> finished) {
        // Tested when the operation runs, since the user may have signed out or switched sync off
        // while it waited in the chain.
        if (stopped_ || !enabled_ || !signedIn())
            return finished();
        setStatus(CloudSyncStatus::syncing);
        emit changed();
        pushDirty([this, finished](std::exception_ptr error) {
            if (!error) {
                succeeded();
            } else if (!stopped_) {
                // The retry is a whole cycle, so it pulls before it pushes again and also restores
                // the stream.
                failed(QStringLiteral("debounced push failed"), error,
                       [this] { queueSyncAndConnect(); });
            }
            finished();
        });
    });
}

void ConfigSyncService::syncNow() {
    if (!enabled_ || !signedIn() || !catalog_)
        return;
    // This call does the work of a waiting retry, which would otherwise run a further cycle
    // afterwards.
    retryTimer_.reset();
    // Shown before queueing, so the request is visible even while another operation holds the
    // chain.
    setStatus(CloudSyncStatus::syncing);
    emit changed();
    serialized([this](std::function<void()> finished) {
        auto fail = [this, finished](std::exception_ptr error) {
            if (!stopped_)
                failed(QStringLiteral("syncNow failed"), error, [this] { queueSyncAndConnect(); });
            finished();
        };
        auto done = [this, finished] {
            succeeded();
            finished();
        };
        pull([this, fail, done](std::exception_ptr error) {
            if (error)
                return fail(error);
            pushDirty([this, fail, done](std::exception_ptr error) {
                if (error)
                    return fail(error);
                // A stream that is still open is kept; connecting is needed only after it was
                // closed or never opened.
                if (stream_->isOpen())
                    return done();
                connectStream([this, fail, done](std::exception_ptr error) {
                    if (error)
                        return fail(error);
                    if (stopped_) {
                        closeStream();
                        // fail() stays silent because stopped_ is set, yet it still releases the
                        // chain.
                        return fail(std::make_exception_ptr(SyncStopped{}));
                    }
                    done();
                });
            });
        });
    });
}

// --- Pull and push --------------------------------------------------------------------------

void ConfigSyncService::pull(Next next) {
    // Captured before the request because the answer replaces the watermark, while the test for a
    // first synchronisation below needs the old value.
    const qint64 before = watermark();
    QPointer<ConfigSyncService> self(this);
    client_.syncPull(
        DeviceIdentity::instance().deviceId(), before,
        [self, before, next](CloudResult<SyncPullResult> result) {
            // The continuation is dropped too, since it refers to the destroyed service.
            if (!self)
                return;
            ConfigSyncService& s = *self;
            if (!result.ok())
                return next(result.error);
            // The service may have stopped or lost its catalogue during the request, and then
            // there are no entries to apply to.
            if (s.stopped_ || !s.catalog_)
                return next(std::make_exception_ptr(SyncStopped{}));
            const SyncPullResult& answer = *result.value;
            const QString selfId = DeviceIdentity::instance().deviceId();
            int counted = 0;
            std::optional<QString> deviceName;
            QSet<QString> mentioned;
            QStringList refused;
            s.applyingRemote_ = true;
            for (const SyncItem& item : answer.items) {
                // Noted before any skip, so a key that is deleted, pending or refused still counts
                // as named by the answer and is not queued by the first-synchronisation step.
                mentioned.insert(item.key);
                const auto at = s.index_.constFind(item.key);
                // A key without an entry has nowhere to go, a deletion leaves the local value
                // alone, and a pending key keeps its local value until it is pushed.
                if (at == s.index_.constEnd() || item.deleted || s.dirty_.contains(item.key))
                    continue;
                const SyncEntry& entry = s.catalog_->entries[*at];
                const std::string text = jsonText(item.value);
                // Equal text needs no write and no notice, as when a value pushed from here comes
                // back.
                if (s.snapshot_.value(item.key) == text)
                    continue;
                bool applied = false;
                // One bad item must not stop the others; an exception leaves applied false and
                // takes the same path as a refusal.
                try {
                    applied = entry.apply(item.value);
                } catch (const std::exception& e) {
                    logError(kTag, QStringLiteral("apply remote item failed, skipped: ") + item.key,
                             QString::fromUtf8(e.what()));
                }
                if (!applied) {
                    // This device's value stays; it goes back so that the account holds a
                    // valid one again.
                    s.snapshot_.insert(item.key, jsonText(entry.read()));
                    refused.append(item.key);
                    continue;
                }
                s.snapshot_.insert(item.key, text);
                // The notice is about other devices: of three applied items with one from this
                // device, two are counted. The last item with a name supplies the name shown.
                if (item.deviceId != selfId) {
                    ++counted;
                    if (item.deviceName)
                        deviceName = item.deviceName;
                }
            }
            s.applyingRemote_ = false;
            // At revision 0 or on a resync, catalogue keys left out of the answer become pending.
            // With entries a, b and c and an answer naming a and b, c is marked.
            if (before == 0 || answer.resync) {
                for (const SyncEntry& entry : s.catalog_->entries) {
                    if (!mentioned.contains(entry.key))
                        s.dirty_.insert(entry.key);
                }
                s.persistDirty();
            }
            // markDirty() also starts the debounce timer, so the values go out even when no push
            // follows this pull, as in queueRevisionChange().
            if (!refused.isEmpty())
                s.markDirty(refused);
            // Stored after the items are applied and the pending keys saved, so an interruption
            // before this point makes the next pull ask from the old revision again.
            s.setWatermark(answer.revision);
            if (counted > 0 && s.onRemoteApplied)
                s.onRemoteApplied(counted, deviceName);
            next(nullptr);
        });
}

void ConfigSyncService::pushDirty(Next next) {
    if (!catalog_)
        return next(std::make_exception_ptr(SyncStopped{}));
    if (dirty_.isEmpty())
        return next(nullptr);
    // Fixed at this moment, because dirty_ may grow during the request and the answer may clear
    // only what was sent.
    const QStringList keys = dirty_.values();
    QList<QPair<QString, Json>> items;
    QHash<QString, std::string> sent;
    for (const QString& key : keys) {
        const auto at = index_.constFind(key);
        if (at == index_.constEnd())
            continue;
        const Json value = catalog_->entries[*at].read();
        sent.insert(key, jsonText(value));
        items.append({key, value});
    }
    // None of the pending keys has a catalogue entry, so they could never be sent and are dropped.
    if (items.isEmpty()) {
        dirty_.clear();
        persistDirty();
        return next(nullptr);
    }
    const qint64 before = watermark();
    QPointer<ConfigSyncService> self(this);
    client_.syncPush(DeviceIdentity::instance().deviceId(), items,
                     [self, keys, sent, before, next](CloudResult<qint64> result) {
                         if (!self)
                             return;
                         ConfigSyncService& s = *self;
                         if (!result.ok())
                             return next(result.error);
                         if (s.stopped_)
                             return next(std::make_exception_ptr(SyncStopped{}));
                         // If 12 was sent and the setting now reads 14, the key stays pending. A
                         // key found in index_ implies a catalogue, since onSourceGone() clears
                         // both together.
                         for (const QString& key : keys) {
                             const auto at = s.index_.constFind(key);
                             // A key changed again while the push was under way stays for the next
                             // push.
                             if (at == s.index_.constEnd() ||
                                 jsonText(s.catalog_->entries[*at].read()) == sent.value(key))
                                 s.dirty_.remove(key);
                         }
                         s.persistDirty();
                         const qint64 revision = *result.value;
                         // From revision 7, an answer of 8 is stored. An answer of 9 leaves 7 in
                         // place, so the next pull still covers what lies between. The second test
                         // leaves a watermark alone that moved during the request.
                         if (revision == before + 1 && s.watermark() == before)
                             s.setWatermark(revision);
                         next(nullptr);
                     });
}

// --- The settings stream --------------------------------------------------------------------

void ConfigSyncService::connectStream(Next next) {
    stream_->open(DeviceIdentity::instance().deviceId(),
                  guardedStreamHandlers(this, std::move(next), &ConfigSyncService::onStreamEvent,
                                        &ConfigSyncService::onStreamDisconnected));
}

void ConfigSyncService::closeStream() {
    if (stream_)
        stream_->close();
}

void ConfigSyncService::onStreamEvent(const Json& event) {
    const auto kind = event.find("kind");
    // Handled outside the operation chain, as it touches neither the settings nor the watermark.
    if (kind != event.end() && kind->is_string() && kind->get<std::string>() == "cdn_config") {
        logInfo(kTag, QStringLiteral("cdn config revision changed via sse, refreshing"));
        if (refreshCdnConfig_)
            refreshCdnConfig_();
        return;
    }
    const auto revision = event.find("revision");
    if (revision == event.end())
        return;
    const std::optional<qint64> value = decodeInt(*revision);
    // Tests for a difference, not for a higher number, so a lower revision also leads to a pull. A
    // value that does not decode is ignored.
    if (value && *value != watermark())
        queueRevisionChange(*value);
}

void ConfigSyncService::onStreamDisconnected() {
    // After stop() the disconnect is expected and must not schedule a reconnect.
    if (stopped_)
        return;
    closeStream();
    setStatus(CloudSyncStatus::connecting);
    emit changed();
    // A whole cycle is used because revisions may have been announced while the stream was down.
    scheduleRetry([this] { queueSyncAndConnect(); });
}

// --- Outcomes -------------------------------------------------------------------------------

void ConfigSyncService::succeeded() {
    setStatus(CloudSyncStatus::synced);
    lastError_.reset();
    lastSyncedAt_ = Clock::instance().now().toLocalTime();
    // The next failure begins again with the shortest delay.
    retryAttempt_ = 0;
    emit changed();
}

void ConfigSyncService::failed(const QString& what, std::exception_ptr error,
                               std::function<void()> retry) {
    if (stopped_)
        return;
    logError(kTag, what, cloudErrorText(error));
    const std::optional<CloudApiException> api = cloudApiError(error);
    // The two device errors schedule no retry; they stay until something else, such as syncNow(),
    // starts a cycle. Other errors show the service's message, or the network text when it is
    // empty, and do retry.
    if (api && api->code() == QStringLiteral("sync_device_limit")) {
        lastError_ = currentS().cloudSyncErrorDeviceLimit();
    } else if (api && api->code() == QStringLiteral("sync_device_untrusted")) {
        lastError_ = currentS().cloudSyncErrorDeviceUntrusted();
    } else {
        lastError_ =
            api && !api->message().isEmpty() ? api->message() : currentS().cloudSyncErrorNetwork();
        scheduleRetry(std::move(retry));
    }
    setStatus(CloudSyncStatus::error);
    emit changed();
}

// Replaces a waiting retry, so at most one is pending. Successive failures wait 5, 15, 60 and 300
// seconds; after that the counter is 4, is clamped to 3, and 300 repeats.
void ConfigSyncService::scheduleRetry(std::function<void()> action) {
    retryTimer_.reset();
    const int i = std::clamp(retryAttempt_, 0, 3);
    retryAttempt_ = i + 1;
    retryTimer_ = Clock::instance().createTimer();
    retryTimer_->setCallback([this, action] {
        if (!stopped_)
            action();
    });
    retryTimer_->start(kRetryMs[i]);
}

}  // namespace velmora

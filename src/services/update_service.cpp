/*
 * Keeps one status for the whole self-update cycle and emits changed() after moving it. Requests
 * go out as engine messages, and the answers come back through the subscriptions made in start(),
 * so without that call a check ends in the time-out. A check result is kept in lastResult_, which
 * the download, the task fallback and the changelog bookkeeping then read. A finished download
 * leaves a package path that installing depends on. The changelog travels separately over HTTP and
 * is tied to fetchContext_, which exists only between start() and stop() or application quit.
 */
#include "services/update_service.h"

#include "base/app_version.h"
#include "base/clock.h"
#include "base/http_call.h"
#include "base/kv_store.h"
#include "base/log.h"
#include "base/maker_endpoints.h"
#include "bindings/bridge.h"
#include "bindings/engine_errors.h"
#include "models/download_controller.h"
#include "models/settings_provider.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QUrlQuery>

#include <cmath>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("UpdateService");

// A function-local static is built on first use, which avoids any dependence on the initialisation
// order of globals in other source files.
std::unique_ptr<UpdateService>& storage() {
    static std::unique_ptr<UpdateService> service;
    return service;
}

QString flag(bool v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

// Fills only the providers left empty, so a caller may replace one and keep the rest. Each default
// looks its object up when called, not when the service is built.
UpdateServiceDeps withDefaults(UpdateServiceDeps deps) {
    if (!deps.settings)
        deps.settings = [] { return SettingsProvider::globalInstance(); };
    if (!deps.controller)
        deps.controller = [] { return DownloadController::globalInstance(); };
    if (!deps.productSite)
        deps.productSite = [] { return MakerEndpoints::current().productSite; };
    return deps;
}

}  // namespace

UpdateService& UpdateService::instance() {
    auto& s = storage();
    if (!s)
        s = std::make_unique<UpdateService>();
    return *s;
}

// Destroys the instance, which runs stop() through the destructor; the next instance() call builds
// a fresh, unstarted one.
void UpdateService::resetForTests() {
    storage().reset();
}

UpdateService::UpdateService(UpdateServiceDeps deps, QObject* parent)
    : QObject(parent), deps_(withDefaults(std::move(deps))) {
    // Network objects must go before the application object does.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { fetchContext_.reset(); });
}

UpdateService::~UpdateService() {
    stop();
}

void UpdateService::start() {
    if (started_)
        return;
    // Set before anything is sent, so a nested call to start() returns at once.
    started_ = true;
    fetchContext_ = std::make_unique<QObject>();
    using namespace bindings;
    // All three subscriptions are in place before the marker is requested, so an answer that
    // arrives quickly still finds its listener.
    subscriptions_.push_back(signalStream<UpdateCheckResult>().listen(
        [this](const SignalPack<UpdateCheckResult>& p) { onCheckResult(p.message); }));
    subscriptions_.push_back(signalStream<UpdateDownloadProgress>().listen(
        [this](const SignalPack<UpdateDownloadProgress>& p) { onDownloadProgress(p.message); }));
    subscriptions_.push_back(signalStream<UpdateFailureMarker>().listen(
        [this](const SignalPack<UpdateFailureMarker>& p) { onFailureMarker(p.message); }));
    sendToEngine(RequestUpdateFailureMarker{});
}

void UpdateService::stop() {
    if (!started_)
        return;
    started_ = false;
    // Dropping the subscription handles is what ends the engine callbacks, which capture this. The
    // last status and results stay readable.
    subscriptions_.clear();
    checkTimer_.reset();
    fetchContext_.reset();
}

QString UpdateService::latestVersion() const {
    return lastResult_ ? lastResult_->latestVersion : QString();
}

QString UpdateService::currentVersion() {
    return appVersion();
}

void UpdateService::checkForUpdate() {
    if (status_ == UpdateStatus::checking || status_ == UpdateStatus::downloading)
        return;
    logInfo(kTag, QStringLiteral("checkForUpdate, current=") + currentVersion());
    status_ = UpdateStatus::checking;
    // Clears the message of an earlier failure so that it is not shown beside the new check.
    // lastResult_ stays until the next answer replaces it.
    errorMessage_.clear();
    emit changed();

    // Assigning a new timer releases one left over from a check that timed out, since
    // onCheckTimeout() leaves it in place.
    checkTimer_ = Clock::instance().createTimer();
    checkTimer_->setCallback([this] { onCheckTimeout(); });
    checkTimer_->start(kCheckTimeoutMs);

    SettingsProvider* settings = deps_.settings();
    // Without a settings provider the check still goes out, on the stable channel.
    const QString channel = settings ? settings->updateChannel() : QStringLiteral("stable");
    bindings::sendToEngine(bindings::CheckForUpdate{currentVersion(), channel});
}

void UpdateService::onCheckTimeout() {
    // Only a check that is still waiting may time out; in any other status the call changes
    // nothing.
    if (status_ != UpdateStatus::checking)
        return;
    // The text repeats kCheckTimeoutMs (20000 ms) by hand, so change both together.
    logInfo(kTag, QStringLiteral("check timed out after 20s"));
    status_ = UpdateStatus::error;
    errorMessage_ =
        bindings::codedError(u"update_check_timeout", {}, QStringLiteral("Check timed out"));
    emit changed();
}

void UpdateService::onCheckResult(const bindings::UpdateCheckResult& result) {
    // The answer ends the wait, so the time-out is stopped before the status moves on.
    if (checkTimer_)
        checkTimer_->stop();
    checkTimer_.reset();
    logInfo(kTag, QStringLiteral("checkResult: hasUpdate=") + flag(result.hasUpdate) +
                      QStringLiteral(", latest=") + result.latestVersion +
                      QStringLiteral(", error=") + result.error);
    lastResult_ = result;
    // An error takes precedence over hasUpdate: a result carrying both ends in the error status,
    // not in available.
    if (!result.error.isEmpty()) {
        status_ = UpdateStatus::error;
        errorMessage_ = result.error;
    } else if (result.hasUpdate) {
        status_ = UpdateStatus::available;
        // The fetch finishes later and emits its own changed(); the update is announced below
        // without waiting for the release notes.
        fetchChangelogAndCheckShown(result.latestVersion);
    } else {
        status_ = UpdateStatus::upToDate;
    }
    emit changed();
}

void UpdateService::fetchChangelogAndCheckShown(const QString& version) {
    const QString shown = KvStore::instance().getString(kChangelogShownKey).value_or(QString());
    // The stored value is the last version whose notes were marked as shown. With 2.1.0 stored,
    // another check offering 2.1.0 stops here, while 2.2.0 goes on to fetch.
    if (shown == version) {
        logInfo(kTag, QStringLiteral("changelog already shown for v") + version +
                          QStringLiteral(", skipping"));
        return;
    }
    fetchChangelog([this](const QString& error) {
        if (!error.isEmpty()) {
            logInfo(kTag, QStringLiteral("failed to fetch changelog: ") + error);
            return;
        }
        // An empty list leaves the flag down, so no empty changelog is offered. That happens when
        // the only release returned is the running one.
        if (!changelog_.isEmpty()) {
            showChangelog_ = true;
            emit changed();
        }
    });
}

// Reports through done once a request has ended: an empty string means no error to report, not
// that releases were found. The early returns before the request do not call done.
void UpdateService::fetchChangelog(std::function<void(const QString& error)> done) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("per_page"), QString::number(kChangelogPerPage));
    // The running version is sent with a leading v, so 1.4.0 becomes since=v1.4.0.
    query.addQueryItem(QStringLiteral("since"), QStringLiteral("v") + currentVersion());
    const QUrl url = makerUrl(deps_.productSite(), QStringLiteral("/api/changelog"), query);
    if (!url.isValid()) {
        // No product web site configured: nothing to fetch.
        return;
    }
    logInfo(kTag, QStringLiteral("fetching changelog: ") + url.toString());
    // The context is null before start(), after stop() and once the application is quitting; a
    // request needs it as owner.
    if (!fetchContext_)
        return;
    // A client of its own for this request, closed when it ends.
    auto* manager = new QNetworkAccessManager(fetchContext_.get());
    httpExchange(*manager, QNetworkRequest(url), "GET", {}, {0, kChangelogTimeoutMs},
                 fetchContext_.get(), [this, manager, done](const HttpResponse& response) {
                     // Deletion is deferred to the event loop because this code still runs inside
                     // a callback of the manager's own request. If the context goes first, it
                     // deletes the manager as its child.
                     manager->deleteLater();
                     if (response.timedOut)
                         return done(QStringLiteral("connection timed out"));
                     if (!response.error.isEmpty())
                         return done(response.error);
                     // Any other status is logged here and then passed on as no error, leaving
                     // changelog_ untouched.
                     if (response.status != 200) {
                         logInfo(kTag, QStringLiteral("changelog API returned ") +
                                           QString::number(response.status));
                         return done({});
                     }
                     QList<ChangelogRelease> releases;
                     // A parse failure becomes an ordinary error text, so no exception leaves the
                     // network callback.
                     try {
                         releases = parseChangelogReply(response.body);
                     } catch (const std::exception& e) {
                         return done(QString::fromUtf8(e.what()));
                     }
                     const QString running = currentVersion();
                     // The running version's own notes are not news to the user. The comparison
                     // uses the bare version, without the v of the query.
                     releases.removeIf(
                         [&running](const ChangelogRelease& r) { return r.version == running; });
                     changelog_ = releases;
                     logInfo(kTag, QStringLiteral("fetched ") + QString::number(changelog_.size()) +
                                       QStringLiteral(" changelog release(s)"));
                     done({});
                 });
}

void UpdateService::markChangelogShown() {
    showChangelog_ = false;
    // Stores the offered version, not the running one, because that is what
    // fetchChangelogAndCheckShown() compares with.
    const QString version = latestVersion();
    if (!version.isEmpty()) {
        KvStore::instance().setString(kChangelogShownKey, version);
        logInfo(kTag, QStringLiteral("marked changelog shown for v") + version);
    }
}

void UpdateService::downloadUpdate() {
    if (!lastResult_ || !lastResult_->hasUpdate || status_ == UpdateStatus::downloading)
        return;
    logInfo(kTag, QStringLiteral("downloadUpdate v") + lastResult_->latestVersion);
    status_ = UpdateStatus::downloading;
    // Forgets the figures of an earlier attempt, so observers notified below do not see old
    // progress under the new download.
    progress_.reset();
    errorMessage_.clear();
    emit changed();
    bindings::sendToEngine(bindings::DownloadUpdate{lastResult_->downloadUrl,
                                                    lastResult_->latestVersion, lastResult_->size});
}

// Maps the engine's numeric status: 0 is running, 1 finished with a package path, 2 failed with an
// error text. Other values leave the status alone, but the progress is still stored and announced.
void UpdateService::onDownloadProgress(const bindings::UpdateDownloadProgress& progress) {
    progress_ = progress;
    switch (progress.status) {
        case 0:
            status_ = UpdateStatus::downloading;
            break;
        case 1:
            status_ = UpdateStatus::readyToInstall;
            downloadedPath_ = progress.packagePath;
            break;
        case 2:
            status_ = UpdateStatus::error;
            errorMessage_ = progress.error;
            break;
        default:
            break;
    }
    emit changed();
}

void UpdateService::installUpdate() {
    // The path is set only by a finished download, so there is nothing to install before that.
    if (downloadedPath_.isEmpty())
        return;
    logInfo(kTag, QStringLiteral("installUpdate path=") + downloadedPath_);
    bindings::sendToEngine(bindings::InstallUpdate{downloadedPath_});
}

// Depends on the last result alone, not on the status, so the fallback remains on offer after a
// failed download.
bool UpdateService::canFallbackToTask() const {
    return lastResult_ && lastResult_->hasUpdate && !lastResult_->downloadUrl.isEmpty();
}

bool UpdateService::downloadUpdateViaTask() {
    if (!canFallbackToTask())
        return false;
    DownloadController* controller = deps_.controller();
    SettingsProvider* settings = deps_.settings();
    // Every refusal comes before the first change, so a false return leaves status and error
    // message as they were.
    if (!controller || !settings || settings->defaultSaveDir().isEmpty())
        return false;
    logInfo(kTag, QStringLiteral("fallback: create download task for update v") +
                      lastResult_->latestVersion);
    CreateTaskOptions options;
    options.segments = settings->defaultSegments();
    controller->createTask(settings->defaultSaveDir(), lastResult_->downloadUrl, options);
    // The task now belongs to the download controller and this service does not follow it, so the
    // status goes back to idle instead of downloading.
    status_ = UpdateStatus::idle;
    errorMessage_.clear();
    emit changed();
    return true;
}

void UpdateService::onFailureMarker(const bindings::UpdateFailureMarker& marker) {
    // An empty message means there is no failure to pass on, so observers are not notified.
    if (marker.message.isEmpty())
        return;
    logInfo(kTag, QStringLiteral("pending update failure marker received"));
    failureMarker_ = marker.message;
    emit changed();
}

// Clears only the copy held here and sends nothing to the engine. A repeated call emits no second
// signal.
void UpdateService::acknowledgeFailureMarker() {
    if (failureMarker_.isEmpty())
        return;
    failureMarker_.clear();
    emit changed();
}

QString UpdateService::formatBytes(qint64 bytes) {
    // Zero and negative counts both give "0 B".
    if (bytes < 1)
        return QStringLiteral("0 B");
    static const char* const units[] = {"B", "KB", "MB", "GB"};
    double value = static_cast<double>(bytes);
    int index = 0;
    // Divides by 1024 per step and stops at GB, the last unit: 1536 becomes "1.5 KB", and 5 TB
    // reads "5120.0 GB". The index limit also keeps the lookup inside the array.
    while (value >= 1024 && index < 3) {
        value /= 1024;
        ++index;
    }
    const QString number =
        index == 0 ? QString::number(value, 'f', 0) : QString::number(value, 'f', 1);
    return number + QLatin1Char(' ') + QLatin1String(units[index]);
}

// Adds the time unit to the byte format, so 2621440 gives "2.5 MB/s".
QString UpdateService::formatSpeed(qint64 bytesPerSecond) {
    return formatBytes(bytesPerSecond) + QStringLiteral("/s");
}

}  // namespace velmora

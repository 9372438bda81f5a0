/*
 * Gathers finished downloads into batches and announces each batch with one system notification,
 * or inside the window when the system cannot show it. A task passes from showDownloadComplete
 * into a queue, which a timer or an expired window flushes to showSystemBatch. That step first
 * makes sure the system service is initialised, then builds the request with a payload naming an
 * action and a path. A click brings the payload back to onSystemNotificationResponse, which opens
 * the file or folder. Callbacks check that the service still exists before touching it, and after
 * shutdown nothing new is queued or shown.
 */
#include "services/notification_service.h"

#include "base/clock.h"
#include "base/log.h"
#include "i18n/locale_provider.h"
#include "models/download_task.h"
#include "models/settings_provider.h"
#include "platform/system_notifications.h"
#include "services/desktop_actions.h"

#include <QCoreApplication>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("NotifySvc");
const QString kOpenFile = QStringLiteral("open_file");
const QString kOpenFolder = QStringLiteral("open_folder");

std::unique_ptr<NotificationService>& storage() {
    static std::unique_ptr<NotificationService> service;
    return service;
}

// No settings provider gives nullopt, which is not the same as notifications being off:
// showDownloadComplete goes on in that case.
std::optional<NotificationSettings> globalSettings() {
    const SettingsProvider* s = SettingsProvider::globalInstance();
    if (!s)
        return std::nullopt;
    return NotificationSettings{s->notifyOnComplete(), s->defaultSaveDir()};
}

std::function<std::optional<NotificationSettings>()>& settingsSource() {
    static std::function<std::optional<NotificationSettings>()> source = globalSettings;
    return source;
}

std::optional<NotificationTexts>& textOverride() {
    static std::optional<NotificationTexts> texts;
    return texts;
}

// The members are functions, so each text is looked up when it is called and follows the language
// in force at that moment.
NotificationTexts texts() {
    if (textOverride())
        return *textOverride();
    return {[] { return currentS().openFileFolder(); }, [] { return currentS().openFile(); },
            [] { return currentS().downloadCompleted(); },
            [](qint64 n) { return currentS().batchDownloadCompleted(n); },
            [](qint64 n) { return currentS().andMoreFiles(n); }};
}

std::optional<NotificationSettings> settings() {
    return settingsSource() ? settingsSource()() : std::nullopt;
}

QString flag(bool v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

NotificationService& NotificationService::instance() {
    auto& s = storage();
    if (!s)
        s.reset(new NotificationService());
    return *s;
}

void NotificationService::resetForTests() {
    storage().reset();
}

NotificationService::~NotificationService() {
    *alive_ = false;
}

// An empty function restores the global settings as the source.
void NotificationService::setSettingsSource(
    std::function<std::optional<NotificationSettings>()> source) {
    settingsSource() = source ? std::move(source) : globalSettings;
}

void NotificationService::setTexts(std::optional<NotificationTexts> t) {
    textOverride() = std::move(t);
}

// The counterpart of the parsing in onSystemNotificationResponse: "open_file" and "/tmp/a.zip"
// become "open_file|/tmp/a.zip". The action must not contain "|" itself.
QString NotificationService::buildPayload(const QString& action, const QString& path) {
    return action + QLatin1Char('|') + path;
}

// The same task id gives the same number in every run, which a seeded hash would not promise. An
// empty id gives 2166136261 & 0x7FFFFFFF = 18652613. Different tasks may in rare cases share a
// number.
qint32 NotificationService::notificationIdFor(const QString& taskId) {
    // FNV-1a over the UTF-8 bytes, kept to 31 bits so the id is never negative.
    quint32 hash = 2166136261u;
    for (const char c : taskId.toUtf8()) {
        // Without the cast, bytes above 127 would be sign-extended where char is signed, and the
        // id would differ between platforms.
        hash ^= static_cast<quint8>(c);
        hash *= 16777619u;
    }
    return static_cast<qint32>(hash & 0x7FFFFFFFu);
}

void NotificationService::init() {
    logInfo(kTag, QStringLiteral("initialized"));
    initSystemNotifications();
}

// One attempt at a time; callers that arrive during it wait for its outcome.
void NotificationService::initSystemNotifications(std::function<void()> done) {
    // Once ready, the callback runs before this call returns, so callers must be prepared for both
    // immediate and later execution.
    if (systemReady_) {
        if (done)
            done();
        return;
    }
    // Added before the check for a running attempt, so that a late caller is served by that
    // attempt as well.
    if (done)
        initWaiters_.push_back(std::move(done));
    if (initializing_)
        return;
    initializing_ = true;
    logInfo(kTag, QStringLiteral("initSystem: starting initialization..."));
    // The system service may call back after this object is gone. The weak pointer expires when
    // alive_ is released, and each callback tests it before using a member.
    std::weak_ptr<bool> alive = alive_;
    // Ends the attempt either way. The waiters run after a failure too and have to look at
    // systemReady_ themselves, as showSystemBatch does.
    auto finish = [this, alive](bool ok, const QString& error) {
        if (alive.expired())
            return;
        if (ok) {
            systemReady_ = true;
            logInfo(kTag, QStringLiteral("initSystem: success"));
        } else {
            logError(kTag, QStringLiteral("initSystem: FAILED"), error);
        }
        // Cleared before the waiters run, and the list is moved out first: a waiter may call
        // initSystemNotifications again, which can then start a new attempt and append without
        // disturbing this loop.
        initializing_ = false;
        const auto waiters = std::move(initWaiters_);
        initWaiters_.clear();
        for (const auto& waiter : waiters)
            waiter();
    };
    // The button labels are fixed at registration, so a later change of language reaches them only
    // if initialisation runs again.
    const NotificationTexts t = texts();
    const QList<NotificationCategory> categories = {
        {kSingleCategory,
         {{kOpenFolder, t.openFileFolder(), false}, {kOpenFile, t.openFile(), true}}},
        {kBatchCategory, {{kOpenFolder, t.openFileFolder(), false}}},
    };
    SystemNotifications& system = SystemNotifications::instance();
    system.initialize(
        categories,
        [this, alive](const QString& actionId, const QString& payload) {
            if (!alive.expired())
                onSystemNotificationResponse(actionId, payload);
        },
        [alive, finish, &system](std::optional<bool> result, const QString& error) {
            if (alive.expired())
                return;
            // Only an error text counts as failure. A result of false or null is merely logged and
            // the setup continues.
            if (!error.isEmpty()) {
                finish(false, error);
                return;
            }
            logInfo(kTag, QStringLiteral("initSystem: initialize result=") +
                              (result ? flag(*result) : QStringLiteral("null")));
            // Where no permission has to be requested, the setup is complete at this point.
            if (!system.hasPermissionRequest()) {
                logInfo(kTag, QStringLiteral("initSystem: macOS plugin not resolved"));
                finish(true, {});
                return;
            }
            system.requestPermission([alive, finish](bool granted, const QString& err) {
                if (alive.expired())
                    return;
                if (!err.isEmpty()) {
                    finish(false, err);
                    return;
                }
                logInfo(kTag,
                        QStringLiteral("initSystem: macOS permission granted=") + flag(granted));
                // A refused permission still ends as ready, since the request itself worked. The
                // window fallback then depends on show() reporting an error.
                finish(true, {});
            });
        });
}

void NotificationService::showDownloadComplete(const CompletedDownload& task) {
    // Checked when the task arrives, not when the batch is shown: turning the setting off later
    // does not remove tasks already queued.
    if (const auto s = settings(); s && !s->notifyOnComplete) {
        logInfo(kTag, QStringLiteral("showDownloadComplete: skipped (notifyOnComplete=false)"));
        return;
    }
    logInfo(kTag, QStringLiteral("showDownloadComplete: file=") + task.fileName +
                      QStringLiteral(", shuttingDown=") + flag(shuttingDown_));
    if (shuttingDown_) {
        logInfo(kTag, QStringLiteral("skipped (shuttingDown)"));
        return;
    }
    enqueueTask(task);
}

void NotificationService::showDownloadComplete(const DownloadTask& task) {
    showDownloadComplete(
        CompletedDownload{task.id(), task.fileName(), task.saveDir(), task.filePath()});
}

// Each new task restarts the quiet delay, so downloads finishing close together share one
// notification. The window, counted from the first task of the batch, stops a steady stream from
// postponing it forever.
void NotificationService::enqueueTask(const CompletedDownload& task) {
    const qint64 now = Clock::instance().monotonicMs();
    pending_.append(task);
    if (!batchStartedAtMs_)
        batchStartedAtMs_ = now;
    logInfo(kTag, QStringLiteral("queued, queueSize=") + QString::number(pending_.size()));
    if (!batchTimer_) {
        batchTimer_ = Clock::instance().createTimer();
        batchTimer_->setSingleShot(true);
        batchTimer_->setCallback([this] { flushQueue(); });
    }
    // Inside the window the flush waits for a quiet moment; once kBatchWindowMs has passed, the
    // arriving task triggers it at once and is part of that batch.
    if (now - *batchStartedAtMs_ < kBatchWindowMs) {
        batchTimer_->start(kQuietDelayMs);
    } else {
        batchTimer_->stop();
        flushQueue();
    }
}

void NotificationService::flushQueue() {
    // Reset even when nothing is shown, so that the next task opens a window of its own.
    batchStartedAtMs_.reset();
    if (pending_.isEmpty() || shuttingDown_)
        return;
    // The queue is emptied before the batch is shown; tasks that finish in the meantime form a new
    // batch.
    const QList<CompletedDownload> batch = std::exchange(pending_, {});
    logInfo(kTag, QStringLiteral("flushing ") + QString::number(batch.size()) +
                      QStringLiteral(" notifications"));
    showSystemBatch(batch);
}

void NotificationService::setInWindowFallback(InWindowFallback fallback) {
    fallback_ = std::move(fallback);
}

void NotificationService::showSystemBatch(const QList<CompletedDownload>& batch) {
    if (shuttingDown_)
        return;
    std::weak_ptr<bool> alive = alive_;
    // Initialisation may end much later, so the batch is captured by value, and shutdown is
    // checked again inside the callback.
    initSystemNotifications([this, alive, batch] {
        if (alive.expired() || shuttingDown_)
            return;
        const NotificationTexts t = texts();
        const qint64 n = batch.size();
        // flushQueue passes on only batches with at least one task, which last() requires.
        const CompletedDownload& last = batch.last();
        NotificationRequest request;
        if (n == 1) {
            request.title = t.downloadCompleted();
            request.body = last.fileName;
            request.payload = buildPayload(kOpenFile, last.filePath);
            request.categoryId = kSingleCategory;
        } else {
            request.title = t.batchDownloadCompleted(n);
            // The last file is named and the others are counted: for 3 tasks the body is its name
            // followed by the text for 2 more files.
            request.body = last.fileName + QLatin1Char(' ') + t.andMoreFiles(n - 1);
            // A batch has no single file to open, so a click leads to the save folder of its last
            // task.
            request.payload = buildPayload(kOpenFolder, last.saveDir);
            request.categoryId = kBatchCategory;
        }
        request.id = notificationIdFor(last.id);
        if (!systemReady_) {
            logInfo(kTag, QStringLiteral("systemNotify: skipped — system not ready"));
            showInWindow(request);
            return;
        }
        logInfo(kTag, QStringLiteral("systemNotify: show(id=%1, title=\"%2\", body=\"%3\")")
                          .arg(request.id)
                          .arg(request.title, request.body));
        // The request is copied into the callback because the window fallback needs it after a
        // failure. Clearing systemReady_ there makes the next batch initialise the service again
        // before showing anything.
        SystemNotifications::instance().show(request, [this, alive, request](const QString& error) {
            if (alive.expired())
                return;
            if (error.isEmpty()) {
                logInfo(kTag, QStringLiteral("systemNotify: show() completed successfully"));
            } else {
                logError(kTag, QStringLiteral("systemNotify: show() failed"), error);
                // The service went away since it was reached.
                systemReady_ = false;
                showInWindow(request);
            }
        });
    });
}

void NotificationService::showInWindow(const NotificationRequest& request) {
    // Whatever happens to it, the notice itself stays in the log.
    const QString notice =
        QStringLiteral("title=\"%1\", body=\"%2\"").arg(request.title, request.body);
    // The fallback's return value tells whether a window took the notice; false, or no fallback at
    // all, leaves only the log line.
    if (!shuttingDown_ && fallback_ && fallback_(request.title, request.body)) {
        logInfo(kTag, QStringLiteral("shown in the window instead: ") + notice);
    } else {
        logInfo(kTag, QStringLiteral("not shown (no window open): ") + notice);
    }
}

void NotificationService::onSystemNotificationResponse(const QString& actionId,
                                                       const QString& payload) {
    // Only the first "|" separates: the path itself may contain one.
    const qsizetype bar = payload.indexOf(QLatin1Char('|'));
    const QString head = bar < 0 ? payload : payload.left(bar);
    const QString path = bar < 0 ? QString() : payload.mid(bar + 1);
    // A button's own id takes precedence over the action in the payload, while the path comes from
    // the payload in both cases. A click without an action id uses the payload's action.
    const QString action = !actionId.isEmpty() ? actionId : head;
    // Every action other than "open_file" opens a folder, so an empty or unknown payload still
    // leads to the default save folder.
    if (action == kOpenFile) {
        openFileAt(path);
    } else {
        openFolderAt(path);
    }
}

// An empty path does nothing here, as there is no default file to fall back on, unlike the folder
// case.
void NotificationService::openFileAt(const QString& path) {
    if (!path.isEmpty())
        openFile(path);
}

void NotificationService::openFolderAt(const QString& path) {
    const QString target = path.isEmpty() ? resolveDefaultDir() : path;
    if (!target.isEmpty())
        openFolder(target);
}

QString NotificationService::resolveDefaultDir() const {
    const auto s = settings();
    return s ? s->defaultSaveDir : QString();
}

// Calls back at once when nothing is pending. Otherwise it waits a fixed kPendingWaitMs and does
// not check whether the notifications were really shown by then.
void NotificationService::waitForPending(std::function<void()> done) {
    logInfo(kTag, QStringLiteral("waitForPending: hasPending=") + flag(hasPending()));
    if (!hasPending()) {
        if (done)
            done();
        return;
    }
    // The callback captures only done and not the service, so it does not depend on this object
    // still existing.
    Clock::instance().singleShot(kPendingWaitMs, QCoreApplication::instance(), [done] {
        if (done)
            done();
    });
}

// Queued tasks are discarded, not flushed. To give them a chance to appear, call waitForPending
// first and shut down from its callback. The flag also stops batches still waiting for
// initialisation.
void NotificationService::shutdown() {
    logInfo(kTag, QStringLiteral("shutdown called"));
    shuttingDown_ = true;
    if (batchTimer_)
        batchTimer_->stop();
    pending_.clear();
}

}  // namespace velmora

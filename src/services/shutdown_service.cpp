/*
 * Watches the number of active tasks through a change listener and, while armed, starts a
 * countdown when that number reaches zero. A new active task stops the countdown but leaves the
 * service armed, so the next time the tasks run out it starts afresh. When the countdown ends, or
 * at once with a delay of 0, the shutdown script is run and the service disarms. A source has to
 * be bound and have an active task before arming succeeds.
 */
#include "services/shutdown_service.h"

#include "base/clock.h"
#include "base/log.h"
#include "platform/process_runner.h"

#include <algorithm>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("ShutdownService");

std::unique_ptr<ShutdownService>& storage() {
    static std::unique_ptr<ShutdownService> service;
    return service;
}

// Keeps a delay within 0 to 1440 minutes: -5 becomes 0 and 2000 becomes 1440.
int clampMinutes(int minutes) {
    return std::clamp(minutes, 0, ShutdownService::kMaxDelayMinutes);
}

}  // namespace

ShutdownService& ShutdownService::instance() {
    auto& s = storage();
    if (!s)
        s.reset(new ShutdownService());
    return *s;
}

void ShutdownService::resetForTests() {
    storage().reset();
}

ShutdownService::~ShutdownService() = default;

void ShutdownService::bind(const TaskActivitySource& tasks) {
    bindSource(tasks.notifier, tasks.activeCount);
}

void ShutdownService::bindSource(QObject* listenable, std::function<int()> activeCount) {
    unbind();
    activeCount_ = std::move(activeCount);
    // Replacing the listener needs the unbind above, which also clears any arming and countdown
    // that belonged to the old source.
    listener_ = std::make_unique<ChangeListener>(listenable, [this] { reevaluate(); });
}

void ShutdownService::unbind() {
    listener_.reset();
    activeCount_ = nullptr;
    stopCountdown();
    armed_ = false;
    shutdownIssued_ = false;
}

// 0 while unbound or once the bound object is gone.
int ShutdownService::activeCount() const {
    if (!listener_ || !listener_->source() || !activeCount_)
        return 0;
    return activeCount_();
}

bool ShutdownService::canArm() const {
    return activeCount() > 0;
}

bool ShutdownService::countdownRunning() const {
    return countdown_ && countdown_->isActive();
}

QString ShutdownService::remainingText() const {
    // The idle value -1 shows as 00:00 and 300 seconds as 05:00. Two digits are a minimum, so the
    // longest delay, 86400 seconds, shows as 1440:00.
    const int s = std::max(remainingSeconds_, 0);
    return QStringLiteral("%1:%2")
        .arg(s / 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

bool ShutdownService::arm(std::optional<int> minutes) {
    if (!canArm())
        return false;
    if (minutes)
        delayMinutes_ = clampMinutes(*minutes);
    armed_ = true;
    // Lets a newly armed service shut down again after an earlier attempt; while this flag is set,
    // reevaluate does nothing.
    shutdownIssued_ = false;
    logInfo(kTag, QStringLiteral("armed: shutdown %1min after downloads done").arg(delayMinutes_));
    emit changed();
    reevaluate();
    return true;
}

void ShutdownService::setDelayMinutes(int minutes) {
    const int value = clampMinutes(minutes);
    if (value == delayMinutes_)
        return;
    delayMinutes_ = value;
    // A running countdown starts over with the whole new delay, without counting the time already
    // passed; a new delay of 0 shuts down at once. startCountdown leads to changed() itself, so it
    // is emitted here just for the idle case.
    if (countdownRunning()) {
        startCountdown();
    } else {
        emit changed();
    }
}

void ShutdownService::cancel() {
    if (!armed_ && !countdownRunning())
        return;
    armed_ = false;
    stopCountdown();
    logInfo(kTag, QStringLiteral("auto-shutdown cancelled by user"));
    emit changed();
}

void ShutdownService::reevaluate() {
    if (!armed_ || shutdownIssued_)
        return;
    const int active = activeCount();
    // The check for a running countdown matters because changed() can arrive many times with no
    // active task; without it each one would set the countdown back to its full length.
    if (active < 1 && !countdownRunning()) {
        startCountdown();
        logInfo(kTag, QStringLiteral("all downloads done, shutdown in %1min").arg(delayMinutes_));
    } else if (active >= 1 && countdownRunning()) {
        stopCountdown();
        logInfo(kTag, QStringLiteral("countdown cancelled: new active task detected"));
        emit changed();
    }
}

void ShutdownService::startCountdown() {
    stopCountdown();
    if (delayMinutes_ > 0) {
        // With 5 minutes this is 300; the first tick comes a second later and leaves 299, and the
        // 300th tick issues the shutdown.
        remainingSeconds_ = delayMinutes_ * 60;
        if (!countdown_) {
            countdown_ = Clock::instance().createTimer();
            countdown_->setSingleShot(false);
            countdown_->setCallback([this] { tick(); });
        }
        countdown_->start(1000);
        emit changed();
    } else {
        // No timer is involved for a delay of 0, and issueShutdown emits changed() in place of
        // this method.
        remainingSeconds_ = -1;
        issueShutdown();
    }
}

void ShutdownService::stopCountdown() {
    // Stops the timer but keeps the object: tick calls this from the timer's own callback, and
    // startCountdown reuses it.
    if (countdown_)
        countdown_->stop();
    remainingSeconds_ = -1;
}

void ShutdownService::tick() {
    remainingSeconds_ -= 1;
    if (remainingSeconds_ <= 0) {
        stopCountdown();
        issueShutdown();
    }
    emit changed();
}

void ShutdownService::issueShutdown() {
    if (shutdownIssued_)
        return;
    // Both flags change before changed() is emitted and the command runs, so a listener that
    // reacts to the signal sees a disarmed service and reevaluate cannot start another countdown.
    shutdownIssued_ = true;
    armed_ = false;
    emit changed();
    logInfo(kTag, QStringLiteral("issuing system shutdown..."));
    try {
        // The outcome arrives in the callback and is just logged. After a failure the service
        // stays disarmed until arm is called again.
        ProcessRunner::instance().run(
            {kOsascriptProgram, {QStringLiteral("-e"), kShutdownScript}}, [](const RunResult& r) {
                if (r.failure != StartFailure::none) {
                    logError(kTag, QStringLiteral("failed to spawn ") + r.program, r.error);
                } else if (r.exitCode != 0) {
                    logError(kTag, r.program + QStringLiteral(" exited ") +
                                       QString::number(r.exitCode) + QStringLiteral(": ") +
                                       QString::fromUtf8(r.stdErr));
                } else {
                    logInfo(kTag, r.program + QStringLiteral(" succeeded"));
                }
            });
    } catch (const std::exception& e) {
        logError(kTag, QStringLiteral("failed to issue shutdown"), QString::fromUtf8(e.what()));
    }
}

}  // namespace velmora

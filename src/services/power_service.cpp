/*
 * Turns the setting and the transfer activity into a wanted state and drives the applied state
 * towards it by starting or stopping one child process. Both listeners lead to reevaluate(), which
 * sets wanted_ and queues a step; runChain() hands the steps in turn to transition(), which
 * switches the inhibitor or arms pumpTimer_ while the pace forbids it. A step reads wanted_ only
 * when it runs, so several queued steps settle on the latest wish. Each step has to call its
 * finish, or the chain stands still.
 */
#include "services/power_service.h"

#include "base/clock.h"
#include "base/log.h"
#include "platform/process_runner.h"

#include <QCoreApplication>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("PowerService");

std::unique_ptr<PowerService>& storage() {
    static std::unique_ptr<PowerService> service;
    return service;
}

qint64 nowMs() {
    return Clock::instance().monotonicMs();
}

QString flag(bool v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

PowerService& PowerService::instance() {
    auto& s = storage();
    if (!s)
        s.reset(new PowerService());
    return *s;
}

void PowerService::resetForTests() {
    storage().reset();
}

// The pump timer repeats a step that came too early. The grace timer asks keepAwakeNow() once more
// when it fires, so a transfer running by then keeps the wish alive.
PowerService::PowerService() {
    pumpTimer_ = Clock::instance().createTimer();
    pumpTimer_->setSingleShot(true);
    pumpTimer_->setCallback([this] { requestTransition(); });
    graceTimer_ = Clock::instance().createTimer();
    graceTimer_->setSingleShot(true);
    graceTimer_->setCallback([this] {
        if (!keepAwakeNow())
            setWanted(false);
    });
}

PowerService::~PowerService() {
    *alive_ = false;
}

template <class F>
auto PowerService::guarded(F&& f) {
    // The weak pointer covers a callback that arrives after the service is freed, the flag one
    // that arrives while its destructor is still running.
    return [alive = std::weak_ptr<bool>(alive_), f = std::forward<F>(f)](auto&&... args) {
        if (auto a = alive.lock(); a && *a)
            f(std::forward<decltype(args)>(args)...);
    };
}

void PowerService::bind(const TaskActivitySource& tasks, const KeepAwakeSetting& setting) {
    tasks_ = tasks;
    setting_ = setting;
    tasksListener_ = std::make_unique<ChangeListener>(tasks.notifier, [this] { reevaluate(); });
    settingListener_ = std::make_unique<ChangeListener>(setting.notifier, [this] { reevaluate(); });
    reevaluate();
}

void PowerService::unbind() {
    tasksListener_.reset();
    settingListener_.reset();
    tasks_ = {};
    setting_ = {};
    graceTimer_->stop();
    // Set directly, not through setWanted(), so a step is queued even when both flags are already
    // false; transition() then only stops the pump.
    wanted_ = false;
    requestTransition();
}

// The setting is on and a transfer is active; false while unbound or once a bound object is
// gone.
bool PowerService::keepAwakeNow() const {
    if (!tasksListener_ || !settingListener_)
        return false;
    if (!tasksListener_->source() || !settingListener_->source())
        return false;
    return setting_.enabled && setting_.enabled() && tasks_.hasActiveTransfer &&
           tasks_.hasActiveTransfer();
}

// An active transfer takes effect at once and ends a running grace period; switching the setting
// off releases at once, without grace. A running grace timer is not restarted: idle at 0 ms and
// reported idle again at 2000 ms still releases at 3000 ms.
void PowerService::reevaluate() {
    const bool settingOn =
        settingListener_ && settingListener_->source() && setting_.enabled && setting_.enabled();
    if (settingOn && keepAwakeNow()) {
        graceTimer_->stop();
        setWanted(true);
    } else if (!settingOn) {
        graceTimer_->stop();
        setWanted(false);
    } else if (wanted_ && !graceTimer_->isActive()) {
        graceTimer_->start(kGraceMs);
    }
}

void PowerService::setWanted(bool value) {
    // A repeated wish is dropped only once it is fulfilled: with wanted_ true but applied_ still
    // false, as after a failed start, the same value queues another step.
    if (value == wanted_ && value == applied_)
        return;
    wanted_ = value;
    requestTransition();
}

void PowerService::requestTransition(bool forced, std::function<void()> done) {
    chain_.push_back({forced, std::move(done)});
    runChain();
}

// One step at a time, in the order requested.
void PowerService::runChain() {
    if (stepRunning_ || chain_.empty())
        return;
    stepRunning_ = true;
    Step step = std::move(chain_.front());
    chain_.pop_front();
    transition(step.forced, guarded([this, done = std::move(step.done)] {
                   // Cleared before done runs, so that a step queued by done, as shutdownAttempt()
                   // does, can start right away.
                   stepRunning_ = false;
                   if (done)
                       done();
                   runChain();
               }));
}

void PowerService::transition(bool forced, std::function<void()> finish) {
    const bool target = wanted_;
    // Also reached when the wish flips back during a wait: applied true, wanted false and then
    // true again leaves the process alone and cancels the pump.
    if (applied_ == target) {
        pumpTimer_->stop();
        finish();
        return;
    }
    // Without the program there is nothing to start, so the wish counts as applied; otherwise the
    // steps would keep retrying.
    if (disabled_) {
        applied_ = target;
        finish();
        return;
    }
    // After a success at 10000 ms the next change is allowed at 11000, so a request at 10400 arms
    // the pump for 600 ms. The step still finishes, which keeps the chain free for a forced one.
    if (!forced && nextAllowedMs_ > nowMs()) {
        if (!pumpTimer_->isActive())
            pumpTimer_->start(static_cast<int>(nextAllowedMs_ - nowMs()));
        finish();
        return;
    }
    pumpTimer_->stop();
    auto after = guarded([this, target, finish](bool ok, const QString& error) {
        if (ok) {
            applied_ = target;
            nextAllowedMs_ = nowMs() + kMinIntervalMs;
            logInfo(kTag, target ? QStringLiteral("wake lock acquired")
                                 : QStringLiteral("wake lock released"));
        } else {
            if (!error.isEmpty()) {
                logError(kTag,
                         QStringLiteral("power transition failed (target=") + flag(target) +
                             QLatin1Char(')'),
                         error);
            }
            nextAllowedMs_ = nowMs() + kFailureBackoffMs;
            logError(kTag, QStringLiteral("power transition unsuccessful (target=") + flag(target) +
                               QStringLiteral("), retry after ") +
                               QString::number(kFailureBackoffMs / 1000) + QStringLiteral("s"));
        }
        // Reached after a failure, or when the wish changed while the process was starting.
        // stepRunning_ is still true, so this only queues; finish() lets the new step run, and it
        // then meets the pace set above.
        if (applied_ != wanted_)
            requestTransition();
        finish();
    });
    try {
        if (target) {
            preventSleep(after);
        } else {
            allowSleep([after] { after(true, QString()); });
        }
    } catch (const std::exception& e) {
        after(false, QString::fromUtf8(e.what()));
    }
}

void PowerService::preventSleep(std::function<void(bool, const QString&)> done) {
    // An inhibitor that is already held is reused, so a second one is not started beside it.
    if (inhibitor_) {
        done(true, {});
        return;
    }
    // Keeps the display and the system from idle sleep for as long as this process lives.
    const ProcessSpec spec{kCaffeinateProgram,
                           {QStringLiteral("-di"), QStringLiteral("-w"),
                            QString::number(QCoreApplication::applicationPid())}};
    ProcessRunner::instance().start(
        spec, guarded([this, done](StartResult r) {
            if (r.failure == StartFailure::notFound) {
                disabled_ = true;
                logError(kTag, r.program + QStringLiteral(" not found, keep-awake disabled"));
                done(false, {});
                return;
            }
            if (r.failure != StartFailure::none || !r.process) {
                logError(kTag, QStringLiteral("failed to spawn ") + r.program, r.error);
                done(false, {});
                return;
            }
            std::shared_ptr<RunningProcess> process = r.process;
            inhibitor_ = process;
            std::weak_ptr<RunningProcess> weak = process;
            process->onExit(guarded([this, weak](int code) {
                // allowSleep() empties inhibitor_ before it terminates the process, so an intended
                // stop ends here and is not taken for a crash.
                if (weak.expired() || inhibitor_ != weak.lock())
                    return;
                inhibitor_.reset();
                if (!applied_)
                    return;
                logError(kTag, QStringLiteral("inhibitor process exited unexpectedly, code=") +
                                   QString::number(code));
                // If the wish is still true, the step below brings up a replacement. A start at
                // 5000 ms allowed the next change at 6000; an exit at 5200 moves that to 20200,
                // and the pump waits 15000 ms.
                applied_ = false;
                // A crashing inhibitor is a failure: retry at the failure pace, not every second.
                nextAllowedMs_ = std::max(nextAllowedMs_, nowMs() + kFailureBackoffMs);
                requestTransition();
            }));
            done(true, {});
        }));
}

// Gives up the inhibitor first, then asks the process to end and waits at most kStopWaitMs before
// killing it. `done` runs on exit or on that timeout, whichever comes first.
void PowerService::allowSleep(std::function<void()> done) {
    if (!inhibitor_) {
        done();
        return;
    }
    std::shared_ptr<RunningProcess> process = std::move(inhibitor_);
    process->closeStdin();
    process->terminate();
    if (!process->isRunning()) {
        done();
        return;
    }
    struct Wait {
        std::unique_ptr<Timer> timer;
        std::function<void()> done;
        void finish() {
            // Emptying done before the call makes it run once, even when the exit is reported
            // after the timeout has already finished the wait.
            if (auto d = std::exchange(done, {}))
                d();
        }
    };
    auto wait = std::make_shared<Wait>();
    wait->done = std::move(done);
    wait->timer = Clock::instance().createTimer();
    wait->timer->setSingleShot(true);
    // The callback holds `wait`, which owns the timer, which holds the callback; resetting the
    // timer later breaks that circle.
    wait->timer->setCallback([wait, process] {
        if (process->isRunning())
            process->kill();
        wait->finish();
        // The wait frees itself on a later turn, never inside its own timer.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [wait] { wait->timer.reset(); }, Qt::QueuedConnection);
    });
    process->onExit([wait](int) {
        // The timer is already gone when the exit comes some turns after the timeout.
        if (wait->timer)
            wait->timer->stop();
        wait->finish();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [wait] { wait->timer.reset(); }, Qt::QueuedConnection);
    });
    wait->timer->start(kStopWaitMs);
}

void PowerService::shutdown(std::function<void()> done) {
    unbind();
    shutdownAttempt(0, std::move(done));
}

void PowerService::shutdownAttempt(int attempt, std::function<void()> done) {
    if (attempt >= 2) {
        if (done)
            done();
        return;
    }
    pumpTimer_->stop();
    // Forced, so the pace that may have held back the step from unbind() does not delay the
    // release. A second round follows if the states still differ; after that `done` runs
    // regardless.
    requestTransition(true, [this, attempt, done = std::move(done)] {
        if (applied_ == wanted_ || disabled_) {
            if (done)
                done();
            return;
        }
        shutdownAttempt(attempt + 1, done);
    });
}

}  // namespace velmora

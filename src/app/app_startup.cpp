/*
 * Runs start-up work as a chain in which each stage starts the following one by calling `next`, so
 * synchronous and asynchronous work can be mixed in a fixed order. A named step is timed, and its
 * error, exception or time-out is logged before the chain goes on. A plain call has no such cover:
 * a standard exception in it is reported and ends the sequence. The login item refresh stands
 * apart and reports through its own callback.
 */
#include "app/app_startup.h"

#include "base/clock.h"
#include "base/log.h"
#include "bindings/bridge.h"
#include "models/settings_provider.h"

namespace velmora {

namespace {

const QString kTag = QStringLiteral("startup");

// Shared by the time-out timer and the action's callback; whichever calls `finish` first settles
// the outcome.
struct StepRun {
    QString name;
    std::function<void()> next;
    qint64 startedMs = 0;
    int timeoutMs = 0;
    bool finished = false;
    std::unique_ptr<Timer> timer;

    void finish(const QString& error) {
        // A `done` that arrives after the time-out stops here, so `next` runs at most once.
        if (finished)
            return;
        finished = true;
        if (timer) {
            timer->stop();
            // The timer's callback holds this run; let it go (a firing timer runs a copy).
            timer->setCallback({});
        }
        const qint64 elapsed = Clock::instance().monotonicMs() - startedMs;
        // A step that holds the event loop (most run synchronously) keeps its timer from firing;
        // it is late all the same.
        if (error.isEmpty() && elapsed > timeoutMs) {
            // With a time-out of 3000, a blocking action that succeeds after 4500 ms is logged as
            // failed; one that takes exactly 3000 counts as completed.
            logError(kTag,
                     name + QStringLiteral(" failed after ") + QString::number(elapsed) +
                         QStringLiteral("ms, continuing with defaults"),
                     QStringLiteral("ran past its time-out of ") + QString::number(timeoutMs) +
                         QStringLiteral("ms"));
        } else if (error.isEmpty()) {
            logInfo(kTag, QStringLiteral("completed ") + name + QStringLiteral(" in ") +
                              QString::number(elapsed) + QStringLiteral("ms"));
        } else {
            logError(kTag,
                     name + QStringLiteral(" failed after ") + QString::number(elapsed) +
                         QStringLiteral("ms, continuing with defaults"),
                     error);
        }
        // Emptied before the call, so the finished run no longer holds the rest of the chain.
        if (auto n = std::exchange(next, {}))
            n();
    }
};

}  // namespace

void runStartupStep(const QString& name, StepAction action, int timeoutMs,
                    std::function<void()> next) {
    auto run = std::make_shared<StepRun>();
    run->name = name;
    run->next = std::move(next);
    run->startedMs = Clock::instance().monotonicMs();
    run->timeoutMs = timeoutMs;
    logInfo(kTag, QStringLiteral("starting ") + name);

    run->timer = Clock::instance().createTimer();
    run->timer->setSingleShot(true);
    // The run owns the timer and the callback holds the run; this cycle keeps a pending step alive
    // until `finish` clears the callback.
    run->timer->setCallback([run, timeoutMs] {
        run->finish(QStringLiteral("timed out after ") + QString::number(timeoutMs) +
                    QStringLiteral("ms"));
    });
    // Armed before the action, which may finish at once; starting it afterwards would re-arm a
    // timer that `finish` had already stopped.
    run->timer->start(timeoutMs);

    try {
        action([run](const QString& error) { run->finish(error); });
    } catch (const std::exception& e) {
        run->finish(QString::fromUtf8(e.what()));
    } catch (...) {
        run->finish(QStringLiteral("unknown error"));
    }
}

StepAction syncAction(std::function<void()> fn) {
    // The empty error means success. If `fn` throws, `done` is skipped and the catch in
    // `runStartupStep` finishes the step instead.
    return [fn = std::move(fn)](StepDone done) {
        fn();
        done({});
    };
}

void StartupChain::call(std::function<void()> fn) {
    then([fn = std::move(fn)](std::function<void()> next) {
        try {
            fn();
        } catch (const std::exception& e) {
            // Not a step: the sequence ends here, and the error goes to the uncaught-error hook.
            bindings::reportUncaughtError(QString::fromUtf8(e.what()));
            return;
        }
        next();
    });
}

void StartupChain::step(const QString& name, StepAction action, int timeoutMs) {
    then([name, action = std::move(action), timeoutMs](std::function<void()> next) {
        runStartupStep(name, action, timeoutMs, std::move(next));
    });
}

void StartupChain::run() {
    // Moving the stages into shared state lets asynchronous steps carry on after the chain object
    // is gone.
    auto stages = std::make_shared<std::vector<Stage>>(std::move(stages_));
    auto index = std::make_shared<size_t>(0);
    // The function captures itself weakly, since a strong capture would be a cycle that is never
    // freed. The strong reference travels in each stage's `next`, so a stage that drops it
    // uncalled ends the chain.
    auto advance = std::make_shared<std::function<void()>>();
    *advance = [stages, index, weak = std::weak_ptr<std::function<void()>>(advance)] {
        if (*index >= stages->size())
            return;
        // The index moves on before the stage runs, because a synchronous stage re-enters here
        // from inside its own call: two such stages run at 0 and 1, and the innermost call returns
        // at 2.
        const Stage stage = (*stages)[(*index)++];
        auto self = weak.lock();
        stage([self] {
            if (self)
                (*self)();
        });
    };
    // Each stage's `next` holds the chain; the last one lets it go.
    (*advance)();
}

void refreshLoginItem(std::shared_ptr<LaunchAtLoginService> service, std::function<void()> done) {
    const QString tag = QStringLiteral("main");
    service->isEnabled([service, done, tag](std::optional<bool> enabled) {
        if (!enabled) {
            logInfo(tag, QStringLiteral("login item refresh skipped: the state is unavailable"));
        } else if (*enabled) {
            // Set again although already on, to renew the registration; a disabled or unknown
            // state is left untouched.
            service->setEnabled(true, [tag](bool ok) {
                logInfo(tag, ok ? QStringLiteral("login item re-enabled with --silentStart")
                                : QStringLiteral("login item refresh skipped: the host refused"));
            });
        }
        // Reached in all three cases without waiting for the answer to `setEnabled`, so `done`
        // says nothing about whether the host accepted it.
        logInfo(tag, QStringLiteral("login item setup done"));
        if (done)
            done();
    });
}

}  // namespace velmora

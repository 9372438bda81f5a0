/*
 * Supplies the system clock and its QTimer-based timers, and lets an installed clock take their
 * place. Callers reach either through Clock::instance(), and both one-shot helpers create their
 * timers from a Clock, so a replacement clock drives them too.
 */
#include "base/clock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace velmora {

namespace {

class QtTimer final : public Timer {
public:
    QtTimer() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // The timer is stopped before the callback runs, so that the callback sees it inactive
            // and may start it again. fire() comes last because the callback may destroy this
            // object.
            if (isSingleShot()) timer_.stop();
            fire();
        });
    }
    void start(int ms) override {
        timer_.setSingleShot(isSingleShot());
        timer_.start(ms);
    }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }
    int interval() const override { return timer_.interval(); }

private:
    QTimer timer_;
};

class SystemClock final : public Clock {
public:
    SystemClock() { elapsed_.start(); }
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 monotonicMs() const override { return elapsed_.elapsed(); }
    std::unique_ptr<Timer> createTimer() override { return std::make_unique<QtTimer>(); }

private:
    QElapsedTimer elapsed_;
};

// Null means that no replacement is installed. The pointer is not owned, so an installed clock
// must outlive its use.
Clock*& current() {
    static Clock* clock = nullptr;
    return clock;
}

// Owns a one-shot timer for as long as its context lives.
class SingleShotHolder final : public QObject {
public:
    SingleShotHolder(QObject* context, std::unique_ptr<Timer> timer) : timer_(std::move(timer)) {
        // As a child of the context, the holder is deleted with it, and the pending timer goes
        // too.
        setParent(context);
    }
    Timer* timer() { return timer_.get(); }

private:
    std::unique_ptr<Timer> timer_;
};

}  // namespace

Clock& Clock::instance() {
    static SystemClock system;
    return current() ? *current() : system;
}

void Clock::setInstance(Clock* clock) { current() = clock; }

void Clock::singleShot(int ms, QObject* context, std::function<void()> fn) {
    auto* holder = new SingleShotHolder(context, createTimer());
    holder->timer()->setSingleShot(true);
    holder->timer()->setCallback([holder, fn = std::move(fn)] {
        // deleteLater() waits for the event loop, so the holder and its timer outlive the callback
        // that is running from them.
        holder->deleteLater();
        fn();
    });
    holder->timer()->start(ms);
}

// The caller owns the result and must keep it: dropping a system clock timer before it fires
// cancels the call.
std::unique_ptr<Timer> startSingleShot(int ms, std::function<void()> fn) {
    auto timer = Clock::instance().createTimer();
    timer->setSingleShot(true);
    timer->setCallback(std::move(fn));
    timer->start(ms);
    return timer;
}

}  // namespace velmora

// Time and timers for client logic. Production uses the wall clock and QTimer; tests install a
// fake clock and drive time instead of sleeping.
#pragma once

#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>

namespace velmora {

class Timer {
public:
    virtual ~Timer() = default;
    // (Re)starts the timer; fires after `ms` milliseconds, then every `ms` unless single-shot.
    virtual void start(int ms) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual int interval() const = 0;
    void setSingleShot(bool singleShot) { singleShot_ = singleShot; }
    bool isSingleShot() const { return singleShot_; }
    void setCallback(std::function<void()> callback) { callback_ = std::move(callback); }

protected:
    void fire() {
        // A copy: the callback may destroy this timer.
        if (auto callback = callback_) callback();
    }

private:
    std::function<void()> callback_;
    bool singleShot_ = true;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    qint64 nowMs() const { return now().toMSecsSinceEpoch(); }
    // Milliseconds on a clock that never jumps; only differences mean anything.
    virtual qint64 monotonicMs() const = 0;
    virtual std::unique_ptr<Timer> createTimer() = 0;

    // Runs `fn` once after `ms`, unless `context` is destroyed first.
    void singleShot(int ms, QObject* context, std::function<void()> fn);

    static Clock& instance();
    // Tests: install a fake; nullptr puts the system clock back.
    static void setInstance(Clock* clock);
};

// Convenience: a started single-shot timer from the current clock.
std::unique_ptr<Timer> startSingleShot(int ms, std::function<void()> fn);

}  // namespace velmora

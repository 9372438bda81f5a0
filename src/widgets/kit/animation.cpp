/*
 * Moves a value between 0 and 1 by elapsed time. The run methods all enter runTo, which notes the
 * start value and time and starts the timer; tick works the value out afresh from those two, so a
 * late tick makes a bigger jump but does not slow the run. The stored value stays linear, and a
 * curve is applied only when curved() is read.
 */
#include "widgets/kit/animation.h"

#include <algorithm>

namespace velmora {

KitAnimation::KitAnimation(int durationMs, double value) : durationMs_(durationMs), value_(value) {}

KitAnimation::~KitAnimation() = default;

void KitAnimation::setCurves(QEasingCurve forward, QEasingCurve reverse) {
    forwardCurve_ = std::move(forward);
    reverseCurve_ = std::move(reverse);
}

double KitAnimation::curved() const {
    return (direction_ >= 0 ? forwardCurve_ : reverseCurve_).valueForProgress(value_);
}

bool KitAnimation::isRunning() const {
    return timer_ && timer_->isActive();
}

void KitAnimation::forward(std::function<void()> done) {
    runTo(1, std::move(done));
}

void KitAnimation::reverse(std::function<void()> done) {
    runTo(-1, std::move(done));
}

void KitAnimation::repeat(bool mirror) {
    repeating_ = true;
    mirror_ = mirror;
    runTo(1, {});
}

void KitAnimation::stop() {
    repeating_ = false;
    // A stopped run drops its callback without calling it.
    done_ = {};
    if (timer_)
        timer_->stop();
}

void KitAnimation::setValue(double value) {
    stop();
    value_ = std::clamp(value, 0.0, 1.0);
    if (onTick_)
        onTick_();
}

void KitAnimation::runTo(int direction, std::function<void()> done) {
    direction_ = direction;
    done_ = std::move(done);
    startValue_ = value_;
    startedAt_ = Clock::instance().monotonicMs();
    const double target = direction > 0 ? 1.0 : 0.0;
    // With nothing left to run, the value lands on the target and the callback is called before
    // this returns, without waiting for a tick.
    if (durationMs_ <= 0 || value_ == target) {
        value_ = target;
        if (timer_)
            timer_->stop();
        if (onTick_)
            onTick_();
        // done_ is emptied before the call, so the callback may start a new run with a callback of
        // its own.
        if (auto d = std::exchange(done_, {}))
            d();
        return;
    }
    if (!timer_) {
        timer_ = Clock::instance().createTimer();
        timer_->setSingleShot(false);
        timer_->setCallback([this] { tick(); });
    }
    timer_->start(kTickMs);
}

void KitAnimation::tick() {
    const double elapsed = double(Clock::instance().monotonicMs() - startedAt_);
    const double target = direction_ > 0 ? 1.0 : 0.0;
    // The run covers the remaining distance at the full-run speed.
    const double step = elapsed / double(durationMs_);
    // With a duration of 200 ms, 50 ms into a forward run from 0.5 the step is 0.25 and the value
    // 0.75; the end comes after 100 ms.
    value_ = direction_ > 0 ? std::min(1.0, startValue_ + step) : std::max(0.0, startValue_ - step);
    if (value_ == target) {
        if (repeating_) {
            if (mirror_) {
                direction_ = -direction_;
            } else {
                value_ = 0.0;
            }
            // The next lap is measured from here: mirrored, the value stays at the end it reached
            // and only the direction has turned.
            startValue_ = value_;
            startedAt_ = Clock::instance().monotonicMs();
            if (onTick_)
                onTick_();
            return;
        }
        timer_->stop();
        if (onTick_)
            onTick_();
        if (auto d = std::exchange(done_, {}))
            d();
        return;
    }
    if (onTick_)
        onTick_();
}

}  // namespace velmora

// A value that runs between 0 and 1 over a duration, ticking on the client clock (so tests drive
// it with the fake clock). Screens read `value()` (raw) or `curved()` in their paint code.
#pragma once

#include "base/clock.h"

#include <QEasingCurve>

#include <functional>
#include <memory>

namespace velmora {

class KitAnimation {
public:
    static constexpr int kTickMs = 16;

    explicit KitAnimation(int durationMs = 200, double value = 0.0);
    ~KitAnimation();
    KitAnimation(const KitAnimation&) = delete;
    KitAnimation& operator=(const KitAnimation&) = delete;

    void setDuration(int ms) { durationMs_ = ms; }
    int duration() const { return durationMs_; }
    // Curves for the forward and the reverse run; linear by default.
    void setCurves(QEasingCurve forward, QEasingCurve reverse);
    // Runs on every tick and when a run ends.
    void setOnTick(std::function<void()> fn) { onTick_ = std::move(fn); }

    // Runs towards 1 (or 0) from wherever the value is; `done` runs once the end is reached,
    // and not at all when another run replaces this one.
    void forward(std::function<void()> done = {});
    void reverse(std::function<void()> done = {});
    // Runs 0 to 1 and back again without end (or 0 to 1 and restart when `mirror` is false).
    void repeat(bool mirror);
    void stop();
    void setValue(double value);

    double value() const { return value_; }
    // The value through the curve of the current (or last) direction.
    double curved() const;
    bool isRunning() const;
    bool isReversing() const { return direction_ < 0; }

private:
    void runTo(int direction, std::function<void()> done);
    void tick();

    int durationMs_;
    double value_;
    int direction_ = 1;
    bool repeating_ = false;
    bool mirror_ = false;
    double startValue_ = 0;
    qint64 startedAt_ = 0;
    QEasingCurve forwardCurve_{QEasingCurve::Linear};
    QEasingCurve reverseCurve_{QEasingCurve::Linear};
    std::unique_ptr<Timer> timer_;
    std::function<void()> onTick_;
    std::function<void()> done_;
};

}  // namespace velmora

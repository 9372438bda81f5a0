#pragma once

#include "base/clock.h"

#include <QDateTime>

#include <memory>
#include <vector>

namespace velmora::test {

// A clock whose time moves only when the test says so. Installs itself as the current clock
// for its lifetime.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 15), QTime(10, 0), Qt::UTC));
    ~FakeClock() override;

    QDateTime now() const override;
    qint64 monotonicMs() const override { return elapsedMs_; }
    std::unique_ptr<Timer> createTimer() override;

    // Moves time forward, firing due timers in time order (a timer started by a callback fires
    // within the same advance when it falls due).
    void advance(qint64 ms);
    void setNow(const QDateTime& now);
    // Time passing while the event loop is held: no timer fires until the next advance.
    void block(qint64 ms) { elapsedMs_ += ms; }
    int activeTimerCount() const;

private:
    friend class FakeTimer;
    struct Slot;
    QDateTime start_;
    qint64 elapsedMs_ = 0;
    quint64 sequence_ = 0;
    std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace velmora::test

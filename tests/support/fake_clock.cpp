/*
 * Keeps time as a count of milliseconds on top of a start date, and fires timers from advance()
 * rather than from an event loop. Each timer shares a slot with the clock: the timer writes its
 * due time there, and advance() picks the earliest due slot, moves the count to it and runs its
 * callback until nothing more is due.
 */
#include "support/fake_clock.h"

#include <QCoreApplication>

#include <algorithm>

namespace velmora::test {

struct FakeClock::Slot {
    bool active = false;
    qint64 due = 0;
    int interval = 0;
    quint64 order = 0;
    std::function<void()> fire;
};

class FakeTimer final : public Timer {
public:
    FakeTimer(FakeClock* clock, std::shared_ptr<FakeClock::Slot> slot)
        : clock_(clock), slot_(std::move(slot)) {
        // The slot is updated before the callback runs, so a start() or stop() made inside it has
        // the last word. A repeating timer counts from its previous due time, and the minimum step
        // of 1 keeps a zero interval from looping forever in advance().
        slot_->fire = [this] {
            if (isSingleShot()) slot_->active = false;
            else slot_->due += std::max(1, slot_->interval);
            fire();
        };
    }
    ~FakeTimer() override {
        slot_->active = false;
        slot_->fire = nullptr;
    }
    void start(int ms) override {
        slot_->active = true;
        slot_->interval = std::max(0, ms);
        slot_->due = clock_->elapsedMs_ + slot_->interval;
        slot_->order = ++clock_->sequence_;
    }
    void stop() override { slot_->active = false; }
    bool isActive() const override { return slot_->active; }
    int interval() const override { return slot_->interval; }

private:
    // Not owned. start() reads it, so a timer must not be started once its clock is gone.
    FakeClock* clock_;
    std::shared_ptr<FakeClock::Slot> slot_;
};

FakeClock::FakeClock(QDateTime start) : start_(std::move(start)) { Clock::setInstance(this); }

FakeClock::~FakeClock() {
    for (auto& slot : slots_) slot->active = false;
    if (&Clock::instance() == this) Clock::setInstance(nullptr);
}

QDateTime FakeClock::now() const { return start_.addMSecs(elapsedMs_); }

std::unique_ptr<Timer> FakeClock::createTimer() {
    auto slot = std::make_shared<Slot>();
    slots_.push_back(slot);
    return std::make_unique<FakeTimer>(this, slot);
}

void FakeClock::advance(qint64 ms) {
    const qint64 target = elapsedMs_ + ms;
    for (;;) {
        std::shared_ptr<Slot> next;
        for (auto& slot : slots_) {
            if (!slot->active || !slot->fire || slot->due > target) continue;
            if (!next || slot->due < next->due ||
                (slot->due == next->due && slot->order < next->order)) {
                next = slot;
            }
        }
        if (!next) break;
        // After block() the count may already be past the due time, and it must not go back. With
        // a repeating 10 ms timer started at 0, block(25) and advance(0) fire it twice, both at
        // 25.
        elapsedMs_ = std::max(elapsedMs_, next->due);
        auto fire = next->fire;
        fire();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    elapsedMs_ = target;
    // A use count of 1 means the timer is gone and only this list still holds the slot.
    std::erase_if(slots_, [](const auto& slot) { return slot.use_count() == 1; });
}

// Moves the start date, not the count, so due times and monotonicMs() stay as they were.
void FakeClock::setNow(const QDateTime& now) { start_ = now.addMSecs(-elapsedMs_); }

int FakeClock::activeTimerCount() const {
    return static_cast<int>(
        std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return s->active; }));
}

}  // namespace velmora::test

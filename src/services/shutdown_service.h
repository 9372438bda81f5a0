// Auto-shutdown: once armed, shuts the computer down a chosen number of minutes after the last
// active download has finished. A download that starts during the countdown stops it.
#pragma once

#include "services/task_activity.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Timer;

class ShutdownService : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxDelayMinutes = 1440;

    static ShutdownService& instance();
    static void resetForTests();
    ~ShutdownService() override;

    // Follows the controller's active count.
    void bind(const TaskActivitySource& tasks);
    void bind(DownloadController& controller) { bind(taskActivityOf(controller)); }
    // Unbinds first, then listens to `listenable`; does not evaluate at once.
    void bindSource(QObject* listenable, std::function<int()> activeCount);
    // Stops listening, stops a countdown and disarms, without notifying.
    void unbind();

    bool armed() const { return armed_; }
    int delayMinutes() const { return delayMinutes_; }
    // Seconds left of a running countdown; -1 while none runs.
    int remainingSeconds() const { return remainingSeconds_; }
    // "MM:SS" of the remaining time; a negative remainder counts as 0.
    QString remainingText() const;

    bool canArm() const;
    // Arms with the given delay (clamped to 0..1440) or the current one; false when nothing is
    // active.
    bool arm(std::optional<int> minutes = std::nullopt);
    void cancel();
    void setDelayMinutes(int minutes);

signals:
    void changed();

private:
    ShutdownService() = default;
    int activeCount() const;
    bool countdownRunning() const;
    void reevaluate();
    void startCountdown();
    void stopCountdown();
    void tick();
    void issueShutdown();

    std::unique_ptr<ChangeListener> listener_;
    std::function<int()> activeCount_;
    bool armed_ = false;
    int delayMinutes_ = 5;
    int remainingSeconds_ = -1;
    std::unique_ptr<Timer> countdown_;
    bool shutdownIssued_ = false;
};

}  // namespace velmora

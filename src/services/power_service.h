// Keep-awake: while the setting asks for it and a transfer runs, an inhibitor program keeps the
// computer from sleeping. Transitions run one at a time, at most one per second and one per 15 s
// after a failure; the inhibitor is released 3 s after the last transfer ends.
#pragma once

#include "services/task_activity.h"

#include <deque>
#include <functional>
#include <limits>
#include <memory>

namespace velmora {

class RunningProcess;
class Timer;

class PowerService {
public:
    static constexpr int kGraceMs = 3000;
    static constexpr int kMinIntervalMs = 1000;
    static constexpr int kFailureBackoffMs = 15000;
    static constexpr int kStopWaitMs = 1000;

    static PowerService& instance();
    static void resetForTests();
    ~PowerService();

    // Replaces any earlier binding, listens to both and evaluates at once.
    void bind(const TaskActivitySource& tasks, const KeepAwakeSetting& setting);
    void bind(DownloadController& controller, SettingsProvider& settings) {
        bind(taskActivityOf(controller), keepAwakeSettingOf(settings));
    }
    // Stops listening and asks for sleep to be allowed again.
    void unbind();
    // unbind, then makes sure the inhibitor is gone; `done` runs when it is.
    void shutdown(std::function<void()> done = {});

    bool wanted() const { return wanted_; }
    bool applied() const { return applied_; }
    bool disabled() const { return disabled_; }

private:
    PowerService();
    void reevaluate();
    bool keepAwakeNow() const;
    void setWanted(bool value);
    void requestTransition(bool forced = false, std::function<void()> done = {});
    void runChain();
    void transition(bool forced, std::function<void()> finish);
    void preventSleep(std::function<void(bool ok, const QString& error)> done);
    void allowSleep(std::function<void()> done);
    void shutdownAttempt(int attempt, std::function<void()> done);
    // Wraps a callback so that it does nothing once this service is gone.
    template <class F>
    auto guarded(F&& f);

    struct Step {
        bool forced;
        std::function<void()> done;
    };

    TaskActivitySource tasks_;
    KeepAwakeSetting setting_;
    std::unique_ptr<ChangeListener> tasksListener_, settingListener_;
    bool wanted_ = false;
    bool applied_ = false;
    bool disabled_ = false;
    qint64 nextAllowedMs_ = std::numeric_limits<qint64>::min();
    std::unique_ptr<Timer> pumpTimer_;
    std::unique_ptr<Timer> graceTimer_;
    std::deque<Step> chain_;
    bool stepRunning_ = false;
    std::shared_ptr<RunningProcess> inhibitor_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmora

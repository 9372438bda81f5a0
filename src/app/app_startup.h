// Named, timed start-up steps: a failed or late step is logged and start-up goes on with
// defaults.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

class LaunchAtLoginService;

constexpr int kStartupStepTimeoutMs = 3000;
constexpr int kSlowStartupStepTimeoutMs = 5000;

// Reports the end of a step's action: an empty text for success, else the error.
using StepDone = std::function<void(const QString& error)>;
using StepAction = std::function<void(StepDone done)>;

// Runs `action`, bounded by `timeoutMs`, then calls `next` exactly once. A late action is not
// cancelled; its eventual end is ignored. Never throws.
void runStartupStep(const QString& name, StepAction action, int timeoutMs,
                    std::function<void()> next);
// A step action over a plain call: a throw is its failure.
StepAction syncAction(std::function<void()> fn);

// Stages run strictly one after another; each calls its `next` when done.
class StartupChain {
public:
    using Stage = std::function<void(std::function<void()> next)>;

    void then(Stage stage) { stages_.push_back(std::move(stage)); }
    // A plain call, awaited outside any step. A throw ends the chain and is reported as an
    // uncaught error.
    void call(std::function<void()> fn);
    void step(const QString& name, StepAction action, int timeoutMs = kStartupStepTimeoutMs);
    // Runs the stages; the chain may be dropped afterwards.
    void run();

private:
    std::vector<Stage> stages_;
};

// Asks whether launch at login is on and, when it is, turns it on again so that the entry is
// current. Errors are only logged. `done` runs once the question is answered.
void refreshLoginItem(std::shared_ptr<LaunchAtLoginService> service, std::function<void()> done);

}  // namespace velmora

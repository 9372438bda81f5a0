// The hooks plugins run on the task path, what each may answer, and the run of one hook over the
// plugins that declare it (on a worker or job thread, never the engine thread).
//
// "beforeStart"(task): may answer {url, headers, cookies, fileName}.
// "afterComplete"(task): may answer {fileName, folder} (a rename, or a move into a subfolder of
//   the task's folder).
// "onFailedResponse"(task, {error, url}): may answer {url}, a new link to try instead of the
//   link that failed.
// Answering null or undefined changes nothing; anything else is the plugin's failure.
#pragma once

#include "http/curl_util.h"
#include "plugins/plugin_process.h"
#include "tasks/task_job.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::engine {

class Engine;

namespace hook_name {
inline constexpr auto kBeforeStart = "beforeStart";
inline constexpr auto kAfterComplete = "afterComplete";
inline constexpr auto kOnFailedResponse = "onFailedResponse";
}  // namespace hook_name

bool isHookName(const QString& name);

// The mark a task's error text starts with when a plugin made it fail.
inline constexpr char16_t kPluginErrorMark[] = u"[插件]";
QString pluginErrorText(const QString& pluginName, const QString& error);

// Links a plugin may hand back: http(s) and ftp with a host, valid magnet links, ed2k file links.
bool isPluginLink(const QString& link);

struct StartChanges {
    QString url;
    QList<std::pair<QString, QString>> headers;
    std::optional<QString> cookies;
    QString fileName;
};
struct CompleteChanges {
    QString fileName;
    QString folder;
};

// Each refuses an answer outside its hook's documented object, with the reason in `error`.
std::optional<StartChanges> startChanges(const Json& answer, QString* error);
std::optional<CompleteChanges> completeChanges(const Json& answer, QString* error);
std::optional<QString> retryLink(const Json& answer, QString* error);
// The check of `hook`'s answer: "" when it is acceptable.
QString checkAnswer(const QString& hook, const Json& answer);

// One plugin taking part in a hook run, with what its requests may reach.
struct HookStep {
    QString id;
    QString name;
    QStringList permissions;
    std::shared_ptr<PluginProcess> process;
};

struct HookPlan {
    QString taskId;
    QString hook;
    std::vector<HookStep> steps;
    ConnectionOptions connection;  // of the plugins' own requests
    Json tasks = Json::array();    // what "tasks.read" shows, taken when the run was planned
    std::chrono::milliseconds timeout{10000};
};

struct HookAnswer {
    QString pluginId;
    Json value;
};

struct HookOutcome {
    bool ok = true;
    QString pluginId;  // of the failure
    QString pluginName;
    QString error;
    std::vector<HookAnswer> answers;  // checked, in the order the plugins ran
};

// Calls the hook of every step in order, each bracketed by PluginHookActivityEvent; stops at the
// first failure. Blocking.
HookOutcome runHooks(Engine& engine, const HookPlan& plan, const Json& args,
                     const std::atomic<bool>& stop);

// The "before start" phase of a task, run as its job so that pause, cancel and the queue's
// slots treat it like a transfer.
class PluginHookJob : public TaskJob {
public:
    // `done` gets the outcome unless a stop was asked; `stopped` is called otherwise.
    PluginHookJob(std::function<HookOutcome(const std::atomic<bool>&)> work,
                  std::function<void(HookOutcome)> done, std::function<void()> stopped);
    ~PluginHookJob() override;
    void start() override;
    void requestStop() override { stop_ = true; }
    void join() override;
    JobSnapshot snapshot() const override { return {}; }

private:
    std::function<HookOutcome(const std::atomic<bool>&)> work_;
    std::function<void(HookOutcome)> done_;
    std::function<void()> stopped_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace velmora::engine

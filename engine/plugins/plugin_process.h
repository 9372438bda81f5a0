// One plugin's helper process (velmora_plugin_runner) as the engine drives it: started on first
// use with only its socket, a memory cap and a clean environment; one hook call at a time, with
// the calls the script makes back to the engine served while it runs. A helper that passes its
// time, dies or answers nonsense is killed and started afresh on the next call.
#pragma once

#include "store/state_file.h"

#include <sys/types.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace velmora::engine {

struct PluginScript {
    QString name;
    std::string source;
    std::string fileName;
    Json permissions = Json::array();
    Json settings = Json::object();
};

struct PluginCallResult {
    bool ok = false;
    QString error;
    Json value;
};

// Answers one request of the script ({"kind":"fetch",...}); runs on the calling thread.
using PluginRequestHandler = std::function<Json(const Json& request)>;

class PluginProcess {
public:
    PluginProcess(std::string runner, PluginScript script, int memoryMiB);
    ~PluginProcess();
    PluginProcess(const PluginProcess&) = delete;
    PluginProcess& operator=(const PluginProcess&) = delete;

    // Blocking, any thread but the engine's; calls are taken one after another.
    PluginCallResult call(const std::string& hook, const Json& args,
                          std::chrono::milliseconds timeout, const PluginRequestHandler& serve,
                          const std::atomic<bool>* cancel = nullptr);
    // Any thread: kills the helper; a call under way ends with an error.
    void kill();

private:
    bool startLocked(QString* error);
    void stopLocked();
    PluginCallResult exchangeLocked(const Json& request, std::chrono::milliseconds timeout,
                                    const PluginRequestHandler& serve,
                                    const std::atomic<bool>* cancel);

    const std::string runner_;
    const PluginScript script_;
    const int memoryMiB_;
    std::mutex callMutex_;  // one call at a time
    std::mutex stateMutex_;
    pid_t pid_ = -1;
    int fd_ = -1;
    bool loaded_ = false;  // the script was evaluated in the running helper
};

}  // namespace velmora::engine

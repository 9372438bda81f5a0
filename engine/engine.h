// The engine stand-in: one engine thread owns all state and handles every message in arrival
// order; transfers, the native-messaging listener and blocking helpers run on threads of their
// own and hand their results back to the engine thread.
#pragma once

#include "bindings/engine_abi.h"
#include "link/link_service.h"
#include "poster.h"
#include "store/config.h"
#include "workers.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

namespace velmora::engine {

class CredentialStore;
class ComponentService;
class SelfUpdateService;
class Ed2kService;
class TaskService;
class RssService;
class WebhookService;
class SystemService;
class PluginService;
class NativeListener;
class LocalServer;
class StateSaves;

struct EngineOptions {
    std::string dataDir;                           // empty: the per-user data folder
    std::shared_ptr<CredentialStore> credentials;  // null: the system's credential store
    bool nativeListener = true;
    std::chrono::milliseconds tickInterval{500};  // progress and housekeeping
    // How long a task waits for the answer to its question before it pauses.
    std::chrono::milliseconds promptTimeout{std::chrono::minutes(5)};
    // The application's own engine registers the desktop entry and the browser host at start.
    bool registerWithDesktop = false;
    std::string executable;  // empty: the running program
    // The local link (pairing and sending to paired devices) and its waits.
    bool link = true;
    LinkTimings linkTimings;
    // The local HTTP API on the same port as the link (its configuration switches it further).
    bool localServer = true;
    // The application an update replaces: its process id, handed to velmora_updater (0: this
    // process), and how it is ended for the install (empty: SIGTERM to this process, which the
    // client answers with its graceful exit).
    pid_t applicationPid = 0;
    std::function<void()> endApplication;
    // Plugins: the helper program (empty: velmora_plugin_runner beside the executable), the time
    // one hook call may take and the memory cap of each helper process.
    std::string pluginRunner;
    std::chrono::milliseconds pluginHookTimeout{std::chrono::seconds(10)};
    int pluginMemoryMiB = 512;
    // Wall-clock time in milliseconds since the epoch for waits that outlive a run (webhook
    // retries); empty: the system's clock. Tests drive it.
    std::function<qint64()> wallClockMs;
};

class Engine {
public:
    explicit Engine(EngineOptions options = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The engine behind the exported entry points; it lives until the process ends.
    static Engine& instance();

    void preparePort(VelmPostFn post, int64_t portId);
    // Starts the engine thread, which first loads the saved state. Later calls do nothing.
    void start();
    // Any thread: takes a copy of the message and returns at once.
    void receive(const char* typeName, QByteArray message);
    // Stops every thread; the saved state stays as it was last written.
    void stop();

    // Any thread: runs `fn` on the engine thread, after what is already queued.
    void runOnEngineThread(std::function<void()> fn);
    // Any thread.
    void log(const QString& text) { poster_.log(text); }

    Poster& poster() { return poster_; }
    Config& config() { return *config_; }
    CredentialStore& credentials() { return *credentials_; }
    WorkerPool& workers() { return *workers_; }
    StateSaves& stateSaves() { return *saves_; }
    const std::string& dataDir() const { return dataDir_; }
    std::chrono::milliseconds promptTimeout() const { return options_.promptTimeout; }
    const EngineOptions& options() const { return options_; }
    qint64 nowMs() const;
    // The application's executable; velmora_nmh and velmora_updater sit beside it.
    std::string executable() const;
    std::string programPath(const char* name) const;

    TaskService& tasks() { return *tasks_; }
    Ed2kService& ed2k() { return *ed2k_; }
    RssService& rss() { return *rss_; }
    WebhookService& webhooks() { return *webhooks_; }
    SystemService& system() { return *system_; }
    PluginService& plugins() { return *plugins_; }
    NativeListener& listener() { return *listener_; }
    LinkService& link() { return *link_; }
    // Which yt-dlp and FFmpeg the engine runs, and their managed copies.
    ComponentService& components() { return *components_; }
    LocalServer& server() { return *server_; }
    SelfUpdateService& selfUpdate() { return *selfUpdate_; }

    pid_t applicationPid() const;
    // Ends the application so that velmora_updater can replace it.
    void endApplication();

    // A state file that could not be read: logged now and listed in diagnostics.
    void reportLoad(const StateFile::Loaded& loaded);
    const QStringList& stateTrouble() const { return stateTrouble_; }

private:
    void loop();
    void loadState();
    void dispatch(const std::string& name, const QByteArray& bytes);
    void tick();
    void saveDirtyState();

    EngineOptions options_;
    std::string dataDir_;
    Poster poster_;
    std::unique_ptr<StateSaves> saves_;
    std::shared_ptr<CredentialStore> credentials_;
    std::unique_ptr<Config> config_;
    std::unique_ptr<WorkerPool> workers_;
    // Outlives the task service, whose eD2k jobs it serves.
    std::unique_ptr<Ed2kService> ed2k_;
    std::unique_ptr<TaskService> tasks_;
    std::unique_ptr<RssService> rss_;
    std::unique_ptr<WebhookService> webhooks_;
    std::unique_ptr<SystemService> system_;
    std::unique_ptr<PluginService> plugins_;
    std::unique_ptr<NativeListener> listener_;
    std::unique_ptr<LinkService> link_;
    std::unique_ptr<ComponentService> components_;
    std::unique_ptr<LocalServer> server_;
    std::unique_ptr<SelfUpdateService> selfUpdate_;
    QStringList stateTrouble_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> commands_;
    bool started_ = false;
    bool stopping_ = false;
    std::thread thread_;
    std::chrono::steady_clock::time_point nextTick_;
};

}  // namespace velmora::engine

/*
 * Runs the engine's services from one thread, fed by a queue of functions. Messages arrive in
 * receive(), are queued, and are dispatched by name to the service whose handle() accepts their
 * type; the loop runs each batch, ticks when due and saves what changed. The mutex guards the
 * queue and the start and stop flags, and commands run outside it. start() puts loading ahead of
 * everything queued; stop() joins the thread before it shuts the services down and saves a last
 * time.
 */
#include "engine.h"

#include "bindings/message_list.h"
#include "bindings/messages.h"
#include "components/components.h"
#include "ed2k/ed2k_service.h"
#include "plugins/plugins.h"
#include "rss/rss.h"
#include "server/local_server.h"
#include "store/credentials.h"
#include "store/state_saves.h"
#include "system/native_listener.h"
#include "system/system_service.h"
#include "tasks/tasks.h"
#include "update/self_update.h"
#include "velmora/data_dir.h"
#include "webhooks/webhooks.h"

#include <QDateTime>

#include <curl/curl.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include <unordered_map>

namespace velmora::engine {

namespace {

// Depends on T so that the static_assert below fires when its branch is instantiated, not as soon
// as the template is parsed.
template <class T>
constexpr bool kAlwaysFalse = false;

// Finds the service that handles T; a message no service handles does not compile.
template <class T>
void handleMessage(Engine& engine, const QByteArray& bytes) {
    const T message = bindings::fromBytes<T>(bytes);
    // Each test asks whether the call would compile, so the choice is made at build time and the
    // first match takes the message. If two services accept a type, their order here decides.
    if constexpr (requires { engine.tasks().handle(message); }) {
        engine.tasks().handle(message);
    } else if constexpr (requires { engine.rss().handle(message); }) {
        engine.rss().handle(message);
    } else if constexpr (requires { engine.webhooks().handle(message); }) {
        engine.webhooks().handle(message);
    } else if constexpr (requires { engine.plugins().handle(message); }) {
        engine.plugins().handle(message);
    } else if constexpr (requires { engine.selfUpdate().handle(message); }) {
        engine.selfUpdate().handle(message);
    } else if constexpr (requires { engine.components().handle(message); }) {
        engine.components().handle(message);
    } else if constexpr (requires { engine.system().handle(message); }) {
        engine.system().handle(message);
    } else {
        static_assert(kAlwaysFalse<T>, "no service handles this message");
    }
}

void initCurlOnce() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

}  // namespace

Engine::Engine(EngineOptions options) : options_(std::move(options)) {
    initCurlOnce();
    dataDir_ = options_.dataDir.empty() ? resolveDataDirPath() : options_.dataDir;
    saves_ = std::make_unique<StateSaves>([this](const QString& text) { log(text); });
    credentials_ = options_.credentials
                       ? options_.credentials
                       : std::shared_ptr<CredentialStore>(makeSystemCredentialStore());
    config_ = std::make_unique<Config>(dataDir_, *credentials_);
    workers_ = std::make_unique<WorkerPool>(3);
    // Each service receives a reference to an engine still under construction; the services
    // created further down do not exist yet while its constructor runs.
    ed2k_ = std::make_unique<Ed2kService>(*this);
    tasks_ = std::make_unique<TaskService>(*this);
    rss_ = std::make_unique<RssService>(*this);
    webhooks_ = std::make_unique<WebhookService>(*this);
    system_ = std::make_unique<SystemService>(*this);
    plugins_ = std::make_unique<PluginService>(*this);
    listener_ = std::make_unique<NativeListener>(*this);
    link_ = std::make_unique<LinkService>(*this);
    components_ = std::make_unique<ComponentService>(*this);
    selfUpdate_ = std::make_unique<SelfUpdateService>(*this);
    link_->setTimings(options_.linkTimings);
    server_ = std::make_unique<LocalServer>(*this);
}

Engine::~Engine() {
    stop();
}

Engine& Engine::instance() {
    // This engine is never deleted, so its destructor does not run at exit and the final save
    // depends on a call to stop().
    static Engine* engine = new Engine(EngineOptions{.registerWithDesktop = true});
    return *engine;
}

void Engine::preparePort(VelmPostFn post, int64_t portId) {
    poster_.bind(post, portId);
}

void Engine::start() {
    std::lock_guard lock(mutex_);
    if (started_ || stopping_)
        return;
    started_ = true;
    // Messages may be queued before start(); loading goes to the front so that they meet loaded
    // state.
    commands_.push_front([this] { loadState(); });
    thread_ = std::thread([this] { loop(); });
}

void Engine::receive(const char* typeName, QByteArray message) {
    std::string name(typeName);
    runOnEngineThread(
        [this, name = std::move(name), message = std::move(message)] { dispatch(name, message); });
}

void Engine::runOnEngineThread(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        commands_.push_back(std::move(fn));
    }
    wake_.notify_one();
}

void Engine::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        // Set under the lock, so the loop cannot test the flag, miss the wake-up and then sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    // Not joinable when start() never ran. A thread cannot join itself, so stop() has to come from
    // outside the engine thread.
    if (thread_.joinable())
        thread_.join();
    // Transfers and helpers may still queue results; nothing runs them any more.
    server_->stop();
    listener_->stop();
    link_->stop();
    plugins_->shutdown();
    tasks_->shutdown();
    ed2k_->stop();
    workers_->stop();
    // The engine thread is gone, so this last save runs on the caller's thread. An engine that was
    // not started has loaded nothing and writes nothing.
    if (started_) {
        webhooks_->flush();
        saveDirtyState();
    }
}

void Engine::loop() {
    nextTick_ = std::chrono::steady_clock::now() + options_.tickInterval;
    std::optional<std::chrono::steady_clock::time_point> taskListAt;
    for (;;) {
        std::deque<std::function<void()>> batch;
        {
            std::unique_lock lock(mutex_);
            // Sleeps to the nearer deadline: with a tick 1000 ms away and a task list due in 200
            // ms, it wakes after 200.
            const auto wakeAt = taskListAt ? std::min(nextTick_, *taskListAt) : nextTick_;
            wake_.wait_until(lock, wakeAt, [this] { return stopping_ || !commands_.empty(); });
            if (stopping_)
                return;
            // Takes the whole queue and lets go of the lock before running it. A command can then
            // queue more work without deadlock; that work waits for the next batch.
            batch.swap(commands_);
        }
        for (auto& command : batch)
            command();
        if (std::chrono::steady_clock::now() >= nextTick_) {
            tick();
            // Counted from the end of the tick, so a slow one delays the next instead of causing a
            // burst to catch up.
            nextTick_ = std::chrono::steady_clock::now() + options_.tickInterval;
        }
        // One task list for whatever the batch changed, at most one in each short while.
        taskListAt = tasks_->postDueTaskList();
        // Whatever a batch changed is on disk before the next one starts.
        saveDirtyState();
    }
}

void Engine::loadState() {
    std::string error;
    if (!ensurePrivateDir(dataDir_, &error))
        log(QString::fromStdString(error));
    reportLoad(config_->load());
    components_->load();
    tasks_->load();
    rss_->load();
    webhooks_->load();
    plugins_->load();
    if (options_.nativeListener)
        listener_->start();
    // The link has its identity before the shared port takes its first connection.
    if (options_.link)
        link_->start();
    server_->start(options_.localServer, options_.link);
    if (options_.link)
        link_->portOpened();
    if (options_.registerWithDesktop)
        system_->registerWithDesktop();
}

qint64 Engine::nowMs() const {
    return options_.wallClockMs ? options_.wallClockMs() : QDateTime::currentMSecsSinceEpoch();
}

std::string Engine::executable() const {
    if (!options_.executable.empty())
        return options_.executable;
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no terminator, so its count sets the length. Failure gives an empty path,
    // which programPath passes on.
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

pid_t Engine::applicationPid() const {
    return options_.applicationPid > 0 ? options_.applicationPid : ::getpid();
}

void Engine::endApplication() {
    if (options_.endApplication) {
        options_.endApplication();
        return;
    }
    ::kill(::getpid(), SIGTERM);
    // A graceful exit that never finishes must not keep the update waiting for ever.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        // _Exit skips destructors and exit handlers, so one that hangs cannot hold this up.
        std::_Exit(0);
    }).detach();
}

std::string Engine::programPath(const char* name) const {
    const std::string exe = executable();
    const auto slash = exe.rfind('/');
    // Keeps the slash: /opt/app/main with the name helper gives /opt/app/helper.
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1) + name;
}

void Engine::dispatch(const std::string& name, const QByteArray& bytes) {
    using Handler = void (*)(Engine&, const QByteArray&);
    // Built once, on the first dispatch. Expanding the list instantiates handleMessage for every
    // message in it, which is what turns a missing handler into a build error.
    static const std::unordered_map<std::string, Handler> table = {
#define VELM_ENGINE_HANDLER(Name, snake) {#Name, &handleMessage<bindings::Name>},
        VELM_CLIENT_TO_ENGINE_MESSAGES(VELM_ENGINE_HANDLER)
#undef VELM_ENGINE_HANDLER
    };
    auto it = table.find(name);
    if (it == table.end()) {
        log(QStringLiteral("unknown message %1 dropped").arg(QString::fromStdString(name)));
        return;
    }
    // An exception leaving here would escape the thread and end the program, so a message that
    // fails to decode or be handled is logged and dropped.
    try {
        it->second(*this, bytes);
    } catch (const std::exception& e) {
        log(QStringLiteral("%1 dropped: %2")
                .arg(QString::fromStdString(name), QString::fromUtf8(e.what())));
    }
}

void Engine::tick() {
    tasks_->tick();
    rss_->tick();
    webhooks_->tick();
}

void Engine::saveDirtyState() {
    if (config_->isDirty())
        config_->save(*saves_);
    tasks_->saveIfDirty();
    rss_->saveIfDirty();
    webhooks_->saveIfDirty();
    saves_->retryDue();
}

void Engine::reportLoad(const StateFile::Loaded& loaded) {
    // An empty error means there is nothing to report, so just failures reach stateTrouble_ and
    // the log.
    if (loaded.error.empty())
        return;
    QString text =
        QStringLiteral("state file %1 could not be read (%2)")
            .arg(QString::fromStdString(loaded.path), QString::fromStdString(loaded.error));
    if (!loaded.setAsidePath.empty()) {
        text += QStringLiteral("; kept as %1, starting from defaults")
                    .arg(QString::fromStdString(loaded.setAsidePath));
    }
    stateTrouble_.append(text);
    log(text);
}

}  // namespace velmora::engine

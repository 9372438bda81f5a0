// velmora_plugin_runner: runs one plugin's script for the engine, in a process of its own. The
// engine starts it with its socket as descriptor 3 and the memory cap in MiB as the one argument;
// before any plugin code runs it drops every other descriptor, caps its memory, file size and
// descriptors, and the script gets no file, process or socket access of its own: its only way
// out is the `velmora` object, whose requests the engine answers (and checks again).
#include "plugins/plugin_wire.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QJSValue>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using velmora::plugin_wire::kHelperSocketFd;

// Sets the soft and the hard limit alike, so an unprivileged process cannot raise it again later.
void setLimit(int resource, rlim_t value) {
    const rlimit limit{value, value};
    ::setrlimit(resource, &limit);
}

// Has to run before anything opens a descriptor the process means to keep, since all those above
// the engine's socket are closed here. The new-privileges flag cannot be cleared once set.
void lockDown(rlim_t memoryBytes) {
    ::close_range(kHelperSocketFd + 1, ~0U, 0);
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // This counts address space, so memory that is reserved but not yet used is charged too.
    setLimit(RLIMIT_AS, memoryBytes);
    setLimit(RLIMIT_CORE, 0);
    if (::chdir("/") != 0)
        std::_Exit(3);
}

// No descriptor beyond those open now: the script's process cannot open a file or a socket.
void closeDescriptorTable() {
    // The limit is one more than the highest number in use, as descriptor numbers must stay below
    // it: if 7 is the highest open, the limit becomes 8 and number 8 can no longer be handed out.
    int highest = kHelperSocketFd;
    for (int fd = highest + 1; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            highest = fd;
    }
    setLimit(RLIMIT_NOFILE, static_cast<rlim_t>(highest + 1));
}

// A CPU budget for one call on top of what the process has used, as a backstop of the interrupt.
void allowCpuFor(std::chrono::milliseconds budget) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // The kernel counts CPU time over the whole life of the process, so earlier use has to be
    // added. With 3 seconds used and a budget of 5000 ms, the limit is 3 + 5 + 2 = 10 seconds.
    const rlim_t used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
    const rlim_t seconds = used + static_cast<rlim_t>(budget.count() / 1000) + 2;
    // Only the soft limit is set, so that the next call can move it up. Reaching it raises
    // SIGXCPU, which by default ends the process.
    const rlimit limit{seconds, RLIM_INFINITY};
    ::setrlimit(RLIMIT_CPU, &limit);
}

// Interrupts the script when a call passes its time.
class Watchdog {
public:
    // The thread lives as long as the object and sleeps between calls, so one watchdog serves
    // every load and call.
    explicit Watchdog(QJSEngine& js) : js_(js), thread_([this] { run(); }) {}
    ~Watchdog() {
        {
            // quit_ changes under the lock, or run() could test it, miss the notification and then
            // sleep for good, leaving join() waiting.
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Clearing fired_ keeps the timeout of an earlier call from being reported for this one. The
    // notification moves run() from its open-ended wait to the timed one.
    void arm(Clock::time_point deadline) {
        std::lock_guard lock(mutex_);
        deadline_ = deadline;
        fired_ = false;
        wake_.notify_all();
    }
    // Disarms; true when the call was interrupted.
    bool disarm() {
        // Once interrupted, the engine aborts all script execution until the flag is cleared, so
        // without this reset later calls would fail as well. Holding the lock means the watchdog
        // cannot fire between the reset and the answer.
        std::lock_guard lock(mutex_);
        deadline_.reset();
        js_.setInterrupted(false);
        return fired_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!quit_) {
            if (!deadline_) {
                wake_.wait(lock);
                continue;
            }
            // The wait also ends on arm(), on disarm() and spuriously. After a timeout the
            // deadline is read again, because it may have been removed or moved while the lock was
            // being retaken.
            if (wake_.wait_until(lock, *deadline_) == std::cv_status::timeout && deadline_ &&
                Clock::now() >= *deadline_) {
                fired_ = true;
                deadline_.reset();
                js_.setInterrupted(true);
            }
        }
    }

    QJSEngine& js_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Clock::time_point> deadline_;
    bool fired_ = false;
    bool quit_ = false;
    // Declared last, so that the mutex, the condition and the flags exist before the thread starts
    // using them.
    std::thread thread_;
};

// What the script's `velmora` object reaches: requests to the engine over the socket.
class Host : public QObject {
    Q_OBJECT
public:
    // Blocks the script until the engine replies. The socket carries one exchange at a time, so
    // the next frame read here is taken as the answer to this request.
    Q_INVOKABLE QString request(const QString& body) {
        Json frame = {{"op", "request"},
                      {"request", Json::parse(body.toStdString(), nullptr, false)}};
        std::string reply;
        if (!velmora::plugin_wire::writeFrame(
                kHelperSocketFd, frame.dump(-1, ' ', false, Json::error_handler_t::replace)) ||
            !velmora::plugin_wire::readFrame(kHelperSocketFd, reply)) {
            // With the socket gone there is no one left to work for, so the process ends in the
            // middle of the script.
            std::_Exit(0);
        }
        const Json answer = Json::parse(reply, nullptr, false);
        // The prelude's call() turns an "error" key into a thrown Error, so the script can catch
        // this like any refusal.
        if (!answer.is_object() || !answer.contains("reply"))
            return QStringLiteral(R"({"error":"The engine did not answer"})");
        return QString::fromStdString(answer["reply"].dump());
    }
    Q_INVOKABLE void log(const QString& text) {
        // Json quotes the text, so quotes or line breaks in it cannot break the body assembled by
        // hand: a"b becomes "a\"b". The text is cut to 4000 UTF-16 units first, and the engine's
        // reply is ignored.
        request(QStringLiteral(R"({"kind":"log","text":)") +
                QString::fromStdString(Json(text.left(4000).toStdString()).dump()) + u'}');
    }
};

// The `velmora` object; permissions are checked here for clear messages and again by the engine.
constexpr char kPrelude[] = R"JS(
(function (host, permissions, settings, name) {
    const call = function (request) {
        const reply = JSON.parse(host.request(JSON.stringify(request)));
        if (reply.error) throw new Error(reply.error);
        return reply;
    };
    const need = function (permission) {
        if (permissions.indexOf(permission) < 0)
            throw new Error("This plugin has no \"" + permission + "\" permission");
    };
    const log = function () {
        host.log(Array.prototype.map.call(arguments, String).join(" "));
    };
    return Object.freeze({
        plugin: Object.freeze({ name: name, settings: Object.freeze(settings) }),
        log: log,
        fetch: function (url, options) {
            need("network");
            options = options || {};
            return call({ kind: "fetch", url: String(url), method: String(options.method || "GET"),
                          headers: options.headers || {},
                          body: options.body === undefined ? "" : String(options.body) });
        },
        tasks: Object.freeze({
            list: function () { need("tasks.read"); return call({ kind: "tasks" }).tasks; },
            pause: function (id) { need("tasks.write"); call({ kind: "control", taskId: String(id), action: "pause" }); },
            resume: function (id) { need("tasks.write"); call({ kind: "control", taskId: String(id), action: "resume" }); }
        }),
        console: Object.freeze({ log: log, info: log, warn: log, error: log })
    });
})
)JS";

// A TypeError with the message "x is null" gives "TypeError: x is null"; an Error with an empty
// message falls back to its own string form.
QString errorText(const QJSValue& value) {
    return value.property(QStringLiteral("message")).toString().isEmpty()
               ? value.toString()
               : value.property(QStringLiteral("name")).toString() + QStringLiteral(": ") +
                     value.property(QStringLiteral("message")).toString();
}

// Keeps one script engine for the life of the process: load() defines the plugin's functions in
// its global object and call() finds them there, so script state carries over from call to call.
class Runner {
public:
    Runner() : watchdog_(js_) {}

    Json load(const Json& request) {
        const std::string name = request.value("name", "");
        // The prelude is a single function expression, so evaluating it yields a function. The
        // arguments passed to it below must keep the order host, permissions, settings, name.
        QJSValue factory = js_.evaluate(QString::fromLatin1(kPrelude));
        const QJSValue json = js_.globalObject().property(QStringLiteral("JSON"));
        // Settings and permissions pass through the engine's own JSON.parse, which turns them into
        // plain script values without a converter here.
        const QJSValue settings =
            json.property(QStringLiteral("parse"))
                .call({QString::fromStdString(request.value("settings", Json::object()).dump())});
        const QJSValue permissions =
            json.property(QStringLiteral("parse"))
                .call({QString::fromStdString(request.value("permissions", Json::array()).dump())});
        QJSValue velmora = factory.call(
            {js_.newQObject(&host_), permissions, settings, QString::fromStdString(name)});
        if (velmora.isError())
            return {{"op", "loaded"}, {"ok", false}, {"error", errorText(velmora).toStdString()}};
        QJSValue global = js_.globalObject();
        global.setProperty(QStringLiteral("velmora"), velmora);
        global.setProperty(QStringLiteral("console"), velmora.property(QStringLiteral("console")));
        const auto timeout = std::chrono::milliseconds(request.value("timeoutMs", 5000));
        allowCpuFor(timeout);
        // Armed only now, so the setup above does not use up the plugin's time.
        watchdog_.arm(Clock::now() + timeout);
        const QJSValue result =
            js_.evaluate(QString::fromStdString(request.value("source", "")),
                         QString::fromStdString(request.value("fileName", "main.js")));
        // Checked before isError(), because an interrupted evaluation returns an error too and its
        // text would hide the real cause.
        const bool interrupted = watchdog_.disarm();
        if (interrupted)
            return {{"op", "loaded"}, {"ok", false}, {"error", timeoutText(timeout)}};
        if (result.isError())
            return {{"op", "loaded"}, {"ok", false}, {"error", errorText(result).toStdString()}};
        return {{"op", "loaded"}, {"ok", true}};
    }

    Json call(const Json& request) {
        const QString hook = QString::fromStdString(request.value("hook", ""));
        QJSValue fn = js_.globalObject().property(hook);
        // Covers a hook the script never defined as well as a global of that name that is not a
        // function.
        if (!fn.isCallable()) {
            return {{"op", "done"},
                    {"ok", false},
                    {"error", "The plugin's script defines no function " + hook.toStdString()}};
        }
        const QJSValue json = js_.globalObject().property(QStringLiteral("JSON"));
        QJSValueList args;
        for (const Json& arg : request.value("args", Json::array()))
            args.append(
                json.property(QStringLiteral("parse")).call({QString::fromStdString(arg.dump())}));
        const auto timeout = std::chrono::milliseconds(request.value("timeoutMs", 5000));
        allowCpuFor(timeout);
        watchdog_.arm(Clock::now() + timeout);
        const QJSValue result = fn.call(args);
        QJSValue text;
        // Still under the watchdog, because stringify can run the plugin's code through a toJSON
        // method or a getter. It can also fail by itself, for example on a circular value, which
        // text.isError() reports below.
        if (!result.isError())
            text = json.property(QStringLiteral("stringify")).call({result});
        const bool interrupted = watchdog_.disarm();
        if (interrupted)
            return {{"op", "done"}, {"ok", false}, {"error", timeoutText(timeout)}};
        if (result.isError())
            return {{"op", "done"}, {"ok", false}, {"error", errorText(result).toStdString()}};
        if (text.isError())
            return {{"op", "done"}, {"ok", false}, {"error", errorText(text).toStdString()}};
        // stringify gives undefined for a hook that returns nothing or a function; the engine then
        // receives null.
        const Json value = text.isUndefined()
                               ? Json()
                               : Json::parse(text.toString().toStdString(), nullptr, false);
        return {{"op", "done"}, {"ok", true}, {"value", value.is_discarded() ? Json() : value}};
    }

private:
    static std::string timeoutText(std::chrono::milliseconds timeout) {
        return "The plugin ran longer than its limit of " + std::to_string(timeout.count()) +
               " ms and was stopped";
    }

    QJSEngine js_;
    Host host_;
    // Declared after js_ and so destroyed before it: the watchdog's thread is joined while the
    // engine it may interrupt still exists.
    Watchdog watchdog_;
};

}  // namespace

int main(int argc, char** argv) {
    // A missing, non-numeric, zero or negative argument falls back to 512 MiB, that is 536,870,912
    // bytes.
    const long memoryMiB = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    lockDown(static_cast<rlim_t>(memoryMiB > 0 ? memoryMiB : 512) * 1024 * 1024);
    // QJSEngine wants an application object; no event loop ever runs.
    QCoreApplication app(argc, argv);
    Runner runner;
    // Comes after the application and the runner are built, so that descriptors they opened stay
    // below the limit.
    closeDescriptorTable();
    std::string frame;
    while (velmora::plugin_wire::readFrame(kHelperSocketFd, frame)) {
        const Json request = Json::parse(frame, nullptr, false);
        // value() throws on anything but an object, so a frame that is not a JSON object gets an
        // empty op and the "Unknown request" answer.
        const std::string op = request.is_object() ? request.value("op", "") : "";
        Json answer;
        if (op == "load")
            answer = runner.load(request);
        else if (op == "call")
            answer = runner.call(request);
        else
            answer = {{"op", "done"}, {"ok", false}, {"error", "Unknown request"}};
        // Each frame read gets one answer before the next is read. The replace handler substitutes
        // invalid UTF-8, where dump() would otherwise throw.
        if (!velmora::plugin_wire::writeFrame(
                kHelperSocketFd, answer.dump(-1, ' ', false, Json::error_handler_t::replace)))
            break;
    }
    return 0;
}

#include "main.moc"

/*
 * Carries engine messages from the engine's threads to typed streams on the event loop, and binds
 * the entry points that messages to the engine go through. A post is checked and copied on the
 * posting thread, queued in ReceivePort, then matched by name to a handler that decodes it on the
 * application object's thread. The bound library, handler table, latest config and error hook are
 * process-wide statics without a lock; the port's queue has one. The port must know its handler
 * table before the engine starts, or early messages end as reported errors.
 */
#include "bindings/bridge.h"

#include "base/log.h"
#include "base/log_sanitize.h"
#include "bindings/message_list.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>

namespace velmora::bindings {

namespace {

// ---- engine library -------------------------------------------------------------------------

class DynamicEngineLibrary final : public EngineLibrary {
public:
    explicit DynamicEngineLibrary(void* handle) : handle_(handle) {}

    void preparePort(VelmPostFn post, int64_t portId) override {
        reinterpret_cast<VelmPreparePortFn>(lookup("engine_prepare_port"))(post, portId);
    }

    void start() override { reinterpret_cast<VelmStartFn>(lookup("engine_start"))(); }

    void send(const std::string& entryPoint, QByteArrayView message,
              QByteArrayView payload) override {
        auto fn = reinterpret_cast<VelmSendSignalFn>(lookup(entryPoint));
        // Lengths are in bytes. A default-constructed view, as sendToEngine passes for the
        // payload, arrives as a null pointer with length 0.
        fn(reinterpret_cast<const uint8_t*>(message.data()), static_cast<uintptr_t>(message.size()),
           reinterpret_cast<const uint8_t*>(payload.data()),
           static_cast<uintptr_t>(payload.size()));
    }

private:
    // Resolves a symbol once and keeps it. A failed lookup is not remembered, so the next call
    // asks the loader again and throws again. The map has no lock, so callers must not overlap.
    void* lookup(const std::string& name) {
        if (auto it = symbols_.find(name); it != symbols_.end())
            return it->second;
        void* symbol = dlsym(handle_, name.c_str());
        if (!symbol)
            throw EngineBridgeError("engine entry point not found: " + name);
        symbols_.emplace(name, symbol);
        return symbol;
    }

    // Nothing here closes the handle, so the pointers in symbols_ stay valid for as long as they
    // are kept. It may also be RTLD_DEFAULT, which stands for the symbols already in the process.
    void* handle_;
    std::unordered_map<std::string, void*> symbols_;
};

std::unique_ptr<EngineLibrary>& boundLibrary() {
    static std::unique_ptr<EngineLibrary> library;
    return library;
}

// ---- receive port ---------------------------------------------------------------------------

struct PostedMessage {
    std::string name;
    QByteArray bytes;
    QByteArray payload;
};

constexpr int64_t kPortId = 0x76656c6d6f7261;  // any non-zero id; there is one port

// Engine threads post here; the queue drains on the event loop's thread. The drain is posted
// to the application object, which lives on that thread whichever thread posts first.
class ReceivePort {
public:
    // Never destroyed, so an engine thread that posts while the process tears down its statics
    // still finds a live mutex and queue.
    static ReceivePort& instance() {
        static ReceivePort* port = new ReceivePort();
        return *port;
    }

    // Keeps a borrowed pointer, so the table must outlive the port's use of it. A new table takes
    // effect at the next batch, not in the middle of one.
    void listen(SignalHandlerTable* handlers) {
        std::lock_guard lock(mutex_);
        handlersLocked_ = handlers;
    }

    // Gives 1 when the message is queued and 0 when there is no application object to drain on; in
    // that case the message is dropped.
    int8_t post(PostedMessage message) {
        std::lock_guard lock(mutex_);
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return 0;
        queue_.push_back(std::move(message));
        // At most one drain is pending: a hundred posts before the loop's next turn cause a single
        // queued call.
        if (!drainPosted_) {
            drainPosted_ = true;
            // Queued even when the poster is already on the loop's thread. A direct call would run
            // drain() under this lock and block on taking it again.
            QMetaObject::invokeMethod(
                app, [this] { drain(); }, Qt::QueuedConnection);
        }
        return 1;
    }

    // Also clears batch_ and handlers_, which drain() uses without the lock, so it belongs on the
    // event loop's thread.
    void reset() {
        std::lock_guard lock(mutex_);
        queue_.clear();
        batch_.clear();
        handlersLocked_ = nullptr;
        handlers_ = nullptr;
    }

private:
    // One message at a time, in posting order; the stream deliveries a message causes run before
    // the next one. Posted messages are taken over in batches, so that a busy engine and the
    // event loop meet at the lock once per batch. A long burst yields to the event loop now and
    // then; what is left of the batch goes first on the next turn.
    void drain() {
        const auto started = std::chrono::steady_clock::now();
        int handled = 0;
        for (;;) {
            if (batch_.empty()) {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    // Cleared under the same lock that saw the queue empty. A post arriving just
                    // after it therefore schedules a new drain; with a gap between the two steps
                    // its message could be left waiting.
                    drainPosted_ = false;
                    return;
                }
                // batch_ is empty here, so the swap hands the engine's threads an empty queue
                // without copying messages. The table pointer is taken along, so the whole batch
                // runs against one table.
                batch_.swap(queue_);
                handlers_ = handlersLocked_;
            }
            const PostedMessage message = std::move(batch_.front());
            batch_.pop_front();
            dispatch(handlers_, message);
            Microtasks::flush();
            // The clock is read after each 64 messages. If the first 64 took 20 ms the drain
            // yields; if they took 5 ms it goes on to 128 and looks again.
            if (++handled % 64 == 0 &&
                std::chrono::steady_clock::now() - started > std::chrono::milliseconds(16)) {
                // drainPosted_ stays true across the yield, so posts made meanwhile do not
                // schedule a second drain beside this one.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [this] { drain(); }, Qt::QueuedConnection);
                return;
            }
        }
    }

    // A missing handler or an exception from one is reported and costs that message alone; the
    // drain goes on with the next.
    static void dispatch(SignalHandlerTable* handlers, const PostedMessage& message) {
        try {
            if (!handlers)
                throw EngineBridgeError("no handler table");
            auto it = handlers->find(message.name);
            if (it == handlers->end()) {
                throw EngineBridgeError("no handler for engine message '" + message.name + "'");
            }
            it->second(message.bytes, message.payload);
        } catch (const std::exception& e) {
            reportUncaughtError(QString::fromUtf8(e.what()));
        } catch (...) {
            reportUncaughtError(QStringLiteral("unknown error"));
        }
    }

    // Shared with the engine's threads, under the lock.
    std::mutex mutex_;
    std::deque<PostedMessage> queue_;
    // True from the moment a drain is posted until one finds both queues empty.
    bool drainPosted_ = false;
    SignalHandlerTable* handlersLocked_ = nullptr;
    // The event loop's own.
    std::deque<PostedMessage> batch_;
    SignalHandlerTable* handlers_ = nullptr;
};

// Makes a deep copy, so the result does not depend on the engine keeping its object after the post
// returns. A missing or null object counts as empty bytes.
QByteArray copyBytes(const VelmObject* object) {
    if (!object || object->type == VELM_OBJECT_NULL)
        return {};
    // A negative length must not reach QByteArray, which would take it as a request to measure a
    // null-terminated string.
    if (object->type != VELM_OBJECT_BYTES || object->value.as_bytes.length < 0) {
        throw std::invalid_argument("bytes");
    }
    return QByteArray(reinterpret_cast<const char*>(object->value.as_bytes.values),
                      static_cast<qsizetype>(object->value.as_bytes.length));
}

// Called by the engine with an array of three: name, message bytes and payload. Returns 1 when
// queued, 0 when the shape is wrong or the message could not be taken.
int8_t postToReceivePort(int64_t portId, VelmObject* message) {
    if (portId != kPortId || !message || message->type != VELM_OBJECT_ARRAY ||
        message->value.as_array.length != 3) {
        return 0;
    }
    VelmObject** items = message->value.as_array.values;
    if (!items || !items[0] || items[0]->type != VELM_OBJECT_STRING || !items[0]->value.as_string) {
        return 0;
    }
    // An exception must not unwind into the engine's frames, so a wrong item type becomes a
    // refusal here.
    try {
        PostedMessage posted{items[0]->value.as_string, copyBytes(items[1]), copyBytes(items[2])};
        return ReceivePort::instance().post(std::move(posted));
    } catch (const std::exception&) {
        return 0;
    }
}

// ---- handlers -------------------------------------------------------------------------------

std::optional<SignalPack<ConfigLoaded>>& latestConfig() {
    // Empty until the first ConfigLoaded has been decoded; the handler replaces it on the event
    // loop's thread.
    static std::optional<SignalPack<ConfigLoaded>> value;
    return value;
}

template <EngineToClient T>
SignalHandler makeHandler() {
    return [](const QByteArray& bytes, const QByteArray&) {
        SignalPack<T> pack{fromBytes<T>(bytes)};
        if constexpr (std::is_same_v<T, ConfigLoaded>) {
            // The stream gets a copy first, because the pack is moved from on the next line.
            signalStream<T>().add(pack);
            latestConfig() = std::move(pack);
        } else {
            signalStream<T>().add(std::move(pack));
        }
    };
}

// The engine's own text output goes to the debug console and to the day's log, where a failed
// save or a refused request is found later.
void printEngineOutput(const QByteArray&, const QByteArray& payload) {
    // The engine's lines follow the log's rule: no secret in clear wherever the console goes.
    const QString text = sanitizeLogContent(QString::fromUtf8(payload));
    // The log line already carries the engine category, so the tag is cut there; the console keeps
    // it.
    QString line = text;
    if (line.startsWith(QLatin1StringView("[engine] ")))
        line.remove(0, 9);
    logInfo(QStringLiteral("engine"), line);
    constexpr qsizetype kWrap = 1024;
    // Counts UTF-16 units: a text of 2500 is printed as pieces of 1024, 1024 and 452. The test for
    // 0 lets an empty text print one blank line.
    for (qsizetype at = 0; at < text.size() || at == 0; at += kWrap) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(text.mid(at, kWrap)));
        if (text.isEmpty())
            break;
    }
}

UncaughtErrorHook& errorHook() {
    static UncaughtErrorHook hook;
    return hook;
}

}  // namespace

std::unique_ptr<EngineLibrary> openEngineLibrary(const QString& path) {
    // Both symbols must be present before the process itself is taken as the engine; an explicit
    // path skips this search.
    if (path.isEmpty() && dlsym(RTLD_DEFAULT, "engine_prepare_port") &&
        dlsym(RTLD_DEFAULT, "engine_start")) {
        return std::make_unique<DynamicEngineLibrary>(RTLD_DEFAULT);
    }
    QString file = path;
    if (file.isEmpty()) {
        const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                         : QDir::currentPath();
        file = dir + QStringLiteral("/libengine.so");
    }
    // RTLD_NOW makes unresolved references fail here and not at a later call. RTLD_LOCAL keeps the
    // engine's symbols out of the global scope, so they are found through this handle.
    void* handle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* err = dlerror();
        throw EngineBridgeError("cannot open the engine library: " +
                                std::string(err ? err : file.toStdString()));
    }
    // Checked up front, so a wrong library fails before it is bound. The per-message entry points
    // are looked up at their first send.
    if (!dlsym(handle, "engine_prepare_port") || !dlsym(handle, "engine_start")) {
        throw EngineBridgeError("the engine library lacks engine_prepare_port or engine_start");
    }
    return std::make_unique<DynamicEngineLibrary>(handle);
}

void setEngineLibrary(std::unique_ptr<EngineLibrary> library) {
    boundLibrary() = std::move(library);
}

// Null until a library is bound. The pointer is borrowed and dies when setEngineLibrary puts
// another in place.
EngineLibrary* engineLibrary() {
    return boundLibrary().get();
}

SignalHandlerTable& signalHandlers() {
    static SignalHandlerTable* table = [] {
        auto* t = new SignalHandlerTable();
// The type name serves as both key and template argument, so the key cannot drift from the type it
// decodes.
#define VELM_ADD_HANDLER(Name) t->emplace(#Name, makeHandler<Name>());
        VELM_ENGINE_TO_CLIENT_MESSAGES(VELM_ADD_HANDLER)
#undef VELM_ADD_HANDLER
        return t;
    }();
    return *table;
}

void initializeEngine(SignalHandlerTable& handlers) {
    // Assignment replaces an earlier entry, so initializing again with the same table is harmless
    // to it.
    handlers["EngineOut"] = printEngineOutput;
    // Comes before start(), since the engine may post from its own threads as soon as it runs.
    ReceivePort::instance().listen(&handlers);
    if (!engineLibrary())
        setEngineLibrary(openEngineLibrary());
    engineLibrary()->preparePort(&postToReceivePort, kPortId);
    engineLibrary()->start();
}

const std::optional<SignalPack<ConfigLoaded>>& latestSignal() {
    return latestConfig();
}

// Each capital after the first character gets its own underscore, so "HTTPGet" becomes
// "h_t_t_p_get". The result is part of an exported symbol's name and has to match it exactly.
std::string snakeCase(const char* typeName) {
    std::string out;
    for (const char* p = typeName; *p; ++p) {
        const char c = *p;
        if (c >= 'A' && c <= 'Z') {
            if (p != typeName)
                out.push_back('_');
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Passing an empty hook brings back the default logging.
void setUncaughtErrorHook(UncaughtErrorHook hook) {
    errorHook() = std::move(hook);
}

void reportUncaughtError(const QString& error) {
    if (errorHook()) {
        errorHook()(error);
    } else {
        logError(QStringLiteral("PlatformError"), QStringLiteral("Uncaught async error"), error);
    }
}

VelmPostFn receivePortPostFunction() {
    return &postToReceivePort;
}
int64_t receivePortId() {
    return kPortId;
}

void resetBridgeForTests() {
    ReceivePort::instance().reset();
    boundLibrary().reset();
    // Erases just this entry. The typed handlers are filled in once per process and would not come
    // back.
    signalHandlers().erase("EngineOut");
    latestConfig().reset();
    errorHook() = {};
    resetSignalStreamsForTests();
}

}  // namespace velmora::bindings

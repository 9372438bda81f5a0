// The bridge to the transfer engine: binds the engine library, hands it a receive port on the
// client's event loop, sends each client-to-engine message through its entry point and turns
// each posted engine message into a typed value on its stream.
#pragma once

#include "bindings/engine_abi.h"
#include "bindings/messages.h"
#include "bindings/signal_stream.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace velmora::bindings {

class EngineBridgeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The engine's entry points. The real one is bound through the dynamic loader; tests put a fake
// in its place.
class EngineLibrary {
public:
    virtual ~EngineLibrary() = default;
    virtual void preparePort(VelmPostFn post, int64_t portId) = 0;
    virtual void start() = 0;
    // Throws EngineBridgeError when the entry point does not exist.
    virtual void send(const std::string& entryPoint, QByteArrayView message,
                      QByteArrayView payload) = 0;
};

// Binds the engine: its symbols when they are already in the process (the host links it),
// otherwise the library at `path`, or "libengine.so" beside the executable when `path` is empty.
// Throws EngineBridgeError when neither works.
std::unique_ptr<EngineLibrary> openEngineLibrary(const QString& path = {});

// Replaces the bound library (tests), or binds one ahead of initializeEngine.
void setEngineLibrary(std::unique_ptr<EngineLibrary> library);
EngineLibrary* engineLibrary();

using SignalHandler = std::function<void(const QByteArray& message, const QByteArray& payload)>;
using SignalHandlerTable = std::unordered_map<std::string, SignalHandler>;

// One handler per engine-to-client type, keyed by the exact type name; built on first use.
SignalHandlerTable& signalHandlers();

// Adds the "EngineOut" handler, opens the receive port, binds the engine library when none is
// bound yet, hands the engine the port and starts it. Throws when the engine cannot be bound.
void initializeEngine(SignalHandlerTable& handlers);

// The most recent ConfigLoaded, for readers outside any listener.
const std::optional<SignalPack<ConfigLoaded>>& latestSignal();

// "CreateTask" -> "create_task".
std::string snakeCase(const char* typeName);

template <ClientToEngine T>
const std::string& entryPointName() {
    static const std::string name = "engine_send_signal_" + snakeCase(T::kTypeName);
    return name;
}

// Encodes the message and calls its entry point with an empty payload. Encoding failures and a
// missing entry point reach the caller; nothing is sent then. Never waits for an answer.
template <ClientToEngine T>
void sendToEngine(const T& message) {
    const QByteArray bytes = toBytes(message);
    EngineLibrary* library = engineLibrary();
    if (!library)
        throw EngineBridgeError("the engine is not bound");
    library->send(entryPointName<T>(), bytes, QByteArrayView());
}

// Where dropped engine messages are reported. By default they are logged under "PlatformError"
// as "Uncaught async error"; start-up installs its own hook.
using UncaughtErrorHook = std::function<void(const QString& error)>;
void setUncaughtErrorHook(UncaughtErrorHook hook);
void reportUncaughtError(const QString& error);

// The receive port's post function and id, as handed to engine_prepare_port.
VelmPostFn receivePortPostFunction();
int64_t receivePortId();

// Tests only: unbinds the library, clears the handler table, latestSignal and every stream.
void resetBridgeForTests();

}  // namespace velmora::bindings

// The engine's exported C entry points. Each copies what it keeps and returns at once.
#include "bindings/engine_abi.h"
#include "bindings/message_list.h"
#include "engine.h"

#include <QCoreApplication>

#include <cstdlib>

#define VELM_ENGINE_EXPORT extern "C" __attribute__((visibility("default")))

VELM_ENGINE_EXPORT void engine_prepare_port(VelmPostFn post, int64_t port_id) {
    velmora::engine::Engine::instance().preparePort(post, port_id);
}

namespace {

void stopEngine() {
    velmora::engine::Engine::instance().stop();
}

}  // namespace

VELM_ENGINE_EXPORT void engine_start(void) {
    velmora::engine::Engine::instance().start();
    // The engine thread reads function statics of this library, which exit() destroys: stop
    // it (and save) when the application object goes, before that.
    static const bool hooked = [] {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            // The host may leave right after its event loop, the application object never
            // destroyed: the end of the loop stops it too.
            QObject::connect(app, &QCoreApplication::aboutToQuit, &stopEngine);
            qAddPostRoutine(&stopEngine);
        } else
            std::atexit(&stopEngine);
        return true;
    }();
    (void)hooked;
}

#define VELM_DEFINE_ENTRY(Name, snake)                                              \
    VELM_ENGINE_EXPORT void engine_send_signal_##snake(                             \
        const uint8_t* message, uintptr_t message_len, const uint8_t*, uintptr_t) { \
        velmora::engine::Engine::instance().receive(                                \
            #Name, QByteArray(reinterpret_cast<const char*>(message),               \
                              static_cast<qsizetype>(message ? message_len : 0)));  \
    }
VELM_CLIENT_TO_ENGINE_MESSAGES(VELM_DEFINE_ENTRY)
#undef VELM_DEFINE_ENTRY

#include "engine.h"

namespace velmora::engine {

Engine& Engine::instance() {
    static Engine* engine = new Engine();
    return *engine;
}

void Engine::preparePort(VelmPostFn post, int64_t portId) {
    std::lock_guard lock(mutex_);
    post_ = post;
    portId_ = portId;
}

void Engine::start() {
    std::lock_guard lock(mutex_);
    started_ = true;
}

void Engine::receive(const char*, QByteArray) {}

}  // namespace velmora::engine

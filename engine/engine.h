#pragma once

#include "bindings/engine_abi.h"

#include <QByteArray>

#include <mutex>

namespace velmora::engine {

// The engine's process-wide state. For now it only keeps the post function; requests are
// accepted and dropped.
class Engine {
public:
    static Engine& instance();

    void preparePort(VelmPostFn post, int64_t portId);
    void start();
    // Called on the client's thread with a copy of the message bytes.
    void receive(const char* typeName, QByteArray message);

private:
    std::mutex mutex_;
    VelmPostFn post_ = nullptr;
    int64_t portId_ = 0;
    bool started_ = false;
};

}  // namespace velmora::engine

// The socket that the browser's native-messaging host talks to: frames of a 4-byte
// little-endian length and a UTF-8 JSON body, one answer per request, in order. Only processes
// of the same user are served.
#pragma once

#include <QString>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::engine {

class Engine;

class NativeListener {
public:
    explicit NativeListener(Engine& engine);
    ~NativeListener();

    // Opens "velmora.sock" in the data folder and serves it on a thread of its own.
    bool start();
    void stop();
    bool isRunning() const { return running_; }
    QString lastError() const;
    const std::string& path() const { return path_; }

    // The answer to one request body (exposed for tests).
    std::string answer(const std::string& body);

private:
    void loop();
    void fail(const QString& error);

    Engine& engine_;
    std::string path_;
    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;
    QString lastError_;
};

}  // namespace velmora::engine

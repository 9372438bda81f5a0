// The socket that the browser's native-messaging host talks to: frames of a 4-byte
// little-endian length and a UTF-8 JSON body, one answer per request, in order. Only processes
// of the same user are served.
#pragma once

#include "server/admission.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::engine {

class Engine;

class NativeListener {
public:
    explicit NativeListener(Engine& engine);
    ~NativeListener();

    // How long a client may take no part of its answers before it is dropped; set before start.
    void setWriteTimeout(std::chrono::milliseconds timeout) { writeTimeout_ = timeout; }
    // The admission of new connections; set before start (tests shorten the deadline).
    void setAdmission(const AdmissionLimits& limits) { limits_ = limits; }
    static AdmissionLimits defaultAdmission();

    // Opens "velmora.sock" in the data folder and serves it on a thread of its own. A client has
    // 5 s to send a valid first frame and may then stay idle as long as it likes; at most 4
    // connections of one process wait for their first frame, and 16 clients are served at once.
    bool start();
    void stop();
    bool isRunning() const { return running_; }
    QString lastError() const;
    const std::string& path() const { return path_; }

    // The answer to one request body (exposed for tests).
    std::string answer(const std::string& body);

private:
    struct Client;
    void loop();
    void accept(std::vector<Client>& clients, ConnectionAdmission& admission,
                std::chrono::steady_clock::time_point now);
    bool serve(Client& client, ConnectionAdmission& admission,
               std::chrono::steady_clock::time_point now);
    bool flush(Client& client, std::chrono::steady_clock::time_point now);
    void fail(const QString& error);

    Engine& engine_;
    std::string path_;
    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    std::chrono::milliseconds writeTimeout_{5000};
    AdmissionLimits limits_ = defaultAdmission();
    ConnectionAdmission::Id nextClient_ = 1;
    std::thread thread_;
    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;
    QString lastError_;
};

}  // namespace velmora::engine

// Runs an engine instance in the test process on a temporary data folder and records what it
// posts, decoded on demand.
#pragma once

#include "bindings/message_codes.h"
#include "bindings/messages.h"
#include "engine.h"
#include "store/credentials.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

using namespace std::chrono_literals;

// Generous: the machine may be busy. Waits end as soon as the condition holds.
inline constexpr auto kWait = 30s;

struct Posted {
    std::string name;
    QByteArray bytes;
    QByteArray payload;
};

// Receives what an engine posts through its post function.
class PostRecorder {
public:
    PostRecorder();
    ~PostRecorder();
    VelmPostFn postFunction() const;
    int64_t portId() const { return portId_; }

    void record(Posted message);
    std::vector<Posted> all() const;
    size_t count() const;
    void clear();

    // The first message of type T at or after `from` for which `accept` holds.
    template <bindings::EngineToClient T>
    std::optional<T> waitFor(std::function<bool(const T&)> accept = {},
                             std::chrono::milliseconds timeout = kWait, size_t from = 0) {
        std::optional<T> found;
        waitUntil(
            [&] {
                const auto messages = all();
                for (size_t i = from; i < messages.size(); ++i) {
                    if (messages[i].name != T::kTypeName)
                        continue;
                    T decoded = bindings::fromBytes<T>(messages[i].bytes);
                    if (!accept || accept(decoded)) {
                        found = std::move(decoded);
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }

    template <bindings::EngineToClient T>
    std::vector<T> allOf() const {
        std::vector<T> out;
        for (const Posted& p : all()) {
            if (p.name == T::kTypeName)
                out.push_back(bindings::fromBytes<T>(p.bytes));
        }
        return out;
    }

    // Waits until `condition` (checked whenever a message arrives, and every 50 ms) holds.
    bool waitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds timeout = kWait);

private:
    int64_t portId_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Posted> messages_;
    bool inWait_ = false;
};

// Task status codes as posted.
inline constexpr qint64 kDownloading = 1;
inline constexpr qint64 kPaused = 2;
inline constexpr qint64 kCompleted = 3;
inline constexpr qint64 kError = 4;

// Completed, or failed for a reason other than deletion.
bool isFinished(const bindings::TaskProgress& p);

// An engine on a data folder, started, with its posts recorded.
class EngineHarness {
public:
    explicit EngineHarness(std::string dataDir = {},
                           std::shared_ptr<engine::CredentialStore> credentials = {},
                           bool nativeListener = false,
                           std::optional<std::chrono::milliseconds> promptTimeout = {},
                           std::function<void(engine::EngineOptions&)> configure = {});
    ~EngineHarness();

    template <bindings::ClientToEngine T>
    void send(const T& message) {
        engine_->receive(T::kTypeName, bindings::toBytes(message));
    }

    // Stops the engine (threads joined, state saved) without removing the data folder.
    void stop();

    PostRecorder& posts() { return recorder_; }
    engine::Engine& engine() { return *engine_; }
    const std::string& dataDir() const { return dataDir_; }
    std::shared_ptr<engine::CredentialStore> credentials() const { return credentials_; }

    // Convenience: the latest TaskProgress of a task that satisfies `accept`.
    std::optional<bindings::TaskProgress> waitForTask(
        const QString& id, std::function<bool(const bindings::TaskProgress&)> accept,
        std::chrono::milliseconds timeout = kWait);
    // The id of the task created by a message sent after `from` messages were recorded.
    QString waitForNewTaskId(size_t from = 0);
    // Sends `create` and returns the new task's id.
    QString createTask(const bindings::CreateTask& create);
    // The task's progress once it completed or failed.
    std::optional<bindings::TaskProgress> waitFinished(const QString& id);

private:
    std::unique_ptr<QTemporaryDir> ownDir_;
    std::string dataDir_;
    std::shared_ptr<engine::CredentialStore> credentials_;
    PostRecorder recorder_;
    std::unique_ptr<engine::Engine> engine_;
};

// Writes the data folder's engine configuration before an engine starts on it, as a headless
// set-up would.
void writeEngineConfig(const std::string& dataDir, const engine::Json& config);

// A configuration entry the engine reported.
std::optional<QString> configValue(const bindings::ConfigLoaded& loaded, const QString& key);
// Asks the engine for its configuration and waits for the answer.
std::optional<bindings::ConfigLoaded> requestConfig(EngineHarness& engine);
// A file's bytes; empty when it cannot be read.
QByteArray readFile(const std::string& path);
// On a fresh engine on `dataDir`: downloads `url` into `saveDir` with `segments` connections until
// at least `bytes` have arrived, pauses and stops the engine (the counts synced and saved).
// Returns the task's id, or "" when it did not get that far.
QString downloadPartwayAndStop(const std::string& dataDir, const std::string& url,
                               const QString& saveDir, qint64 segments, qint64 bytes);

// SHA-256 of a file's contents, hex; empty when it cannot be read.
QByteArray sha256OfFile(const QString& path);
QByteArray sha256Of(const std::string& data);

}  // namespace velmora::test

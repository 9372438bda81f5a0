// Every save of the engine's state files goes through here: a save that fails is logged, its
// contents are kept and written again later (after a second, then after longer waits up to a
// minute), and the last failure is what the diagnostics show. Any thread.
#pragma once

#include "store/state_file.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::engine {

class StateSaves {
public:
    using Log = std::function<void(const QString&)>;
    using Clock = std::chrono::steady_clock;

    explicit StateSaves(Log log);

    // Writes `json` now, unless the file waits for its retry; true when it is on disk. Either
    // way the newest contents of a file are written sooner or later.
    bool save(const StateFile& file, const Json& json);
    bool save(const StateFile& file, std::string text);
    // Writes again what failed, once its wait is over.
    void retryDue();

    struct Failure {
        std::string path;
        std::string error;
        QDateTime at;
        bool ongoing = false;  // that file is still not saved
    };
    std::optional<Failure> lastFailure() const;

    void setFirstRetryDelay(std::chrono::milliseconds delay) { firstDelay_ = delay; }

private:
    struct Pending {
        StateFile file;
        std::string text;
        std::string error;
        Clock::time_point retryAt;
        std::chrono::milliseconds delay;
    };
    bool write(const StateFile& file, const std::string& text);

    Log log_;
    mutable std::mutex mutex_;
    std::map<std::string, Pending> pending_;  // by path
    std::optional<Failure> last_;
    std::chrono::milliseconds firstDelay_{1000};
};

}  // namespace velmora::engine

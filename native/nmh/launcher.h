// Connecting to the running application, and starting it when a message may do so.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "clock.h"
#include "common/unique_fd.h"
#include "nmh_log.h"
#include "paths.h"

namespace velmora::nmh {

inline constexpr std::int64_t kLaunchCooldownMs = 15000;
inline constexpr std::int64_t kConnectPollMs = 50;
inline constexpr std::int64_t kConnectWaitMs = 10000;

// The instant of the last successful start in this run of the host.
struct LaunchState {
    std::optional<std::int64_t> lastStartMs;
};

bool launchCooldownActive(const LaunchState& state, std::int64_t nowMs);

// One connection attempt to the socket; the peer must run as the same user. Never logs.
UniqueFd connectToSocket(const std::string& path);
// The same at the usual socket path, creating the data folder first.
UniqueFd connectFast();

// False when the peer has closed the connection or it has failed.
bool connectionLooksAlive(int fd);

// Starts the executable detached, with no arguments and its standard streams on the null device.
bool spawnApp(const std::string& path);

// The machine-facing steps of connectOrLaunch, replaceable in tests.
struct LaunchDeps {
    std::function<UniqueFd()> connect;
    std::function<std::optional<std::string>()> findApp;
    std::function<bool(const std::string&)> spawn;
    MonotonicClock* clock = nullptr;
    LogFn log;
};

// Connects, else starts the application (unless it was started less than the cooldown ago) and
// waits for its socket. Logs each outcome.
UniqueFd connectOrLaunch(LaunchState& state, const LaunchDeps& deps);

// What the relay loop needs to reach the application.
class AppConnector {
public:
    virtual ~AppConnector() = default;
    virtual UniqueFd connectFast() = 0;
    virtual UniqueFd connectOrLaunch(LaunchState& state) = 0;
};

class SystemConnector final : public AppConnector {
public:
    UniqueFd connectFast() override;
    UniqueFd connectOrLaunch(LaunchState& state) override;

private:
    SystemClock _clock;
};

}  // namespace velmora::nmh

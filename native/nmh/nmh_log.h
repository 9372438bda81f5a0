// The host's own log, "velmora_nmh.log": one short line per event, opened and closed per line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::nmh {

inline constexpr std::int64_t kLogSizeLimit = 262144;

using LogFn = std::function<void(std::string_view)>;

// "[HH:MM:SS] message\n" in UTC; a time before 1970 reads as 00:00:00.
std::string formatLogLine(std::int64_t epochSeconds, std::string_view message);

// Appends one line to the file at path, emptying it first when it has grown over the limit.
// Every failure is ignored.
void appendLogLine(const std::string& path, std::string_view message, std::int64_t epochSeconds);

// The log at its usual place, stamped with the system clock.
void nmhLog(std::string_view message);

}  // namespace velmora::nmh

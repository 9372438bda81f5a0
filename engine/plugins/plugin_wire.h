// The frames between the engine and a plugin's helper process: a 4-byte little-endian length,
// then that many bytes of UTF-8 JSON. Plain POSIX, shared by both sides.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::plugin_wire {

// A frame larger than this ends the conversation.
inline constexpr uint32_t kMaxFrameBytes = 16u * 1024 * 1024;

// The helper's socket, as the engine hands it over.
inline constexpr int kHelperSocketFd = 3;

// Writes one frame; false when the peer is gone.
bool writeFrame(int fd, const std::string& payload);

enum class ReadStatus { Ok, Closed, TimedOut, Canceled };

// Reads one frame, waiting at most until `deadline`; `canceled` (may be null) is polled every
// 100 ms.
ReadStatus readFrame(int fd, std::string& payload, std::chrono::steady_clock::time_point deadline,
                     const std::atomic<bool>* canceled = nullptr);

// Blocking read without a deadline (the helper waits for its next request).
bool readFrame(int fd, std::string& payload);

}  // namespace velmora::plugin_wire

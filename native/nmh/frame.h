// Length-prefixed frames: a 4-byte little-endian length, then the UTF-8 JSON body. The same
// framing is used towards the browser and towards the application's socket.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nmh {

inline constexpr std::uint32_t kMaxFrameLength = 1048576;

// Time the application gets to answer one request before the connection is dropped.
inline constexpr int kReplyTimeoutMs = 30000;

// Texts of the failures the host detects itself; system errors read as osErrorText().
inline constexpr std::string_view kTooLargeText = "message too large";
inline constexpr std::string_view kShortReadText = "failed to fill whole buffer";
inline constexpr std::string_view kShortWriteText = "failed to write whole buffer";
inline constexpr std::string_view kReplyTimeoutText = "timed out waiting for the answer";

std::array<unsigned char, 4> encodeFrameLength(std::uint32_t length);
std::uint32_t decodeFrameLength(const std::array<unsigned char, 4>& bytes);

// The system's description of an error number, then " (os error N)".
std::string osErrorText(int error);

// The text of a failed I/O step, or nothing on success.
using IoError = std::optional<std::string>;

// Writes to a socket (no broken-pipe signal) or to any other descriptor, retrying interrupted
// and partial writes.
enum class Sink { Socket, Stream };
IoError writeAll(int fd, std::string_view bytes, Sink sink);
IoError writeFrame(int fd, std::string_view body, Sink sink);

// One frame from the browser: nothing when the input ends or fails, or when the length is 0 or
// over the limit; the caller then stops.
std::optional<std::string> readBrowserFrame(int fd);

// The application's answer to one request, a length from 0 to the limit, into body. The whole
// frame must arrive within timeoutMs; a negative timeout waits for ever.
IoError readApplicationFrame(int fd, int timeoutMs, std::string& body);

}  // namespace velmora::nmh

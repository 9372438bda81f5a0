/*
 * Moves length-prefixed frames over blocking reads and writes, carrying on after interrupted and
 * partial transfers. Both frame readers decode a 4-byte header, check its length before allocating
 * the body, then fill the body through readExact. The browser reader waits without limit and
 * reduces every failure to nothing, while the application reader works to a deadline and returns
 * the failure text.
 */
#include "frame.h"

#include "clock.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::nmh {
namespace {

#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif

// Waits until fd is readable or the deadline passes; nothing when readable.
IoError waitReadable(int fd, std::int64_t deadlineMs) {
    for (;;) {
        // Worked out anew on each turn, so interruptions do not extend the wait. The test below
        // also keeps a negative value from poll, which would take it as no time limit.
        const std::int64_t left = deadlineMs - monotonicNowMs();
        if (left <= 0) {
            return std::string(kReplyTimeoutText);
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(left));
        // A hang-up or error on the descriptor also ends the wait here; the read that follows
        // reports it.
        if (r > 0) {
            return std::nullopt;
        }
        if (r < 0 && errno != EINTR) {
            return osErrorText(errno);
        }
    }
}

// Reads exactly size bytes. A negative deadline waits for ever.
IoError readExact(int fd, unsigned char* data, std::size_t size, std::int64_t deadlineMs) {
    while (size > 0) {
        // Checked before every read, so a peer that sends single bytes cannot stretch the
        // deadline.
        if (deadlineMs >= 0) {
            if (IoError waited = waitReadable(fd, deadlineMs)) {
                return waited;
            }
        }
        const ssize_t n = ::read(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return osErrorText(errno);
        }
        // Zero means the input ended before size bytes came, even when part of them is already in
        // data.
        if (n == 0) {
            return std::string(kShortReadText);
        }
        data += n;
        size -= std::size_t(n);
    }
    return std::nullopt;
}

}  // namespace

// Shifts give the same byte order on any processor: 300 (0x12C) becomes 2C 01 00 00.
std::array<unsigned char, 4> encodeFrameLength(std::uint32_t length) {
    return {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
            static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
}

std::uint32_t decodeFrameLength(const std::array<unsigned char, 4>& b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

std::string osErrorText(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

IoError writeAll(int fd, std::string_view bytes, Sink sink) {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t n =
            sink == Sink::Socket ? ::send(fd, data, size, kSendFlags) : ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return osErrorText(errno);
        }
        if (n == 0) {
            return std::string(kShortWriteText);
        }
        data += n;
        size -= std::size_t(n);
    }
    return std::nullopt;
}

// Header and body go out in separate writes. A failure between or within them leaves a partial
// frame on the stream, and a later frame would be read as the rest of it.
IoError writeFrame(int fd, std::string_view body, Sink sink) {
    const auto header = encodeFrameLength(std::uint32_t(body.size()));
    if (IoError e = writeAll(
            fd, std::string_view(reinterpret_cast<const char*>(header.data()), header.size()),
            sink)) {
        return e;
    }
    return writeAll(fd, body, sink);
}

std::optional<std::string> readBrowserFrame(int fd) {
    std::array<unsigned char, 4> header{};
    if (readExact(fd, header.data(), header.size(), -1)) {
        return std::nullopt;
    }
    const std::uint32_t length = decodeFrameLength(header);
    if (length == 0 || length > kMaxFrameLength) {
        return std::nullopt;
    }
    std::string body(length, '\0');
    if (readExact(fd, reinterpret_cast<unsigned char*>(body.data()), length, -1)) {
        return std::nullopt;
    }
    return body;
}

IoError readApplicationFrame(int fd, int timeoutMs, std::string& body) {
    // One deadline covers header and body: if the header takes 10 of 30 seconds, the body has 20
    // left.
    const std::int64_t deadline = timeoutMs < 0 ? -1 : monotonicNowMs() + timeoutMs;
    std::array<unsigned char, 4> header{};
    if (IoError e = readExact(fd, header.data(), header.size(), deadline)) {
        return e;
    }
    const std::uint32_t length = decodeFrameLength(header);
    if (length > kMaxFrameLength) {
        return std::string(kTooLargeText);
    }
    body.assign(length, '\0');
    // With length 0 this reads nothing and succeeds, leaving an empty body.
    return readExact(fd, reinterpret_cast<unsigned char*>(body.data()), length, deadline);
}

}  // namespace velmora::nmh

/*
 * Sends and receives length-prefixed frames on a socket. Both forms of readFrame() share one path
 * that reads the 4-byte header and then the payload with the same exact-size loop; with a deadline
 * the loop polls in short slices, without one it blocks in read(). After a status other than Ok
 * the stream may stand in the middle of a frame, so the descriptor should not be used for further
 * frames.
 */
#include "plugins/plugin_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace velmora::plugin_wire {

namespace {

using Clock = std::chrono::steady_clock;

// Reads exactly `size` bytes; status other than Ok when the wait ended first.
ReadStatus readExactly(int fd, char* out, size_t size, std::optional<Clock::time_point> deadline,
                       const std::atomic<bool>* canceled) {
    size_t at = 0;
    while (at < size) {
        // `canceled` is looked at only when there is a deadline.
        if (deadline) {
            const auto left = *deadline - Clock::now();
            // Checked before the socket, so a passed deadline wins even over bytes that are
            // already waiting.
            if (left <= Clock::duration::zero())
                return ReadStatus::TimedOut;
            if (canceled && canceled->load())
                return ReadStatus::Canceled;
            // The cast below rounds down, hence the + 1: with 0.4 ms left, poll waits 1 ms instead
            // of spinning on 0.
            const auto slice = std::min<Clock::duration>(left, std::chrono::milliseconds(100));
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(
                &p, 1,
                static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(slice).count() + 1));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return ReadStatus::Closed;
            if (ready == 0)
                continue;
        }
        const ssize_t got = ::read(fd, out + at, size - at);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero bytes means the peer closed its end.
        if (got <= 0)
            return ReadStatus::Closed;
        at += static_cast<size_t>(got);
    }
    return ReadStatus::Ok;
}

ReadStatus readOne(int fd, std::string& payload, std::optional<Clock::time_point> deadline,
                   const std::atomic<bool>* canceled) {
    unsigned char header[4];
    if (const ReadStatus s =
            readExactly(fd, reinterpret_cast<char*>(header), sizeof header, deadline, canceled);
        s != ReadStatus::Ok) {
        return s;
    }
    // Unsigned bytes, lowest first: 2c 01 00 00 is 44 + 256 = 300.
    const uint32_t size = uint32_t(header[0]) | uint32_t(header[1]) << 8 |
                          uint32_t(header[2]) << 16 | uint32_t(header[3]) << 24;
    // Refused before memory is set aside for it. A size of 0 is valid and gives an empty payload.
    if (size > kMaxFrameBytes)
        return ReadStatus::Closed;
    payload.assign(size, '\0');
    return readExactly(fd, payload.data(), size, deadline, canceled);
}

}  // namespace

bool writeFrame(int fd, const std::string& payload) {
    // Too large a payload also gives false, with nothing sent.
    if (payload.size() > kMaxFrameBytes)
        return false;
    const auto size = static_cast<uint32_t>(payload.size());
    std::string frame;
    frame.reserve(4 + payload.size());
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
    frame += payload;
    size_t at = 0;
    while (at < frame.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // process. send() may take only part, so the loop goes on from `at`.
        const ssize_t sent = ::send(fd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        at += static_cast<size_t>(sent);
    }
    return true;
}

ReadStatus readFrame(int fd, std::string& payload, Clock::time_point deadline,
                     const std::atomic<bool>* canceled) {
    return readOne(fd, payload, deadline, canceled);
}

bool readFrame(int fd, std::string& payload) {
    return readOne(fd, payload, std::nullopt, nullptr) == ReadStatus::Ok;
}

}  // namespace velmora::plugin_wire

/*
 * Plays an eD2k server for tests, with the listener calling serve() for each connection it
 * accepts. A client logs in, offers files and asks for sources; serve() records logins and offers
 * in maps shared by the connections, and answers source requests from them. The test side waits on
 * those records or adds to them through the public methods. One mutex guards the shared records
 * and the trace, and a condition variable wakes waiting tests after a login or an offer.
 */
#include "ed2k_server.h"

#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>

namespace velmora::test {

namespace {

constexpr uint8_t kProtocol = 0xE3;
constexpr uint8_t kLogin = 0x01;
constexpr uint8_t kGetServerList = 0x14;
constexpr uint8_t kOfferFiles = 0x15;
constexpr uint8_t kGetSources = 0x19;
constexpr uint8_t kServerList = 0x32;
constexpr uint8_t kServerStatus = 0x34;
constexpr uint8_t kServerMessage = 0x38;
constexpr uint8_t kIdChange = 0x40;
constexpr uint8_t kFoundSources = 0x42;
// Bounds the buffer allocated from a length the client sent: 1 MiB.
constexpr uint32_t kMaxPacket = 1 << 20;
// Answers come as from a server some way off: a client that hears back within microseconds of
// asking has been seen to miss the answer.
constexpr auto kLatency = std::chrono::milliseconds(300);
// A quiet client hears the server's status this often, as from a real server. The daemon has
// been seen to leave an answer unread until more arrives on the connection.
constexpr int kStatusEveryMs = 1000;

// Waits for the next packet; false when none began within `ms`.
bool readable(int fd, int ms) {
    // A hang-up or an error also makes this true, so the read that follows finds it and the
    // connection ends.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) != 0;
}

// TCP may deliver a packet in pieces, so this keeps reading until the size is reached. False means
// the peer closed or the read failed, and the bytes got so far are of no use.
bool readAll(int fd, char* into, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, into + got, size - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

void sendPacket(int fd, uint8_t op, const QByteArray& payload) {
    QByteArray packet(6, '\0');
    packet[0] = static_cast<char>(kProtocol);
    // The length counts the opcode but not the five header bytes. A status with 8 payload bytes
    // carries length 9 and is 14 bytes on the wire.
    qToLittleEndian<uint32_t>(static_cast<uint32_t>(payload.size() + 1), packet.data() + 1);
    packet[5] = static_cast<char>(op);
    packet += payload;
    ::send(fd, packet.constData(), static_cast<size_t>(packet.size()), MSG_NOSIGNAL);
}

template <class T>
void put(QByteArray& out, T value) {
    char b[sizeof(T)];
    qToLittleEndian<T>(value, b);
    out.append(b, sizeof(T));
}

// Reads a payload front to back with bounds checks. A take or skip that does not fit leaves the
// position where it was. It holds a reference, so the payload must outlive it.
struct Cursor {
    const QByteArray& in;
    qsizetype at = 0;
    // Subtracting from the size, rather than adding to the position, cannot overflow for a large
    // n.
    bool has(qsizetype n) const { return n >= 0 && in.size() - at >= n; }
    template <class T>
    std::optional<T> take() {
        if (!has(sizeof(T)))
            return std::nullopt;
        const T v = qFromLittleEndian<T>(in.constData() + at);
        at += sizeof(T);
        return v;
    }
    bool skip(qsizetype n) {
        if (!has(n))
            return false;
        at += n;
        return true;
    }
};

// Skips one tag of an offer (either tag form); false when it cannot be read.
bool skipTag(Cursor& c) {
    auto type = c.take<uint8_t>();
    if (!type)
        return false;
    uint8_t t = *type;
    // The high bit marks the short form, whose name is a single byte; otherwise a 16-bit length
    // and the name follow. Type 0x95 therefore becomes 0x15 with one name byte to skip.
    if (t & 0x80) {
        t &= 0x7f;
        if (!c.skip(1))
            return false;
    } else {
        auto length = c.take<uint16_t>();
        if (!length || !c.skip(*length))
            return false;
    }
    switch (t) {
        case 0x01:
            return c.skip(16);
        // A string with its own 16-bit length in front.
        case 0x02: {
            auto length = c.take<uint16_t>();
            return length && c.skip(*length);
        }
        case 0x03:
        case 0x04:
            return c.skip(4);
        case 0x05:
        case 0x09:
            return c.skip(1);
        case 0x08:
            return c.skip(2);
        case 0x0B:
            return c.skip(8);
        default:
            // These types hold the string length in the type itself: 0x11 is one byte, 0x15 five
            // and 0x20 sixteen. Any other type has an unknown size, so the rest of the offer
            // cannot be followed.
            return t >= 0x11 && t <= 0x20 && c.skip(t - 0x10);
    }
}

}  // namespace

bool Ed2kTestServer::start(uint32_t address) {
    // Set before the listener starts, because connections read it for their trace times.
    started_ = std::chrono::steady_clock::now();
    return listener_.start([this](int fd) { serve(fd); }, 64, 0, address);
}

// Callers must already hold mutex_, since it appends to trace_ without locking. Times are cut to
// tenths: 1250 ms is written as 1.2 s.
void Ed2kTestServer::note(const std::string& line) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started_)
                        .count();
    trace_ += "[" + std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s] " +
              line + "\n";
}

std::string Ed2kTestServer::trace() const {
    std::lock_guard lock(mutex_);
    return trace_;
}

int Ed2kTestServer::logins() const {
    std::lock_guard lock(mutex_);
    return logins_;
}

bool Ed2kTestServer::waitForOffer(const QByteArray& hash, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        // Looks up without creating an entry. An empty set counts as no offer, as a source request
        // or a logout can leave one behind. Keys are upper-case hex, so the hash may be given in
        // either case.
        const auto it = files_.find(hash.toUpper());
        return it != files_.end() && !it->second.empty();
    });
}

bool Ed2kTestServer::waitForLogin(uint16_t port, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(loggedIn_.begin(), loggedIn_.end(),
                           [&](const Source& s) { return s.second == port; });
    });
}

// Records an offer on behalf of a client that is logged in from this port, and returns false if
// there is none, so wait for the login first.
bool Ed2kTestServer::addOffer(const QByteArray& hash, uint16_t port) {
    std::lock_guard lock(mutex_);
    for (const Source& s : loggedIn_) {
        if (s.second == port) {
            files_[hash.toUpper()].insert(s);
            note("offer of " + hash.toUpper().toStdString() + " for port " + std::to_string(port) +
                 " taken from the test");
            return true;
        }
    }
    return false;
}

void Ed2kTestServer::serve(int fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
    // A client's id is its address as the four bytes come, read little-endian.
    uint32_t id = 0;
    std::memcpy(&id, &peer.sin_addr.s_addr, 4);
    id = qFromLittleEndian(id);
    // Empty until login. Offers are ignored without it, and it tells the cleanup at the end what
    // to remove.
    std::optional<Source> self;
    auto sendStatus = [&] {
        QByteArray status;
        put<uint32_t>(status, 2);
        put<uint32_t>(status, 1);
        sendPacket(fd, kServerStatus, status);
    };
    for (;;) {
        // A timeout is not the end of the connection: a logged-in client gets a status, and the
        // wait starts again.
        if (!readable(fd, kStatusEveryMs)) {
            if (self)
                sendStatus();
            continue;
        }
        char header[5];
        if (!readAll(fd, header, sizeof header))
            break;
        const uint32_t size = qFromLittleEndian<uint32_t>(header + 1);
        // Size zero is refused because the opcode is read from the body's first byte below. After
        // a bad header the stream cannot be brought back in step, so the connection ends.
        if (static_cast<uint8_t>(header[0]) != kProtocol || size == 0 || size > kMaxPacket)
            break;
        QByteArray body(static_cast<qsizetype>(size), '\0');
        if (!readAll(fd, body.data(), size))
            break;
        const auto op = static_cast<uint8_t>(body[0]);
        const QByteArray payload = body.mid(1);
        Cursor c{payload};
        // The port follows the first 20 bytes. The connection ends if those are there but the port
        // is not; a shorter login is passed over.
        if (op == kLogin && c.skip(20)) {
            const auto port = c.take<uint16_t>();
            if (!port)
                break;
            self = Source{id, *port};
            {
                std::lock_guard lock(mutex_);
                ++logins_;
                loggedIn_.insert(*self);
                note("login from port " + std::to_string(*port));
            }
            // Notified after the lock is released, so a woken waiter can take it at once.
            changed_.notify_all();
            const QByteArray text = "Velmora test server";
            QByteArray message;
            put<uint16_t>(message, static_cast<uint16_t>(text.size()));
            sendPacket(fd, kServerMessage, message + text);
            QByteArray change;
            put<uint32_t>(change, id);
            put<uint32_t>(change, 0);  // no compression, no obfuscation
            sendPacket(fd, kIdChange, change);
            sendStatus();
        } else if (op == kOfferFiles && self) {
            const auto count = c.take<uint32_t>();
            // The count comes from the client, so the loop also stops when no further hash fits.
            // Files read before a broken entry stay recorded.
            for (uint32_t i = 0; count && i < *count; ++i) {
                if (!c.has(16))
                    break;
                const QByteArray hash = payload.mid(c.at, 16).toHex().toUpper();
                c.skip(16 + 6);
                const auto tags = c.take<uint32_t>();
                bool ok = tags.has_value();
                for (uint32_t t = 0; ok && t < *tags; ++t)
                    ok = skipTag(c);
                if (!ok)
                    break;
                // Locked per file, after parsing, so other connections are held up only briefly.
                std::lock_guard lock(mutex_);
                files_[hash].insert(*self);
                note("offer of " + hash.toStdString() + " from port " +
                     std::to_string(self->second));
            }
            changed_.notify_all();
        } else if (op == kGetSources && c.has(16)) {
            const QByteArray rawHash = payload.left(16);
            std::set<Source> sources;
            {
                std::lock_guard lock(mutex_);
                // Copied under the lock, so the delay and the send below run without holding it.
                sources = files_[rawHash.toHex().toUpper()];
            }
            // A client is not told of itself as a source.
            if (self)
                sources.erase(*self);
            {
                std::lock_guard lock(mutex_);
                note("sources of " + rawHash.toHex().toUpper().toStdString() + " for port " +
                     std::to_string(self ? self->second : 0) + ": " +
                     std::to_string(sources.size()));
            }
            QByteArray found = rawHash;
            found.append(static_cast<char>(std::min<size_t>(sources.size(), 255)));
            for (const Source& s : sources) {
                put<uint32_t>(found, s.first);
                put<uint16_t>(found, s.second);
            }
            std::this_thread::sleep_for(kLatency);
            sendPacket(fd, kFoundSources, found);
        } else if (op == kGetServerList) {
            sendPacket(fd, kServerList, QByteArray(1, '\0'));
        }
    }
    // A client that left is no source any more.
    if (self) {
        std::lock_guard lock(mutex_);
        // Removes the source from each file but keeps the entries, which is why waitForOffer
        // checks for an empty set.
        for (auto& [hash, sources] : files_)
            sources.erase(*self);
        loggedIn_.erase(*self);
        note("logout of port " + std::to_string(self->second));
    }
}

}  // namespace velmora::test

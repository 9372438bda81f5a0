/*
 * One thread polls the listening socket, a wake pipe and the accepted connections, tells TLS from
 * HTTP by the first byte, parses requests and writes answers. Other threads never touch a
 * connection: they leave answers and switch changes in a mutex-guarded mailbox and write a byte to
 * the pipe, and the loop collects them on its next pass. A connection has one request at a time in
 * the hook's hands, and its reply finds it again by id. Failed and finished connections gather in
 * closing_ and are dropped late in the pass, when no reference to them is in use.
 */
#include "server/local_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

namespace velmora::engine {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The content type byte that opens a TLS handshake record; as a control character it cannot begin
// an HTTP method.
constexpr unsigned char kTlsHandshake = 0x16;
// How long a write may stand still, not how long it may take: flush moves the deadline on after
// each send that gets bytes out.
constexpr auto kWriteTimeout = 5s;
constexpr size_t kReadChunk = 16384;

// Pastes the message into the JSON unescaped, so it must hold no quote, backslash or control
// character.
std::string errorBody(const char* message) {
    return std::string(R"({"error":")") + message + "\"}";
}

}  // namespace

AdmissionLimits LocalPort::defaultLimits() {
    return {.firstFrame = 5s, .maxWaiting = 256, .maxWaitingPerPeer = 64, .maxInService = 32};
}

// The part of a running loop that other threads may touch. A reply that locks its weak pointer
// just as the port closes can keep the mailbox alive a little longer than the loop. It then finds
// open cleared and must not write to wakeFd, whose number may by then belong to another file.
struct LocalPort::Mailbox {
    std::mutex mutex;
    bool open = true;
    int wakeFd = -1;
    std::vector<std::pair<ConnectionAdmission::Id, HttpResponse>> done;
    // Says only that the switch moved. takeReplies asks httpOpen for its position, so off and on
    // again within one pass closes nothing.
    bool httpSwitched = false;

    // Call it with the mutex held. The pipe is non-blocking: when it is full the write fails,
    // which loses nothing, because the bytes already in it wake the poll.
    void wake() {
        const char b = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &b, 1);
    }
};

struct LocalPort::Connection {
    // The usual round is sniffing, reading, serving, writing and back to reading; a malformed
    // request or a busy server goes from reading straight to writing. The phase decides the poll
    // events: serving asks for none, so further bytes wait in the kernel.
    enum class Phase { sniffing, reading, serving, writing };
    ConnectionAdmission::Id id = 0;
    int fd = -1;
    HttpPeer peer;
    Phase phase = Phase::sniffing;
    HttpRequestParser parser;
    std::string out;
    Clock::time_point writeDeadline;
    bool keepAlive = true;
    // Once set it stays set, and flush ends the connection when the last byte is out.
    bool closeAfterWrite = false;
};

// Owns the listening socket, both pipe ends and the connections' descriptors. While run is going,
// everything but the mailbox belongs to the port's thread and needs no lock.
class LocalPort::Loop {
public:
    Loop(LocalPort& owner, int listenFd, int wakeRead, std::shared_ptr<Mailbox> mailbox)
        : owner_(owner),
          listenFd_(listenFd),
          wakeRead_(wakeRead),
          mailbox_(std::move(mailbox)),
          admission_(owner.limits_) {}

    // Must run after the thread is joined and open is cleared, so that nobody still polls these
    // descriptors or writes to the pipe.
    ~Loop() {
        for (auto& [id, c] : connections_)
            ::close(c.fd);
        ::close(listenFd_);
        ::close(wakeRead_);
        ::close(mailbox_->wakeFd);
    }

    void run();
    Mailbox& mailbox() { return *mailbox_; }

private:
    void acceptOne(Clock::time_point now);
    void drop(ConnectionAdmission::Id id);
    void readable(Connection& c, Clock::time_point now);
    void serveParsed(Connection& c, Clock::time_point now);
    void answer(Connection& c, HttpResponse response, Clock::time_point now);
    void flush(Connection& c, Clock::time_point now);
    void takeReplies(Clock::time_point now);
    bool httpOpen() const { return owner_.hooks_.httpOpen && owner_.hooks_.httpOpen(); }

    LocalPort& owner_;
    int listenFd_;
    int wakeRead_;
    std::shared_ptr<Mailbox> mailbox_;
    ConnectionAdmission admission_;
    std::map<ConnectionAdmission::Id, Connection> connections_;
    ConnectionAdmission::Id nextId_ = 1;
    Clock::time_point acceptPausedUntil_;
    // The same id may be put in twice; drop ignores one it no longer finds.
    std::vector<ConnectionAdmission::Id> closing_;
};

// Removes the admission's record, the descriptor and the map entry together. Code that still uses
// a reference to the connection pushes its id to closing_ instead.
void LocalPort::Loop::drop(ConnectionAdmission::Id id) {
    auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    admission_.release(id);
    ::close(it->second.fd);
    connections_.erase(it);
}

void LocalPort::Loop::acceptOne(Clock::time_point now) {
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &len,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    // Other errors, such as EAGAIN when the client has already gone, only end this attempt.
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors: the oldest waiting connection makes room, else accepting rests
            // for a moment instead of spinning.
            if (const auto oldest = admission_.oldestWaiting())
                drop(*oldest);
            else
                acceptPausedUntil_ = now + 100ms;
        }
        return;
    }
    char text[INET6_ADDRSTRLEN] = {0};
    bool loopback = false;
    if (from.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&from);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    Connection c;
    c.id = nextId_++;
    c.fd = fd;
    c.peer = {text, loopback};
    // Loopback clients all go by the same empty name here. Connections the admission gives up are
    // dropped even when the new one is refused.
    const auto admitted = admission_.admit(c.id, loopback ? std::string() : c.peer.address, now);
    for (const auto id : admitted.dropped)
        drop(id);
    if (!admitted.admitted) {
        ::close(fd);
        return;
    }
    connections_.emplace(c.id, std::move(c));
}

// The choice to close is made before serializing, because the Connection header must agree with
// what flush does afterwards. On return the connection may already be reading or serving its next
// request.
void LocalPort::Loop::answer(Connection& c, HttpResponse response, Clock::time_point now) {
    if (response.close || !c.keepAlive || !httpOpen())
        c.closeAfterWrite = true;
    c.out = serializeResponse(response, !c.closeAfterWrite);
    c.phase = Connection::Phase::writing;
    c.writeDeadline = now + kWriteTimeout;
    flush(c, now);
}

// Sends until the answer is out or the socket is full; in the second case the phase stays writing
// and run calls again on POLLOUT.
void LocalPort::Loop::flush(Connection& c, Clock::time_point now) {
    while (!c.out.empty()) {
        // With MSG_NOSIGNAL a vanished peer gives EPIPE; without it SIGPIPE would by default end
        // the process.
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                closing_.push_back(c.id);
            return;
        }
        // After 600 of 1000 bytes, the last 400 stay for the next send.
        c.out.erase(0, size_t(n));
        c.writeDeadline = now + kWriteTimeout;
    }
    if (c.closeAfterWrite) {
        closing_.push_back(c.id);
        return;
    }
    // Written: the connection waits for its next request under a fresh deadline.
    c.phase = Connection::Phase::reading;
    if (admission_.isInService(c.id))
        admission_.wait(c.id, now);
    // A following request may already sit in the parser, and poll will not report bytes that were
    // read before, so it is served from here. The recursion stays shallow: serveParsed either
    // hands the request to the hook or answers with a close.
    if (c.parser.state() != HttpRequestParser::State::incomplete)
        serveParsed(c, now);
}

void LocalPort::Loop::serveParsed(Connection& c, Clock::time_point now) {
    if (c.parser.state() == HttpRequestParser::State::failed) {
        HttpResponse r =
            jsonResponse(c.parser.failure(), errorBody(reasonPhrase(c.parser.failure()).c_str()));
        r.close = true;
        answer(c, std::move(r), now);
        return;
    }
    if (c.parser.state() != HttpRequestParser::State::complete)
        return;
    if (!admission_.promote(c.id)) {
        HttpResponse r = jsonResponse(503, errorBody("the server is busy"));
        r.headers.emplace_back("Retry-After", "1");
        r.close = true;
        c.parser.take();
        answer(c, std::move(r), now);
        return;
    }
    HttpRequest request = c.parser.take();
    // Kept on the connection because the request is moved into the hook and answer needs this
    // later.
    c.keepAlive = request.keepAlive();
    c.phase = Connection::Phase::serving;
    // The reply carries an id and a weak pointer, not the connection, which may be gone when it is
    // called. Even a reply made inside the hook goes through the mailbox and is sent on the next
    // pass, so the connection does not change under the code that called the hook.
    std::weak_ptr<Mailbox> weak = mailbox_;
    const auto id = c.id;
    owner_.hooks_.request(std::move(request), c.peer, [weak, id](HttpResponse response) {
        const auto box = weak.lock();
        if (!box)
            return;
        std::lock_guard lock(box->mutex);
        if (!box->open)
            return;
        box->done.emplace_back(id, std::move(response));
        box->wake();
    });
}

void LocalPort::Loop::readable(Connection& c, Clock::time_point now) {
    if (c.phase == Connection::Phase::sniffing) {
        unsigned char first = 0;
        // MSG_PEEK leaves the byte in the socket, so the TLS side or the parser gets the stream
        // from its start.
        const ssize_t n = ::recv(c.fd, &first, 1, MSG_PEEK);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            closing_.push_back(c.id);
            return;
        }
        if (n < 0)
            return;
        if (first == kTlsHandshake) {
            // Copied out because c dies with the erase. Unlike in drop the descriptor stays open:
            // it goes to the hook, still non-blocking.
            const int fd = c.fd;
            const QString address = QString::fromStdString(c.peer.address);
            admission_.release(c.id);
            connections_.erase(c.id);
            if (owner_.hooks_.tls)
                owner_.hooks_.tls(fd, address);
            else
                ::close(fd);
            return;
        }
        if (!httpOpen()) {
            closing_.push_back(c.id);
            return;
        }
        c.phase = Connection::Phase::reading;
    }
    if (c.phase != Connection::Phase::reading)
        return;
    char chunk[kReadChunk];
    // One chunk per call, so a fast sender cannot hold up the others; poll reports the rest on the
    // next pass. Zero bytes mean the peer finished sending, which ends the connection even in
    // mid-request.
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        closing_.push_back(c.id);
        return;
    }
    if (n < 0)
        return;
    c.parser.feed(std::string_view(chunk, size_t(n)));
    serveParsed(c, now);
}

void LocalPort::Loop::takeReplies(Clock::time_point now) {
    std::vector<std::pair<ConnectionAdmission::Id, HttpResponse>> done;
    bool switched = false;
    {
        std::lock_guard lock(mailbox_->mutex);
        // Swapped out so that the mutex is free while answering: answer can reach the request
        // hook, and a reply made there locks the same mutex.
        done.swap(mailbox_->done);
        switched = mailbox_->httpSwitched;
        mailbox_->httpSwitched = false;
    }
    for (auto& [id, response] : done) {
        auto it = connections_.find(id);
        // An answer whose connection is gone is discarded; ids count upwards, so it does not land
        // on a newer client.
        if (it != connections_.end() && it->second.phase == Connection::Phase::serving)
            answer(it->second, std::move(response), now);
    }
    // Requests in service still get their answer, and answer then closes them. Sniffing
    // connections are judged at their first byte, since they may be TLS.
    if (switched && !httpOpen()) {
        for (auto& [id, c] : connections_) {
            if (c.phase == Connection::Phase::reading)
                closing_.push_back(id);
        }
    }
}

void LocalPort::Loop::run() {
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<ConnectionAdmission::Id> ids;
        fds.push_back({wakeRead_, POLLIN, 0});
        const Clock::time_point before = Clock::now();
        const bool accepting = before >= acceptPausedUntil_;
        // While paused the listener keeps its slot but asks for nothing, so connections still
        // start at index 2.
        fds.push_back({listenFd_, short(accepting ? POLLIN : 0), 0});
        std::optional<Clock::time_point> deadline = admission_.nextDeadline();
        if (!accepting)
            deadline = deadline ? std::min(*deadline, acceptPausedUntil_) : acceptPausedUntil_;
        for (const auto& [id, c] : connections_) {
            short events = 0;
            if (c.phase == Connection::Phase::sniffing || c.phase == Connection::Phase::reading)
                events = POLLIN;
            else if (c.phase == Connection::Phase::writing)
                events = POLLOUT;
            if (c.phase == Connection::Phase::writing)
                deadline = deadline ? std::min(*deadline, c.writeDeadline) : c.writeDeadline;
            fds.push_back({c.fd, events, 0});
            ids.push_back(id);
        }
        int timeoutMs = -1;
        if (deadline) {
            // Rounded up: 0.4 ms cut down to 0 would make poll return at once, over and over,
            // until the deadline passed. A past deadline gives 0, and one over a minute away is
            // reached in several waits.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - before);
            timeoutMs = int(std::clamp<int64_t>(left.count(), 0, 60000));
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            // Emptied before the mailbox is read, so a reply arriving later leaves its own byte
            // and wakes the next poll.
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
            std::lock_guard lock(mailbox_->mutex);
            if (!mailbox_->open)
                return;
        }
        const Clock::time_point now = Clock::now();
        takeReplies(now);
        for (size_t i = 0; i < ids.size(); ++i) {
            const short revents = fds[i + 2].revents;
            if (!revents)
                continue;
            auto it = connections_.find(ids[i]);
            if (it == connections_.end())
                continue;
            Connection& c = it->second;
            if (c.phase == Connection::Phase::writing) {
                if (revents & (POLLERR | POLLNVAL))
                    closing_.push_back(c.id);
                else
                    flush(c, now);
            } else if (c.phase == Connection::Phase::sniffing ||
                       c.phase == Connection::Phase::reading) {
                readable(c, now);
            }
        }
        for (const auto id : admission_.expire(now))
            closing_.push_back(id);
        for (auto& [id, c] : connections_) {
            if (c.phase == Connection::Phase::writing && now >= c.writeDeadline)
                closing_.push_back(id);
        }
        for (const auto id : closing_)
            drop(id);
        closing_.clear();
        if (fds[1].revents & POLLIN) {
            // A burst of connections is taken in one go, each through the admission.
            for (int i = 0; i < 64; ++i) {
                // Dropping the oldest connection changes the size, and the accept is tried again.
                // An unchanged size during a pause means there was nothing to drop.
                const size_t before = connections_.size();
                acceptOne(now);
                if (connections_.size() == before && Clock::now() < acceptPausedUntil_)
                    break;
                pollfd p{listenFd_, POLLIN, 0};
                if (::poll(&p, 1, 0) != 1)
                    break;
            }
        }
    }
}

LocalPort::LocalPort(Hooks hooks, AdmissionLimits limits)
    : hooks_(std::move(hooks)), limits_(limits) {}

LocalPort::~LocalPort() {
    close();
}

QString LocalPort::host() const {
    if (!isOpen())
        return {};
    return lan_ ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1");
}

// The old port is closed first, so any failure leaves the port closed. On success the loop takes
// over the descriptors.
int LocalPort::open(bool lan, int port) {
    close();
    if (port < 1 || port > 65535)
        return EINVAL;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    // Lets the port be bound again while earlier connections on it are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = lan ? htonl(INADDR_ANY) : htonl(INADDR_LOOPBACK);
    // The kernel's largest accept queue: a burst of connections beyond a short one has the
    // kernel drop the next client's SYN, which then waits a second for its retransmission.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        // Saved first, since close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return err;
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    auto mailbox = std::make_shared<Mailbox>();
    mailbox->wakeFd = wake[1];
    loop_ = std::make_unique<Loop>(*this, fd, wake[0], mailbox);
    lan_ = lan;
    port_ = port;
    // The bare pointer stays valid because close joins the thread before resetting loop_.
    Loop* loop = loop_.get();
    thread_ = std::thread([loop] { loop->run(); });
    return 0;
}

// Waits for the thread, so it must not be called from a hook, which runs on that thread. loop_ has
// no lock of its own: open, close and httpSwitched must not overlap.
void LocalPort::close() {
    if (!loop_)
        return;
    {
        std::lock_guard lock(loop_->mailbox().mutex);
        loop_->mailbox().open = false;
        loop_->mailbox().wake();
    }
    // The mutex is free again here; run takes it to read open, and holding it through the join
    // would hang both threads.
    if (thread_.joinable())
        thread_.join();
    loop_.reset();
    port_ = 0;
}

// Call it once the httpOpen hook already gives the new value, because the loop asks the hook when
// it wakes.
void LocalPort::httpSwitched() {
    if (!loop_)
        return;
    std::lock_guard lock(loop_->mailbox().mutex);
    loop_->mailbox().httpSwitched = true;
    loop_->mailbox().wake();
}

}  // namespace velmora::engine

/*
 * Carries one request and one answer at a time over a loopback TCP socket. The socket is
 * non-blocking, and each wait goes through poll with a time limit, so calls block but not without
 * end on a silent daemon. Opening connects and then logs in through the same request path used
 * later: a hello brings a salt, and the salted password hash brings the approval. A failed
 * exchange closes the socket, and the caller has to open it again.
 */
#include "ed2k/ec_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::engine {

namespace {

constexpr auto kClientName = "Velmora";

QString systemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1StringView(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

// The limit holds for one wait: an interrupted poll starts over with the full time. An error or
// hang-up on the socket also counts as ready, and the caller's next socket call then reports it.
bool waitFor(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

}  // namespace

EcClient::~EcClient() {
    close();
}

void EcClient::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool EcClient::open(quint16 port, const QString& password, std::chrono::milliseconds timeout,
                    QString* error) {
    close();
    timeout_ = timeout;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        *error = systemError("socket");
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS || !waitFor(fd_, POLLOUT, timeout_)) {
            *error = QStringLiteral("the daemon's control port does not answer");
            close();
            return false;
        }
        // Writable only means that the attempt to connect is over, not that it succeeded; SO_ERROR
        // holds the outcome.
        int soError = 0;
        socklen_t length = sizeof soError;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &length);
        if (soError != 0) {
            // systemError takes its text from errno, which getsockopt does not set to the
            // connection's error.
            errno = soError;
            *error = systemError("connect");
            close();
            return false;
        }
    }
    // Sends small packets at once instead of holding them back to be merged, as each one is waited
    // on for its answer.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    ec::Packet hello{
        ec::Op::AuthRequest,
        {ec::Tag::text(ec::tag::kClientName, QString::fromLatin1(kClientName)),
         ec::Tag::text(ec::tag::kClientVersion, QStringLiteral(VELMORA_ENGINE_VERSION)),
         ec::Tag::number16(ec::tag::kProtocolVersion, ec::kProtocolVersion)}};
    // No close is needed when this fails, since request() has closed the socket already.
    auto salt = request(hello, error);
    if (!salt)
        return false;
    const ec::Tag* saltTag =
        salt->op == ec::Op::AuthSalt ? salt->tag(ec::tag::kPasswordSalt) : nullptr;
    // A different operation, a missing salt tag and a salt that is not a number all end up as an
    // empty value here.
    const auto saltValue = saltTag ? saltTag->asNumber() : std::nullopt;
    if (!saltValue) {
        *error = QStringLiteral("the daemon did not ask for its password");
        close();
        return false;
    }
    ec::Packet login{
        ec::Op::AuthPassword,
        {ec::Tag::hash(ec::tag::kPasswordHash, ec::saltedPasswordHash(password, *saltValue))}};
    auto answer = request(login, error);
    if (!answer)
        return false;
    if (answer->op != ec::Op::AuthOk) {
        const QString reason =
            answer->tag(ec::tag::kString) ? answer->tag(ec::tag::kString)->asText() : QString();
        *error = QStringLiteral("the daemon refused the login") +
                 (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
        // A refusal is a valid answer, so request() left the socket open; without this close,
        // isOpen() would report a connection that never logged in.
        close();
        return false;
    }
    return true;
}

bool EcClient::sendAll(const QByteArray& bytes, QString* error) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the daemon into an error instead of a SIGPIPE that could end the engine.
        const ssize_t n = ::send(fd_, bytes.constData() + sent,
                                 static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd_, POLLOUT, timeout_))
            continue;
        *error = QStringLiteral("the connection to the daemon broke");
        return false;
    }
    return true;
}

bool EcClient::readExactly(char* into, qsizetype size, QString* error) {
    qsizetype got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd_, into + got, static_cast<size_t>(size - got), 0);
        if (n > 0) {
            got += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The time limit starts again whenever data arrives, so it bounds silence and not the
        // whole read. A result of 0 means the daemon closed the connection and falls through to
        // the last error.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitFor(fd_, POLLIN, timeout_))
                continue;
            *error = QStringLiteral("the daemon did not answer in time");
            return false;
        }
        *error = QStringLiteral("the connection to the daemon broke");
        return false;
    }
    return true;
}

std::optional<ec::Packet> EcClient::receive(QString* error) {
    char header[8];
    if (!readExactly(header, sizeof header, error))
        return std::nullopt;
    const auto h = ec::decodeHeader(QByteArrayView(header, sizeof header), error);
    if (!h)
        return std::nullopt;
    // The body's size is known only from the header, so the two are read in turn, and exactly, to
    // leave the stream at the start of the next packet.
    QByteArray body(static_cast<qsizetype>(h->length), Qt::Uninitialized);
    if (!readExactly(body.data(), body.size(), error))
        return std::nullopt;
    return ec::decodeBody(body, error);
}

std::optional<ec::Packet> EcClient::request(const ec::Packet& packet, QString* error) {
    if (fd_ < 0) {
        *error = QStringLiteral("not connected to the daemon");
        return std::nullopt;
    }
    std::optional<ec::Packet> answer;
    if (sendAll(ec::encode(packet), error))
        answer = receive(error);
    // After a failure the place in the stream is unknown: a late answer would be taken for the
    // answer to the next request.
    if (!answer)
        close();
    return answer;
}

}  // namespace velmora::engine

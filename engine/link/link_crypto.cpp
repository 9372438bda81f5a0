/*
 * Keeps one long-lived key, wraps it in a TLS 1.3 context and carries JSON lines over non-blocking
 * sockets. The identity comes first, because connectTo and accept both open their sessions from
 * its context and then share finishHandshake, which records the peer's key and fingerprint.
 * Nothing here compares that fingerprint with an expected one, so the caller has to do it before
 * acting on messages. Socket waits go through waitFor against a deadline, and bytes read beyond
 * one message stay in buffer_ for the next receive.
 */
#include "link/link_crypto.h"

#include "store/credentials.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace velmora::engine {

namespace {

using Clock = std::chrono::steady_clock;
// Bounds what receive gathers without finding a newline: 1 << 20 is 1,048,576 bytes. The size is
// tested before each read, so the buffer can pass it by at most one chunk.
constexpr size_t kMaxLine = 1 << 20;

// Reports the oldest queued error and then empties the queue. SSL_get_error looks at the same
// per-thread queue, so an entry left behind would distort the verdict on a later call.
QString sslError(const char* what) {
    char buf[256] = {0};
    const unsigned long code = ERR_get_error();
    if (code)
        ERR_error_string_n(code, buf, sizeof buf);
    ERR_clear_error();
    return QString::fromLatin1(what) +
           (code ? QStringLiteral(": ") + QString::fromLatin1(buf) : QString());
}

// Waits for `events` on `fd` until `deadline`; false on time-out.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // The remainder is cut to whole milliseconds, so less than one counts as timed out. Polls
        // last at most a second: with 2500 ms left they run for 1000, 1000 and about 500, unless a
        // signal cuts one short.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(std::min<long long>(left, 1000)));
        // Errors and hang-ups also make poll return a positive count; the caller's next socket or
        // TLS call is what tells them from readiness.
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

QString keyFingerprint(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    // With a null pointer passed in, i2d_PUBKEY allocates the buffer itself, hence the
    // OPENSSL_free once the digest is taken.
    const int len = i2d_PUBKEY(key, &der);
    if (len <= 0)
        return {};
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, size_t(len), digest);
    OPENSSL_free(der);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

QString secureDigits(int digits) {
    QString out;
    while (out.size() < digits) {
        unsigned char b = 0;
        if (RAND_bytes(&b, 1) != 1)
            continue;
        // The 250 values from 0 to 249 give each digit exactly 25 times (137 gives 7). Letting 250
        // to 255 through would make 0 to 5 come up 26 times.
        if (b >= 250)  // keeps the digits uniform
            continue;
        out.append(QChar(u'0' + b % 10));
    }
    return out;
}

QString secureHex(int bytes) {
    QByteArray buf(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), bytes);
    return QString::fromLatin1(buf.toHex());
}

QString hmacHex(const QByteArray& key, const QByteArray& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()),
         reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), out, &len);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), int(len)).toHex());
}

// Hashes the keying material with a fixed suffix, reads the first four digest bytes as a
// big-endian number and keeps its last six decimal digits. Bytes 00 0f 42 47 are 1000007, which
// gives "000007"; the padding keeps the length at six.
QString verificationCode(const QByteArray& exported) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    const QByteArray input = exported + QByteArrayLiteral("verification");
    SHA256(reinterpret_cast<const unsigned char*>(input.constData()), size_t(input.size()), digest);
    const quint32 n = (quint32(digest[0]) << 24) | (quint32(digest[1]) << 16) |
                      (quint32(digest[2]) << 8) | quint32(digest[3]);
    return QStringLiteral("%1").arg(n % 1000000, 6, 10, QLatin1Char('0'));
}

// ---- identity -----------------------------------------------------------------------------

LinkIdentity::~LinkIdentity() {
    // These free functions accept null, so an identity abandoned halfway through loadOrCreate can
    // be destroyed as well.
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

std::unique_ptr<LinkIdentity> LinkIdentity::loadOrCreate(CredentialStore& store,
                                                         const QString& keyName, QString* error) {
    std::unique_ptr<LinkIdentity> id(new LinkIdentity);
    const SecretRead kept = store.fetch(keyName);
    if (!kept.error.isEmpty()) {
        *error = QStringLiteral("the pairing key could not be read: ") + kept.error;
        return nullptr;
    }
    if (const auto& pem = kept.value) {
        const QByteArray bytes = pem->toLatin1();
        BIO* bio = BIO_new_mem_buf(bytes.constData(), int(bytes.size()));
        id->key_ = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    }
    if (!id->key_) {
        id->key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        if (!id->key_) {
            *error = sslError("cannot make the link key");
            return nullptr;
        }
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, id->key_, nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        const long len = BIO_get_mem_data(bio, &data);
        // The text still belongs to the BIO, so it is copied into a QString before BIO_free. A
        // failure to store it is only noted in keepTrouble_, and the identity stays usable.
        id->keepTrouble_ = store.keep(keyName, QString::fromLatin1(data, int(len)));
        BIO_free(bio);
    }
    id->fingerprint_ = keyFingerprint(id->key_);

    // The certificate is rebuilt on each load and never stored; only the key lasts. A peer must
    // therefore recognise this side by its public key, as a hash of the whole certificate would
    // not stay the same.
    id->cert_ = X509_new();
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(id->cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(id->cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(id->cert_), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(id->cert_), 3650L * 24 * 3600);
    X509_set_pubkey(id->cert_, id->key_);
    X509_NAME* name = X509_get_subject_name(id->cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("velmora link"), -1, -1, 0);
    X509_set_issuer_name(id->cert_, name);
    // Signing comes last because the signature covers the fields set above. The digest is null
    // because Ed25519 does its own hashing and rejects a separate one.
    if (!X509_sign(id->cert_, id->key_, nullptr)) {
        *error = sslError("cannot sign the link certificate");
        return nullptr;
    }

    // TLS_method serves both roles, which lets one context be used for connecting and accepting.
    // Equal minimum and maximum versions rule out negotiating anything but 1.3.
    id->ctx_ = SSL_CTX_new(TLS_method());
    SSL_CTX_set_min_proto_version(id->ctx_, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(id->ctx_, TLS1_3_VERSION);
    SSL_CTX_use_certificate(id->ctx_, id->cert_);
    SSL_CTX_use_PrivateKey(id->ctx_, id->key_);
    // Both sides must show a certificate; it is self-signed, so the chain check is skipped and
    // the key is checked by fingerprint once the handshake is done.
    SSL_CTX_set_verify(id->ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       [](int, X509_STORE_CTX*) { return 1; });
    // With no cache and no tickets, sessions are not resumed: each connection does a full
    // handshake in which both sides present their certificates again.
    SSL_CTX_set_session_cache_mode(id->ctx_, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(id->ctx_, 0);
    return id;
}

// ---- channel -------------------------------------------------------------------------------

LinkChannel::~LinkChannel() {
    // SSL_shutdown is called once, to send the closing alert without waiting for the peer's. The
    // session goes before the descriptor, which SSL_set_fd left in this object's ownership.
    if (ssl_) {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<LinkChannel> LinkChannel::connectTo(const LinkIdentity& id, const QString& host,
                                                    int port, std::chrono::milliseconds timeout,
                                                    QString* error) {
    // One deadline spans the lookup, the connection attempts and the handshake. If connecting uses
    // 3 of 10 seconds, the handshake gets the remaining 7.
    const auto deadline = Clock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // The port is tested first, so an invalid one never reaches the resolver.
    if (port < 1 || port > 65535 ||
        ::getaddrinfo(host.toStdString().c_str(), service.c_str(), &hints, &found) != 0) {
        *error = QStringLiteral("cannot find %1:%2").arg(host).arg(port);
        return nullptr;
    }
    std::unique_ptr<LinkChannel> ch(new LinkChannel);
    QString last = QStringLiteral("cannot connect to %1:%2").arg(host).arg(port);
    // Addresses are tried in the resolver's order until one connects; `last` keeps the latest
    // failure text for when none does.
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        // Has to precede connect, which would otherwise block in the kernel instead of returning
        // EINPROGRESS and leaving the wait to the deadline.
        setNonBlocking(fd);
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            if (waitFor(fd, POLLOUT, deadline)) {
                // Becoming writable only shows that the attempt is over; SO_ERROR holds its
                // result, with 0 for connected.
                int soError = 0;
                socklen_t len = sizeof soError;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
                rc = soError == 0 ? 0 : -1;
                if (soError)
                    last = QStringLiteral("cannot connect to %1:%2: %3")
                               .arg(host)
                               .arg(port)
                               .arg(QString::fromLocal8Bit(std::strerror(soError)));
            } else {
                last = QStringLiteral("connecting to %1:%2 timed out").arg(host).arg(port);
            }
        }
        if (rc == 0) {
            // From here the channel owns the socket and closes it on a failed handshake; sockets
            // that did not connect are closed at the end of the loop body.
            ch->fd_ = fd;
            break;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    if (ch->fd_ < 0) {
        *error = last;
        return nullptr;
    }
    // SSL_new takes its own reference to the context, so the channel may outlive the LinkIdentity.
    ch->ssl_ = SSL_new(id.context());
    if (!ch->finishHandshake(
            false, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
            error)) {
        return nullptr;
    }
    return ch;
}

std::unique_ptr<LinkChannel> LinkChannel::accept(const LinkIdentity& id, int fd,
                                                 std::chrono::milliseconds timeout,
                                                 QString* error) {
    std::unique_ptr<LinkChannel> ch(new LinkChannel);
    // Ownership is taken before anything can fail, so the early return below also closes the
    // caller's descriptor.
    ch->fd_ = fd;
    setNonBlocking(fd);
    ch->ssl_ = SSL_new(id.context());
    if (!ch->finishHandshake(true, timeout, error))
        return nullptr;
    return ch;
}

bool LinkChannel::finishHandshake(bool server, std::chrono::milliseconds timeout, QString* error) {
    const auto deadline = Clock::now() + timeout;
    if (!ssl_) {
        *error = sslError("cannot open a secure channel");
        return false;
    }
    SSL_set_fd(ssl_, fd_);
    // On a non-blocking socket the handshake takes several calls. Either role may need to read or
    // write next, so the same function is repeated after whichever wait OpenSSL asks for.
    for (;;) {
        const int rc = server ? SSL_accept(ssl_) : SSL_connect(ssl_);
        if (rc == 1)
            break;
        const int why = SSL_get_error(ssl_, rc);
        if (why == SSL_ERROR_WANT_READ && waitFor(fd_, POLLIN, deadline))
            continue;
        if (why == SSL_ERROR_WANT_WRITE && waitFor(fd_, POLLOUT, deadline))
            continue;
        *error = why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE
                     ? QStringLiteral("the secure handshake timed out")
                     : sslError("the secure handshake failed");
        return false;
    }
    X509* cert = SSL_get1_peer_certificate(ssl_);
    if (!cert) {
        *error = QStringLiteral("the peer showed no certificate");
        return false;
    }
    // The key is borrowed from the certificate, so the fingerprint and the base64 form are both
    // made before X509_free.
    EVP_PKEY* key = X509_get0_pubkey(cert);
    peer_ = keyFingerprint(key);
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(key, &der);
    if (len > 0) {
        peerKey_ =
            QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(der), len).toBase64());
        OPENSSL_free(der);
    }
    X509_free(cert);
    // A key that could not be encoded leaves the fingerprint empty, and a peer without an identity
    // fails the handshake.
    return !peer_.isEmpty();
}

// Derives 32 bytes from the session's secrets and the label. Both ends get the same bytes for the
// same label, while another label or session gives unrelated ones. The result is empty on failure.
QByteArray LinkChannel::exported(const char* label) const {
    QByteArray out(32, '\0');
    if (SSL_export_keying_material(ssl_, reinterpret_cast<unsigned char*>(out.data()),
                                   size_t(out.size()), label, std::strlen(label), nullptr, 0,
                                   0) != 1) {
        return {};
    }
    return out;
}

bool LinkChannel::send(const Json& message) {
    // dump escapes line breaks inside strings, so the one raw newline is the message's end, which
    // receive searches for.
    const std::string line = message.dump() + "\n";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    size_t done = 0;
    while (done < line.size()) {
        size_t written = 0;
        // After a wait OpenSSL expects the same buffer and length again. `done` moves only on
        // success, so the repeated call passes identical arguments.
        const int rc = SSL_write_ex(ssl_, line.data() + done, line.size() - done, &written);
        if (rc == 1) {
            done += written;
            continue;
        }
        const int why = SSL_get_error(ssl_, rc);
        if ((why == SSL_ERROR_WANT_WRITE && waitFor(fd_, POLLOUT, deadline)) ||
            (why == SSL_ERROR_WANT_READ && waitFor(fd_, POLLIN, deadline))) {
            continue;
        }
        ERR_clear_error();
        // Part of the line may already have gone out, so the stream cannot be picked up at a
        // message boundary and the channel counts as closed.
        closed_ = true;
        return false;
    }
    return true;
}

std::optional<LinkChannel::Json> LinkChannel::receive(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Buffered lines are served before the socket is touched. If one read brings two messages,
        // the second is returned by the next call, even with a zero timeout or after the channel
        // closed.
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            Json parsed = Json::parse(line, nullptr, false);
            // Valid JSON that is not an object, such as 5 or [1], closes the channel just as
            // broken text does.
            if (parsed.is_discarded() || !parsed.is_object()) {
                closed_ = true;
                return std::nullopt;
            }
            return parsed;
        }
        if (closed_ || buffer_.size() > kMaxLine) {
            closed_ = true;
            return std::nullopt;
        }
        char chunk[4096];
        size_t got = 0;
        // Reading comes before waiting because OpenSSL may already hold decrypted bytes, which
        // poll on the socket would not show.
        const int rc = SSL_read_ex(ssl_, chunk, sizeof chunk, &got);
        if (rc == 1) {
            buffer_.append(chunk, got);
            continue;
        }
        const int why = SSL_get_error(ssl_, rc);
        if (why == SSL_ERROR_WANT_READ) {
            // A time-out leaves closed_ unset and keeps any partial line in buffer_, so a later
            // call carries on from there.
            if (!waitFor(fd_, POLLIN, deadline))
                return std::nullopt;
            continue;
        }
        if (why == SSL_ERROR_WANT_WRITE) {
            if (!waitFor(fd_, POLLOUT, deadline))
                return std::nullopt;
            continue;
        }
        // Reached on errors and also when the peer ends the session in the ordinary way.
        ERR_clear_error();
        closed_ = true;
        return std::nullopt;
    }
}

}  // namespace velmora::engine

/*
 * Puts TLS in front of a plain loopback server. The constructor makes a key and a self-signed
 * certificate, writes the certificate to a file a client can load as trusted, and starts the
 * listener. For each connection serve() does the handshake, connects to the backend port and
 * passes bytes both ways until one side ends or the front is stopped.
 */
#include "tls_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace velmora::test {

namespace {

// One deleter with an overload per type, so that early returns in makeContext() release whatever
// exists by then.
struct Freer {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(FILE* p) const { std::fclose(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Freer>;

bool addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate stands as both issuer and subject, since it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext() stores a copy, so this one is freed whether or not it was added.
    X509_EXTENSION_free(ext);
    return added;
}

// A self-signed certificate for the loopback address, valid for a day.
SSL_CTX* makeContext(const std::string& certPath) {
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    Owned<X509> cert(X509_new());
    if (!key || !cert)
        return nullptr;
    // The field counts from zero: 2 means version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(::getpid()));
    // Starts an hour in the past, so a clock slightly behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("velmora test"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    // Clients match the address against the alternative names, and the CA flags let the
    // certificate act as its own trust anchor. Signing comes last because the signature covers all
    // fields set before.
    if (!addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
        !addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
        !addExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
        X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        return nullptr;
    }
    Owned<FILE> out(std::fopen(certPath.c_str(), "w"));
    if (!out || PEM_write_X509(out.get(), cert.get()) != 1)
        return nullptr;
    // Closes the file now, so the PEM is written out before the constructor returns.
    out.reset();

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx)
        return nullptr;
    // The context takes references of its own, so key and certificate outlive the owners here.
    if (SSL_CTX_use_certificate(ctx, cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

TlsFront::TlsFront(int backendPort, const std::string& certDir) : backendPort_(backendPort) {
    certPath_ = certDir + "/test-server.pem";
    ctx_ = makeContext(certPath_);
    // Without a context the listener never starts; the destructor copes, as SSL_CTX_free() accepts
    // null.
    if (!ctx_)
        return;
    listener_.start([this](int fd) { serve(fd); });
}

TlsFront::~TlsFront() {
    stopping_ = true;
    // Joins the connection threads before the context they use is freed.
    listener_.stop();
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TlsFront::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(listener_.port()) + path;
}

void TlsFront::serve(int fd) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    int backend = -1;
    if (SSL_accept(ssl) == 1) {
        ++handshakes_;
        backend = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(backendPort_));
        if (::connect(backend, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(backend);
            backend = -1;
        }
    }
    // One thread per connection pumps both ways: the client's records are whole requests, so a
    // read that follows a readable poll does not wait long.
    char buffer[64 * 1024];
    bool open = backend >= 0;
    while (open && !stopping_) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {backend, POLLIN, 0}};
        // poll() cannot see bytes OpenSSL has already decrypted, so with some pending it is
        // skipped; waiting would leave the rest of a record lying. The 200 ms timeout lets the
        // loop notice stopping_.
        if (SSL_pending(ssl) == 0 && ::poll(fds, 2, 200) <= 0)
            continue;
        if (SSL_pending(ssl) > 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            open = n > 0 && sendAll(backend, buffer, static_cast<size_t>(n));
        }
        if (open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(backend, buffer, sizeof buffer, 0);
            // On a blocking socket SSL_write() by default sends everything or fails, so any other
            // count ends the connection.
            open = n > 0 && SSL_write(ssl, buffer, static_cast<int>(n)) == static_cast<int>(n);
        }
    }
    // Only the backend socket is closed here; the listener closes `fd` once serve() returns.
    if (backend >= 0)
        ::close(backend);
    SSL_shutdown(ssl);
    SSL_free(ssl);
}

}  // namespace velmora::test

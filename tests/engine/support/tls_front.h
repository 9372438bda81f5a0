// A TLS front for the engine's tests: a certificate made for 127.0.0.1 when the front starts,
// and connections on 127.0.0.1 whose decrypted bytes are passed to a plain server's port.
#pragma once

#include "loopback_listener.h"

#include <atomic>
#include <string>

namespace velmora::test {

class TlsFront {
public:
    // Forwards to the plain server on 127.0.0.1:`backendPort`; the certificate (self-signed, for
    // 127.0.0.1 and localhost) is written as PEM into `certDir`.
    TlsFront(int backendPort, const std::string& certDir);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    bool ok() const { return ctx_ != nullptr && listener_.listening(); }
    std::string url(const std::string& path) const;
    // The certificate to trust, as a PEM file.
    const std::string& certificatePath() const { return certPath_; }
    int handshakes() const { return handshakes_; }

private:
    void serve(int fd);

    int backendPort_;
    std::string certPath_;
    void* ctx_ = nullptr;  // SSL_CTX
    std::atomic<bool> stopping_{false};
    std::atomic<int> handshakes_{0};
    LoopbackListener listener_;  // last: stopped first
};

}  // namespace velmora::test

// The local link's identity and channel: an Ed25519 key pair made once (the private key lives in
// the credential store), a self-signed certificate over it, and TLS 1.3 connections in which
// both sides show their certificate. Who the peer is comes from its public key's fingerprint,
// which the caller checks against what it expects (any key while pairing, the stored one after).
#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace velmora::engine {

class CredentialStore;

// Hex SHA-256 of the DER public key.
QString keyFingerprint(EVP_PKEY* key);
// `digits` decimal digits from the secure random source.
QString secureDigits(int digits);
QString secureHex(int bytes);
// HMAC-SHA256, hex.
QString hmacHex(const QByteArray& key, const QByteArray& data);
// Six digits both ends of one TLS session derive alike from its exported keying material.
QString verificationCode(const QByteArray& exported);

class LinkIdentity {
public:
    // Reads the private key from `store` under `keyName`, or makes and stores a new one when
    // there is none. A key the store cannot read is an error: a new one would undo every pairing.
    static std::unique_ptr<LinkIdentity> loadOrCreate(CredentialStore& store,
                                                      const QString& keyName, QString* error);
    ~LinkIdentity();

    const QString& fingerprint() const { return fingerprint_; }
    // Why a new key could not be stored (it then lasts for this run only); empty when it was.
    const QString& keepTrouble() const { return keepTrouble_; }
    // One context for both directions; peers' certificates are taken as they come and checked
    // by fingerprint after the handshake.
    SSL_CTX* context() const { return ctx_; }

private:
    LinkIdentity() = default;
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    SSL_CTX* ctx_ = nullptr;
    QString fingerprint_;
    QString keepTrouble_;
};

// One TLS connection over a connected socket; newline-separated JSON messages.
class LinkChannel {
public:
    using Json = nlohmann::ordered_json;
    ~LinkChannel();

    // Connects within `timeout` and completes the handshake.
    static std::unique_ptr<LinkChannel> connectTo(const LinkIdentity& id, const QString& host,
                                                  int port, std::chrono::milliseconds timeout,
                                                  QString* error);
    // Completes the server side of the handshake on an accepted socket (owned from now on).
    static std::unique_ptr<LinkChannel> accept(const LinkIdentity& id, int fd,
                                               std::chrono::milliseconds timeout, QString* error);

    const QString& peerFingerprint() const { return peer_; }
    // The peer's public key, base64 DER.
    const QString& peerKey() const { return peerKey_; }
    QByteArray exported(const char* label) const;

    bool send(const Json& message);
    // The next message; none on time-out, end or a malformed line (then `closed` is set).
    std::optional<Json> receive(std::chrono::milliseconds timeout);
    bool closed() const { return closed_; }

private:
    LinkChannel() = default;
    bool finishHandshake(bool server, std::chrono::milliseconds timeout, QString* error);

    int fd_ = -1;
    SSL* ssl_ = nullptr;
    QString peer_;
    QString peerKey_;
    std::string buffer_;
    bool closed_ = false;
};

}  // namespace velmora::engine

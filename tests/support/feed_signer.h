// The maker's side of a signed feed, for tests: an Ed25519 key made for the test, the document
// around a payload, and the entries of update and component feeds. Header-only; the test links
// OpenSSL.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>

namespace velmora::test {

class FeedSigner {
public:
    FeedSigner() : key_(nullptr, EVP_PKEY_free) {
        EVP_PKEY* made = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1)
            throw std::runtime_error("no Ed25519 key");
        key_.reset(made);
    }

    // The public key as the maker value "feed_public_key" holds it.
    std::string publicKey() const {
        unsigned char raw[32];
        size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &size);
        return QByteArray(reinterpret_cast<const char*>(raw), qsizetype(size))
            .toBase64()
            .toStdString();
    }

    std::string signature(const std::string& payload) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        unsigned char sig[64];
        size_t size = sizeof sig;
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(ctx.get(), sig, &size,
                       reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
        return QByteArray(reinterpret_cast<const char*>(sig), qsizetype(size))
            .toBase64()
            .toStdString();
    }

    std::string document(const nlohmann::ordered_json& payload) const {
        const std::string text = payload.dump();
        return nlohmann::ordered_json{{"payload", text}, {"signature", signature(text)}}.dump();
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

inline std::string sha256Hex(const std::string& data) {
    return QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// An entry's "url", "size" and "sha256" for `content` served at `url`.
inline nlohmann::ordered_json feedFile(const std::string& url, const std::string& content) {
    return {{"url", url}, {"size", content.size()}, {"sha256", sha256Hex(content)}};
}

}  // namespace velmora::test

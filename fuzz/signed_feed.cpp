// The reader of the maker's signed feeds over any bytes a server may send: as a feed document
// under a key it was not signed with, and as a payload that this target signs itself, so that
// the entry reader behind the signature check is reached too. What it accepts must hold only
// addresses the engine may fetch, sizes in range, SHA-256 digests and plain versions and paths.
#include "update/signed_feed.h"
#include "update/versions.h"

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace velmora::engine;

void require(bool condition) {
    if (!condition)
        std::abort();
}

// A fixed key: the fuzzer's inputs are signed with it.
EVP_PKEY* fuzzKey() {
    static EVP_PKEY* key = [] {
        unsigned char seed[32];
        for (int i = 0; i < 32; ++i)
            seed[i] = static_cast<unsigned char>(i * 7 + 1);
        return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
    }();
    return key;
}

std::string publicKey() {
    unsigned char raw[32];
    size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(fuzzKey(), raw, &size);
    return std::string(reinterpret_cast<const char*>(raw), size);
}

std::string base64(const unsigned char* data, size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, int(size));
    out.resize(size_t(n));
    return out;
}

std::string signedDocument(std::string_view payload) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char sig[64];
    size_t size = sizeof sig;
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, fuzzKey());
    EVP_DigestSign(ctx.get(), sig, &size, reinterpret_cast<const unsigned char*>(payload.data()),
                   payload.size());
    return nlohmann::json{{"payload", std::string(payload)}, {"signature", base64(sig, size)}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void checkFile(const FeedFile& file) {
    require(file.url.rfind("https://", 0) == 0 || file.url.rfind("http://", 0) == 0);
    require(file.size > 0 && file.size <= kMaxPackageBytes);
    require(file.sha256.size() == 64);
    for (char c : file.sha256)
        require(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'));
}

void checkPayload(std::string_view payload) {
    std::string error;
    if (const auto feed = parseUpdateFeed(payload, &error)) {
        require(!feed->channel.empty());
        for (const UpdateRelease& r : feed->releases) {
            require(isVersionText(r.version));
            for (const UpdatePackage& p : r.packages)
                checkFile(p.file);
        }
    } else {
        require(!error.empty());
    }
    error.clear();
    if (const auto feed = parseComponentFeed(payload, &error)) {
        for (const auto* list : {&feed->ytdlp, &feed->ffmpeg}) {
            for (const ComponentBuild& b : *list) {
                require(isVersionText(b.version));
                require(b.program.empty() ||
                        (b.program.front() != '/' && b.program.find("..") == std::string::npos));
                checkFile(b.file);
            }
        }
    } else {
        require(!error.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const std::string key = publicKey();
    std::string error;
    if (const auto payload = verifiedPayload(text, key, &error))
        checkPayload(*payload);
    else
        require(!error.empty());
    if (size <= kMaxFeedBytes / 2) {
        error.clear();
        const auto payload = verifiedPayload(signedDocument(text), key, &error);
        // Its own signature over any text that JSON can carry unchanged is believed.
        if (payload)
            checkPayload(*payload);
    }
    (void)compareVersions(text.substr(0, size / 2), text.substr(size / 2));
    return 0;
}

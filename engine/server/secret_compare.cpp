#include "server/secret_compare.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace velmora::engine {

bool sameSecret(std::string_view presented, std::string_view expected) {
    // Digests of equal length are compared in constant time, whatever the inputs' lengths.
    unsigned char a[SHA256_DIGEST_LENGTH];
    unsigned char b[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(presented.data()), presented.size(), a);
    SHA256(reinterpret_cast<const unsigned char*>(expected.data()), expected.size(), b);
    const bool same = CRYPTO_memcmp(a, b, sizeof a) == 0;
    return same && !expected.empty();
}

}  // namespace velmora::engine

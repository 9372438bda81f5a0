// The theme file reader. A file it accepts must survive being written and read again: the token
// set read back from its own theme file equals it.
#include "theme/velm_theme_tokens.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using velmora::VelmThemeTokens;
    const auto tokens =
        VelmThemeTokens::fromThemeFile(QByteArrayView(data, static_cast<qsizetype>(size)));
    if (!tokens)
        return 0;
    (void)tokens->hash();
    const std::string file = tokens->toJson().dump(2);
    const auto back = VelmThemeTokens::fromThemeFile(QByteArrayView(file));
    if (!back || !(*back == *tokens) || back->hash() != tokens->hash())
        std::abort();
    return 0;
}

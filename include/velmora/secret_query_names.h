// Query parameter names whose values are credentials. The log masks their values and the engine
// keeps them out of its state files. Plain C++ so that programs without Qt can use it.
#pragma once

#include <array>
#include <cctype>
#include <string_view>

namespace velmora {

// A name matches alone or as the last part of a longer name after "_", "-" or "."
// ("access_token", "X-Amz-Signature", "api-key"), in any case.
inline constexpr std::array<std::string_view, 19> kSecretQueryNames = {
    "token",     "key",        "apikey",     "sig",         "signature", "sid",    "session",
    "sessionid", "session_id", "session-id", "auth",        "password",  "passwd", "pwd",
    "pass",      "secret",     "credential", "credentials", "jwt",
};

inline bool isSecretQueryName(std::string_view name) {
    const auto endsWith = [&](std::string_view tail) {
        if (name.size() < tail.size())
            return false;
        const std::string_view end = name.substr(name.size() - tail.size());
        for (size_t i = 0; i < tail.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(end[i])) != tail[i])
                return false;
        }
        return true;
    };
    for (const std::string_view secret : kSecretQueryNames) {
        if (!endsWith(secret))
            continue;
        if (name.size() == secret.size())
            return true;
        const char before = name[name.size() - secret.size() - 1];
        if (before == '_' || before == '-' || before == '.')
            return true;
    }
    return false;
}

}  // namespace velmora

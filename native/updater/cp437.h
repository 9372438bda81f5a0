// Zip entry names that are not flagged as UTF-8 are in code page 437.
#pragma once

#include <string>
#include <string_view>

namespace velmora::updater {

// The UTF-8 text of a code page 437 name.
std::string cp437ToUtf8(std::string_view bytes);

}  // namespace velmora::updater

// Version texts as feeds write them: "0.4.10", "2025.01.15", "0.5.0-beta.2". Dot-separated
// parts compare as numbers when both are numbers, else as text; a missing part counts as 0; a
// pre-release ("-" and what follows) comes before its release; "+" build data and a leading "v"
// are ignored.
#pragma once

#include <string_view>

namespace velmora::engine {

// Negative, zero or positive as `a` is older than, the same as or newer than `b`.
int compareVersions(std::string_view a, std::string_view b);

// A version a feed may carry: 1 to 64 characters of letters, digits, ".", "-", "+" and "_",
// beginning with a letter or digit.
bool isVersionText(std::string_view text);

}  // namespace velmora::engine

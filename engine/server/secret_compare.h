// Comparing a presented secret with the configured one in time that does not depend on where
// they differ, nor on the presented one's length.
#pragma once

#include <string_view>

namespace velmora::engine {

// False when `expected` is empty: an unset secret matches nothing.
bool sameSecret(std::string_view presented, std::string_view expected);

}  // namespace velmora::engine

// One batch of feed items with its rule and the verdicts the rules give, checked both through the
// client's preview and through the engine's fetch, so the two cannot drift apart.
#pragma once

#include <array>

namespace velmora::test {

struct RssRuleCaseItem {
    const char* title;
    const char* reason;  // "" = passes
};

inline constexpr char kRssCaseInclude[] = "show|movie";
inline constexpr char kRssCaseExclude[] = "bluray";
inline constexpr std::array<RssRuleCaseItem, 4> kRssCaseItems{{
    {"Show - 05 [720p]", ""},
    {"Show - 05 [1080p]", "dup_episode"},
    {"Show 1080p BluRay - 06", "excluded"},
    {"Other - 07", "not_included"},
}};

}  // namespace velmora::test

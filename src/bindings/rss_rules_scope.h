// Which feed items a source's rules decide about, for the engine that applies the rules and the
// client that previews them.
#pragma once

#include "bindings/message_codes.h"

namespace velmora::bindings {

// New and filtered items are what a source's rules decide about, also when the rules change;
// the others were acted on already (downloaded, ignored, duplicate) or are the history a new
// subscription found, and the rules leave them as they are.
inline bool rssRulesDecide(RssItemState state) {
    return state == RssItemState::newItem || state == RssItemState::filtered;
}

}  // namespace velmora::bindings

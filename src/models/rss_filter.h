// The preview of a source's item rules: which of its current items would pass, and why the others
// would not. The rules themselves are the engine's (rules/rss_rules.h).
#pragma once

#include "bindings/messages.h"
#include "rules/rss_rules.h"

#include <QList>

#include <optional>

namespace velmora {

struct RssVerdict {
    // None: the item passes; else one of the `rss_reason` codes.
    std::optional<QString> reason;
    bool passes() const { return !reason.has_value(); }
};

// One verdict per item, in the items' order.
QList<RssVerdict> evaluateRssBatch(const QList<bindings::RssItemEntry>& items,
                                   const RssFilterRule& rule);

// What saving `rule` does to each of a source's items, as the engine does it: the new and
// filtered items are judged (after the episodes downloaded already), the others stay as they
// are and get no verdict.
QList<std::optional<RssVerdict>> previewRssRule(const QList<bindings::RssItemEntry>& items,
                                                const RssFilterRule& rule);

}  // namespace velmora

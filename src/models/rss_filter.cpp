#include "models/rss_filter.h"

namespace velmora {

QList<RssVerdict> evaluateRssBatch(const QList<bindings::RssItemEntry>& items,
                                   const RssFilterRule& rule) {
    RssRuleBatch batch(rule);
    QList<RssVerdict> verdicts;
    verdicts.reserve(items.size());
    for (const auto& item : items)
        verdicts.append(RssVerdict{batch.judge(item.title, item.size)});
    return verdicts;
}

}  // namespace velmora

/*
 * Judges RSS items against one rule through a single `RssRuleBatch`, fed in list order. The plain
 * form gives a verdict for each item. The preview first seeds the batch with the episode keys of
 * the downloaded items, then judges just the states that the rules decide.
 */
#include "models/rss_filter.h"

#include "bindings/rss_rules_scope.h"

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

QList<std::optional<RssVerdict>> previewRssRule(const QList<bindings::RssItemEntry>& items,
                                                const RssFilterRule& rule) {
    QStringList downloaded;
    for (const auto& item : items) {
        if (bindings::rssItemState(item.status) == bindings::RssItemState::downloaded)
            downloaded.append(item.title);
    }
    // The titles come from a full pass of their own, so a downloaded item counts even when it
    // stands after the item being judged.
    RssRuleBatch batch(rule, rssEpisodeKeys(downloaded));
    QList<std::optional<RssVerdict>> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        if (bindings::rssRulesDecide(bindings::rssItemState(item.status)))
            out.append(RssVerdict{batch.judge(item.title, item.size)});
        else
            out.append(std::nullopt);
    }
    return out;
}

}  // namespace velmora

// The RSS and Atom feed reader, then the rules a subscription applies to what it read. Every item
// read has an id, a size of 0 or more, and a title or a link.
#include "rss/rss_feed.h"
#include "rules/rss_rules.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmora;
    using engine::Feed;
    using engine::FeedItem;
    using engine::parseFeed;
    const Feed feed =
        parseFeed(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!feed.error.isEmpty())
        return 0;
    const RssFilterRule rules[] = {
        {QStringLiteral("1080 web|720"), QStringLiteral("cam"), false, true, 100, 1 << 30},
        {QStringLiteral("s\\d+e\\d+"), {}, true, true, 0, 0},
    };
    for (const RssFilterRule& rule : rules) {
        RssRuleBatch batch(rule);
        for (const FeedItem& item : feed.items) {
            if (item.id.isEmpty() || item.size < 0 ||
                (item.title.isEmpty() && item.downloadUrl.isEmpty())) {
                std::abort();
            }
            (void)batch.judge(item.title, item.size);
            (void)rssEpisodeKey(item.title);
        }
    }
    return 0;
}

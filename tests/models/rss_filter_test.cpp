/*
 * Pins how feed items are accepted or rejected by keywords, size limits and repeated episodes, and
 * how the texts behind those rules are read. A batch is judged in order, and an accepted episode
 * affects the items after it, so the order of the titles is part of each expectation. The helper
 * reasons() builds items from plain titles and turns the verdicts into a list of texts that can be
 * compared at once. The preview test adds the item status, which decides whether an item is judged
 * at all.
 */
#include "models/rss_filter.h"
#include "support/rss_rule_case.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::RssItemEntry;

// The braces zero the other fields, so an item starts with status 0. The default size 0 passes
// both size limits, which keeps size out of tests that do not set it.
RssItemEntry titled(const QString& title, qint64 size = 0) {
    RssItemEntry item{};
    item.title = title;
    item.size = size;
    return item;
}

// Reasons of a batch, "" for a passing item.
QStringList reasons(const QStringList& titles, const RssFilterRule& rule,
                    const QList<qint64>& sizes = {}) {
    // Sizes may be fewer than titles: QList::value returns 0 past the end, and a size of 0 is not
    // limited.
    QList<RssItemEntry> items;
    for (int i = 0; i < titles.size(); ++i)
        items.append(titled(titles[i], sizes.value(i)));
    QStringList out;
    for (const RssVerdict& v : evaluateRssBatch(items, rule))
        out.append(v.reason.value_or(QString()));
    return out;
}

TEST(RssFilterTest, KeywordsAndExpressions) {
    struct Case {
        const char* text;
        const char* pattern;
        bool regex;
        bool matches;
    };
    // A bar separates alternatives, and all words of one alternative must occur. For "1080
    // web|720", the BluRay title has 1080 but neither web nor 720, so it fails. An empty
    // alternative matches everything, which is why "|zzz" accepts a text without zzz. Case is
    // ignored for words and expressions alike.
    for (const Case& c : {
             Case{"Show 1080p WEB-DL", "1080 web|720", false, true},
             Case{"Show 1080p BluRay", "1080 web|720", false, false},
             Case{"Show 720p", "1080 web|720", false, true}, Case{"anything", "a||b", false, true},
             Case{"anything", "|zzz", false, true}, Case{"anything", "zzz|", false, true},
             Case{"anything", "   ", false, true},
             Case{"某剧　第12话", "某剧\u3000第12话", false, true},  // U+3000 splits words
             Case{"Show S01E05", "s\\d+e05", true, true},
             Case{"Show S01E05", "^movie", true, false},
             Case{"Show", "[", true, true},  // does not compile: matches
         }) {
        EXPECT_EQ(
            matchRssKeywords(QString::fromUtf8(c.text), QString::fromUtf8(c.pattern), c.regex),
            c.matches)
            << c.text << " / " << c.pattern;
    }
}

TEST(RssFilterTest, VerdictsTakeTheFirstRuleThatDecides) {
    const QStringList titles{"Show 1080p WEB-DL", "Show 1080p BluRay", "Show 720p CAM"};
    EXPECT_EQ(reasons(titles, {}), (QStringList{"", "", ""}));
    // The first title has both 1080 and web. The second meets neither alternative. The third is
    // let in by 720 and then dropped for cam, so passing the include rule does not protect an item
    // from the exclude rule.
    EXPECT_EQ(reasons(titles, {.includeKeywords = "1080 web|720", .excludeKeywords = "cam"}),
              (QStringList{"", "not_included", "excluded"}));
    // An invalid expression includes everything, and excludes everything.
    EXPECT_EQ(reasons(titles, {.includeKeywords = "(", .useRegex = true}),
              (QStringList{"", "", ""}));
    EXPECT_EQ(reasons(titles, {.excludeKeywords = "(", .useRegex = true}),
              (QStringList{"excluded", "excluded", "excluded"}));
}

TEST(RssFilterTest, SizeBoundsPassSizeZeroAndTheBoundsThemselves) {
    // Both limits are inclusive: 100 and 200 pass, 99 and 201 do not. Size 0 passes although it
    // lies below the minimum.
    const RssFilterRule rule{.minSize = 100, .maxSize = 200};
    EXPECT_EQ(reasons({"a", "b", "c", "d", "e"}, rule, {0, 100, 99, 200, 201}),
              (QStringList{"", "", "too_small", "", "too_large"}));
}

TEST(RssFilterTest, SmartEpisodesSkipRepeatsOfAcceptedItemsOnly) {
    const RssFilterRule smart{.smartEpisode = true};
    // The first accepted release of an episode wins. Resolution plays no part, as the reversed
    // pair below shows.
    EXPECT_EQ(reasons({"Show - 05 [720p]", "Show - 05 [1080p]", "Show - 06"}, smart),
              (QStringList{"", "dup_episode", ""}));
    EXPECT_EQ(reasons({"Show - 05 [1080p]", "Show - 05 [720p]"}, smart),
              (QStringList{"", "dup_episode"}));
    // An excluded item never makes a later one a duplicate.
    RssFilterRule excluding = smart;
    // The include and size rules stay unset, so the exclusion is the one thing that keeps the
    // first item from being accepted.
    excluding.excludeKeywords = "720p";
    EXPECT_EQ(reasons({"Show - 05 [720p]", "Show - 05 [1080p]"}, excluding),
              (QStringList{"excluded", ""}));
}

TEST(RssFilterTest, EpisodeKeys) {
    struct Case {
        const char* title;
        const char* key;  // nullptr: none
    };
    // A key is the series name, # and the episode without leading zeros. The season is not part of
    // it: S01E05 and S02E05 both give "Show..720p#5", with the two dots left around the removed
    // marker. The form 1x05 needs a small x. A number too large to store makes the search go on to
    // the next form, here "- 07". Names are cut to 24 characters, so the alphabet ends at X.
    for (const Case& c : {
             Case{"Show - 05 [720p]", "Show#5"},
             Case{"Show.S01E05.720p", "Show..720p#5"},
             Case{"Show.S02E05.720p", "Show..720p#5"},
             Case{"某剧 第12话", "某剧#12"},
             Case{"某剧\u3000第\u300012\u3000话", "某剧#12"},
             Case{"某剧\u3000-\u300012", "某剧#12"},
             Case{"Show 1x05", "Show#5"},
             Case{"Show 1X05", nullptr},
             Case{"No episode here", nullptr},
             Case{"Show s1e99999999999999999999 - 07", "Show#7"},  // too large: next form
             Case{"ABCDEFGHIJKLMNOPQRSTUVWXYZ - 01", "ABCDEFGHIJKLMNOPQRSTUVWX#1"},
         }) {
        const auto key = rssEpisodeKey(QString::fromUtf8(c.title));
        // A null key in the table means that no episode may be found, which differs from an empty
        // key.
        if (c.key)
            EXPECT_EQ(key, QString::fromUtf8(c.key)) << c.title;
        else
            EXPECT_FALSE(key) << c.title;
    }
}

TEST(RssFilterTest, SizeTexts) {
    // Units are powers of 1024 in either case, with an optional b: 1.5G is 1.5 × 1073741824 =
    // 1610612736. Exponents, signs, the MiB spelling and empty text give no value, and so does
    // 99999999999T, which exceeds 64 bits.
    const std::pair<const char*, std::optional<qint64>> parsed[] = {
        {"200M", 209715200},
        {"1.5G", 1610612736},
        {"2 gb", 2147483648LL},
        {"10KB", 10240},
        {"0.5k", 512},
        {"100", 100},
        {"100b", 100},
        {" 3T ", 3298534883328LL},
        {"1e3", std::nullopt},
        {"-5M", std::nullopt},
        {"5 MiB", std::nullopt},
        {"", std::nullopt},
        {"99999999999T", std::nullopt},
    };
    for (const auto& [text, bytes] : parsed)
        EXPECT_EQ(parseRssSize(QString::fromUtf8(text)), bytes) << text;

    // The largest unit that divides the size evenly is used, so no bytes are lost. 1610612736 is
    // not a whole number of G but is 1536 × 1048576, hence 1536M. 1536 bytes do not divide by 1024
    // and stay a plain number. Zero and negative sizes give empty text.
    const std::pair<qint64, const char*> formatted[] = {
        {209715200, "200M"},
        {2147483648LL, "2G"},
        {1610612736, "1536M"},
        {1024, "1K"},
        {1536, "1536"},
        {0, ""},
        {-1, ""},
    };
    for (const auto& [bytes, text] : formatted)
        EXPECT_EQ(formatRssSize(bytes), QString::fromLatin1(text)) << bytes;
}

// The case the engine's fetch is checked against too.
TEST(RssFilterTest, SharedCaseGivesTheEngineVerdicts) {
    QStringList titles, expected;
    // Titles and reasons are appended in step, in the order of the shared list. Reordering them
    // would change which repeat counts as the duplicate.
    for (const auto& c : test::kRssCaseItems) {
        titles.append(QString::fromUtf8(c.title));
        expected.append(QString::fromLatin1(c.reason));
    }
    const RssFilterRule rule{.includeKeywords = QString::fromLatin1(test::kRssCaseInclude),
                             .excludeKeywords = QString::fromLatin1(test::kRssCaseExclude),
                             .smartEpisode = true};
    EXPECT_EQ(reasons(titles, rule), expected);
}

// Saving the rules acts on new and filtered items only, as the engine does; the episodes it
// downloaded already count as accepted.
TEST(RssFilterTest, ThePreviewJudgesOnlyWhatTheRulesStillDecide) {
    struct Row {
        const char* title;
        qint64 status;
        const char* verdict;  // "-": none, "": passes, else the reason
    };
    // Status 0 and 3 are judged here, the others get no verdict. The 1080p release of episode 5 is
    // a duplicate although the downloaded one comes later in the list, so downloaded episodes must
    // be collected before judging starts. The 04, 03 and 02 rows have titles that would pass,
    // which shows that their status alone keeps them out.
    const Row rows[] = {
        {"Show - 06", 0, ""},
        {"Show - 05 [1080p]", 3, "dup_episode"},  // episode 5 is downloaded below
        {"Show - 05 [720p]", 1, "-"},
        {"Show - 04", 5, "-"},  // history of the first fetch
        {"Show - 03", 2, "-"},
        {"Show - 02", 4, "-"},
        {"Movie", 3, "not_included"},
    };
    QList<RssItemEntry> items;
    for (const Row& r : rows) {
        items.append(titled(QString::fromLatin1(r.title)));
        items.back().status = r.status;
    }
    // The keyword is in lower case and still accepts the "Show" titles; "Movie" is the one judged
    // row it turns away.
    const auto verdicts = previewRssRule(
        items, RssFilterRule{.includeKeywords = QStringLiteral("show"), .smartEpisode = true});
    // The result has one slot for each item in the same order, empty where nothing was judged. The
    // loop below relies on that to pair verdicts with rows.
    ASSERT_EQ(verdicts.size(), items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Keeps "not judged" apart from "passes", which reasons() has no need to do: an empty slot
        // becomes "-", a verdict without a reason becomes "".
        const QString got =
            !verdicts[i] ? QStringLiteral("-") : verdicts[i]->reason.value_or(QString());
        EXPECT_EQ(got, QString::fromLatin1(rows[i].verdict)) << rows[i].title;
    }
}

}  // namespace
}  // namespace velmora

/*
 * Pins down the rules for names, folders and stored values of queues, groups and categories.
 * Categories get the widest checks: how a file name is matched, what the eight defaults look like,
 * and how a list survives being encoded as JSON and read back. The remaining tests cover display
 * names, folder names built under a base, and the shortening of paths and number lists.
 */
#include "i18n/locale_provider.h"
#include "models/custom_category.h"
#include "models/download_task.h"
#include "models/queue_group_values.h"
#include "print_qt.h"
#include "support/fake_clock.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <numeric>

using namespace velmora;

namespace {
// The cases built with this differ in the pattern alone.
CustomCategory regexCategory(const QString& pattern) {
    CustomCategory c;
    c.id = "r";
    c.name = "R";
    c.matchMode = MatchMode::regex;
    c.regexPattern = pattern;
    return c;
}
}  // namespace

TEST(QueueValues, DisplayNames) {
    const S s = currentS();
    // The ids "main" and "later" take the translated name even when the queue stores another one,
    // such as "Mine".
    EXPECT_EQ(queueDisplayName(s, DownloadQueue{.queueId = "main", .name = "Mine"}), s.mainQueue());
    EXPECT_EQ(queueDisplayName(s, DownloadQueue{.queueId = "later", .name = "x"}), s.laterQueue());
    EXPECT_EQ(queueDisplayName(s, "q7", "Nightly"), "Nightly");
    EXPECT_TRUE((DownloadQueue{.queueId = "later"}).isBuiltin());
    EXPECT_FALSE((DownloadQueue{.queueId = "q7"}).isBuiltin());
}

TEST(GroupValues, DisplayNameAndDate) {
    // Time stands still under the fake clock, so a fallback time taken inside fromSignal equals
    // the localNow() read afterwards.
    test::FakeClock clock;
    // Without a name the group is shown by the last part of its folder; the trailing backslash is
    // skipped, which gives "Show". "abc" is no time, so the present time is used, and the same
    // goes for "0" below.
    bindings::GroupInfo info{
        .id = "g", .name = "", .sourceUrl = "", .saveDir = "C:\\dl\\Show\\", .createdAt = "abc"};
    DownloadGroup group = DownloadGroup::fromSignal(info);
    EXPECT_EQ(group.displayName(), "Show");
    EXPECT_EQ(group.createdAt, localNow());
    // A bare root has no last part to show.
    group.saveDir = "/";
    EXPECT_EQ(group.displayName(), "");
    group.name = "Named";
    EXPECT_EQ(group.displayName(), "Named");
    info.createdAt = "0";
    EXPECT_EQ(DownloadGroup::fromSignal(info).createdAt, localNow());
}

TEST(CustomCategoryTest, Matching) {
    const QList<CustomCategory> defaults = CustomCategory::defaultCategories();
    ASSERT_EQ(defaults.size(), 8);
    const CustomCategory& video = defaults[1];
    EXPECT_TRUE(video.matches("movie.MKV"));
    EXPECT_FALSE(video.matches("movie."));
    EXPECT_FALSE(video.matches("movie"));
    // The first default takes a name without any extension too, while the last one declines x.mkv.
    EXPECT_TRUE(defaults.first().matches("anything"));
    EXPECT_FALSE(defaults.last().matches("x.mkv"));

    // Patterns ignore case and may match anywhere in the name unless anchored. An invalid pattern
    // matches nothing, and neither does an empty one, although an empty expression by itself would
    // match every name.
    EXPECT_TRUE(regexCategory("^IMG_\\d+").matches("img_0042.jpg"));
    EXPECT_FALSE(regexCategory("^IMG_\\d+").matches("photo.jpg"));
    EXPECT_FALSE(regexCategory("(").matches("("));
    EXPECT_FALSE(regexCategory("").matches("a"));
    EXPECT_TRUE(regexCategory("report").matches("q3-Report.pdf"));
    // Catastrophic backtracking on a hostile name ends without a match instead of hanging.
    EXPECT_FALSE(regexCategory("(a+)+$").matches(QString(40, u'a') + u'!'));
}

TEST(CustomCategoryTest, DefaultsShape) {
    const QList<CustomCategory> defaults = CustomCategory::defaultCategories();
    QStringList ids;
    for (const auto& c : defaults)
        ids << c.id + u'/' + QString::number(c.position);
    // The position is not the index in the list: the last category stands at 100, which leaves 7
    // to 99 free between it and the others.
    EXPECT_EQ(ids.join(u' '),
              "_all/0 _video/1 _audio/2 _document/3 _image/4 _program/5 "
              "_archive/6 _other/100");
    EXPECT_EQ(defaults[5].icon, CategoryIcon::package2);
    EXPECT_TRUE(defaults[0].extensions.isEmpty());
    EXPECT_EQ(defaults[6].extensions.last(), "lzma");
}

TEST(CustomCategoryTest, JsonReading) {
    // Reading one object is lenient: an unknown icon becomes the file icon, the number 1 becomes
    // the text "1", "MP4" is lowered, and missing keys take their defaults.
    const auto json = nlohmann::ordered_json::parse(
        R"({"id":"c1","name":"Subs","icon":"nope","extensions":[1,"MP4"],"position":3})");
    const CustomCategory c = CustomCategory::fromJson(json);
    EXPECT_EQ(c.icon, CategoryIcon::file);
    EXPECT_EQ(c.matchMode, MatchMode::extension);
    EXPECT_EQ(c.extensions, (QStringList{"1", "mp4"}));
    EXPECT_EQ(c.position, 3);
    EXPECT_TRUE(c.visible);
    EXPECT_FALSE(c.builtinType.has_value());

    const QString text = CustomCategory::encodeList(CustomCategory::defaultCategories());
    // The start is compared as text, so the order of the keys counts as well as their values.
    EXPECT_TRUE(
        text.startsWith(R"([{"id":"_all","name":"all","icon":"folders","matchMode":)"
                        R"("extension","extensions":[],"regexPattern":"","position":0,)"
                        R"("visible":true,"isBuiltin":true,"builtinType":"all","saveDir":""})"));
    EXPECT_EQ(CustomCategory::decodeList(text), CustomCategory::defaultCategories());
}

TEST(CustomCategoryTest, DecodeListIsAllOrNothing) {
    // One bad entry voids the whole list; the good entries beside it are not rescued. The caller
    // gets an empty list, just as for "[]".
    const char* bad[] = {
        "",
        "[]",
        R"({"id":"a","name":"b"})",
        R"([{"id":"a","name":"b"},{"name":"no id"}])",
        R"([{"id":"a","name":"b","position":1.5}])",
        R"([{"id":"a","name":"b","visible":"yes"}])",
        R"([{"id":"a","name":"b"}, 7])",
        "not json",
    };
    for (const char* text : bad) {
        EXPECT_TRUE(CustomCategory::decodeList(QString::fromUtf8(text)).isEmpty()) << text;
    }
    // An explicit null for builtinType reads as absent, not as a value of the wrong type.
    EXPECT_EQ(CustomCategory::decodeList(R"([{"id":"a","name":"b","builtinType":null}])").size(),
              1);
}

TEST(CategoryDirs, UnderBase) {
    // Trailing separators of the base are dropped, but a lone "/" still works as the root. The
    // join uses "/" even after a base with backslashes. An empty base, or a name of which nothing
    // is left after cleaning, gives no path.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/Users/me/Downloads//", "Videos", "/Users/me/Downloads/Videos"},
        {"/", "Videos", "/Videos"},
        {"  /dl  ", "a:b?", "/dl/a b"},
        {"/dl", "...", ""},
        {"", "Videos", ""},
        {"C:\\dl\\", "x", "C:\\dl/x"},
    };
    for (const auto& [base, name, want] : cases) {
        EXPECT_EQ(categoryDirUnder(base, name), QString::fromUtf8(want)) << base << " " << name;
    }
    // Forbidden and control characters turn into spaces, runs of spaces shrink to one, and spaces
    // and dots at the end are cut off.
    EXPECT_EQ(sanitizeCategoryDirName(" My  Files. "), "My Files");
    EXPECT_EQ(sanitizeCategoryDirName(QString("a") + QChar(7) + "b|c"), "a b c");
}

TEST(GroupRowHelpers, CompressPathAndSparkline) {
    // Two parts are shown in full; of four only the first and last stay, around an ellipsis.
    // Separators alone give an empty text.
    EXPECT_EQ(compressPathChain("///"), "");
    EXPECT_EQ(compressPathChain("a"), "a /");
    EXPECT_EQ(compressPathChain("a/b"), "a / b /");
    EXPECT_EQ(compressPathChain("a\\b\\c\\d"), "a / … / d /");

    // Each list holds its own indices, so a sample tells where it was taken. Reducing 48 values to
    // 24 means a step of 2: sample 1 is 2 and the last is 23 * 2 = 46. A list of 24 passes
    // unchanged.
    QList<int> list24(24), list48(48);
    std::iota(list24.begin(), list24.end(), 0);
    std::iota(list48.begin(), list48.end(), 0);
    EXPECT_EQ(sampleSparkline(list24), list24);
    const QList<int> sampled = sampleSparkline(list48);
    ASSERT_EQ(sampled.size(), 24);
    EXPECT_EQ(sampled[1], 2);
    EXPECT_EQ(sampled.last(), 46);
}

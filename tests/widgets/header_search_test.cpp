/*
 * Checks the search as plain functions, without a widget. A query is normalized, matched against
 * tasks, groups and settings, and comes back as one flat list through which the highlight then
 * moves. The sources are filled by hand, so the order, limits and subtitles of the rows can be
 * compared exactly.
 */
#include "widgets/header/header_search.h"
#include "support/main_window_fixture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::englishTexts;

// The id becomes part of the link too, which lets a test find a task by its link alone.
DownloadTask task(const QString& id, const QString& name, const QString& group = {}) {
    return DownloadTask(DownloadTaskFields{.id = id,
                                           .url = "https://example.com/" + id,
                                           .fileName = name,
                                           .totalBytes = 2048,
                                           .groupId = group});
}

SettingsSearchEntry setting(const QString& title, QStringList keywords = {}) {
    return {.key = title,
            .category = "general",
            .categoryLabel = "General",
            .title = title,
            .description = "About " + title.toLower(),
            .keywords = keywords,
            .icon = "settings"};
}

QStringList titles(const QList<SearchResult>& results) {
    QStringList out;
    for (const SearchResult& r : results)
        out << r.title;
    return out;
}

TEST(HeaderSearch, QueryIsTrimmedAndLowerCased) {
    EXPECT_EQ(normalizeSearchQuery("   "), "");
    EXPECT_EQ(normalizeSearchQuery("  MoVie "), "movie");
}

TEST(HeaderSearch, TasksThenGroupsThenSettingsWithTheirLimits) {
    const S s = englishTexts();
    SearchSources src;
    // All 20 tasks match but 5 are listed, and 3 of the 5 groups. Two of the three settings match,
    // which makes 5 + 3 + 2 = 10 rows, with groups from index 5 and settings from 8.
    for (int i = 0; i < 20; ++i)
        src.tasks.append(task(QString("t%1").arg(i), QString("movie-%1.mkv").arg(i), "g0"));
    for (int i = 0; i < 5; ++i)
        src.groups.append({.id = QString("g%1").arg(i), .name = QString("Movie pack %1").arg(i)});
    src.settings = {setting("Theme"), setting("Movies folder"), setting("Proxy", {"movie"})};
    src.fileIcon = [](const QString& ext) { return "icon:" + ext; };

    const QList<SearchResult> r = searchAll("movie", s, src);
    EXPECT_EQ(titles(r), (QStringList{"movie-0.mkv", "movie-1.mkv", "movie-2.mkv", "movie-3.mkv",
                                      "movie-4.mkv", "Movie pack 0", "Movie pack 1", "Movie pack 2",
                                      "Movies folder", "Proxy"}));
    EXPECT_EQ(r[0].icon, "icon:mkv");
    EXPECT_EQ(r[0].taskId, "t0");
    // The first part is taken from the result itself, so only the separator and the size are
    // checked here: 2048 bytes read as 2.0 KB.
    EXPECT_EQ(r[0].subtitle, r[0].subtitle.split(" · ").first() + " · 2.0 KB");
    // A group's row has the type task as well; it is told apart by a groupId without a taskId.
    EXPECT_EQ(r[5].type, SearchResultType::task);
    EXPECT_EQ(r[5].groupId, "g0");
    EXPECT_FALSE(r[5].taskId);
    // Counts the 20 tasks of g0, not just the five listed.
    EXPECT_EQ(r[5].subtitle, s.groupItemsCount(20));
    EXPECT_EQ(r[8].type, SearchResultType::settings);
    EXPECT_EQ(r[8].subtitle, s.settingsSearchSubtitle("General", "About movies folder"));
    // This entry has "movie" only among its keywords.
    ASSERT_TRUE(r[9].settingsItem);
    EXPECT_EQ(r[9].settingsItem->key, "Proxy");
}

TEST(HeaderSearch, MatchesLinksAndIgnoresCase) {
    const S s = englishTexts();
    SearchSources src;
    src.tasks = {task("a", "report.pdf"), task("b", "Other.ISO")};
    src.groups = {{.id = "g", .name = "", .saveDir = "/data/Season 1/"}};
    EXPECT_EQ(titles(searchAll("example.com/a", s, src)), QStringList{"report.pdf"});
    EXPECT_EQ(titles(searchAll(normalizeSearchQuery("ISO"), s, src)), QStringList{"Other.ISO"});
    // A group without a name is found by its folder's name.
    EXPECT_EQ(titles(searchAll("season", s, src)), QStringList{"Season 1"});
    EXPECT_TRUE(searchAll("nothing", s, src).isEmpty());
}

TEST(HeaderSearch, HighlightWraps) {
    // With three rows, 0 - 1 wraps to 2 and 2 + 1 wraps to 0.
    EXPECT_EQ(moveSearchHighlight(0, 3, -1), 2);
    EXPECT_EQ(moveSearchHighlight(2, 3, +1), 0);
    EXPECT_EQ(moveSearchHighlight(1, 3, +1), 2);
}

}  // namespace
}  // namespace velmora

/*
 * Checks the functions behind a file picker for manifests: browsing a folder tree, filtering,
 * searching, selecting files and preparing the chosen ones for submission. Items carry plain path
 * strings, and the folder rows are worked out from those paths on each call. The functions take
 * the current folder, extension filter, query and selection as arguments and return new values, so
 * the tests need no fixture. The selection is a set of item ids that the toggle functions return
 * and the row, summary and group functions take in.
 */
#include "models/manifest_model.h"
#include "models/download_options.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::ManifestItemDto;

// The name falls back to the id, so most tests can use a file name as the id. A size of 0 stands
// for an unknown size.
ManifestItemDto item(const QString& id, const QString& path, qint64 size = 10, QString name = {}) {
    return ManifestItemDto{id, name.isEmpty() ? id : name, path, size, {}};
}

// Folder rows become their joined names plus the full path, such as "x>y@x/y", and files become
// their id. std::get throws if a row is ever neither of the two.
QStringList labelsOf(const QList<ManifestRow>& rows) {
    QStringList out;
    for (const ManifestRow& row : rows) {
        if (const auto* dir = std::get_if<ManifestDirRow>(&row))
            out.append(dir->chain.join(">") + "@" + dir->path);
        else
            out.append(std::get<ManifestFileRow>(row).item.id);
    }
    return out;
}

TEST(ManifestModel, ExtensionsAndLabels) {
    // Only the part after the last dot counts, and a dot at the very start or end gives no
    // extension. The extension is lower case and the label upper case, with FILE as the label when
    // there is none.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {".bashrc", "", "FILE"},     {"archive.", "", "FILE"}, {"README", "", "FILE"},
        {"Movie.MKV", "mkv", "MKV"}, {"a.tar.gz", "gz", "GZ"}, {"x.mp4", "mp4", "MP4"}};
    for (const auto& [name, ext, label] : cases) {
        EXPECT_EQ(manifestFileExtension(name), ext) << name;
        EXPECT_EQ(manifestExtensionLabel(name), label) << name;
    }
}

TEST(ManifestModel, OddPathsLandInTheTreeAsNormalisedFolders) {
    const ManifestItems items = {item("r1", ""), item("r2", "///"), item("ab", "a//b/"),
                                 item("a1", "a")};
    // Empty path parts are dropped, so "///" is the root and "a//b/" is the same folder as "a/b".
    // Folder a is not joined with b because it also holds the file a1.
    auto root = manifestRowsAt({}, {}, items, {}, {}, ManifestSortKey::name);
    EXPECT_EQ(labelsOf(root.rows), QStringList({"a@a", "r1", "r2"}));
    auto a = manifestRowsAt("a", {}, items, {}, {}, ManifestSortKey::name);
    EXPECT_EQ(labelsOf(a.rows), QStringList({"b@a/b", "a1"}));
}

TEST(ManifestModel, SingleFolderChainsJoinButNotOverFiles) {
    ManifestItems items = {item("z1", "x/y/z", 5), item("z2", "x/y/z", 0)};
    auto rows = manifestRowsAt({}, {}, items, {}, {"z1"}, ManifestSortKey::name).rows;
    // Folders x and x/y hold nothing but one folder each, so all three levels become one row that
    // leads straight to x/y/z.
    ASSERT_EQ(rows.size(), 1);
    const auto& dir = std::get<ManifestDirRow>(rows[0]);
    EXPECT_EQ(dir.chain, QStringList({"x", "y", "z"}));
    EXPECT_EQ(dir.path, "x/y/z");
    EXPECT_EQ(dir.fileCount, 2);
    EXPECT_EQ(dir.totalBytes, 5);
    EXPECT_EQ(dir.selectedCount, 1);
    // z2 has size 0, so the total of 5 bytes is marked as incomplete. With one of two files
    // selected the state is indeterminate.
    EXPECT_TRUE(dir.hasUnsizedFiles);
    EXPECT_EQ(manifestCheckState(dir), ManifestCheckState::indeterminate);

    // A file in x/y ends the chain there, or the joined row would skip over it. Folder z is then
    // reached from inside x/y.
    items.append(item("y1", "x/y"));
    // This assignment replaces the list that dir refers into, so dir must not be read after it.
    rows = manifestRowsAt({}, {}, items, {}, {}, ManifestSortKey::name).rows;
    EXPECT_EQ(labelsOf(rows), QStringList({"x>y@x/y"}));
}

TEST(ManifestModel, FilterHidesFilesAndAVanishedFolderFallsBackToTheRoot) {
    const ManifestItems items = {item("a.mp4", "v"), item("b.txt", "docs"), item("c.MP4", "")};
    // Filter entries are upper-case extension labels, so "MP4" also matches a.mp4. The filter
    // hides the only file in docs, the folder disappears with it, and the returned cwd is the
    // root; callers must use that value and not the one they passed in.
    auto result = manifestRowsAt("docs", {"MP4"}, items, {}, {}, ManifestSortKey::name);
    EXPECT_EQ(result.cwd, "");
    EXPECT_EQ(labelsOf(result.rows), QStringList({"v@v", "c.MP4"}));
}

TEST(ManifestModel, SearchMatchesNamesOnlyAndSpacesAreNoSearch) {
    const ManifestItems items = {item("movie.mp4", "show"), item("show.txt", "x"),
                                 item("other", "show")};
    EXPECT_FALSE(manifestIsSearching("   "));
    // The query is trimmed and ignores case. Two files lie in a folder called show, but only the
    // file name is searched, so they do not match.
    auto result = manifestRowsAt("x", {}, items, " SHOW ", {}, ManifestSortKey::name);
    EXPECT_EQ(result.cwd, "x");
    EXPECT_EQ(labelsOf(result.rows), QStringList({"show.txt"}));
    EXPECT_TRUE(std::get<ManifestFileRow>(result.rows[0]).inSearch);
}

TEST(ManifestModel, SizeOrderPutsUnsizedLastAndFoldersStayByName) {
    const ManifestItems items = {item("small", "", 1), item("none", "", 0), item("big", "", 9),
                                 item("f", "B"), item("g", "A")};
    // Sizes run from large to small: 9, 1, then the unknown one. Folders stay ahead of files and
    // are ordered by name, A before B, although B is met first in the input.
    auto rows = manifestRowsAt({}, {}, items, {}, {}, ManifestSortKey::size).rows;
    EXPECT_EQ(labelsOf(rows), QStringList({"A@A", "B@B", "big", "small", "none"}));
}

TEST(ManifestModel, Breadcrumbs) {
    // The crumbs come from the path alone; the item list is empty here. Four folders plus home
    // make five segments, the most that are shown without an ellipsis.
    auto four = buildManifestBreadcrumb("a/b/c/d", {}, {}, {});
    ASSERT_EQ(four.segments.size(), 5);
    EXPECT_TRUE(four.hidden.isEmpty());
    EXPECT_TRUE(four.segments.last().isCurrent);
    EXPECT_TRUE(four.canGoUp);

    auto five = buildManifestBreadcrumb("a/b/c/d/e", {}, {}, {});
    using S = ManifestCrumbSegment;
    // With five folders the first and the last two stay visible, and b and c move to the hidden
    // list with their full paths.
    EXPECT_EQ(five.segments,
              QList<S>({S::home(false), S::segment("a", "a", false), S::ellipsis(),
                        S::segment("d", "a/b/c/d", false), S::segment("e", "a/b/c/d/e", true)}));
    EXPECT_EQ(five.hidden,
              QList<S>({S::segment("b", "a/b", false), S::segment("c", "a/b/c", false)}));

    auto root = buildManifestBreadcrumb({}, {}, {}, {});
    EXPECT_EQ(root.segments, QList<S>({S::home(true)}));
    EXPECT_FALSE(root.canGoUp);

    // While searching, the folder crumbs give way to a count of matches: "ab" contains the query
    // and "cd" does not.
    auto search = buildManifestBreadcrumb("a", {}, {item("ab", ""), item("cd", "")}, "a");
    EXPECT_TRUE(search.searching);
    EXPECT_EQ(search.resultCount, 1);
    EXPECT_TRUE(search.segments.isEmpty());
}

TEST(ManifestModel, GoingUpSkipsSingleFolderParents) {
    ManifestItems items = {item("c1", "a/b/c")};
    // Rows join single-folder chains, so going up must skip the same folders. Here a and a/b hold
    // nothing else and the way up leads to the root. Once a holds a file of its own, it becomes a
    // stop.
    EXPECT_EQ(manifestUpPath("a/b/c", {}, items), "");
    items.append(item("a1", "a"));
    EXPECT_EQ(manifestUpPath("a/b/c", {}, items), "a");
    EXPECT_EQ(manifestUpPath("", {}, items), "");
}

TEST(ManifestModel, ChipsKeepSevenByCountThenLabel) {
    ManifestItems items;
    const char* exts[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    for (const char* ext : exts)
        items.append(item(QStringLiteral("x.") + ext, ""));
    items.append(item("y.i", ""));
    const auto chips = manifestTopExtensions(items);
    ASSERT_EQ(chips.size(), 7);
    EXPECT_EQ(chips[0], (ManifestExtChip{"I", 2}));
    EXPECT_EQ(chips[1], (ManifestExtChip{"A", 1}));
    EXPECT_EQ(chips[6].label, "F");
}

TEST(ManifestModel, HostOfTheSource) {
    EXPECT_EQ(manifestSourceHost("https://files.example/x/"), "files.example");
    EXPECT_EQ(manifestSourceHost("not a url"), "");
}

// ---- Selection ----

TEST(ManifestSelection, FolderToggleUsesNormalisedPaths) {
    const ManifestItems items = {item("1", "a//b/"), item("2", "/a"), item("3", "ab"),
                                 item("4", "a/b")};
    // Paths match by whole folder names: "ab" is not inside "a", while "a//b/" and "/a" are.
    EXPECT_EQ(manifestDirFileIds("a", {}, items, {}), ManifestIdSet({"1", "2", "4"}));
    auto selected = manifestToggleDirSubtree("a/b", {}, items, {}, {"3"});
    EXPECT_EQ(selected, ManifestIdSet({"1", "3", "4"}));
    // The row is copied because the list it comes from is a temporary that is gone after this
    // statement.
    auto row = std::get<ManifestDirRow>(
        manifestRowsAt("a", {}, items, {}, selected, ManifestSortKey::name).rows[0]);
    EXPECT_EQ(manifestCheckState(row), ManifestCheckState::checked);
    // When every file below the folder is already selected, the toggle clears them and leaves the
    // other ids alone. Anything less than that selects them all.
    EXPECT_EQ(manifestToggleDirSubtree("a/b", {}, items, {}, selected), ManifestIdSet({"3"}));
    // One missing: all become selected.
    EXPECT_EQ(manifestToggleDirSubtree("a", {}, items, {}, {"1"}), ManifestIdSet({"1", "2", "4"}));
    EXPECT_EQ(manifestToggleDirSubtree("nowhere", {}, items, {}, {"3"}), ManifestIdSet({"3"}));
}

TEST(ManifestSelection, SelectAllAndInvertDropHiddenSelections) {
    const ManifestItems items = {item("a.mp4", ""), item("b.mp4", ""), item("c.txt", "")};
    EXPECT_EQ(manifestSelectAllVisible(items, {"MP4"}, {}), ManifestIdSet({"a.mp4", "b.mp4"}));
    // The result covers visible files only. a.mp4 is switched off and b.mp4 on, while c.txt was
    // selected but hidden by the filter and is not carried over.
    EXPECT_EQ(manifestInvertVisibleSelection(items, {"a.mp4", "c.txt"}, {"MP4"}, {}),
              ManifestIdSet({"b.mp4"}));
    EXPECT_EQ(manifestSelectAllVisible(items, {}, "b"), ManifestIdSet({"b.mp4"}));
    EXPECT_EQ(manifestToggleFile({"x"}, "x"), ManifestIdSet());
}

TEST(ManifestSelection, SummaryCountsUnsizedFiles) {
    const ManifestItems items = {item("a", "", 5), item("b", "", 0), item("c", "", 7),
                                 item("d", "", 100)};
    // Three files, 5 + 0 + 7 = 12 bytes, one of them of unknown size; d is not selected and adds
    // nothing.
    EXPECT_EQ(manifestSelectionStat(items, {"a", "b", "c"}), (ManifestSelectionStat{3, 12, 1}));
}

TEST(ManifestSelection, DefaultGroupName) {
    // A trimmed name wins. Otherwise the last part of the URL path is used, with percent codes
    // decoded and a trailing slash ignored. Without a path the name stays empty and does not fall
    // back to the host.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {" Pack ", "https://h/x/", "Pack"},
        {"   ", "https://h/shows/season%201/", "season 1"},
        {"", "https://h", ""},
        {"", "https://h/", ""},
        {"", "http://[bad", ""}};
    for (const auto& [name, url, expected] : cases)
        EXPECT_EQ(manifestDefaultGroupName(name, url), expected) << url;
}

TEST(ManifestSelection, ChangedOptionsCompareWithTheDefaults) {
    EXPECT_FALSE(manifestAdvancedOptionsDirty({}));
    ManifestAdvancedOptions inherit;
    inherit.userAgent = "UA";  // ignored while inheriting
    // A header with blank name and value does not count as a change, but a value without a name
    // does, as the last case below shows.
    inherit.headers = {{" ", " "}};
    EXPECT_FALSE(manifestAdvancedOptionsDirty(inherit));
    const std::function<void(ManifestAdvancedOptions&)> changes[] = {
        [](auto& o) { o.proxyUrl = " p "; },
        [](auto& o) { o.ignoreTlsErrors = true; },
        [](auto& o) { o.inheritUserAgent = false, o.userAgent = "UA"; },
        [](auto& o) { o.cookies = "c"; },
        [](auto& o) { o.segments = 2; },
        [](auto& o) {
            o.headers = {{"", "v"}};
        }};
    for (const auto& change : changes) {
        // Each change starts from fresh defaults, so it has to be noticed on its own.
        ManifestAdvancedOptions o;
        change(o);
        EXPECT_TRUE(manifestAdvancedOptionsDirty(o));
    }
}

TEST(ManifestSelection, EffectiveHeadersKeepTheFirstPositionAndTheLastValue) {
    // Names are trimmed before comparison, so " X-A " and "X-A" are one header: it keeps the first
    // place and takes the later value "3". The entry without a name is left out.
    const auto map =
        manifestEffectiveHeaders({{" X-A ", "1"}, {"", "2"}, {"x-b", "b"}, {"X-A", "3"}});
    ASSERT_EQ(map.size(), 2);
    EXPECT_EQ(map.entries()[0], (bindings::TextMap::Entry{"X-A", "3"}));
    EXPECT_EQ(map.entries()[1].first, "x-b");
}

TEST(ManifestSelection, GroupItemsFollowTheManifestOrder) {
    const ManifestItems items = {item("c", "p", 3), item("a", "", 1), item("b", "q", 2)};
    // The ids are an unordered set, so the order comes from the item list: c before b.
    const auto out = buildManifestGroupItems(items, {"b", "c"});
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0], (bindings::GroupItemEntry{"c", "c", "p", 3}));
    EXPECT_EQ(out[1].resolverItem, "b");
}

TEST(ManifestSelection, OutsideNamesAreMadePlainBeforeTheGroupLeaves) {
    ManifestGroupSubmission s;
    s.groupName = " ../x/y ";
    s.items = {{"1", "../evil\n.sh", "a/../../b//./c\x01/d", 1}, {"2", "..", "/", 0}};
    const auto message = manifestCreateTaskGroup(s);
    // The outer spaces go and each slash becomes an underscore. The two dots may stay because they
    // are now part of a longer name.
    EXPECT_EQ(message.groupName, ".._x_y");
    EXPECT_EQ(message.items[0].fileName, safeTaskFileName("../evil\n.sh"));
    EXPECT_FALSE(message.items[0].fileName.contains('/'));
    // Parts that are "..", "." or empty are dropped, not resolved: a/../../b becomes a/b, and the
    // path cannot climb out of the group folder.
    EXPECT_EQ(message.items[0].relPath, "a/b/d");
    EXPECT_EQ(message.items[1].relPath, "");
    // Names made only of "." or ".." become empty, so callers must be ready for an empty result. A
    // tab is removed, a backslash is replaced, and inner spaces stay.
    const std::pair<const char*, const char*> names[] = {
        {"..", ""}, {" . ", ""}, {"a\tb", "ab"}, {"a\\b", "a_b"}, {"Season 1", "Season 1"}};
    for (const auto& [in, out] : names)
        EXPECT_EQ(manifestSafeFolderName(in), out) << in;
}

}  // namespace
}  // namespace velmora

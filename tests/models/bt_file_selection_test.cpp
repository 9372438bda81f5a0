/*
 * Exercises the functions behind a file chooser and the quality and variant prompts, mostly by
 * running tables of inputs and expected values through one function at a time. The tree tests
 * build a tree from flat file entries and read it back as visible rows, node data or file indices;
 * folders come before files, so the expected lists are in display order, not input order. The
 * claim test is the one that hangs on call order, because the claim is kept between calls and an
 * accepted offer clears it.
 */
#include "models/bt_file_selection.h"
#include "models/prompt_options.h"

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the namespace that
// declares QString, which is Qt's own when Qt is built with one.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace velmora {
namespace {

using bindings::BtFileEntry;

// "dir/" for a folder, the name alone for a file, indented by depth: the tree as shown.
QStringList shape(const BtFileTree& tree) {
    QStringList out;
    // The empty set means that no folder is collapsed, so no row is hidden.
    for (int i : visibleBtTreeRows(tree, {})) {
        const BtFileTreeNode& n = tree.node(i);
        out << QString(n.depth * 2, u' ') + n.name + (n.isDirectory() ? "/" : "");
    }
    return out;
}

TEST(BtFileTreeTest, SeparatorsAndEmptyPartsLandInOneFolderAndEmptyPathsGetAName) {
    // Backslashes, doubled slashes and a leading slash leave no empty parts, so the first three
    // files share a/b. An entry without any name part is named after its index, not its position:
    // the fifth and sixth entries become file_7 and file_9.
    const BtFileTree tree = buildBtFileTree({{0, "a/b/c.bin", 1},
                                             {1, "a\\b\\d.bin", 2},
                                             {2, "a//b/e.bin", 4},
                                             {3, "/x.bin", 8},
                                             {7, "//", 16},
                                             {9, "", 32}});
    EXPECT_EQ(shape(tree), QStringList({"a/", "  b/", "    c.bin", "    d.bin", "    e.bin",
                                        "file_7", "file_9", "x.bin"}));
    // The first root is a, and its first child is b.
    const BtFileTreeNode& b = tree.node(tree.node(tree.roots()[0]).children[0]);
    EXPECT_EQ(b.path, "a/b");
    EXPECT_EQ(b.fileCount(), 3);
    EXPECT_EQ(btFileIndices(tree, b), QList<qint64>({0, 1, 2}));
    // Node 0 is the root that is not shown as a row, so it covers the whole tree. The indices
    // follow display order, which puts x.bin (3) after file_7 and file_9.
    EXPECT_EQ(btFileIndices(tree, tree.node(0)), QList<qint64>({0, 1, 2, 7, 9, 3}));
}

TEST(BtFileTreeTest, FoldersFirstThenCaseInsensitiveNamesThenCaseSensitivePaths) {
    // By plain character codes "Beta" would come before "alpha"; ignoring case turns that round.
    // README and Readme are equal without case, so the case-sensitive path decides, and "E" sorts
    // before "e".
    const BtFileTree tree = buildBtFileTree({{0, "Beta", 1},
                                             {1, "alpha", 1},
                                             {2, "README", 1},
                                             {3, "Readme", 1},
                                             {4, "zdir/f", 1},
                                             {5, "Adir/f", 1},
                                             {6, "alpha", 1}});
    EXPECT_EQ(shape(tree), QStringList({"Adir/", "  f", "zdir/", "  f", "alpha", "alpha", "Beta",
                                        "README", "Readme"}));
    // Equal paths keep the engine's order.
    EXPECT_EQ(tree.files[2].index, 1);
    EXPECT_EQ(tree.files[3].index, 6);
}

TEST(BtFileTreeTest, DeepPathsBuildWithoutRecursionAndCollapseHidesTheSubtree) {
    // With 20000 nested folders, code that called itself once per level could run out of stack.
    QString deep;
    for (int i = 0; i < 20000; ++i)
        deep += "d/";
    const BtFileTree tree = buildBtFileTree({{0, deep + "leaf", 1}, {1, "top/x", 1}});
    // The hidden root, 20000 folders and their leaf, then top and x.
    EXPECT_EQ(tree.nodes.size(), 1u + 20000 + 1 + 2);
    EXPECT_EQ(visibleBtTreeRows(tree, {}).size(), 20000 + 1 + 2);
    // A folder is collapsed by its path. "d" is the outermost of the nested ones, so its own row
    // stays and the 20000 rows below it go, leaving d, top and x.
    EXPECT_EQ(visibleBtTreeRows(tree, {"d"}).size(), 3);
    EXPECT_EQ(visibleBtTreeRows(tree, {"top"}).size(), 20000 + 1 + 1);
}

TEST(BtFileSelectionTest, ToggleAddsAGroupUnlessAllOfItIsSelected) {
    struct Case {
        BtSelection current;
        QList<qint64> group;
        BtSelection expected;
    } cases[] = {
        {{}, {1, 2}, {1, 2}},
        {{1}, {1, 2}, {1, 2}},     // partial folder: all selected
        {{1, 2, 5}, {1, 2}, {5}},  // full folder: all deselected
        {{5}, {}, {5}},            // empty group changes nothing
    };
    for (const Case& c : cases) {
        // Toggling returns a new selection; the copy proves that the one passed in is left alone.
        const BtSelection before = c.current;
        EXPECT_EQ(toggleBtFileSelection(c.current, c.group), c.expected);
        EXPECT_EQ(c.current, before);
    }
}

TEST(BtFileSelectionTest, SizeTexts) {
    // Units step by 1024, with one decimal for KB and MB and two for GB. The unit is chosen before
    // rounding: 1073741823 is one byte short of a GB, so it stays in MB and rounds up to 1024.0.
    const std::pair<qint64, const char*> cases[] = {
        {-5, "0 B"},
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {1610612736, "1.50 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatBtFileSize(bytes), text) << bytes;
}

TEST(BtFileSelectionTest, IconExtensionAndListRowNameAndFolder) {
    // Only a dot in the last path part counts, and a backslash separates parts as well, so
    // docs.old/readme and a\b.c\d have no extension. The letter case is kept.
    const std::pair<const char*, const char*> extensions[] = {
        {"pack.tar.gz", "gz"}, {"docs.old/readme", ""}, {"name.", ""},
        {"noext", ""},         {"a\\b.c\\d", ""},       {"Show/e01.MKV", "MKV"},
    };
    for (const auto& [path, ext] : extensions)
        EXPECT_EQ(btFileExtension(path), ext) << path;

    // The folder text leaves out both the top folder and the file name, so Show/e01.mkv has none.
    // In a path without "/", backslashes separate the parts and stay in the result.
    struct Row {
        const char* path;
        const char* name;
        const char* folder;
    } rows[] = {
        {"Show/Season 1/e01.mkv", "e01.mkv", "Season 1"},
        {"Show/e01.mkv", "e01.mkv", ""},
        {"e01.mkv", "e01.mkv", ""},
        {"/e01.mkv", "e01.mkv", ""},
        {"Show\\S1\\x\\e.mkv", "e.mkv", "S1\\x"},
        {"A/b\\c/d.bin", "d.bin", "b\\c"},  // split at "/" only
    };
    for (const Row& r : rows) {
        EXPECT_EQ(btFileListName(r.path), r.name) << r.path;
        EXPECT_EQ(btFileListFolder(r.path), r.folder) << r.path;
    }
}

TEST(BtFileSelectionTest, TriStateCountsOfFoldersAndTheSelectAllRow) {
    const QList<BtFileEntry> files{{0, "d/a", 10}, {1, "d/b", 20}, {2, "e", 5}};
    const BtFileTree tree = buildBtFileTree(files);
    const BtFileTreeNode& d = tree.node(tree.roots()[0]);
    // Of the selected files 1 and 2 only file 1 lies under d, so file 2 adds neither to the count
    // nor to the 20 bytes.
    const BtSelectionCount partial = countBtSelection(tree, d, {1, 2});
    EXPECT_EQ(partial.selected, 1);
    EXPECT_EQ(partial.total, 2);
    EXPECT_EQ(partial.selectedBytes, 20);
    EXPECT_EQ(btDirectoryTick(partial), BtTick::partial);
    EXPECT_EQ(btDirectoryTick(countBtSelection(tree, d, {0, 1})), BtTick::ticked);
    EXPECT_EQ(btDirectoryTick(countBtSelection(tree, d, {2})), BtTick::empty);

    EXPECT_EQ(btSelectAllTick(files, {0, 1, 2}, BtFileDisplayMode::tree), BtTick::ticked);
    EXPECT_EQ(btSelectAllTick(files, {0}, BtFileDisplayMode::tree), BtTick::partial);
    EXPECT_EQ(btSelectAllTick(files, {}, BtFileDisplayMode::list), BtTick::empty);
    // An index the chooser does not have counts for the list's count, not the tree's test.
    EXPECT_EQ(btSelectAllTick(files, {0, 1, 99}, BtFileDisplayMode::list), BtTick::ticked);
    // Three indices are selected for three files, but file 2 is not among them, so the tree does
    // not count as full.
    EXPECT_EQ(btSelectAllTick(files, {0, 1, 99}, BtFileDisplayMode::tree), BtTick::partial);
    EXPECT_EQ(sortedBtSelection({4, 1, 3}), QList<qint64>({1, 3, 4}));
}

TEST(BtPendingClaimTest, AClaimTakesOnlyWhatItAcceptsAndServesOnce) {
    QStringList seen;
    // The callback refers to the local list, so it has to be spent before the test returns; the
    // accepted offer below sees to that.
    BtPendingClaim::set([&](const bindings::BtFilesInfo& info) {
        seen << info.taskId;
        return info.taskId == "mine";
    });
    // A declined offer leaves the claim in place for a later task.
    EXPECT_FALSE(BtPendingClaim::offer({.taskId = "other"}));
    EXPECT_TRUE(BtPendingClaim::isSet());
    EXPECT_TRUE(BtPendingClaim::offer({.taskId = "mine"}));
    EXPECT_FALSE(BtPendingClaim::isSet());
    // With the claim gone, the callback is not called again, which is why "mine" is seen once.
    EXPECT_FALSE(BtPendingClaim::offer({.taskId = "mine"}));
    EXPECT_EQ(seen, QStringList({"other", "mine"}));
}

TEST(PromptOptionsTest, QualityOrderLabelsAndAutomaticChoice) {
    // The order goes by bandwidth, highest first. Options 1 and 3 tie at 5000000 and keep their
    // input order, although option 3 has more pixels.
    const QList<bindings::HlsQualityOption> options{{0, 800000, 640, 352},
                                                    {1, 5000000, 1920, 1080},
                                                    {2, 2500000, 1280, 720},
                                                    {3, 5000000, 3840, 2160}};
    EXPECT_EQ(hlsQualityOrder(options), QList<int>({1, 3, 2, 0}));
    EXPECT_EQ(hlsAutoChoice(options), 1);
    // The answer is a position in the list, not the option's own number: 5 and 6 tie at zero
    // bandwidth, and the first gives 0.
    EXPECT_EQ(hlsAutoChoice({{5, 0, 0, 0}, {6, 0, 0, 0}}), 0);
    EXPECT_EQ(hlsAutoChoice({}), std::nullopt);

    // A size without a label of its own, such as 640x352, is shown bare, and a width of 0 gives no
    // text at all.
    const std::tuple<qint64, qint64, const char*> resolutions[] = {
        {3840, 2160, "4K (3840x2160)"},
        {2560, 1440, "2K (2560x1440)"},
        {1920, 1080, "1080p (1920x1080)"},
        {1280, 720, "720p (1280x720)"},
        {854, 480, "480p (854x480)"},
        {640, 360, "360p (640x360)"},
        {640, 352, "640x352"},
        {0, 720, ""}};
    for (const auto& [w, h, text] : resolutions)
        EXPECT_EQ(formatHlsResolution(w, h), text);
    // Bandwidth steps by 1000, unlike the file sizes above, and values under 1000, negative ones
    // included, are printed as they are.
    const std::pair<qint64, const char*> bandwidths[] = {
        {5200000, "5.2 Mbps"}, {1000000, "1.0 Mbps"}, {800000, "800 Kbps"},
        {999, "999 bps"},      {0, "0 bps"},          {-4, "-4 bps"}};
    for (const auto& [bps, text] : bandwidths)
        EXPECT_EQ(formatHlsBandwidth(bps), text);
}

TEST(PromptOptionsTest, VariantDetailLineAndDefault) {
    // Parts that are zero or empty drop out together with their separator. The variant's label is
    // not part of the line, so "Audio" without further data gives an empty text.
    EXPECT_EQ(variantDetailLine({0, "HD", "mp4", 4500000, 1920, 1080, 700 * 1048576LL}),
              "mp4 · 1920x1080 · 4.5 Mbps · 700 MB");
    EXPECT_EQ(variantDetailLine({0, "Audio", "", 0, 0, 0, 0}), "");
    const QList<bindings::ResolveVariantOption> options{{4, "a"}, {7, "b"}, {9, "c"}};
    // The lookup goes by the option's own number and returns its position: 9 is the third entry,
    // hence 2. An unknown number gives no default instead of the first option.
    EXPECT_EQ(variantDefaultPosition(options, 9), 2);
    EXPECT_EQ(variantDefaultPosition(options, 5), std::nullopt);
}

}  // namespace
}  // namespace velmora

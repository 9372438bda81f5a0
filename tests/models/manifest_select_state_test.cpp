/*
 * Drives a manifest selection state through key presses, filters, selections and option changes,
 * then checks what it shows and what it submits. The states under test come from make(), which
 * connects them to a scripted folder picker and to two callbacks of the fixture. One callback
 * stores submissions and the other counts cancels, so a test reads the outcome either from the
 * state's getters or from those two records. The callbacks capture the fixture, so a state must
 * not outlive the test that made it.
 */
#include "models/manifest_select_state.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::ManifestItemDto;

// Answers a folder request from preset fields instead of opening a dialog. A set failWith wins
// over answer and stays in force for later calls until a test resets it.
class ScriptedPicker final : public FilePicker {
public:
    std::optional<QStringList> pickFiles(const QStringList&, const QString&, bool) override {
        return std::nullopt;
    }
    std::optional<QString> pickDirectory(const QString&,
                                         const std::optional<QString>& initial) override {
        // Recorded before the possible throw, so the offered start folder can be checked for a
        // failed pick too.
        lastInitial = initial;
        if (failWith)
            throw FilePickerException(*failWith, "x");
        return answer;
    }
    std::optional<QString> answer;
    std::optional<QString> lastInitial;
    std::optional<FilePickerFailReason> failWith;
};

class ManifestSelectStateTest : public ::testing::Test {
protected:
    // An input without items gets the sample tree, and its source address, save folder and queue
    // are overwritten with it. A test that wants its own values for those must therefore pass
    // items as well, which it gets by copying make()->input() and changing the copy.
    std::unique_ptr<ManifestSelectState> make(ManifestSelectInput input = {}) {
        if (input.manifest.items.isEmpty()) {
            // The tree covers a file three folders deep, a folder with both a file and a
            // subfolder, a file at the root and a folder with a single file. The sizes 10, 0, 5
            // and 7 make sums easy to tell apart.
            input.manifest.items = {
                {"https://h/f/a/b/c/1.mp4", "1.mp4", "a/b/c", 10, {}},
                {"https://h/f/a/2.txt", "2.txt", "a", 0, {}},
                {"https://h/f/3.mp4", "3.mp4", "", 5, {}},
                {"https://h/f/d/4.iso", "4.iso", "d", 7, {}},
            };
            input.sourceUrl = "https://h/f/";
            input.saveDir = "/dl";
            input.queueId = "main";
        }
        return std::make_unique<ManifestSelectState>(
            input, picker, [this](const ManifestGroupSubmission& s) { submissions.push_back(s); },
            [this] { ++cancels; });
    }

    ScriptedPicker picker;
    // Lives in the fixture, so it collects from all states of one test. A test that builds several
    // must clear it between them to count one state's submissions.
    std::vector<ManifestGroupSubmission> submissions;
    int cancels = 0;
};

TEST_F(ManifestSelectStateTest, BackspaceGoesUpOnlyOutsideTextFieldsAndEscapeAlwaysLeaves) {
    auto state = make();
    state->navigateTo("a/b/c");
    EXPECT_EQ(state->cwd(), "a/b/c");
    // The second argument says that a text field has the focus. Backspace then belongs to the text
    // and the folder stays.
    state->handleKey(Qt::Key_Backspace, true);
    EXPECT_EQ(state->cwd(), "a/b/c");
    // One level up would be a/b, but a folder whose sole content is another folder is passed over,
    // so the step ends at a.
    state->handleKey(Qt::Key_Backspace, false);
    EXPECT_EQ(state->cwd(), "a");  // a/b holds only c
    state->setSearch("mp4");
    // While a search is active, Backspace leaves the folder alone even outside a text field.
    state->handleKey(Qt::Key_Backspace, false);
    EXPECT_EQ(state->cwd(), "a");
    EXPECT_EQ(cancels, 0);
    state->handleKey(Qt::Key_Escape, true);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(submissions.empty());
}

TEST_F(ManifestSelectStateTest, FilterAndSearchMoveTheFolder) {
    auto state = make();
    state->navigateTo("d");
    // Extensions compare without regard to case: MP4 stands for the .mp4 items. With d filtered
    // away the state falls back to the root, and removing the filter does not bring d back.
    state->toggleExt("MP4");  // d holds no mp4
    EXPECT_EQ(state->cwd(), "");
    state->toggleExt("MP4");
    EXPECT_EQ(state->cwd(), "");

    state->navigateTo("a");
    // No file under a matches iso, yet the folder is kept. A search lays its hits over the current
    // folder, so clearing it returns to the same place.
    state->setSearch("iso");
    EXPECT_EQ(state->cwd(), "a");
    EXPECT_TRUE(state->breadcrumb().searching);
    state->setSearch("");
    EXPECT_EQ(state->cwd(), "a");

    // The filter removes the folder during the search: clearing it shows the root.
    state->setSearch("4");
    state->toggleExt("ISO");
    // A search of blanks counts as no search. The ISO filter leaves nothing under a, so the folder
    // kept through the search no longer exists.
    state->setSearch(" ");
    EXPECT_EQ(state->cwd(), "");
}

TEST_F(ManifestSelectStateTest, SelectAllDuringASearchSelectsExactlyTheHits) {
    auto state = make();
    // Selected first because it is no hit for MP4: selecting all visible items must replace the
    // selection, not add to it. The hits are 1.mp4 and 3.mp4, with 10 + 5 = 15 bytes.
    state->toggleFile("https://h/f/d/4.iso");
    state->setSearch("MP4");
    state->selectAllVisible();
    EXPECT_EQ(state->selected(), ManifestIdSet({"https://h/f/a/b/c/1.mp4", "https://h/f/3.mp4"}));
    EXPECT_EQ(state->summary(), (ManifestSelectionStat{2, 15, 0}));
}

TEST_F(ManifestSelectStateTest, WithoutQueuesTheArrowsSubmitAtOnce) {
    for (const bool later : {false, true}) {
        submissions.clear();
        auto state = make();
        // Something must be selected, since a submission without items is ignored.
        state->toggleDirSubtree("a");
        // False means the caller has no queue menu to open, because the submission already went
        // out. The later arrow uses the queue "later" and starts paused, the other one uses the
        // queue of the input.
        EXPECT_FALSE(state->queueArrow(later));
        ASSERT_EQ(submissions.size(), 1u);
        EXPECT_EQ(submissions[0].queueId, later ? "later" : "main");
        EXPECT_EQ(submissions[0].startPaused, later);
    }
    // The temporary state dies at the end of this statement, so its input is copied. It carries
    // the sample items, which keeps make() from replacing them.
    ManifestSelectInput input = make()->input();
    input.queues = {{"main", "", 0}, {"q1", "Night", 4}};
    submissions.clear();
    auto queued = make(input);
    queued->toggleFile("https://h/f/3.mp4");
    // With queues to choose from, the arrow sends nothing and returns true, leaving the choice of
    // queue to the caller.
    EXPECT_TRUE(queued->queueArrow(true));
    EXPECT_TRUE(submissions.empty());
}

TEST_F(ManifestSelectStateTest, ConnectionsTwoReadAsAutomaticAndCallerOptionsShowTheDot) {
    ManifestSelectInput input = make()->input();
    // Two connections read as 0, the automatic value, while 8 further down is kept as given.
    input.segments = 2;
    input.cookies = "sid=1";
    auto state = make(input);
    EXPECT_EQ(state->segments(), 0);
    EXPECT_TRUE(state->inheritUserAgent());
    EXPECT_TRUE(state->optionsChanged());

    input.cookies.clear();
    input.segments = 8;
    EXPECT_EQ(make(input)->segments(), 8);
    input.segments = 0;
    EXPECT_FALSE(make(input)->optionsChanged());
}

TEST_F(ManifestSelectStateTest, SubmitsOnceWithTheSharedOptions) {
    ManifestSelectInput input = make()->input();
    input.manifest.name = "  ";
    input.userAgent = " UA ";
    input.referrer = "https://ref/";
    input.extraHeaders = {{"X-A", "1"}};
    auto state = make(input);
    // An empty submission is dropped and does not use up the single one a state may send: the call
    // after the selection still gets through.
    state->submit("main", false);  // nothing selected
    EXPECT_TRUE(submissions.empty());
    EXPECT_EQ(state->groupName(), "f");
    // Toggled in the opposite order to the manifest, so the order check on the submitted items can
    // tell the two apart.
    state->toggleFile("https://h/f/d/4.iso");
    state->toggleFile("https://h/f/3.mp4");
    state->setProxyUrl(" http://p:1 ");
    state->submit("q1", true);
    state->submit("q1", true);
    ASSERT_EQ(submissions.size(), 1u);
    const ManifestGroupSubmission& s = submissions[0];
    EXPECT_EQ(s.groupName, "f");
    EXPECT_EQ(s.queueId, "q1");
    EXPECT_TRUE(s.startPaused);
    EXPECT_EQ(s.userAgent, "UA");
    EXPECT_EQ(s.proxyUrl, "http://p:1");
    EXPECT_EQ(s.referrer, "https://ref/");
    EXPECT_EQ(s.extraHeaders, bindings::TextMap({{"X-A", "1"}}));
    ASSERT_EQ(s.items.size(), 2);
    EXPECT_EQ(s.items[0].resolverItem, "https://h/f/3.mp4");  // manifest order
    // Items are still selected here. The earlier submission alone is what blocks a further one.
    EXPECT_FALSE(state->canSubmit());
}

TEST_F(ManifestSelectStateTest, FolderPickerKeepsTheFolderOnFailure) {
    auto state = make();
    std::vector<FilePickerFailReason> failures;
    QObject::connect(state.get(), &ManifestSelectState::pickerFailed,
                     [&](FilePickerFailReason r) { failures.push_back(r); });
    picker.answer = "/new";
    state->pickSaveDir("t");
    // The dialog starts in the current save folder, here the /dl that make() filled in.
    EXPECT_EQ(picker.lastInitial, std::optional<QString>("/dl"));
    EXPECT_EQ(state->saveDir(), "/new");
    picker.failWith = FilePickerFailReason::timeout;
    state->pickSaveDir("t");
    EXPECT_EQ(state->saveDir(), "/new");
    // The picking flag must drop after an exception as well, or the state would look busy for
    // good.
    EXPECT_FALSE(state->picking());
    EXPECT_EQ(failures, std::vector<FilePickerFailReason>{FilePickerFailReason::timeout});
}

}  // namespace
}  // namespace velmora

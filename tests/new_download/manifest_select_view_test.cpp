// The resolved-page browser on screen, offscreen: keys, taps on rows, the footer, the advanced
// panel, its dialog against the fake engine, and the new-download dialog opening it.
#include "widgets/manifest/manifest_select_view.h"
#include "new_download_dialog_fixture.h"
#include "services/resolve_preview_client.h"
#include "widgets/common/dir_picker_field.h"
#include "widgets/common/split_action_button.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/manifest/manifest_browse_list.h"
#include "widgets/manifest/manifest_chrome.h"
#include "widgets/manifest/manifest_page_resolve.h"

#include <QTest>

namespace velmora::test {
namespace {

using bindings::CreateTaskGroup;
using bindings::ManifestItemDto;

// Answers each request as if the user had cancelled, so no test waits for a system dialog.
class NoPicker final : public FilePicker {
public:
    std::optional<QStringList> pickFiles(const QStringList&, const QString&, bool) override {
        return std::nullopt;
    }
    std::optional<QString> pickDirectory(const QString&, const std::optional<QString>&) override {
        return std::nullopt;
    }
};

// Four files in nested folders. Folder a/b holds nothing but c, which lets the tests check that a
// lone subfolder is skipped, and x.txt has size 0, which counts as unknown. No queues are given,
// so the queue menu has nothing to offer unless a test adds some.
ManifestSelectInput sampleInput() {
    ManifestSelectInput in;
    in.manifest.name = "share";
    in.manifest.items = {
        {"https://h/share/a/b/c/1.mp4", "1.mp4", "a/b/c", 10, {}},
        {"https://h/share/a/b/c/2.mp4", "2.mp4", "a/b/c", 20, {}},
        {"https://h/share/a/x.txt", "x.txt", "a", 0, {}},
        {"https://h/share/root.iso", "root.iso", "", 5, {}},
    };
    in.sourceUrl = "https://h/share/";
    in.saveDir = "/dl";
    in.queueId = "main";
    return in;
}

// Puts one browser on the root widget and records what its callbacks report. Tests act through
// mouse and keys where they can and then compare the state with the widgets.
class ManifestSelectViewTest : public NewDownloadDialogTest {
protected:
    // The view's callbacks capture this fixture, so the view goes before the base class takes down
    // its own part. The pointer is null in tests that never call make().
    void TearDown() override {
        if (view)
            delete view.data();
        NewDownloadDialogTest::TearDown();
    }
    // Meant for one call per test: a second one would overwrite the pointer and leave the first
    // view to its parent.
    ManifestSelectView* make(ManifestSelectInput in = sampleInput()) {
        view = new ManifestSelectView(
            std::move(in), picker,
            {.onSubmit = [this](const ManifestGroupSubmission& s) { submissions.push_back(s); },
             .onCancel = [this] { ++cancels; },
             .showClose = true},
            root());
        // No layout manages the view, so it gets its size by hand. The rows need a real geometry
        // before they can be clicked.
        view->setGeometry(QRect(QPoint(0, 0), view->sizeHint()));
        view->show();
        spinEventLoop();
        return view;
    }
    // Finds the row whose folder or file has this path or id.
    int rowOf(const QString& key) const {
        // Searches the rows listed at this moment. A position is outdated once a folder opens or
        // the search changes, so tests ask again before each tap. A key that is not listed gives
        // -1.
        const auto& rows = view->list()->rows();
        for (int i = 0; i < rows.size(); ++i) {
            if (const auto* d = std::get_if<ManifestDirRow>(&rows[i]); d && d->path == key)
                return i;
            if (const auto* f = std::get_if<ManifestFileRow>(&rows[i]); f && f->item.id == key)
                return i;
        }
        return -1;
    }
    // Row points are in viewport coordinates, so the click goes to the viewport and not to the
    // list around it.
    void tap(int row, ManifestRowPart part) {
        QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {},
                          view->list()->pointOf(row, part));
        spinEventLoop();
    }

    NoPicker picker;
    // Does not own the view; it turns null by itself if the view is deleted elsewhere.
    QPointer<ManifestSelectView> view;
    std::vector<ManifestGroupSubmission> submissions;
    int cancels = 0;
};

TEST_F(ManifestSelectViewTest, BackspaceGoesUpOnlyOutsideTextFieldsAndEscapeAlwaysLeaves) {
    make();
    ManifestSelectState& st = *view->state();
    tap(rowOf("a"), ManifestRowPart::body);
    // The row's key is a/b/c and not a/b, because a folder with a single subfolder is joined with
    // it into one row.
    tap(rowOf("a/b/c"), ManifestRowPart::body);
    ASSERT_EQ(st.cwd(), "a/b/c");

    KitInput* search = view->toolbar()->searchField();
    search->setFocus();
    // Two letters are typed so that one is left to show what Backspace removed.
    QTest::keyClicks(search, "mp");
    QTest::keyClick(search, Qt::Key_Backspace);
    EXPECT_EQ(search->text(), "m");
    EXPECT_EQ(st.cwd(), "a/b/c") << "Backspace edits the search";
    // Clears the search, so the next Backspace acts on a plain folder listing.
    search->clear();
    spinEventLoop();

    // Takes the focus out of the text field; the same key now means going up.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Backspace);
    EXPECT_EQ(st.cwd(), "a") << "a/b holds only a/b/c and is skipped";
    EXPECT_EQ(cancels, 0);

    KitInput* name = view->header()->nameField();
    // Back in a text field, where Escape must leave the browser all the same.
    name->setFocus();
    QTest::keyClick(name, Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
}

TEST_F(ManifestSelectViewTest, AFolderBoxTicksWithoutOpeningAndItsNameOpens) {
    make();
    ManifestSelectState& st = *view->state();
    // Ticks the three files below a at whatever depth, while the view stays in the root.
    tap(rowOf("a"), ManifestRowPart::tick);
    EXPECT_EQ(st.cwd(), "");
    EXPECT_EQ(st.selected().size(), 3);
    // On a file the body of the row toggles the choice, whereas on a folder it opens it. The
    // fourth file joins here, and opening a afterwards must not change the count.
    tap(rowOf("https://h/share/root.iso"), ManifestRowPart::body);
    EXPECT_EQ(st.selected().size(), 4);
    tap(rowOf("a"), ManifestRowPart::body);
    EXPECT_EQ(st.cwd(), "a");
    EXPECT_EQ(st.selected().size(), 4);
}

TEST_F(ManifestSelectViewTest, AFolderRowsArrowFadesInOverItsHover) {
    make();
    auto hover = [&](int row) {
        const QPoint at = view->list()->pointOf(row, ManifestRowPart::body);
        // The event is built by hand and sent to the viewport, so the hover does not depend on
        // where the real pointer is.
        QMouseEvent move(QEvent::MouseMove, at, view->list()->viewport()->mapToGlobal(at),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->list()->viewport(), &move);
    };
    const int folder = rowOf("a");
    hover(folder);
    EXPECT_EQ(view->list()->hoveredRow(), folder);
    // Partway through the fade. The bounds are wide, so the exact easing curve does not matter,
    // and after 140 ms in all the arrow must be complete.
    clock->advance(60);
    EXPECT_GT(view->list()->arrowOpacity(folder), 0.2);
    EXPECT_LT(view->list()->arrowOpacity(folder), 0.8);
    clock->advance(80);
    EXPECT_DOUBLE_EQ(view->list()->arrowOpacity(folder), 1.0);
    // Leaving for another row must fade the folder's arrow back to 0, and 200 ms is enough for
    // that.
    hover(rowOf("https://h/share/root.iso"));
    clock->advance(200);
    EXPECT_DOUBLE_EQ(view->list()->arrowOpacity(folder), 0.0) << "files have no arrow";
}

TEST_F(ManifestSelectViewTest, FooterFollowsTheSelectionAndTheGroupName) {
    make();
    ManifestFooterBar* footer = view->footer();
    const S s = texts();
    // With nothing chosen both ways to start are off, but leaving stays possible.
    EXPECT_FALSE(footer->startButton()->isEnabled());
    EXPECT_FALSE(footer->laterButton()->isEnabled());
    EXPECT_TRUE(footer->cancelButton()->isEnabled());
    EXPECT_EQ(footer->startButton()->label(), s.startDownload());
    // The folder shown is the save folder plus the group's name.
    EXPECT_EQ(footer->folderField()->path(), "/dl/share");

    tap(rowOf("a"), ManifestRowPart::tick);
    EXPECT_TRUE(footer->startButton()->isEnabled());
    EXPECT_EQ(footer->startButton()->label(), s.manifestStartDownloadWithCount(3));
    // The sizes add up to 10 + 20 = 30. The file of size 0 makes the sum approximate and is
    // counted in the note about unknown sizes.
    EXPECT_EQ(footer->summaryLabel()->text(),
              s.manifestSelectedSummaryApprox(3, DownloadTask::formatBytes(30)) + " " +
                  s.manifestUnknownSizeNote(1));

    KitInput* name = view->header()->nameField();
    QTest::keyClicks(name, " 2");
    EXPECT_EQ(footer->folderField()->path(), "/dl/share 2");
    // The slash becomes an underscore, so a typed name cannot climb out of the save folder or add
    // a level.
    QTest::keyClicks(name, "/..");
    EXPECT_EQ(footer->folderField()->path(), "/dl/share 2_..") << "one plain folder name";
    // An emptied name falls back to the one from the manifest instead of leaving the bare save
    // folder.
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Delete);
    EXPECT_EQ(footer->folderField()->path(), "/dl/share") << "the page's own name";
}

TEST_F(ManifestSelectViewTest, HandedInOptionsShowAutomaticInheritAndTheDot) {
    ManifestSelectInput in = sampleInput();
    // Two segments and a cookie are handed in, and the panel marks them with its dot while it is
    // still closed.
    in.segments = 2;
    in.cookies = "sid=1";
    make(in);
    ManifestAdvancedPanel* adv = view->advanced();
    // isVisibleTo asks about visibility relative to the view, so the answer does not depend on
    // whether the windows above it are shown.
    EXPECT_TRUE(adv->changedDot()->isVisibleTo(view));
    EXPECT_FALSE(adv->body()->isVisibleTo(view)) << "collapsed at first";
    click(adv->toggle());
    ASSERT_TRUE(adv->body()->isVisibleTo(view));
    // The select stands at 0 although 2 was handed in.
    EXPECT_EQ(adv->segmentsSelect()->value(), QVariant(0));
    // True is the value of the inheriting choice, which keeps the user agent field locked.
    EXPECT_EQ(adv->uaSelect()->value(), QVariant(true));
    EXPECT_FALSE(adv->userAgentField()->isEnabled());
}

// Enter starts the download as the start button does, from the group name field too; with
// nothing chosen it does nothing, and a focused button keeps Enter for itself.
TEST_F(ManifestSelectViewTest, EnterStartsTheChosenFiles) {
    make();
    KitInput* name = view->header()->nameField();
    name->setFocus();
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(submissions.empty()) << "nothing is chosen yet";
    tap(rowOf("https://h/share/root.iso"), ManifestRowPart::body);
    // The tap may have moved the focus to the list, so the field gets it back before Enter.
    name->setFocus();
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_EQ(submissions.size(), 1u);
    // The start button's way keeps the queue from the input and does not pause.
    EXPECT_EQ(submissions[0].queueId, "main");
    EXPECT_FALSE(submissions[0].startPaused);
    EXPECT_EQ(cancels, 0);
}

TEST_F(ManifestSelectViewTest, EmptyQueueListArrowsSubmitAtOnceAndOnlyOnce) {
    make();
    tap(rowOf("https://h/share/root.iso"), ManifestRowPart::body);
    // The sample has no queues, so there is nothing to pick and the call submits at once. The flag
    // asks for the later variant, which goes to the queue "later" and starts paused.
    view->showQueueMenu(view->footer()->laterButton()->dropdownArea(), true);
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_EQ(submissions[0].queueId, "later");
    EXPECT_TRUE(submissions[0].startPaused);
    // The view is still there because this fixture's callback does not close it, so the view
    // itself has to refuse a second submission.
    click(view->footer()->startButton());
    EXPECT_EQ(submissions.size(), 1u) << "a browser submits once";
}

TEST_F(ManifestSelectViewTest, SearchRowsShowTheirFolderOnlyOutsideTheRoot) {
    make();
    KitInput* search = view->toolbar()->searchField();
    // A dot occurs in each sample file name, so the search lists all four files across the folders
    // while the view is still in the root.
    QTest::keyClicks(search, ".");
    EXPECT_EQ(view->list()->tooltipOf(rowOf("https://h/share/a/b/c/1.mp4")), "a/b/c");
    EXPECT_EQ(view->list()->tooltipOf(rowOf("https://h/share/root.iso")), "");
    // Typed after the dot that is already in the field, so the search text is
    // ".nothing-like-this".
    QTest::keyClicks(search, "nothing-like-this");
    EXPECT_TRUE(view->list()->rows().isEmpty()) << "the empty text shows instead";
    EXPECT_EQ(view->breadcrumb()->items().size(), 1) << "only the result count";
}

TEST_F(ManifestSelectViewTest, QueueAndHiddenFolderMenusLeadWhereTheySay) {
    ManifestSelectInput in = sampleInput();
    // With queues given, the menu opens instead of submitting at once. Its rows follow this order,
    // so row 2 is q1.
    in.queues = {{.id = "main", .name = "", .defaultSegments = 0},
                 {.id = "later", .name = "", .defaultSegments = 0},
                 {.id = "q1", .name = "Nightly", .defaultSegments = 4}};
    // A path six folders deep, more than the breadcrumb shows in full.
    in.manifest.items.append({"https://h/share/p/q/r/s/t/u/v.bin", "v.bin", "p/q/r/s/t/u", 1, {}});
    make(in);
    view->state()->navigateTo("p/q/r/s/t/u");
    // The folded middle is one item showing three centred dots, found by that text because its
    // position depends on the path.
    ManifestTapItem* more = nullptr;
    for (ManifestTapItem* item : view->breadcrumb()->items())
        if (item->text() == QStringLiteral("\u22EF"))
            more = item;
    ASSERT_NE(more, nullptr) << "a deep folder folds its middle";
    click(more);
    clickMenuRow(0);
    // Just two things are certain here: the folder opened is neither the root nor the one the test
    // came from. Which folder is hidden first is left open.
    EXPECT_FALSE(view->state()->cwd().isEmpty());
    EXPECT_NE(view->state()->cwd(), "p/q/r/s/t/u") << "a hidden folder opened";

    view->state()->toggleFile("https://h/share/root.iso");
    view->showQueueMenu(view->footer()->laterButton()->dropdownArea(), true);
    EXPECT_TRUE(submissions.empty()) << "a menu, not a submit";
    // Choosing a row submits with that queue, still paused because the menu was opened with the
    // flag set.
    clickMenuRow(2);
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_EQ(submissions[0].queueId, "q1");
    EXPECT_TRUE(submissions[0].startPaused);
}

TEST_F(ManifestSelectViewTest, AdvancedFieldsKeepTheirTextsAcrossModesAndRemovals) {
    ManifestSelectInput in = sampleInput();
    in.extraHeaders = {{"A", "1"}, {"B", "2"}, {"C", "3"}};
    make(in);
    ManifestAdvancedPanel* adv = view->advanced();
    click(adv->toggle());
    // Choice 1 unlocks the user agent field and choice 0 locks it again. The typed text must
    // survive the lock, so that switching back does not lose it.
    adv->uaSelect()->choose(1);
    QTest::keyClicks(adv->userAgentField(), "agent/1");
    adv->uaSelect()->choose(0);
    EXPECT_FALSE(adv->userAgentField()->isEnabled());
    EXPECT_EQ(adv->userAgentField()->text(), "agent/1");

    // Removes the first of three rows. The fields of the others must keep their own texts instead
    // of moving up by one.
    view->state()->removeHeaderRow(0);
    spinEventLoop();
    const auto fields = adv->headerRows()->findChildren<KitInput*>();
    QStringList texts;
    // Fields of a removed row may still be children of the panel, so just the visible ones count.
    // Each row adds its name and then its value.
    for (KitInput* f : fields)
        if (f->isVisibleTo(view))
            texts << f->text();
    EXPECT_EQ(texts, QStringList({"B", "2", "C", "3"}));
}

// ---- The dialog ---------------------------------------------------------------------------

class ManifestSelectDialogTest : public ManifestSelectViewTest {
protected:
    ManifestSelectView* openDialog() {
        // Each opening starts with an empty list, so answers from an earlier round cannot hide a
        // missing one.
        results.clear();
        showManifestSelectDialog(
            root(), sampleInput(), [this](bool created) { results.push_back(created); }, &picker);
        spinEventLoop();
        // Gives null if no dialog came up, so callers assert on it first.
        return root()->findChild<ManifestSelectView*>();
    }
    // One entry per call of the callback. An answer given twice would show up as a second element.
    std::vector<bool> results;
};

TEST_F(ManifestSelectDialogTest, EveryWayOutGivesFalseAndSendsNothing) {
    using Leave = std::function<void(ManifestSelectView*)>;
    const std::vector<std::pair<const char*, Leave>> ways = {
        {"escape",
         [](ManifestSelectView* v) {
             // Focus goes to the view first, so that the key reaches it.
             v->setFocus();
             QTest::keyClick(v, Qt::Key_Escape);
         }},
        {"close icon", [](ManifestSelectView* v) { click(v->header()->closeButton()); }},
        {"cancel", [](ManifestSelectView* v) { click(v->footer()->cancelButton()); }},
    };
    for (const auto& [name, leave] : ways) {
        ManifestSelectView* v = openDialog();
        ASSERT_NE(v, nullptr) << name;
        leave(v);
        spinEventLoop();
        // Runs pending deleteLater calls now. Otherwise a closed view could still be found below,
        // or by the next openDialog().
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(results, std::vector<bool>{false}) << name;
        EXPECT_EQ(root()->findChild<ManifestSelectView*>(), nullptr) << name;
    }
    // Counted after the loop, so it covers the three ways together.
    EXPECT_EQ(engine->countOf<CreateTaskGroup>(), 0);
}

TEST_F(ManifestSelectDialogTest, StartingSendsOneGroupAndGivesTrue) {
    ManifestSelectView* v = openDialog();
    ASSERT_NE(v, nullptr);
    // The dialog keeps to this height even when the view would like more.
    EXPECT_LE(v->window()->findChild<ManifestSelectView*>()->height(), 620);
    v->state()->toggleDirSubtree("a");
    click(v->footer()->startButton());
    // A second click before the dialog is gone must neither send another group nor answer twice.
    click(v->footer()->startButton());
    spinEventLoop();
    EXPECT_EQ(results, std::vector<bool>{true});
    const auto sent = engine->sentOf<CreateTaskGroup>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].groupName, "share");
    // Save folder and group name travel separately; they are joined just for display in the
    // footer.
    EXPECT_EQ(sent[0].saveDir, "/dl");
    EXPECT_EQ(sent[0].queueId, "main");
    EXPECT_FALSE(sent[0].startPaused);
    ASSERT_EQ(sent[0].items.size(), 3);
    // The relative path is the file's folder without the file name.
    EXPECT_EQ(sent[0].items[0].relPath, "a/b/c");
}

// ---- From the new-download dialog ----------------------------------------------------------

TEST_F(ManifestSelectDialogTest, ALinkToAPageOpensTheBrowserAndLeavingKeepsTheDialog) {
    // The client keeps state that outlives a single test, so it is reset before and after.
    ResolvePreviewClient::resetForTests();
    auto* resolve = new ManifestPageResolve(root(), controller.get(), &picker);
    // The order matters: the dialog needs the hand-overs when it opens, and bindTo needs the
    // dialog that open() has created.
    open(resolve->handoffs());
    resolve->bindTo(dialog);
    type("https://h/share/");
    click(dialog->startButton());
    // Pressing start on a link first asks the engine what is behind it. No task is created at this
    // point.
    const auto asked = engine->sentOf<bindings::ResolvePreviewRequest>();
    ASSERT_EQ(asked.size(), 1u);
    // The answer repeats the request's own id and address, and its list of several files is what
    // makes the browser open.
    deliver(bindings::ResolvePreviewResult{
        asked[0].requestId, "share", asked[0].url, {}, sampleInput().manifest.items});
    ManifestSelectView* v = root()->findChild<ManifestSelectView*>();
    ASSERT_NE(v, nullptr);
    // The folder comes from the new-download dialog and not from the sample input, whose folder is
    // /dl.
    EXPECT_EQ(v->state()->input().saveDir, "/downloads");
    click(v->footer()->cancelButton());
    spinEventLoop();
    EXPECT_TRUE(isOpen());
    // Leaving the browser must end the submitting state, or the dialog would stay blocked with its
    // link still in it.
    EXPECT_FALSE(dialog->state().submitting());
    EXPECT_EQ(engine->countOf<bindings::CreateTask>(), 0);
    EXPECT_EQ(engine->countOf<CreateTaskGroup>(), 0);
    ResolvePreviewClient::resetForTests();
}

// A device whose answers the test gives, one per sent link.
class HeldDeviceHandoff final : public DeviceHandoff {
public:
    // Both lists belong to the test and have to outlive this object.
    HeldDeviceHandoff(QStringList* sent, QList<std::function<void(bool)>>* answers)
        : sent_(sent), answers_(answers) {}
    QList<TargetDevice> targetDevices() const override { return {{.id = "pc", .label = "PC"}}; }
    bool owns(const TargetDevice& device) const override { return device.id == "pc"; }
    void dispatch(const TargetDevice&, const QString& url, const QString&,
                  const std::optional<QString>&, std::function<void(bool)> done) override {
        // Records the link and keeps the answer back, so the link counts as on its way until the
        // test calls the stored function.
        sent_->append(url);
        answers_->append(std::move(done));
    }

private:
    QStringList* sent_;
    QList<std::function<void(bool)>>* answers_;
};

// Escape while the first of two links is on its way to a device: the second still goes, through
// hand-overs that outlive the dialog until the last answer.
TEST_F(ManifestSelectDialogTest, LinksSentToADeviceGoOnAfterTheDialogHasGone) {
    // Declared before the hand-overs that point to them, since those go on working after the
    // dialog has closed.
    QStringList sent;
    QList<std::function<void(bool)>> answers;
    // A guarded pointer, so the test can see when the object has deleted itself.
    QPointer<ManifestPageResolve> resolve =
        new ManifestPageResolve(root(), controller.get(), &picker);
    // Added before the dialog opens, so that the device is among its choices.
    resolve->handoffs()->addDevices(std::make_unique<HeldDeviceHandoff>(&sent, &answers));
    open(resolve->handoffs());
    resolve->bindTo(dialog);
    type("https://h/a.bin\nhttps://h/b.bin");
    // Choice 1 is the added device, which the next line confirms.
    dialog->deviceSelect()->choose(1);
    ASSERT_EQ(dialog->state().targetDeviceId(), "pc");
    click(dialog->startButton());
    // Links go out one at a time: the second waits for the answer to the first.
    ASSERT_EQ(sent, QStringList{"https://h/a.bin"});

    QTest::keyClick(dialog->entryBox()->editor(), Qt::Key_Escape);
    spinEventLoop();
    ASSERT_FALSE(isOpen());
    // One answer is still due, so the hand-overs must not go down with the dialog.
    EXPECT_FALSE(resolve.isNull());

    // The function is taken out of the list before it is called, because the call sends the second
    // link and so appends a new answer to the same list.
    answers.takeFirst()(true);
    EXPECT_EQ(sent, (QStringList{"https://h/a.bin", "https://h/b.bin"}));
    // The last answer leaves nothing to wait for, so the object schedules its own deletion, which
    // the lines below carry out.
    answers.takeFirst()(true);
    spinEventLoop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(resolve.isNull());
    // The chosen device is remembered even though the dialog closed before the sending was done.
    EXPECT_EQ(settings->lastTargetDevice(), "pc");
}

}  // namespace
}  // namespace velmora::test

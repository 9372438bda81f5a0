/*
 * Checks how the engine's questions about torrent files, stream quality and resolve variants
 * become dialogs and how each one is answered. The fixture gives three static services one shared
 * dialog host. A test delivers a question as if from the engine, drives the dialog by method calls
 * or key presses, and then reads the recorded answers. Answers can arrive late, so the event loop
 * is spun before they are counted. The last part tests the file chooser alone, with the fixture
 * feeding each reported selection back into the view.
 */
#include "services/prompt_services.h"
#include "bindings/bridge.h"
#include "support/fake_window_manager.h"
#include "support/main_window_fixture.h"
#include "widgets/bt_files/bt_file_selection_view.h"
#include "widgets/prompts/prompt_dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using bindings::BtFilesInfo;
using bindings::HlsQualityOptions;
using bindings::ResolveVariantSelectionRequest;
using bindings::SelectBtFiles;
using bindings::SelectHlsQuality;
using bindings::SelectResolveVariant;

// The services are static, so their state would outlive a test. SetUp binds them to this fixture's
// host and TearDown unbinds them again.
class PromptServicesTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        useEnglishTexts();
        root()->show();
        // The callback reads withWindow when it is called, so a test can take the window away
        // after SetUp by changing the flag.
        host =
            std::make_unique<ScreenPromptDialogs>([this] { return withWindow ? root() : nullptr; });
        HlsQualityService::init(host.get());
        ResolveVariantService::init(host.get());
        BtFileSelectionService::init(host.get());
        // Drops whatever setting up has sent, so the tests can count answers from zero.
        engine->clearSent();
    }
    void TearDown() override {
        // The services were given a raw pointer to the host, so they are shut down first and the
        // host is destroyed last, after the base class has torn down.
        HlsQualityService::shutdown();
        ResolveVariantService::shutdown();
        BtFileSelectionService::shutdown();
        MainWindowTest::TearDown();
        host.reset();
    }

    // Finds the open dialogs of one type under the root, in child order. The tests rely on that
    // order to tell which dialog belongs to which question.
    template <class D>
    QList<D*> dialogs() const {
        // A dialog removed with deleteLater would still be found as a child. Delivering the
        // pending deletions first keeps such dialogs out of the result.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QList<D*> open;
        for (D* d : root()->findChildren<D*>()) {
            // A dialog may still exist after its overlay entry has closed, so existence alone does
            // not count as open.
            if (d->entry() && d->entry()->isOpen())
                open.append(d);
        }
        return open;
    }
    // Builds files with indices from 0 and sizes of 100, 200, 300 bytes and so on, so the total of
    // a selection can be worked out by hand.
    static BtFilesInfo files(const QString& task, int count) {
        BtFilesInfo info{.taskId = task};
        for (int i = 0; i < count; ++i)
            info.files.append({i, QStringLiteral("t/f%1.bin").arg(i), 100 * (i + 1)});
        return info;
    }
    // Gives one list for each answer sent for the task, in sending order. A second answer shows up
    // as a second list, so comparing with a single-element vector also proves that the task was
    // answered once.
    std::vector<QList<qint64>> btAnswers(const QString& task) const {
        std::vector<QList<qint64>> out;
        for (const SelectBtFiles& s : engine->sentOf<SelectBtFiles>()) {
            if (s.taskId == task)
                out.push_back(s.selectedFileIndices);
        }
        return out;
    }

    FakeWindowManager wm;
    std::unique_ptr<ScreenPromptDialogs> host;
    bool withWindow = true;
};

TEST_F(PromptServicesTest, TheMagnetClaimTakesOnlyItsOwnTaskOthersOpenOneDialogPerTask) {
    wm.visible = true;
    QStringList claimed;
    BtFileSelectionService::registerPendingHandler([&](const BtFilesInfo& info) {
        // Returning false leaves the handler registered: "other" is refused here first, and the
        // later "magnet" question still reaches it.
        if (info.taskId != "magnet")
            return false;
        claimed << info.taskId;
        return true;
    });
    deliver(files("other", 2));
    ASSERT_EQ(dialogs<BtFileSelectionDialog>().size(), 1);
    deliver(files("magnet", 3));
    EXPECT_EQ(claimed, QStringList({"magnet"}));
    // The count stays at one because a claimed question opens no dialog.
    EXPECT_EQ(dialogs<BtFileSelectionDialog>().size(), 1);
    // Used once: the next question of the same task takes the usual route.
    deliver(files("magnet", 3));
    EXPECT_EQ(claimed.size(), 1);
    EXPECT_EQ(dialogs<BtFileSelectionDialog>().size(), 2);
    // A repeat for a task whose dialog is open is left to that dialog.
    deliver(files("other", 2));
    EXPECT_EQ(dialogs<BtFileSelectionDialog>().size(), 2);
    // Claiming a question, opening a dialog and ignoring a repeat all send nothing. Only a
    // decision in the dialog does.
    EXPECT_TRUE(engine->sentOf<SelectBtFiles>().empty());

    // The "other" dialog was opened first, so it is the first child found.
    dialogs<BtFileSelectionDialog>().first()->cancel();
    spinEventLoop();
    EXPECT_EQ(btAnswers("other"), (std::vector<QList<qint64>>{{-1}}));
    // Once its dialog is gone the task may ask again. Of the two dialogs one was cancelled, and
    // this question opens a new one, which makes two again.
    deliver(files("other", 2));
    EXPECT_EQ(dialogs<BtFileSelectionDialog>().size(), 2);
}

TEST_F(PromptServicesTest, EachDialogAnswersOnceSortedOnConfirmMinusOneOnCancelOrClose) {
    wm.visible = true;
    deliver(files("a", 5));
    deliver(files("b", 2));
    deliver(files("c", 2));
    auto open = dialogs<BtFileSelectionDialog>();
    ASSERT_EQ(open.size(), 3);
    BtFileSelectionDialog* a = open[0];
    EXPECT_TRUE(a->confirmButton()->isEnabled());
    // An empty selection disables the button, and the direct confirm() below shows that the dialog
    // refuses by itself too, without relying on the button.
    a->setSelection({});
    EXPECT_FALSE(a->confirmButton()->isEnabled());
    a->confirm();  // nothing selected: nothing sent
    EXPECT_TRUE(btAnswers("a").empty());
    // The indices are given out of order to show that the answer is sorted. Files 1, 3 and 4 have
    // 200 + 400 + 500 = 1100 bytes, which the button shows as 1.1 KB.
    a->setSelection({4, 1, 3});
    EXPECT_EQ(a->confirmButton()->text(), "Download 3 files (1.1 KB)");
    a->confirm();
    // The dialog has already answered, so this cancel must not add a -1 after the confirmed list.
    a->cancel();
    spinEventLoop();
    open[1]->cancel();
    open[1]->cancel();
    // Closing the overlay entry goes past the dialog's own cancel(), yet the engine still has to
    // get its -1.
    open[2]->entry()->close();  // the kit's own way out
    spinEventLoop();
    EXPECT_EQ(btAnswers("a"), (std::vector<QList<qint64>>{{1, 3, 4}}));
    EXPECT_EQ(btAnswers("b"), (std::vector<QList<qint64>>{{-1}}));
    EXPECT_EQ(btAnswers("c"), (std::vector<QList<qint64>>{{-1}}));
    EXPECT_TRUE(dialogs<BtFileSelectionDialog>().isEmpty());
}

// A keyboard user answers the prompts: Enter confirms the choice (the torrent's files, the
// preselected quality), Escape declines, and keys reach the focused dialog, not the window.
TEST_F(PromptServicesTest, EnterConfirmsAndEscapeDeclinesEachPrompt) {
    wm.visible = true;
    deliver(files("a", 2));
    ASSERT_EQ(dialogs<BtFileSelectionDialog>().size(), 1);
    // The test sets no focus itself. The dialog must have taken it on opening, either directly or
    // through one of its children, or the keys would go elsewhere.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus && (focus == dialogs<BtFileSelectionDialog>().first() ||
                          dialogs<BtFileSelectionDialog>().first()->isAncestorOf(focus)));
    QTest::keyClick(focus, Qt::Key_Return);
    spinEventLoop();
    // Nothing was ticked by the test, so this answer also shows that all files start out selected.
    EXPECT_EQ(btAnswers("a"), (std::vector<QList<qint64>>{{0, 1}}));
    EXPECT_TRUE(dialogs<BtFileSelectionDialog>().isEmpty());

    deliver(files("b", 2));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    spinEventLoop();
    EXPECT_EQ(btAnswers("b"), (std::vector<QList<qint64>>{{-1}}));

    // The best (largest bandwidth) comes first and is chosen already.
    deliver(HlsQualityOptions{.taskId = "h", .options = {{3, 100, 0, 0}, {8, 900, 0, 0}}});
    ASSERT_EQ(dialogs<HlsQualityDialog>().size(), 1);
    // Key_Enter is the keypad key and Key_Return above is the main one, so both ways to confirm
    // are covered.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    spinEventLoop();
    const auto quality = engine->sentOf<SelectHlsQuality>();
    ASSERT_EQ(quality.size(), 1u);
    EXPECT_EQ(quality[0].index, 8);
    EXPECT_TRUE(dialogs<HlsQualityDialog>().isEmpty());

    // Escape: the quality prompt answers with the selected quality, the variant prompt with -1.
    deliver(HlsQualityOptions{.taskId = "e", .options = {{3, 100, 0, 0}, {8, 900, 0, 0}}});
    // choose() takes the tile's position, not the stream's index. Sorted by bandwidth, tile 0 is
    // index 8 and tile 1 is index 3, so Escape must send 3.
    dialogs<HlsQualityDialog>().first()->choose(1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    spinEventLoop();
    EXPECT_TRUE(dialogs<HlsQualityDialog>().isEmpty());
    // The first answer of this test is still recorded, so the new one is the second entry.
    ASSERT_EQ(engine->sentOf<SelectHlsQuality>().size(), 2u);
    EXPECT_EQ(engine->sentOf<SelectHlsQuality>()[1].index, 3);

    deliver(ResolveVariantSelectionRequest{
        .taskId = "v", .defaultIndex = 1, .options = {{0, "A"}, {1, "B"}}});
    ASSERT_EQ(dialogs<ResolveVariantDialog>().size(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    spinEventLoop();
    EXPECT_TRUE(dialogs<ResolveVariantDialog>().isEmpty());
    ASSERT_EQ(engine->sentOf<SelectResolveVariant>().size(), 1u);
    // The request's default was 1, but declining sends -1 and not the default.
    EXPECT_EQ(engine->sentOf<SelectResolveVariant>()[0].index, -1);
}

TEST_F(PromptServicesTest, WithoutAWindowEveryQuestionIsAnsweredInPromptOrder) {
    // From here the host's callback returns null, so no dialog can open and the services have to
    // answer by themselves.
    withWindow = false;
    BtFilesInfo info{.taskId = "t", .files = {{7, "x", 1}, {2, "y", 1}, {5, "z", 1}}};
    deliver(info);
    deliver(HlsQualityOptions{.taskId = "h", .options = {{3, 100, 0, 0}, {8, 900, 0, 0}}});
    // The default 42 is not among the options, yet it is sent as it stands.
    deliver(ResolveVariantSelectionRequest{.taskId = "v", .defaultIndex = 42, .options = {{1}}});
    // With no options and no window, neither the variant nor the quality question gets an answer,
    // so the counts below stay at one each.
    deliver(ResolveVariantSelectionRequest{.taskId = "empty", .defaultIndex = 1});
    deliver(HlsQualityOptions{.taskId = "emptyHls"});
    // All files are accepted in the order of the question. Unlike a dialog's answer, this list is
    // not sorted.
    EXPECT_EQ(btAnswers("t"), (std::vector<QList<qint64>>{{7, 2, 5}}));
    ASSERT_EQ(engine->sentOf<SelectHlsQuality>().size(), 1u);
    EXPECT_EQ(engine->sentOf<SelectHlsQuality>()[0].index, 8);
    ASSERT_EQ(engine->sentOf<SelectResolveVariant>().size(), 1u);
    EXPECT_EQ(engine->sentOf<SelectResolveVariant>()[0].taskId, "v");
    EXPECT_EQ(engine->sentOf<SelectResolveVariant>()[0].index, 42);
}

TEST_F(PromptServicesTest, AQuestionInAHiddenOrMinimisedWindowBringsTheWindowForward) {
    // The two cases are a hidden window and one that is visible but minimised.
    for (const auto& [visible, minimized] : {std::pair{false, false}, std::pair{true, true}}) {
        wm.visible = visible;
        wm.minimized = minimized;
        // Without clearing, the "show" recorded in the first round would satisfy the check in the
        // second.
        wm.calls.clear();
        deliver(HlsQualityOptions{.taskId = QStringLiteral("t%1").arg(visible),
                                  .options = {{0, 100, 0, 0}}});
        EXPECT_TRUE(wm.calls.contains("show")) << wm.calls.join(",").toStdString();
    }
    EXPECT_EQ(dialogs<HlsQualityDialog>().size(), 2);
}

TEST_F(PromptServicesTest, QualityTilesBestFirstConfirmSendsTheIndexAndCloseSendsTheSelection) {
    wm.visible = true;
    // Two prompts in one turn: both open.
    ASSERT_TRUE(engine->post(HlsQualityOptions{
        .taskId = "q1",
        .options = {{10, 800000, 640, 352}, {11, 5000000, 1920, 1080}, {12, 2500000, 0, 0}}}));
    // post() is used without spinning the loop in between, so both questions are waiting when the
    // loop runs once below.
    ASSERT_TRUE(engine->post(HlsQualityOptions{.taskId = "q2", .options = {{20, 0, 0, 0}}}));
    spinEventLoop();
    auto open = dialogs<HlsQualityDialog>();
    ASSERT_EQ(open.size(), 2);
    HlsQualityDialog* q1 = open[0];
    QStringList titles;
    for (PromptOptionTile* t : q1->tiles())
        titles << t->content().title + "|" + t->content().detail +
                      (t->content().best ? "|Best" : "");
    // The tiles are ordered by bandwidth: 5000000, 2500000, 800000. A stream without a resolution
    // uses its rate as the title and has no detail, and only the first tile is marked as best.
    EXPECT_EQ(titles,
              QStringList({"1080p (1920x1080)|5.0 Mbps|Best", "2.5 Mbps|", "640x352|800 Kbps"}));
    EXPECT_TRUE(q1->tiles()[0]->isSelected());
    // Position 2 is the slowest stream, whose index is 10. The second confirm() must not send it
    // again.
    q1->choose(2);
    q1->confirm();
    q1->confirm();
    // Closing a quality prompt is not a refusal: it sends the selected stream, here the only one,
    // index 20.
    open[1]->entry()->close();
    spinEventLoop();
    const auto sent = engine->sentOf<SelectHlsQuality>();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].taskId, "q1");
    EXPECT_EQ(sent[0].index, 10);
    EXPECT_EQ(sent[1].taskId, "q2");
    EXPECT_EQ(sent[1].index, 20);

    // An empty list asks nothing and answers nothing.
    deliver(HlsQualityOptions{.taskId = "q3"});
    EXPECT_TRUE(dialogs<HlsQualityDialog>().isEmpty());
    EXPECT_EQ(engine->sentOf<SelectHlsQuality>().size(), 2u);
}

TEST_F(PromptServicesTest, VariantDefaultIsSelectedConfirmSendsItCloseCancelsEmptyListCancelsOnce) {
    wm.visible = true;
    deliver(ResolveVariantSelectionRequest{
        .taskId = "v1", .defaultIndex = 9, .options = {{4, "Low"}, {7, "Mid"}, {9, "High"}}});
    deliver(
        ResolveVariantSelectionRequest{.taskId = "v2", .defaultIndex = 5, .options = {{4, "A"}}});
    deliver(ResolveVariantSelectionRequest{.taskId = "v3", .defaultIndex = 0});
    auto open = dialogs<ResolveVariantDialog>();
    ASSERT_EQ(open.size(), 3);
    // Variant tiles keep the order of the request, and the default is matched by option index: 9
    // belongs to the third tile.
    EXPECT_TRUE(open[0]->tiles()[2]->isSelected());
    EXPECT_TRUE(open[0]->tiles()[2]->content().best);
    // The default 5 matches no option, so the first tile is selected instead but is not marked as
    // best.
    EXPECT_TRUE(open[1]->tiles()[0]->isSelected());
    EXPECT_FALSE(open[1]->tiles()[0]->content().best);
    // With a window, an empty list still opens a dialog, one that has no tiles and cannot be
    // confirmed by its button.
    EXPECT_TRUE(open[2]->tiles().isEmpty());
    EXPECT_FALSE(open[2]->confirmButton()->isEnabled());
    // "Several versions" only where there are several.
    auto texts = [](QWidget* dialog) {
        QStringList out;
        for (const QLabel* label : dialog->findChildren<QLabel*>())
            out << label->text();
        return out.join(u'|');
    };
    EXPECT_TRUE(texts(open[0]).contains("Several versions were found"))
        << texts(open[0]).toStdString();
    EXPECT_FALSE(texts(open[1]).contains("Several")) << texts(open[1]).toStdString();
    EXPECT_TRUE(texts(open[1]).contains("One version was found"));
    open[0]->confirm();
    // Tile 4 is selected here, yet closing a variant prompt sends -1, unlike the quality prompt.
    open[1]->entry()->close();
    // Confirming without a tile and then closing must together give exactly one "v3=-1".
    open[2]->confirm();
    open[2]->entry()->close();
    spinEventLoop();
    QStringList sent;
    for (const SelectResolveVariant& s : engine->sentOf<SelectResolveVariant>())
        sent << s.taskId + "=" + QString::number(s.index);
    EXPECT_EQ(sent, QStringList({"v1=9", "v2=-1", "v3=-1"}));
}

TEST_F(PromptServicesTest, ADialogGoneWithTheWindowStillAnswers) {
    wm.visible = true;
    deliver(files("w", 2));
    deliver(ResolveVariantSelectionRequest{.taskId = "r", .defaultIndex = 1, .options = {{1}}});
    deliver(HlsQualityOptions{.taskId = "h", .options = {{6, 1, 0, 0}}});
    // Destroys the window with three dialogs still open. Neither confirm nor cancel is called, so
    // the answers have to come from the dialogs going away.
    window.reset();
    spinEventLoop();
    EXPECT_EQ(btAnswers("w"), (std::vector<QList<qint64>>{{-1}}));
    ASSERT_EQ(engine->sentOf<SelectResolveVariant>().size(), 1u);
    EXPECT_EQ(engine->sentOf<SelectResolveVariant>()[0].index, -1);
    ASSERT_EQ(engine->sentOf<SelectHlsQuality>().size(), 1u);
    // Puts a window back so that the teardown finds one, as after the other tests.
    window = std::make_unique<ThemedWindow>();
}

// ---- the chooser --------------------------------------------------------------------------------

class BtFileSelectionViewTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        useEnglishTexts();
        view = new BtFileSelectionView(root());
        // The view reports the selection the user asked for, and its owner hands it back through
        // setSelection. The counter therefore counts the reported changes and not the selections a
        // test sets directly.
        view->setOnChanged([this](const BtSelection& next) {
            ++changes;
            view->setSelection(next);
        });
        view->setGeometry(0, 0, 500, 400);
        root()->show();
    }
    void tap(int row, BtRowPart part) {
        BtFileRowsView* rows = view->rowsView();
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->pointOf(row, part));
    }
    // In tree mode the rows are node ids, in list mode they are positions in the file list, so
    // each needs its own lookup.
    QStringList shownNames() const {
        QStringList out;
        for (int r : view->rows()) {
            out << (view->displayMode() == BtFileDisplayMode::tree ? view->tree().node(r).name
                                                                   : view->files()[r].path);
        }
        return out;
    }

    BtFileSelectionView* view = nullptr;
    int changes = 0;
};

TEST_F(BtFileSelectionViewTest, FolderTicksSelectAllAndCollapseAcrossModes) {
    const QList<bindings::BtFileEntry> files{
        {0, "S/a/x.mkv", 10}, {1, "S/a/y.mkv", 20}, {2, "S/b.txt", 5}};
    view->setFiles(files);
    view->setSelection({2});
    EXPECT_EQ(shownNames(), QStringList({"S", "a", "x.mkv", "y.mkv", "b.txt"}));
    EXPECT_EQ(view->selectAllRow()->tick(), BtTick::partial);

    tap(1, BtRowPart::tick);  // folder a, none selected: all of it
    EXPECT_EQ(view->selection(), BtSelection({0, 1, 2}));
    // The sizes are 10 + 20 + 5 = 35 bytes.
    EXPECT_EQ(view->selectAllRow()->summary(), "3 / 3  ·  35 B");
    tap(0, BtRowPart::tick);  // S fully selected: none
    EXPECT_TRUE(view->selection().isEmpty());
    // The rows are S, a, x.mkv, y.mkv, b.txt, so row 3 is y.mkv, the file with index 1.
    tap(3, BtRowPart::body);  // a file row
    EXPECT_EQ(view->selection(), BtSelection({1}));
    QTest::mouseClick(view->selectAllRow(), Qt::LeftButton);
    EXPECT_EQ(view->selection(), BtSelection({0, 1, 2}));
    // Three taps and the click on the select-all row make four. The setSelection call at the start
    // is not reported.
    EXPECT_EQ(changes, 4);

    tap(1, BtRowPart::expand);
    EXPECT_EQ(shownNames(), QStringList({"S", "a", "b.txt"}));
    click(view->listButton());
    EXPECT_EQ(view->displayMode(), BtFileDisplayMode::list);
    // The list shows full paths and ignores collapsed folders, so the files of folder a are back.
    EXPECT_EQ(shownNames(), QStringList({"S/a/x.mkv", "S/a/y.mkv", "S/b.txt"}));
    tap(0, BtRowPart::body);
    EXPECT_EQ(view->selection(), BtSelection({1, 2}));
    click(view->treeButton());
    // Folder a is still collapsed: the tree keeps its state while the list is shown.
    EXPECT_EQ(shownNames(), QStringList({"S", "a", "b.txt"}));

    // The same list again keeps the tree; a new one builds it.
    const int builds = view->treeBuilds();
    view->setFiles(view->files());
    EXPECT_EQ(view->treeBuilds(), builds);
    view->setFiles(QList<bindings::BtFileEntry>{{0, "only.bin", 1}});
    EXPECT_EQ(view->treeBuilds(), builds + 1);
    // With a single file there is nothing to switch or to select in bulk. isVisibleTo asks about
    // the view only, so the answer does not depend on the window being shown.
    EXPECT_FALSE(view->modeSwitch()->isVisibleTo(view));
    EXPECT_FALSE(view->selectAllRow()->isVisibleTo(view));
}

TEST_F(BtFileSelectionViewTest, TensOfThousandsOfRowsPaintOnlyWhatShows) {
    QList<bindings::BtFileEntry> files;
    for (int i = 0; i < 50000; ++i)
        files.append({i, QStringLiteral("big/d%1/f%2.bin").arg(i / 100).arg(i), 1});
    view->setFiles(files);
    view->setMaxHeight(340);
    EXPECT_LE(view->rowsView()->height(), 341);
    // One top folder, 50000 / 100 = 500 subfolders and 50000 files, with every folder expanded.
    EXPECT_EQ(view->rows().size(), 1 + 500 + 50000);
    // Scroll to the end and tap the last row.
    const int last = view->rows().last();
    tap(int(view->rows().size()) - 1, BtRowPart::body);
    EXPECT_EQ(view->selection(), BtSelection({view->tree().fileOf(view->tree().node(last)).index}));
}

}  // namespace
}  // namespace velmora::test

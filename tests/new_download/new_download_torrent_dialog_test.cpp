// The dialog's torrent list and magnet wait on screen, against the fake engine.
#include "new_download_dialog_fixture.h"
#include "services/prompt_services.h"
#include "support/fake_file_dialogs.h"
#include "widgets/bt_files/bt_file_selection_view.h"
#include "widgets/common/number_selector.h"
#include "widgets/common/split_action_button.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_surface.h"

#include <QFile>
#include <QTemporaryDir>

namespace velmora::test {
namespace {

class TorrentDialogTest : public NewDownloadDialogTest {
protected:
    // The bytes only have to make a non-empty file, since the metadata these tests show comes from
    // results they post themselves. The returned full path is what the posted results and the row
    // names are matched by.
    QString write(const QString& name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("d4:infoe");
        return f.fileName();
    }
    // The rows on screen by name (rows made before go later).
    QMap<QString, QWidget*> shownRows() const {
        QMap<QString, QWidget*> rows;
        for (QWidget* w :
             dialog->torrentRows()->findChildren<QWidget*>(QRegularExpression("^torrent-row:"))) {
            // Tested relative to the dialog, so a row hidden but not yet destroyed is left out,
            // whatever the state of the windows above the dialog.
            if (w->isVisibleTo(dialog))
                rows.insert(w->objectName(), w);
        }
        return rows;
    }
    QTemporaryDir dir;
    FakeFileDialogs picker;
};

TEST_F(TorrentDialogTest, ThreePickedShowRowsTheLastIsReadAndTheStartButtonFollows) {
    open();
    // A link is typed first so that the hidden entry box below is due to the torrent list, not to
    // an empty dialog.
    type("https://kept.example/x");
    const QString a = write("a.torrent"), b = write("b.torrent"), c = write("c.torrent");
    picker.answer = {a, b, c};
    click(dialog->torrentButton());
    EXPECT_FALSE(shown(dialog->entryBox()));
    EXPECT_FALSE(shown(dialog->threadSelector()));
    EXPECT_EQ(shownRows().size(), 3);
    EXPECT_EQ(dialog->startButton()->label(), "Reading torrent…");
    EXPECT_FALSE(dialog->startButton()->isEnabled());
    EXPECT_FALSE(dialog->torrentMoreButton()->isEnabled());

    // The result finds its torrent by path, so only c gets a file view. The sizes add up: 1024 +
    // 2048 = 3072 bytes, the 3.0 KB in the later label.
    deliver(bindings::TorrentMetaResult{
        .path = c, .name = "C", .totalSize = 3072, .files = {{0, "C/x", 1024}, {1, "C/y", 2048}}});
    ASSERT_NE(dialog->torrentView(c), nullptr);
    EXPECT_EQ(dialog->torrentView(a), nullptr);
    // While several torrents are listed the label counts them, even though a and b have no
    // metadata yet.
    EXPECT_EQ(dialog->startButton()->label(), "Download 3 links");
    EXPECT_TRUE(dialog->startButton()->isEnabled());

    // Down to the read one: its selection names the button.
    for (const QString& gone : {a, b}) {
        // Looked up afresh in each round, because removing a row changes what is on screen. The
        // event loop then runs before the next lookup.
        QWidget* row = shownRows().value("torrent-row:" + gone);
        click(row->findChild<KitButton*>("torrent-remove"));
        spinEventLoop();
    }
    EXPECT_EQ(dialog->state().torrentFiles(), QStringList({c}));
    // One wording with the magnet file choice's confirm button.
    EXPECT_EQ(dialog->startButton()->label(), "Download 2 files (3.0 KB)");
    // A freshly read torrent has every file selected, so one click on the select-all row clears
    // the choice and blocks both ways of submitting.
    QTest::mouseClick(dialog->torrentView(c)->selectAllRow(), Qt::LeftButton);
    EXPECT_FALSE(dialog->startButton()->isEnabled());
    EXPECT_FALSE(dialog->laterButton()->isEnabled());
}

TEST_F(TorrentDialogTest, TheMagnetWaitShowsItsStagesAndConfirmSendsTheChoice) {
    BtFileSelectionService::init(nullptr);
    open();
    const QString magnet = "magnet:?xt=urn:btih:AB";
    type(magnet);
    dialog->state().startDownload();
    spinEventLoop();
    EXPECT_TRUE(shown(dialog->btSection()));
    EXPECT_FALSE(shown(dialog->entryBox()));
    EXPECT_TRUE(shown(dialog->btCancelButton()));
    EXPECT_FALSE(shown(dialog->btConfirmButton()));
    EXPECT_FALSE(shown(dialog->startButton()));

    // This must come before the file list: the progress report links the id "m" to the magnet by
    // its url, while the file list carries only the id.
    deliver(bindings::TaskProgress{.taskId = "m", .status = 1, .url = magnet});
    deliver(bindings::BtFilesInfo{.taskId = "m", .files = {{0, "a", 1}, {1, "b", 2}}});
    EXPECT_TRUE(shown(dialog->btView()));
    EXPECT_EQ(dialog->btConfirmButton()->text(), "Download 2 files (3 B)");
    // The first click clears the full default selection and the second restores it, so the confirm
    // below sends both indices.
    QTest::mouseClick(dialog->btView()->selectAllRow(), Qt::LeftButton);
    EXPECT_FALSE(dialog->btConfirmButton()->isEnabled());
    QTest::mouseClick(dialog->btView()->selectAllRow(), Qt::LeftButton);
    // Empties the record so that the single answer counted below can only come from the confirm
    // button.
    engine->clearSent();
    click(dialog->btConfirmButton());
    ASSERT_TRUE(waitUntil([&] { return !isOpen(); }));
    const auto sent = engine->sentOf<bindings::SelectBtFiles>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].selectedFileIndices, (QList<qint64>{0, 1}));
    BtFileSelectionService::shutdown();
}

TEST_F(TorrentDialogTest, AnEngineErrorLeavesOnlyClose) {
    BtFileSelectionService::init(nullptr);
    open();
    const QString magnet = "magnet:?xt=urn:btih:CD";
    type(magnet);
    dialog->state().startDownload();
    // The first report of the task already carries the error, so the dialog goes from waiting
    // straight to its error stage without a file list.
    deliver(
        bindings::TaskProgress{.taskId = "e",
                               .status = 4,
                               .url = magnet,
                               .errorMessage = "Magnet links are not supported by this engine"});
    EXPECT_FALSE(shown(dialog->btCancelButton()));
    EXPECT_FALSE(shown(dialog->btConfirmButton()));
    EXPECT_TRUE(shown(dialog->btCloseButton()));
    EXPECT_FALSE(shown(dialog->description()));
    click(dialog->btCloseButton());
    EXPECT_TRUE(waitUntil([&] { return !isOpen(); }));
    BtFileSelectionService::shutdown();
}

}  // namespace
}  // namespace velmora::test

// The engine's three questions (torrent files as a tree and as a list, stream quality, resolver
// variant) and the new-download dialog with torrent files and in the magnet wait, light and dark,
// English and Chinese.
#include "i18n/i18n_instance.h"
#include "new_download/new_download_dialog_fixture.h"
#include "services/prompt_services.h"
#include "shots.h"
#include "widgets/bt_files/bt_file_selection_view.h"
#include "widgets/prompts/prompt_dialogs.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// Draws the engine's prompts and the new-download dialog into PNG files, once for each theme and
// language pair in kLooks. The fixture opens the dialogs on root(), feeds them engine messages
// through deliver() and writes each picture through render(). The same six files serve the
// selection prompt, a torrent result and the magnet's file list. Language and theme are set before
// a dialog opens, and each dialog is closed before the next one, so a picture holds one dialog in
// one look.
QList<bindings::BtFileEntry> showFiles() {
    return {{0, "Show/Season 1/e01.mkv", 734003200},
            {1, "Show/Season 1/e02.mkv", 712003200},
            {2, "Show/Season 1/subs/e01.en.srt", 42000},
            {3, "Show/Season 2/e01.mkv", 801003200},
            {4, "Show/cover.jpg", 210000},
            {5, "Show/README.txt", 1200}};
}

// One pass over the dialogs: the name ends the PNG's file name, while dark and lang go to the
// window and to I18nInstance.
struct Look {
    const char* name;
    bool dark;
    const char* lang;
};
const Look kLooks[] = {{"light", false, "en"},
                       {"dark", true, "en"},
                       {"light_zh", false, "zh"},
                       {"dark_zh", true, "zh"}};

class PromptShots : public NewDownloadDialogTest {
protected:
    // The layer may be missing, in which case there is nothing to close. The event loop runs
    // either way, so the closing is worked off before the next dialog opens.
    void closeAll() {
        if (OverlayLayer* layer = OverlayLayer::find(root()))
            layer->closeAll();
        spinEventLoop();
    }
    // Queued events run first, so changes made just before the call are in the picture. For
    // example "prompt_hls_quality" in the dark Chinese look becomes
    // prompt_hls_quality_dark_zh.png.
    bool render(const QString& name, const Look& look) {
        spinEventLoop();
        return shots::renderToPng(
            root(), shots::path(name + "_" + QString::fromLatin1(look.name) + ".png"));
    }
};

TEST_F(PromptShots, Prompts) {
    useEnglishTexts();
    for (const Look& look : kLooks) {
        I18nInstance::main().setCurrent(QString::fromLatin1(look.lang));
        window->setDark(look.dark);

        auto* files = showBtFileSelectionDialog(root(), "t1", showFiles());
        // Leaves the folders in different states: Season 1 has two of its three files selected,
        // Season 2 has none.
        files->setSelection({0, 2, 4});
        EXPECT_TRUE(render("prompt_bt_files_tree", look));
        // The same dialog is switched over, so the list is drawn with the selection made for the
        // tree.
        files->view()->setDisplayMode(BtFileDisplayMode::list);
        EXPECT_TRUE(render("prompt_bt_files_list", look));
        closeAll();

        // The last entry has a width and height of 0, which puts a stream without a picture size
        // beside three that have one.
        showHlsQualityDialog(root(), "h1",
                             {{0, 800000, 640, 352},
                              {1, 5000000, 1920, 1080},
                              {2, 2500000, 1280, 720},
                              {3, 128000, 0, 0}});
        EXPECT_TRUE(render("prompt_hls_quality", look));
        closeAll();

        // The 7 is the id of the second variant, not a position. Sizes are in bytes: 700 * 1048576
        // is 734003200. The third variant has no container, dimensions or size, so its row has to
        // do without them.
        showResolveVariantDialog(root(), "v1", 7,
                                 {{4, "1080p", "mp4", 4500000, 1920, 1080, 700 * 1048576LL},
                                  {7, "720p", "webm", 2500000, 1280, 720, 350 * 1048576LL},
                                  {9, "Audio only", "", 0, 0, 0, 0}});
        EXPECT_TRUE(render("prompt_resolve_variant", look));
        closeAll();
    }
    // The language instance is shared with other tests, so the last look's Chinese must not stay
    // behind.
    I18nInstance::main().setCurrent(QStringLiteral("en"));
    window->setDark(false);
}

TEST_F(PromptShots, NewDownloadTorrentsAndMagnet) {
    useEnglishTexts();
    // Paired with the shutdown() at the end of the test, after the last dialog has closed.
    BtFileSelectionService::init(nullptr);
    QTemporaryDir dir;
    // Creates a small stub in the temporary directory and returns its full path. The names, sizes
    // and errors in the pictures come from the delivered results, not from these bytes. The file
    // closes when f goes out of scope.
    auto write = [&](const QString& name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("d4:infoe");
        return f.fileName();
    };
    const QString a = write("ubuntu-24.04.torrent"), b = write("show.torrent"),
                  bad = write("notes.torrent");
    root()->resize(1280, 1100);
    for (const Look& look : kLooks) {
        I18nInstance::main().setCurrent(QString::fromLatin1(look.lang));
        window->setDark(look.dark);

        open();
        // Only b gets a result with files. No result is delivered for a, so it is still waiting in
        // both torrent pictures.
        dialog->state().addTorrentFiles({a, b});
        deliver(bindings::TorrentMetaResult{
            .path = b, .name = "Show", .totalSize = 2457264800, .files = showFiles()});
        // Added after b's result, so the first picture mixes one answered file with two open ones.
        // The error for this one arrives before the second picture.
        dialog->state().addTorrentFiles({bad});
        EXPECT_TRUE(render("new_download_torrents_probing", look));
        deliver(bindings::TorrentMetaResult{.path = bad, .error = "not a torrent"});
        EXPECT_TRUE(render("new_download_torrents", look));
        dialog->close();
        spinEventLoop();

        // A task of its own per look: an earlier one is not the new link's.
        const QString taskId = QStringLiteral("m_") + QString::fromLatin1(look.name);
        open();
        type("magnet:?xt=urn:btih:c9e15763f722f23e98a29decdfae341b98d53056&dn=Show");
        dialog->state().startDownload();
        EXPECT_TRUE(render("new_download_magnet_probing", look));
        // Ties the task id to the typed link. The file list that follows carries only the id, so
        // this message has to come first.
        deliver(bindings::TaskProgress{
            .taskId = taskId,
            .status = 1,
            .url = "magnet:?xt=urn:btih:c9e15763f722f23e98a29decdfae341b98d53056&dn=Show"});
        deliver(bindings::BtFilesInfo{.taskId = taskId, .totalSize = 1, .files = showFiles()});
        // Checks the stage apart from the picture, which would be written even if the dialog had
        // not moved on to the file choice.
        EXPECT_EQ(dialog->state().btStage(), BtStage::selecting);
        EXPECT_TRUE(render("new_download_magnet_selecting", look));
        // The same task now fails while its files are on show, so the error picture starts from
        // the selecting stage and not from a fresh dialog.
        deliver(bindings::TaskProgress{
            .taskId = taskId,
            .status = 4,
            .url = "magnet:?xt=urn:btih:c9e15763f722f23e98a29decdfae341b98d53056&dn=Show",
            .errorMessage = "Magnet links are not supported by this engine"});
        EXPECT_TRUE(render("new_download_magnet_error", look));
        dialog->close();
        spinEventLoop();
    }
    BtFileSelectionService::shutdown();
    I18nInstance::main().setCurrent(QStringLiteral("en"));
    window->setDark(false);
}

}  // namespace
}  // namespace velmora::test

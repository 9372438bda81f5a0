// The whole road of one download: the real dialog, offscreen, with the engine library loaded as
// the application loads it, downloading from an HTTP server on 127.0.0.1.
#include "bindings/bridge.h"
#include "models/download_controller.h"
#include "models/screen_links.h"
#include "models/settings_provider.h"
#include "models/system_proxy_status_service.h"
#include "pages/home_page.h"
#include "services/prompt_services.h"
#include "support/engine_library_session.h"
#include "support/fake_file_dialogs.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/temp_data_dir.h"
#include "support/themed_window.h"
#include "support/torrent_seed.h"
#include "support/wait_until.h"
#include "widgets/bt_files/bt_file_selection_view.h"
#include "widgets/common/dir_picker_field.h"
#include "widgets/common/split_action_button.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_text_area.h"
#include "widgets/manifest/manifest_browse_list.h"
#include "widgets/manifest/manifest_chrome.h"
#include "widgets/manifest/manifest_page_resolve.h"
#include "widgets/manifest/manifest_select_view.h"
#include "widgets/new_download/new_download_dialog.h"
#include "widgets/prompts/prompt_dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/torrent_info.hpp>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// The engine library starts once per process and keeps its data folder, so the suite starts it
// once, on a fresh data folder and a fresh home folder, and its tests share it: the new user's
// road comes first, while nothing is configured yet.
class NewDownloadEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = new QTemporaryDir;
        homeEnv = new ScopedEnv("HOME", home->path().toStdString());
        configEnv = new ScopedEnv("XDG_CONFIG_HOME", (home->path() + "/.config").toStdString());
        data = new TempDataDir;
        server = new TestHttpServer;
        content = TestHttpServer::randomContent(2 * 1024 * 1024 + 13, 7);
        server->addFile("/files/sample.bin", content);
        startEngineLibrary();
    }
    static void TearDownTestSuite() {
        // The engine keeps running detached from the test's receive port.
        resetClientState();
        delete server;
        delete data;
        delete configEnv;
        delete homeEnv;
        delete home;
    }
    static QByteArray readAll(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static inline QTemporaryDir* home = nullptr;
    static inline ScopedEnv* homeEnv = nullptr;
    static inline ScopedEnv* configEnv = nullptr;
    static inline TempDataDir* data = nullptr;
    static inline TestHttpServer* server = nullptr;
    static inline std::string content;
};

// A new user: fresh data and home folders, Ctrl+N, a typed link, Download with nothing else
// touched; the file lands in the user's download folder.
TEST_F(NewDownloadEndToEnd, ANewUsersTypedLinkLandsInTheDownloadFolderWithOnePress) {
    ThemedWindow window(false, 1.0, QSize(1100, 800));
    new VelmSonner(window.root());
    HomePageEnv env;
    installNewDownloadLink(env.links);
    auto* page = new HomePage(std::move(env), window.root());
    page->setGeometry(window.root()->rect());
    // The application menu's New download, with its shortcut, as the root object makes it.
    auto* newDownload = new QAction(window.root());
    newDownload->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    QObject::connect(newDownload, &QAction::triggered, page, [page] {
        if (page->hooks().onMenuNewDownload)
            page->hooks().onMenuNewDownload();
    });
    window.root()->addAction(newDownload);
    window.root()->show();
    window.root()->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return page->settings().isLoaded(); }, 30000));
    EXPECT_EQ(page->settings().defaultSaveDir(), home->path() + "/Downloads");

    QTest::keyClick(window.root(), Qt::Key_N, Qt::ControlModifier);
    QPointer<NewDownloadDialog> dialog;
    ASSERT_TRUE(waitUntil(
        [&] { return (dialog = window.root()->findChild<NewDownloadDialog*>()) != nullptr; },
        5000));
    ASSERT_TRUE(waitUntil(
        [&] { return QApplication::focusWidget() == dialog->entryBox()->editor(); }, 5000));
    QTest::keyClicks(QApplication::focusWidget(),
                     QString::fromStdString(server->url("/files/sample.bin")));
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }, 5000)) << "dialog closes on send";

    const QString landed = home->path() + "/Downloads/sample.bin";
    ASSERT_TRUE(
        waitUntil([&] { return readAll(landed).size() == qsizetype(content.size()); }, 60000))
        << "nothing complete at " << landed.toStdString();
    EXPECT_TRUE(readAll(landed) == QByteArray::fromStdString(content)) << "downloaded bytes differ";
    delete page;
}

TEST_F(NewDownloadEndToEnd, ALinkTypedIntoTheDialogIsDownloadedByTheEngine) {
    QTemporaryDir target;
    {
        ThemedWindow window(false, 1.0, QSize(1100, 800));
        new VelmSonner(window.root());
        window.root()->show();
        DownloadController controller;
        SettingsProvider settings(false);
        bindings::sendToEngine(bindings::RequestConfig{});
        ASSERT_TRUE(waitUntil([&] { return settings.isLoaded(); }, 30000));

        QPointer<NewDownloadDialog> dialog =
            showNewDownloadDialog(window.root(), controller, settings);
        spinEventLoop();
        QTest::keyClicks(dialog->entryBox()->editor(),
                         QString::fromStdString(server->url("/files/sample.bin")));
        EXPECT_EQ(dialog->state().urlCount(), 1);

        FakeFileDialogs folders;
        folders.answer = {target.path()};
        QTest::mouseClick(dialog->saveDirField(), Qt::LeftButton);
        EXPECT_EQ(dialog->saveDirField()->path(), target.path());

        QTest::mouseClick(dialog->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
        ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }, 5000)) << "dialog closes on send";

        // The task of this test: the engine also lists the earlier tests' tasks.
        std::optional<DownloadTask> task;
        const bool finished = waitUntil(
            [&] {
                for (const DownloadTask& t : controller.tasks()) {
                    if (t.saveDir() == target.path() &&
                        (t.status() == TaskStatus::completed || t.status() == TaskStatus::error)) {
                        task = t;
                        return true;
                    }
                }
                return false;
            },
            60000);
        ASSERT_TRUE(finished);
        ASSERT_EQ(task->status(), TaskStatus::completed) << task->errorMessage().toStdString();
        EXPECT_EQ(task->fileName(), "sample.bin");

        QFile file(QDir(target.path()).filePath("sample.bin"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(bytes.size(), qsizetype(content.size()));
        EXPECT_TRUE(bytes == QByteArray::fromStdString(content)) << "downloaded bytes differ";

        controller.dispose();
        settings.dispose();
    }
}

// ---- A page of files through the browser -------------------------------------------------------

// A web server's folder index with a subfolder: the dialog resolves the link, the browser ticks
// the subfolder and starts, and the group's files land byte for byte under the group folder.
TEST_F(NewDownloadEndToEnd, AFolderIndexOpensTheBrowserAndTheTickedFolderLandsAsAGroup) {
    auto html = [](const std::string& title, const std::vector<std::string>& hrefs) {
        std::string out = "<html><head><title>Index of " + title + "</title></head><pre>";
        for (const std::string& href : hrefs)
            out += "<a href=\"" + href + "\">" + href + "</a>\n";
        return out + "</pre></html>";
    };
    auto page = [](std::string body) {
        TestHttpServer::Resource r;
        r.content = std::make_shared<const std::string>(std::move(body));
        r.contentType = "text/html; charset=utf-8";
        return r;
    };
    const std::string one = TestHttpServer::randomContent(300000, 11);
    const std::string two = TestHttpServer::randomContent(4321, 12);
    server->add("/pub/", page(html("/pub/", {"../", "top.bin", "disc%201/"})));
    server->add("/pub/disc%201/", page(html("/pub/disc 1/", {"../", "one.bin", "two.bin"})));
    server->addFile("/pub/top.bin", TestHttpServer::randomContent(100, 13));
    server->addFile("/pub/disc%201/one.bin", one);
    server->addFile("/pub/disc%201/two.bin", two);

    QTemporaryDir target;
    ThemedWindow window(false, 1.0, QSize(1100, 800));
    new VelmSonner(window.root());
    window.root()->show();
    DownloadController controller;
    SettingsProvider settings(false);
    bindings::sendToEngine(bindings::RequestConfig{});
    ASSERT_TRUE(waitUntil([&] { return settings.isLoaded(); }, 30000));

    auto* resolve = new ManifestPageResolve(window.root(), &controller);
    QPointer<NewDownloadDialog> dialog =
        showNewDownloadDialog(window.root(), controller, settings, resolve->handoffs());
    resolve->bindTo(dialog);
    spinEventLoop();
    QTest::keyClicks(dialog->entryBox()->editor(), QString::fromStdString(server->url("/pub/")));
    {
        FakeFileDialogs folders;
        folders.answer = {target.path()};
        QTest::mouseClick(dialog->saveDirField(), Qt::LeftButton);
    }
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton, {}, QPoint(20, 10));

    ManifestSelectView* browser = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (browser = window.root()->findChild<ManifestSelectView*>()) != nullptr; },
        30000))
        << "no browser opened";
    ManifestBrowseList* list = browser->list();
    int folderRow = -1;
    for (int i = 0; i < list->rows().size(); ++i)
        if (const auto* d = std::get_if<ManifestDirRow>(&list->rows()[i]); d && d->path == "disc 1")
            folderRow = i;
    ASSERT_GE(folderRow, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->pointOf(folderRow, ManifestRowPart::tick));
    EXPECT_EQ(browser->state()->selected().size(), 2);
    QTest::mouseClick(browser->footer()->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }, 5000)) << "both dialogs close";

    ASSERT_TRUE(waitUntil([&] { return !controller.groups().isEmpty(); }, 30000));
    const QString folder = target.path() + "/pub/disc 1/";
    ASSERT_TRUE(waitUntil(
        [&] {
            return readAll(folder + "one.bin").size() == qsizetype(one.size()) &&
                   readAll(folder + "two.bin").size() == qsizetype(two.size());
        },
        60000))
        << "nothing complete under " << folder.toStdString();
    EXPECT_TRUE(readAll(folder + "one.bin") == QByteArray::fromStdString(one));
    EXPECT_TRUE(readAll(folder + "two.bin") == QByteArray::fromStdString(two));
    EXPECT_FALSE(QFile::exists(target.path() + "/pub/top.bin")) << "not ticked";
    controller.dispose();
    settings.dispose();
}

// ---- BitTorrent through the dialog --------------------------------------------------------------

// A torrent seeded on 127.0.0.2 and announced by the test server; the engine keeps to loopback.
class BtEndToEnd : public NewDownloadEndToEnd {
protected:
    void SetUp() override {
        // Once: the engine's session keeps the port it took.
        static bool onLoopback = false;
        if (!std::exchange(onLoopback, true)) {
            const QString port = QString::number(freeLoopbackPort());
            for (const auto& [key, value] :
                 std::vector<std::pair<QString, QString>>{{"bt_enable_dht", "false"},
                                                          {"bt_enable_upnp", "false"},
                                                          {"bt_tracker_sub_enabled", "false"},
                                                          {"bt_port_start", port},
                                                          {"bt_port_end", port}})
                bindings::sendToEngine(bindings::SaveConfig{key, value});
        }
        // Other contents per test: the engine takes a torrent it already has as a duplicate.
        static uint32_t salt = 0;
        salt += 10;
        for (TestFile& f : files)
            f.seed += salt;
        torrent = makeTorrent(parent, files, server->url("/announce"));
        seed = std::make_unique<LocalSeed>(torrent, parent);
        addTracker(*server, seed->address(), seed->port());
        window = std::make_unique<ThemedWindow>(false, 1.0, QSize(1100, 900));
        new VelmSonner(window->root());
        window->root()->show();
        BtFileSelectionService::init(nullptr);
        bindings::sendToEngine(bindings::RequestConfig{});
        ASSERT_TRUE(waitUntil([&] { return settings.isLoaded(); }, 30000));
    }
    void TearDown() override {
        BtFileSelectionService::shutdown();
        window.reset();
        controller.dispose();
        settings.dispose();
    }

    // Taps the row of `name` in a chooser whose every file was deselected first.
    static void chooseOnly(BtFileSelectionView* view, const QString& name) {
        QTest::mouseClick(view->selectAllRow(), Qt::LeftButton);
        ASSERT_TRUE(view->selection().isEmpty());
        for (int row = 0; row < view->rows().size(); ++row) {
            if (view->tree().node(view->rows()[row]).name == name) {
                BtFileRowsView* rows = view->rowsView();
                QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
                                  rows->pointOf(row, BtRowPart::body));
                return;
            }
        }
        FAIL() << "no row " << name.toStdString();
    }

    // Waits for the task saving into `dir` to end; only `wanted` of the torrent's files is there.
    void expectOnly(const QString& dir, const std::string& wanted) {
        std::optional<DownloadTask> task;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const DownloadTask& t : controller.tasks()) {
                    if (t.saveDir() == dir &&
                        (t.status() == TaskStatus::completed || t.status() == TaskStatus::error)) {
                        task = t;
                        return true;
                    }
                }
                return false;
            },
            90000));
        ASSERT_EQ(task->status(), TaskStatus::completed) << task->errorMessage().toStdString();
        for (const TestFile& f : files) {
            const QString path = dir + u'/' + QString::fromStdString(f.path);
            if (f.path == wanted)
                EXPECT_TRUE(readAll(path) == readAll(QString::fromStdString(parent + "/" + f.path)))
                    << f.path;
            else
                EXPECT_FALSE(QFileInfo::exists(path)) << f.path;
        }
    }

    std::vector<TestFile> files = {
        {"album/a.bin", 300 * 1024 + 7, 1},
        {"album/sub/b.bin", 200 * 1024, 2},
        {"album/c.txt", 50 * 1024 + 3, 3},
    };
    QTemporaryDir root;
    std::string parent = root.path().toStdString() + "/seed";
    QByteArray torrent;
    std::unique_ptr<LocalSeed> seed;
    std::unique_ptr<ThemedWindow> window;
    DownloadController controller;
    SettingsProvider settings{false};
};

TEST_F(BtEndToEnd, ATorrentFilePickedInTheDialogDownloadsOnlyTheChosenFile) {
    const QString torrentPath = root.path() + "/album.torrent";
    {
        QFile f(torrentPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(torrent);
    }
    const QString target = root.path() + "/from-file";
    QDir().mkpath(target);
    QPointer<NewDownloadDialog> dialog =
        showNewDownloadDialog(window->root(), controller, settings);
    spinEventLoop();
    FakeFileDialogs picker;
    picker.answer = {torrentPath};
    ASSERT_TRUE(dialog->torrentButton()->isVisible());
    QTest::mouseClick(dialog->torrentButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialog->torrentView(torrentPath) != nullptr; }, 30000))
        << dialog->state().probeError().toStdString();
    EXPECT_EQ(dialog->state().torrentMeta(torrentPath)->name, "album");
    chooseOnly(dialog->torrentView(torrentPath), "c.txt");
    picker.answer = {target};
    QTest::mouseClick(dialog->saveDirField(), Qt::LeftButton);
    ASSERT_EQ(dialog->saveDirField()->path(), target);
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }, 5000)) << "dialog closes on send";
    expectOnly(target, "album/c.txt");
}

TEST_F(BtEndToEnd, AMagnetLinkWaitsInTheDialogForItsFilesAndDownloadsOnlyTheChosenOne) {
    const lt::torrent_info info(lt::span<const char>(torrent.constData(), torrent.size()),
                                lt::from_span);
    const QString magnet = QString::fromStdString(lt::make_magnet_uri(info));
    const QString target = root.path() + "/from-magnet";
    QDir().mkpath(target);
    QPointer<NewDownloadDialog> dialog =
        showNewDownloadDialog(window->root(), controller, settings);
    spinEventLoop();
    QTest::keyClicks(dialog->entryBox()->editor(), magnet);
    FakeFileDialogs picker;
    picker.answer = {target};
    QTest::mouseClick(dialog->saveDirField(), Qt::LeftButton);
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_EQ(dialog->state().btStage(), BtStage::probing);
    ASSERT_TRUE(waitUntil([&] { return dialog->state().btStage() != BtStage::probing; }, 60000));
    ASSERT_EQ(dialog->state().btStage(), BtStage::selecting)
        << dialog->state().btError().toStdString();
    EXPECT_EQ(dialog->btView()->files().size(), 3);
    chooseOnly(dialog->btView(), "a.bin");
    EXPECT_EQ(dialog->btConfirmButton()->text(), "Download 1 file (300.0 KB)");
    QTest::mouseClick(dialog->btConfirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }, 5000)) << "dialog closes on confirm";
    expectOnly(target, "album/a.bin");
}

TEST_F(BtEndToEnd, AMagnetLinkTheEngineCannotUseEndsInTheErrorViewWithItsText) {
    QPointer<NewDownloadDialog> dialog =
        showNewDownloadDialog(window->root(), controller, settings);
    spinEventLoop();
    QTest::keyClicks(dialog->entryBox()->editor(), "magnet:?xt=urn:btih:nothex");
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_TRUE(waitUntil([&] { return dialog->state().btStage() == BtStage::error; }, 30000));
    EXPECT_FALSE(dialog->state().btError().isEmpty());
    EXPECT_TRUE(dialog->btCloseButton()->isVisible());
    EXPECT_FALSE(dialog->btCancelButton()->isVisible());
    QTest::mouseClick(dialog->btCloseButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return dialog.isNull(); }, 5000));
}

// A torrent the engine already has is told at once: picked as a file, its row says it cannot be
// added before any file is chosen; typed as a magnet link, the dialog does not wait for files
// that never come. (The main window's toast that names it is the home page's.)
TEST_F(BtEndToEnd, ATorrentTheEngineHasIsToldAtOnce) {
    const QString torrentPath = root.path() + "/known.torrent";
    {
        QFile f(torrentPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(torrent);
    }
    const QString known = root.path() + "/known";
    controller.createTaskFromTorrentFile(torrentPath, known, {}, false);
    // By its folder: the tasks of earlier tests in this engine are named "album" too.
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::any_of(controller.tasks().begin(), controller.tasks().end(),
                               [&](const DownloadTask& t) { return t.saveDir() == known; });
        },
        30000));
    QPointer<NewDownloadDialog> dialog =
        showNewDownloadDialog(window->root(), controller, settings);
    spinEventLoop();
    FakeFileDialogs picker;
    picker.answer = {torrentPath};
    QTest::mouseClick(dialog->torrentButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !dialog->state().probeError().isEmpty(); }, 30000));
    EXPECT_EQ(dialog->state().torrentMeta(torrentPath), nullptr);
    EXPECT_FALSE(dialog->startButton()->isEnabled());
    dialog->close();
    ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }, 5000));

    const lt::torrent_info info(lt::span<const char>(torrent.constData(), torrent.size()),
                                lt::from_span);
    dialog = showNewDownloadDialog(window->root(), controller, settings);
    spinEventLoop();
    QTest::keyClicks(dialog->entryBox()->editor(),
                     QString::fromStdString(lt::make_magnet_uri(info)));
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_TRUE(waitUntil([&] { return dialog.isNull(); }, 10000)) << "still waiting for files";
}

// A torrent file opened from the command line asks in its own dialog; Cancel there takes the task
// off the list again instead of leaving a paused task behind.
TEST_F(BtEndToEnd, CancellingTheFileChoicePromptLeavesNoTaskBehind) {
    BtFileSelectionService::shutdown();
    ScreenPromptDialogs prompts([this] { return window->root(); });
    BtFileSelectionService::init(&prompts);
    const QString torrentPath = root.path() + "/cancelled.torrent";
    {
        QFile f(torrentPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(torrent);
    }
    const QString target = root.path() + "/cancelled";
    controller.createTaskFromTorrentFile(torrentPath, target, {}, false);

    QPointer<BtFileSelectionDialog> prompt;
    ASSERT_TRUE(waitUntil(
        [&] { return (prompt = window->root()->findChild<BtFileSelectionDialog*>()) != nullptr; },
        30000));
    auto listed = [&] {
        return std::any_of(controller.tasks().begin(), controller.tasks().end(),
                           [&](const DownloadTask& t) { return t.saveDir() == target; });
    };
    ASSERT_TRUE(waitUntil(listed, 10000)) << "the task is listed behind the prompt";
    QTest::mouseClick(prompt->cancelButton(), Qt::LeftButton);
    // The client deletes nothing itself: the task goes because the engine dropped it.
    EXPECT_TRUE(waitUntil([&] { return !listed(); }, 10000)) << "the cancelled task stays listed";
    EXPECT_FALSE(QFileInfo::exists(target + "/album/a.bin"));
}

}  // namespace
}  // namespace velmora::test

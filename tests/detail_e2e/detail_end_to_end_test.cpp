// The detail panels with the engine library loaded as the application loads it, downloading
// from an HTTP server on 127.0.0.1.
#include "bindings/bridge.h"
#include "i18n/i18n_instance.h"
#include "models/download_controller.h"
#include "models/settings_provider.h"
#include "models/system_proxy_status_service.h"
#include "pages/home_page.h"
#include "support/engine_library_session.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/temp_data_dir.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/detail/detail_panel.h"
#include "widgets/detail/group_detail_panel.h"
#include "widgets/detail/progress_section.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/overlay_layer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// The engine library and the server are started once for the suite, while each test gets its own
// window and page. Tasks made by one test therefore stay in the engine for the next, and tests
// look for their own by address.
class DetailEndToEnd : public ::testing::Test {
protected:
    // HOME and the data folder are replaced before the engine starts, so that it comes up with the
    // temporary places. The server has its files by then as well.
    static void SetUpTestSuite() {
        home = new QTemporaryDir;
        homeEnv = new ScopedEnv("HOME", home->path().toStdString());
        data = new TempDataDir;
        server = new TestHttpServer;
        // 3,145,733 bytes, which four segments cannot share evenly. At 512 KiB/s per connection,
        // four connections need about 1.5 seconds, long enough to see the download part-way and to
        // pause it.
        content = TestHttpServer::randomContent(3 * 1024 * 1024 + 5, 11);
        TestHttpServer::Resource slow;
        slow.content = std::make_shared<const std::string>(content);
        slow.bytesPerSecond = 512 * 1024;
        server->add("/files/big.bin", slow);
        for (int i = 0; i < 3; ++i)
            server->addFile("/pack/part" + std::to_string(i) + ".bin",
                            TestHttpServer::randomContent(64 * 1024 + i, 20 + i));
        startEngineLibrary();
    }
    // The client state goes first, while the server and folders it used still exist, and the home
    // folder goes last. Plain pointers are used so that this order is spelled out.
    static void TearDownTestSuite() {
        resetClientState();
        delete server;
        delete data;
        delete homeEnv;
        delete home;
    }
    void SetUp() override {
        useEnglishTexts();
        window = std::make_unique<ThemedWindow>(false, 1.0, QSize(1200, 860));
        new VelmSonner(window->root());
        HomePageEnv env;
        // The links must be installed before env is moved into the page.
        installDetailPanelLinks(env.links);
        page = new HomePage(std::move(env), window->root());
        page->setGeometry(window->root()->rect());
        window->root()->show();
        // The settings arrive some time after the page is built, and tests may only act once they
        // are loaded.
        ASSERT_TRUE(waitUntil([&] { return page->settings().isLoaded(); }, 30000));
        saveDir = home->path() + "/Downloads";
    }
    // Open overlays go first, then the page, then the window. The page is a child of the window's
    // root, and deleting it first takes it out of its parent, so it is not deleted twice.
    void TearDown() override {
        if (OverlayLayer* layer = OverlayLayer::find(window->root()))
            layer->closeAll();
        delete page;
        window.reset();
    }
    DownloadController& controller() { return page->controller(); }
    // Null while the page shows no panel, and also while it shows a group's panel.
    DetailPanel* taskPanel() { return qobject_cast<DetailPanel*>(page->detailPanel()); }
    // Matches on the full address and returns a copy of the task as it is now; later progress
    // needs a new call. It gives nothing until the task shows up, which suits polling.
    std::optional<DownloadTask> taskFor(const std::string& path) {
        const QString url = QString::fromStdString(server->url(path));
        for (const DownloadTask& t : controller().tasks()) {
            if (t.url() == url)
                return t;
        }
        return std::nullopt;
    }
    // Picks by position among the buttons of the topmost dialog. No overlay, no dialog or an index
    // out of range all give null, so a test can wait for the button to appear.
    KitButton* dialogButton(int index) {
        OverlayEntry* top = OverlayLayer::of(window->root()).topEntry();
        auto* dialog = top ? top->content()->findChild<KitDialog*>() : nullptr;
        return dialog ? dialog->findChildren<KitButton*>().value(index) : nullptr;
    }

    static inline QTemporaryDir* home = nullptr;
    static inline ScopedEnv* homeEnv = nullptr;
    static inline TempDataDir* data = nullptr;
    static inline TestHttpServer* server = nullptr;
    static inline std::string content;
    std::unique_ptr<ThemedWindow> window;
    HomePage* page = nullptr;
    QString saveDir;
};

TEST_F(DetailEndToEnd, ASegmentedDownloadFillsTheMapPausesResumesAndDeletesWithConfirmation) {
    CreateTaskOptions options;
    options.segments = 4;
    controller().createTask(saveDir, QString::fromStdString(server->url("/files/big.bin")),
                            options);
    std::optional<DownloadTask> task;
    // The assignment is intended: the task appears in the list some time after createTask(), and
    // the poll keeps the copy that ended the wait.
    ASSERT_TRUE(waitUntil([&] { return (task = taskFor("/files/big.bin")).has_value(); }, 10000));
    const QString id = task->id();
    page->toggleDetail(id);
    ASSERT_TRUE(waitUntil([&] { return taskPanel() && !taskPanel()->showsHint(); }, 5000));

    // The map shows several segments part-way.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Fetched anew at each poll. The sum over the segments must lie strictly between 0 and
            // the file size, so neither an untouched nor a finished map passes.
            const ProgressModel& m = taskPanel()->progress()->model();
            if (!m.segmented || m.segments.size() < 2)
                return false;
            qint64 done = 0;
            for (const SegmentData& s : m.segments)
                done += s.downloaded;
            return done > 0 && done < qint64(content.size());
        },
        20000));
    // Three rows per segment plus 4, held between 8 and 20: four segments give 16, one gives 8
    // instead of 7, six give 20 instead of 22.
    EXPECT_EQ(
        taskPanel()->progress()->grid().rows,
        std::clamp<int>(3 * int(taskPanel()->progress()->model().segments.size()) + 4, 8, 20));

    QTest::mouseClick(taskPanel()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller().taskById(id)->status() == TaskStatus::paused; },
                          10000));
    // The same button pauses and resumes. The panel can lag behind the controller, so the test
    // waits for the resume text before it clicks again; an earlier click could still mean pause.
    ASSERT_TRUE(waitUntil(
        [&] {
            return taskPanel()->primaryButton() &&
                   taskPanel()->primaryButton()->text() == I18nInstance::main().currentS().resume();
        },
        5000));
    QTest::mouseClick(taskPanel()->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return controller().taskById(id)->status() == TaskStatus::completed; }, 60000));
    ASSERT_TRUE(
        waitUntil([&] { return taskPanel()->progress()->model().percent == "100.0%"; }, 5000));

    const QString file = saveDir + "/big.bin";
    QFile landed(file);
    ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
    EXPECT_TRUE(landed.readAll() == QByteArray::fromStdString(content));
    landed.close();

    QTest::mouseClick(taskPanel()->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialogButton(1) != nullptr; }, 5000));
    // Opening the dialog alone must not touch the task; button 1 is the one that confirms.
    EXPECT_TRUE(controller().taskById(id).has_value()) << "nothing goes before the confirmation";
    QTest::mouseClick(dialogButton(1), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !controller().taskById(id).has_value(); }, 5000));
    // Waited for separately, because the file may still be on disk when the task has left the
    // list.
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(file); }, 10000));
    EXPECT_TRUE(taskPanel() == nullptr || taskPanel()->showsHint());
}

TEST_F(DetailEndToEnd, AGroupOfWebItemsShowsItsMembersCompleting) {
    bindings::CreateTaskGroup group;
    group.sourceUrl = QString::fromStdString(server->url("/pack/"));
    group.groupName = "Pack";
    group.saveDir = saveDir + "/Pack";
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("part%1.bin").arg(i);
        // The size given for each item, 65,536 plus its index, has to match what the suite setup
        // serves under that name.
        group.items.append({QString::fromStdString(server->url("/pack/" + name.toStdString())),
                            name, QString(), 64 * 1024 + i});
    }
    // Sent straight to the engine, without the page, so the group reaches the controller's list
    // only later.
    bindings::sendToEngine(group);
    ASSERT_TRUE(waitUntil([&] { return !controller().groups().isEmpty(); }, 10000));
    page->toggleDetailGroup(controller().groups().first().id);
    GroupDetailPanel* panel = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (panel = qobject_cast<GroupDetailPanel*>(page->detailPanel())) != nullptr; },
        5000));
    const S s = I18nInstance::main().currentS();
    ASSERT_TRUE(waitUntil(
        [&] {
            // Looked up again at each poll, so that a panel the page has replaced in the meantime
            // is not used.
            panel = qobject_cast<GroupDetailPanel*>(page->detailPanel());
            return panel && panel->countsLine().contains(s.groupDoneOfTotal(3, 3));
        },
        30000))
        << (panel ? panel->countsLine().toStdString() : std::string());
    // The rows are counted with tab 1 selected; one is expected for each of the three items.
    panel->selectTab(1);
    EXPECT_EQ(panel->memberRows().size(), 3);
}

}  // namespace
}  // namespace velmora::test

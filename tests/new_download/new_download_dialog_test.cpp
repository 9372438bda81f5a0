// The new-download dialog on screen: what shows in which state, the buttons and their menus,
// and the clipboard at opening.
#include "widgets/new_download/new_download_dialog.h"
#include "models/screen_links.h"
#include "new_download_dialog_fixture.h"
#include "support/main_window_fixture.h"
#include "widgets/common/dir_picker_field.h"
#include "widgets/common/number_selector.h"
#include "widgets/common/split_action_button.h"
#include "widgets/common/task_proxy_selector.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_select.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_text_area.h"

#include <QClipboard>
#include <QTemporaryFile>

#include "support/wait_until.h"

namespace velmora::test {
namespace {

TEST_F(NewDownloadDialogTest, TheMainWindowsAddActionOpensIt) {
    HomeLinks links;
    installNewDownloadLink(links);
    ASSERT_TRUE(links.showNewDownloadDialog);
    links.showNewDownloadDialog(root(), *controller, *settings);
    spinEventLoop();
    EXPECT_NE(root()->window()->findChild<NewDownloadDialog*>(), nullptr);
}

TEST_F(NewDownloadDialogTest, FieldsShowAndHideWithTheEntries) {
    open();
    EXPECT_FALSE(shown(dialog->deviceSection())) << "no devices anywhere";
    EXPECT_TRUE(shown(dialog->torrentButton()));
    EXPECT_TRUE(shown(dialog->importButton()));
    EXPECT_EQ(dialog->saveDirField()->shownText(), "/downloads");
    EXPECT_FALSE(shown(dialog->httpAuthSection())) << "advanced closed";
    click(dialog->advancedToggle());
    EXPECT_TRUE(shown(dialog->httpAuthSection()));
    EXPECT_TRUE(shown(dialog->renameField()));

    type("https://a.example/a.bin\nhttps://a.example/b.bin");
    EXPECT_FALSE(shown(dialog->renameField()));
    EXPECT_FALSE(shown(dialog->httpAuthSection()));
    EXPECT_TRUE(shown(dialog->threadSelector()));

    type("magnet:?xt=1");
    EXPECT_TRUE(shown(dialog->renameField()));
    EXPECT_FALSE(shown(dialog->threadSelector()));
    EXPECT_FALSE(shown(dialog->httpAuthSection()));
}

TEST_F(NewDownloadDialogTest, DevicesShowTheirSectionWithOfflineDevicesMuted) {
    FakeHandoffs h;
    h.devices = {{.id = "c1", .label = "Laptop", .online = false}};
    open(&h);
    ASSERT_TRUE(shown(dialog->deviceSection()));
    const auto& options = dialog->deviceSelect()->options();
    ASSERT_EQ(options.size(), 2);
    EXPECT_EQ(options[0].label, texts().thisDevice());
    EXPECT_TRUE(options[1].muted);
    EXPECT_EQ(options[1].tags, QStringList{texts().deviceOffline()});
    dialog->deviceSelect()->choose(1);
    EXPECT_EQ(dialog->state().targetDeviceId(), "c1");
}

TEST_F(NewDownloadDialogTest, EmptyBoxKeepsTheButtonsOnSendsNothingAndSaysWhy) {
    open();
    EXPECT_TRUE(dialog->startButton()->isEnabled());
    EXPECT_TRUE(dialog->laterButton()->isEnabled());
    EXPECT_FALSE(shown(dialog->entryError()));
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
    spinEventLoop();
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(engine->countOf<bindings::CreateTask>(), 0);
    EXPECT_TRUE(shown(dialog->entryError()));
    EXPECT_EQ(dialog->entryError()->text(), texts().newDownloadNeedsLink());
    EXPECT_FALSE(shown(dialog->saveDirError()));
    type("https://a.example/a.bin");
    EXPECT_FALSE(shown(dialog->entryError()));
}

TEST_F(NewDownloadDialogTest, FocusStaysInTheDialogAndReturnsToTheList) {
    auto* list = new QWidget(root());
    list->setFocusPolicy(Qt::StrongFocus);
    list->setGeometry(0, 0, 200, 200);
    auto* search = new KitInput(root());
    search->setGeometry(0, 210, 200, 30);
    list->show();
    search->show();
    list->setFocus();
    ASSERT_TRUE(waitUntil([&] { return list->hasFocus(); }, 1000));
    open();
    ASSERT_TRUE(waitUntil([&] { return dialog->entryBox()->editor()->hasFocus(); }, 1000));

    // Download with nothing to send: the button takes the focus and is disabled for the submit.
    dialog->startButton()->setFocus();
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
    spinEventLoop();
    ASSERT_TRUE(isOpen());
    EXPECT_FALSE(search->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), dialog->entryBox()->editor()) << "the blocking field";
    QTest::keyClicks(QApplication::focusWidget(), "v");
    EXPECT_TRUE(search->text().isEmpty()) << "typed letters never reach the field behind";

    type("https://a.example/a.bin");
    dialog->startButton()->setFocus();
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
    spinEventLoop();
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(QApplication::focusWidget(), list);
}

TEST_F(NewDownloadDialogTest, AnEmptyFolderShowsItsErrorUnderTheField) {
    settings->applyLoadedConfig({bindings::ConfigEntry{"default_save_dir", ""}});
    open();
    type("https://a.example/a.bin");
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
    spinEventLoop();
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(engine->countOf<bindings::CreateTask>(), 0);
    EXPECT_TRUE(shown(dialog->saveDirError()));
    EXPECT_EQ(dialog->saveDirError()->text(), texts().newDownloadNeedsFolder());
    EXPECT_FALSE(shown(dialog->entryError()));
}

TEST_F(NewDownloadDialogTest, ClipboardLinksFillTheBoxAtOpening) {
    QGuiApplication::clipboard()->setText("  https://a.example/from-clipboard.zip \n");
    open();
    EXPECT_EQ(dialog->entryBox()->text(), "https://a.example/from-clipboard.zip");
    EXPECT_EQ(dialog->state().urlCount(), 1);
    dialog->close();
    spinEventLoop();

    QGuiApplication::clipboard()->setText("just words");
    open();
    EXPECT_EQ(dialog->entryBox()->text(), "");
}

TEST_F(NewDownloadDialogTest, StartSendsOneTaskAndCloses) {
    open();
    type("https://a.example/a.bin");
    dialog->renameField()->setFocus();
    QTest::keyClicks(dialog->renameField(), "my/name.bin");
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
    spinEventLoop();
    const auto sent = engine->sentOf<bindings::CreateTask>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "https://a.example/a.bin");
    EXPECT_EQ(sent[0].fileName, "my_name.bin");
    EXPECT_EQ(sent[0].saveDir, "/downloads");
    EXPECT_FALSE(isOpen());
}

TEST_F(NewDownloadDialogTest, EnterInAOneLineFieldOrCtrlEnterInTheBoxStarts) {
    for (const bool fromBox : {false, true}) {
        open();
        type("https://a.example/a.bin");
        QWidget* box = dialog->entryBox()->editor();
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Return);
        spinEventLoop();
        ASSERT_TRUE(isOpen());
        EXPECT_TRUE(dialog->entryBox()->text().contains(u'\n')) << "a line break";
        EXPECT_EQ(engine->countOf<bindings::CreateTask>(), 0);
        if (fromBox) {
            QTest::keyClick(box, Qt::Key_Return, Qt::ControlModifier);
        } else {
            dialog->renameField()->setFocus();
            QTest::keyClick(dialog->renameField(), Qt::Key_Return);
        }
        spinEventLoop();
        EXPECT_EQ(engine->countOf<bindings::CreateTask>(), 1) << fromBox;
        EXPECT_FALSE(isOpen());
        engine->clearSent();
    }
}

TEST_F(NewDownloadDialogTest, MarkedLinesAndAnUnwritableFolderShowUnderTheirFields) {
    open();
    type("htp:/x\nhttps://a.example/a.bin");
    KitLabel* issues = dialog->entryIssues();
    EXPECT_TRUE(shown(issues));
    EXPECT_EQ(issues->text(), texts().entryIssueNotLink("htp:/x"));
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton, {}, QPoint(20, 10));
    spinEventLoop();
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(engine->countOf<bindings::CreateTask>(), 0);
    type("https://a.example/a.bin");
    EXPECT_FALSE(shown(issues));

    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    dialog->state().setSaveDir(file.fileName() + "/sub");
    spinEventLoop();
    EXPECT_TRUE(shown(dialog->saveDirIssue()));
}

TEST_F(NewDownloadDialogTest, WithoutQueuesTheMenuPartSubmitsAtOnce) {
    open();
    type("https://a.example/a.bin");
    click(dialog->laterButton()->dropdownArea());
    spinEventLoop();
    const auto sent = engine->sentOf<bindings::CreateTask>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].queueId, "later");
    EXPECT_TRUE(sent[0].startPaused);
    EXPECT_FALSE(isOpen());
}

TEST_F(NewDownloadDialogTest, AQueueOfTheStartMenuTakesTheTask) {
    bindings::QueueInfo main, later, mine;
    main.queueId = "main";
    later.queueId = "later";
    mine.queueId = "q1";
    mine.name = "Nightly";
    deliver(bindings::AllQueues{{main, later, mine}});
    open();
    type("https://a.example/a.bin\nhttps://a.example/b.bin");
    EXPECT_EQ(engine->countOf<bindings::BatchCreateTask>(), 0);
    click(dialog->startButton()->dropdownArea());
    clickMenuRow(2);
    const auto sent = engine->sentOf<bindings::BatchCreateTask>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].queueId, "q1");
    EXPECT_FALSE(sent[0].startPaused);
}

TEST_F(NewDownloadDialogTest, ProxySelectorOffersOnlyWhatExists) {
    open();
    click(dialog->advancedToggle());
    auto* proxy = dialog->findChild<TaskProxySelector*>();
    ASSERT_NE(proxy, nullptr);
    const auto& options = proxy->select()->options();
    ASSERT_EQ(options.size(), 5);
    EXPECT_FALSE(options[2].enabled);
    EXPECT_EQ(options[2].detail, texts().proxySystemNotDetected());
    EXPECT_FALSE(options[3].enabled);
    EXPECT_EQ(options[3].detail, texts().proxyNotConfigured());
    EXPECT_FALSE(shown(proxy->customField()));
    proxy->select()->choose(2);  // cannot be chosen
    EXPECT_EQ(dialog->state().proxyChoice(), TaskProxyChoice::followGlobal);
    proxy->select()->choose(4);
    EXPECT_EQ(dialog->state().proxyChoice(), TaskProxyChoice::custom);
    EXPECT_TRUE(shown(proxy->customField()));
    EXPECT_EQ(proxyUrlForDisplay("http://ann:s3cret@p.example:8080"),
              "http://ann:••••@p.example:8080");
    EXPECT_EQ(proxyUrlForDisplay("http://p.example:8080"), "http://p.example:8080");
}

TEST_F(NewDownloadDialogTest, WhileAPageResolvesOnlyItsCancelWorks) {
    FakeHandoffs h;
    h.resolveApplies = true;
    open(&h);
    type("https://page.example/watch");
    click(dialog->startButton());
    ASSERT_TRUE(h.pendingResolve);
    EXPECT_FALSE(shown(dialog->startButton()));
    EXPECT_FALSE(dialog->body()->isEnabled());
    KitButton* cancelResolve = nullptr;
    for (auto* b : dialog->findChildren<KitButton*>()) {
        if (b->text() == texts().manifestResolvingCancel() && shown(b))
            cancelResolve = b;
    }
    ASSERT_NE(cancelResolve, nullptr);
    click(cancelResolve);
    EXPECT_EQ(h.resolveCancels, 1);
    std::exchange(h.pendingResolve, {})(PageResolveOutcome::stayOpen);
    spinEventLoop();
    EXPECT_TRUE(shown(dialog->startButton()));
    EXPECT_TRUE(dialog->body()->isEnabled());
    EXPECT_TRUE(isOpen());
}

TEST_F(NewDownloadDialogTest, FolderFieldIgnoresTapsWhileDisabled) {
    open();
    int picks = 0;
    dialog->saveDirField()->setOnPick([&] { ++picks; });
    dialog->saveDirField()->setEnabled(false);
    click(dialog->saveDirField());
    EXPECT_EQ(picks, 0);
    dialog->saveDirField()->setEnabled(true);
    click(dialog->saveDirField());
    EXPECT_EQ(picks, 1);
}

}  // namespace
}  // namespace velmora::test

// The real home page offscreen on the fake engine: tasks arrive as snapshots, the user acts
// through keys, the manage-mode bar and dialogs, and the test reads the messages sent.
#include "pages/home_page.h"

#include "base/kv_store.h"
#include "bindings/message_codes.h"
#include "models/download_controller.h"
#include "models/rss_provider.h"
#include "models/settings_provider.h"
#include "models/view_prefs.h"
#include "pages/home_hooks.h"
#include "pages/home_parts.h"
#include "support/main_window_fixture.h"
#include "widgets/header/header_bar.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/sidebar/sidebar.h"
#include "widgets/status_bar/status_bar.h"
#include "widgets/task_list/task_list_view.h"
#include "widgets/task_list/task_tab_bar.h"

#include <QLineEdit>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::BatchControlTask;
using bindings::ControlTask;
using bindings::TaskAction;

// Status numbers as the task snapshots carry them. The keyboard tests depend on them: Space pauses
// a task with status 1, resumes one with status 4 and leaves one with status 3 alone.
constexpr qint64 kDownloading = 1;
constexpr qint64 kPaused = 2;
constexpr qint64 kCompleted = 3;
constexpr qint64 kError = 4;

// Gives each test a fresh page in the base fixture's window. A test plays the engine with
// deliver() and reads what the page sent from engine. It may delete the page and make another with
// its own links, as long as the page member ends up holding the live page or null.
class HomePageTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // The page needs the window, the engine and the other fixtures, so it is made after the
        // base class has set them up.
        page = new HomePage({}, root());
        page->setGeometry(root()->rect());
        page->show();
        // Answers the config request the page sends while it starts, here with no stored settings,
        // so the defaults apply.
        deliver(bindings::ConfigLoaded{{}});
        test::spinEventLoop();
    }
    void TearDown() override {
        // The page goes before the fixtures it uses. A test that has deleted the page itself must
        // set the member to null, which makes this delete harmless.
        delete page;
        MainWindowTest::TearDown();
    }

    void addTasks() {
        // One task for each status, with creation times falling by 100 from a to d so that no two
        // tie when sorted by time.
        deliver(bindings::AllTasks{{info("a", kDownloading, {.createdAt = "1700000300"}),
                                    info("b", kPaused, {.createdAt = "1700000200"}),
                                    info("c", kCompleted, {.createdAt = "1700000100"}),
                                    info("d", kError, {.createdAt = "1700000000"})}});
    }
    // A key as the user presses it, at whatever has the focus.
    void press(int key, Qt::KeyboardModifiers mods = {}) {
        // Keys go to the focused widget first, which lets the tests tell a text field's keys from
        // the page's shortcuts. With no focus the page gets them directly.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : page;
        QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
        test::spinEventLoop();
        // Closed overlays go for good.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Holds all control messages since the last clearSent(), so tests compare growing counts.
    std::vector<ControlTask> controls() const { return engine->sentOf<ControlTask>(); }
    // Looks through the overlay entries for a dialog inside their content. Null means that no
    // dialog is open, which tests also use to show that a key did not ask anything.
    KitDialog* openDialog() const {
        for (OverlayEntry* e : OverlayLayer::of(root()).entries()) {
            if (auto* d = e->content()->findChild<KitDialog*>())
                return d;
        }
        return nullptr;
    }
    // Titles come in the order the toasts were added, the newest last.
    QStringList toastTitles() const {
        QStringList out;
        for (const auto& e : sonner->entries())
            out << e.toast.title;
        return out;
    }
    // A detail panel stand-in that records what it was made with.
    void installDetailPanel() {
        // The page opens no panel until this factory is set, so tests of the panel call it first.
        // The arguments are copied, which lets a test run the panel's callbacks later as the
        // panel's own buttons would.
        page->links().makeDetailPanel = [this](const DetailPanelArgs& args, QWidget* parent) {
            lastDetailArgs = args;
            ++detailPanelsMade;
            return new QWidget(parent);
        };
    }

    // Null once a test has deleted the page for good.
    HomePage* page = nullptr;
    // Overwritten each time a panel is made, so after a move it describes the new panel and not
    // the one it replaced.
    DetailPanelArgs lastDetailArgs;
    int detailPanelsMade = 0;
};

TEST_F(HomePageTest, StartsUpAsksTheEngineAndPublishesItsHooksUntilRemoved) {
    // Nothing has been cleared since SetUp, so this list still has the requests sent while the
    // page was made.
    const auto names = engine->sentNames();
    auto sent = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    EXPECT_TRUE(sent(bindings::entryPointName<bindings::RequestConfig>()));
    EXPECT_TRUE(sent(bindings::entryPointName<bindings::RequestAllTasks>()));
    EXPECT_TRUE(sent(bindings::entryPointName<bindings::RequestAllRssSources>()));
    EXPECT_EQ(DownloadController::globalInstance(), &page->controller());
    EXPECT_EQ(SettingsProvider::globalInstance(), &page->settings());
    // A copy taken before the page is deleted. It is used again after the delete, as a menu that
    // still holds old hooks would do.
    const HomeHooks hooks = page->hooks();
    EXPECT_TRUE(hooks.onMenuNewDownload && hooks.onMenuSettings && hooks.onMenuAbout &&
                hooks.onMenuFind && hooks.onMenuSelectAll && hooks.onNavigateHomeFromExternal);

    delete page;
    page = nullptr;
    EXPECT_EQ(DownloadController::globalInstance(), nullptr);
    // A hook kept past the page does nothing.
    hooks.call(&HomeHooks::onMenuSelectAll);
    hooks.call(&HomeHooks::onMenuFind);
    hooks.call(&HomeHooks::onNavigateHomeFromExternal);
}

TEST_F(HomePageTest, ArrowsWalkTheListRowsAndStopAtTheEnds) {
    addTasks();
    // The expected order comes from the same section builder and preferences as the list, so the
    // test holds whatever the default sorting and grouping are.
    const QList<NavigableRow> rows =
        navigableRows(page->controller().buildListSections(page->viewPrefs().resolve("all")));
    ASSERT_EQ(rows.size(), 4);
    press(Qt::Key_Down);
    EXPECT_EQ(page->controller().selectedTaskId(), rows[0].id);
    // Up on the first row keeps it selected and does not wrap to the end.
    press(Qt::Key_Up);
    EXPECT_EQ(page->controller().selectedTaskId(), rows[0].id);
    // From the first row, three presses reach the last one; the other two must leave the selection
    // there.
    for (int i = 0; i < 5; ++i)
        press(Qt::Key_Down);
    EXPECT_EQ(page->controller().selectedTaskId(), rows[3].id);

    // Nothing selected: Up takes the last row; a held key acts once.
    page->controller().selectTask(std::nullopt);
    // This is a press of Up despite the variable's name, sent straight to the page.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(page, &down);
    EXPECT_EQ(page->controller().selectedTaskId(), rows[3].id);
    // The last argument marks the event as an auto-repeat. If the page acted on it, the selection
    // would move up to rows[2].
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(page, &repeat);
    EXPECT_EQ(page->controller().selectedTaskId(), rows[3].id);
}

TEST_F(HomePageTest, AClickOnARowSelectsItAndSpacePausesIt) {
    installDetailPanel();
    addTasks();
    auto* list = qobject_cast<TaskListView*>(page->listArea());
    ASSERT_NE(list, nullptr);
    const std::optional<QRect> row = list->taskRectInViewport("a");
    ASSERT_TRUE(row.has_value());
    // Mouse events of a scroll area arrive at its viewport, and taskRectInViewport gives the row
    // in those coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(row->left() + 300, row->center().y()));
    test::spinEventLoop();
    EXPECT_EQ(page->controller().selectedTaskId(), "a");
    EXPECT_TRUE(page->isDetailOpen());
    // Drops what the startup and the click sent, so the count below belongs to Space alone.
    engine->clearSent();
    // The key goes to whatever widget the click left with the focus, so this also shows that Space
    // still reaches the page's shortcut after a click in the list.
    press(Qt::Key_Space);
    ASSERT_EQ(controls().size(), 1u);
    EXPECT_EQ(controls()[0].action, static_cast<qint32>(TaskAction::pause));
}

TEST_F(HomePageTest, SpacePausesAndResumesTheSelectedTask) {
    addTasks();
    engine->clearSent();
    // Selecting through the controller leaves the panel and the focus out of it. The test then
    // depends on the selected task's status alone.
    page->controller().selectTask("a");
    press(Qt::Key_Space);
    ASSERT_EQ(controls().size(), 1u);
    EXPECT_EQ(controls()[0].taskId, "a");
    EXPECT_EQ(controls()[0].action, static_cast<qint32>(TaskAction::pause));
    // The list shows the pause at once, so a second Space resumes it.
    press(Qt::Key_Space);
    ASSERT_EQ(controls().size(), 2u);
    EXPECT_EQ(controls()[1].action, static_cast<qint32>(TaskAction::resume));
    // A completed task: nothing; a failed one resumes.
    page->controller().selectTask("c");
    press(Qt::Key_Space);
    EXPECT_EQ(controls().size(), 2u);
    page->controller().selectTask("d");
    press(Qt::Key_Space);
    ASSERT_EQ(controls().size(), 3u);
    EXPECT_EQ(controls()[2].taskId, "d");
    EXPECT_EQ(controls()[2].action, static_cast<qint32>(TaskAction::resume));
}

TEST_F(HomePageTest, SelectAllThenDeleteAsksAndSendsOneBatchDelete) {
    addTasks();
    engine->clearSent();
    // Select all enters manage mode by itself; nothing has turned it on before.
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(page->controller().isManageMode());
    EXPECT_EQ(page->controller().checkedCount(), 4);
    EXPECT_TRUE(page->tabBar()->isVisible());

    // Delete sends nothing yet. It opens a dialog, and the batch goes out when that is confirmed.
    press(Qt::Key_Delete);
    KitDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // While the dialog is open no shortcut acts.
    press(Qt::Key_Escape, Qt::NoModifier);
    // Without a dialog Escape leaves manage mode, so still being in it shows that the key did not
    // get through to the page.
    EXPECT_TRUE(page->controller().isManageMode());
    dialog = openDialog();
    if (!dialog) {  // Escape closed the dialog itself: open it again
        press(Qt::Key_Delete);
        dialog = openDialog();
    }
    ASSERT_NE(dialog, nullptr);
    // Return accepts the dialog. Reached from the Delete key, the choice is to keep the files, as
    // the action below shows.
    press(Qt::Key_Return);
    const auto batches = engine->sentOf<BatchControlTask>();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].taskIds.size(), 4);
    EXPECT_EQ(batches[0].action, static_cast<qint32>(TaskAction::deleteKeepFiles));
    // The rows vanish as soon as the request is sent, before any answer from the engine, while the
    // overlay stays up to wait for that answer.
    EXPECT_TRUE(page->controller().tasks().isEmpty());
    EXPECT_TRUE(page->batchDeleteOverlay()->isOverlayVisible());
}

TEST_F(HomePageTest, BatchDeleteTheEngineNeverConfirmsFreesTheWindowWithANotice) {
    addTasks();
    press(Qt::Key_A, Qt::ControlModifier);
    // Goes to the controller directly and skips the dialog, since this test is about what follows
    // the request.
    page->controller().deleteCheckedTasks(true);
    test::spinEventLoop();
    ASSERT_TRUE(page->batchDeleteOverlay()->isOverlayVisible());
    // No confirmation is delivered, so the fake clock alone brings the wait to its end. No real
    // time passes.
    clock->advance(DownloadController::kBatchConfirmTimeoutMs);
    clock->advance(500);
    test::spinEventLoop();
    EXPECT_FALSE(page->batchDeleteOverlay()->isOverlayVisible());
    ASSERT_EQ(toastTitles().size(), 1);
    EXPECT_EQ(toastTitles()[0], texts().batchDeleteTimedOut());
    EXPECT_EQ(sonner->entries()[0].toast.variant, ToastVariant::destructive);
}

TEST_F(HomePageTest, DeletingKeysBelongToAFocusedTextField) {
    addTasks();
    press(Qt::Key_A, Qt::ControlModifier);
    // With tasks checked, Delete would open the dialog if the page took the key, so the missing
    // dialog below means something.
    ASSERT_EQ(page->controller().checkedCount(), 4);
    page->headerBar()->focusSearch();
    test::spinEventLoop();
    ASSERT_TRUE(page->isTextFieldFocused());
    KitInput* search = page->headerBar()->searchInput();
    search->setText("abc");
    // The cursor stands after the a. Delete then removes the b, giving "ac", and Control+Backspace
    // removes the a before the cursor, giving "c".
    search->setCursorPosition(1);
    press(Qt::Key_Delete);
    press(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(openDialog(), nullptr);
    EXPECT_EQ(engine->countOf<BatchControlTask>(), 0);
    EXPECT_EQ(page->controller().checkedCount(), 4);
    // The field got the keys instead: one character, then the word before the cursor.
    EXPECT_EQ(search->text(), "c");
    // Command+A there selects the field's text, and letters type.
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(search->selectedText(), "c");
    // Outside a text field V changes the view form, so the form is kept here to show that the
    // letter went into the field.
    const ViewForm before = page->viewPrefs().resolve("all").form;
    press(Qt::Key_V);
    EXPECT_EQ(page->viewPrefs().resolve("all").form, before);
}

TEST_F(HomePageTest, ManageBarDeleteWithFilesConfirmsThenSends) {
    addTasks();
    press(Qt::Key_A, Qt::ControlModifier);
    engine->clearSent();
    click(page->tabBar()->deleteWithFilesButton());
    test::spinEventLoop();
    KitDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    const auto buttons = dialog->findChildren<KitButton*>();
    ASSERT_EQ(buttons.size(), 2);
    // The dialog has exactly two buttons, checked above, and the second one is taken as the
    // confirming one. Swapping them in the dialog would break this test.
    click(buttons[1]);
    test::spinEventLoop();
    const auto batches = engine->sentOf<BatchControlTask>();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].action, static_cast<qint32>(TaskAction::deleteWithFiles));
    // Sending the delete also ends manage mode, with no answer from the engine needed.
    EXPECT_FALSE(page->controller().isManageMode());
}

TEST_F(HomePageTest, TitleBarButtonsPauseAndResumeEverything) {
    addTasks();
    engine->clearSent();
    click(page->windowControls()->pauseAllButton());
    click(page->windowControls()->resumeAllButton());
    const auto batches = engine->sentOf<BatchControlTask>();
    ASSERT_EQ(batches.size(), 2u);
    // Pausing everything names just the task that is running. The paused, completed and failed
    // ones are left out of the batch.
    EXPECT_EQ(batches[0].taskIds, QList<QString>{"a"});
    EXPECT_EQ(batches[0].action, static_cast<qint32>(TaskAction::pause));
    EXPECT_EQ(batches[1].action, static_cast<qint32>(TaskAction::resume));
}

TEST_F(HomePageTest, ViewKeysChangeTheCurrentTabsPrefsAndEscapeLeavesManageMode) {
    addTasks();
    // View preferences are kept per tab, so the tab is chosen before the keys are pressed.
    page->controller().setStatusTab(StatusTab::paused);
    const ViewPrefs start = page->viewPrefs().resolve("paused");
    press(Qt::Key_V);
    press(Qt::Key_D, Qt::ShiftModifier);
    press(Qt::Key_G);
    press(Qt::Key_S);
    const ViewPrefs now = page->viewPrefs().resolve("paused");
    EXPECT_NE(now.form, start.form);
    EXPECT_NE(now.density, start.density);
    // G and S step through their choices in a fixed order, so the expected value is computed from
    // the starting one and not written out.
    EXPECT_EQ(now.groupBy, nextGroupBy(start.groupBy));
    EXPECT_EQ(now.sortKey, nextSortKey(start.sortKey));
    EXPECT_TRUE(page->viewPrefs().hasOverride("paused"));
    // The changes must stay with the paused tab; an override on "all" would mean that they had
    // leaked into another tab.
    EXPECT_FALSE(page->viewPrefs().hasOverride("all"));

    page->controller().enterManageMode();
    press(Qt::Key_Escape);
    EXPECT_FALSE(page->controller().isManageMode());
}

TEST_F(HomePageTest, FindKeyAndMenuFocusTheSearch) {
    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(page->headerBar()->searchInput()->hasFocus());
    // The field already has the focus from the shortcut. Unless it is dropped, the menu check
    // below would pass without the hook doing anything.
    page->headerBar()->searchInput()->clearFocus();
    test::spinEventLoop();
    ASSERT_FALSE(page->headerBar()->searchInput()->hasFocus());
    page->hooks().call(&HomeHooks::onMenuFind);
    EXPECT_TRUE(page->headerBar()->searchInput()->hasFocus());
}

TEST_F(HomePageTest, DetailPanelFollowsClicksSelectionAndPosition) {
    installDetailPanel();
    addTasks();
    // Opening the panel for a task also selects it, and closing it by a second toggle clears the
    // selection.
    page->toggleDetail("a");
    EXPECT_TRUE(page->isDetailOpen());
    EXPECT_EQ(page->controller().selectedTaskId(), "a");
    ASSERT_NE(page->detailPanel(), nullptr);
    EXPECT_FALSE(lastDetailArgs.underList);
    // Another task keeps the panel open; a second click on it closes and deselects.
    page->toggleDetail("b");
    EXPECT_TRUE(page->isDetailOpen());
    page->toggleDetail("b");
    EXPECT_FALSE(page->isDetailOpen());
    EXPECT_FALSE(page->controller().selectedTaskId().has_value());

    // The panel moves under the list and remembers it.
    page->toggleDetail("a");
    // Moving the panel makes a new one through the factory, which is why the recorded arguments
    // change.
    page->toggleDetailPosition();
    EXPECT_TRUE(lastDetailArgs.underList);
    EXPECT_TRUE(page->bottomHandle()->isVisible());
    // The position is stored at once under this key, and a new page reads it when it is made.
    EXPECT_EQ(KvStore::instance().getBool("detail_panel_on_right"), false);

    // The task shown goes away: the panel closes at the next notification.
    deliver(bindings::AllTasks{{info("b", kPaused)}});
    EXPECT_FALSE(page->isDetailOpen());
}

// The panel's own close and position controls replace or remove the panel from inside its
// handler; the panel must outlive that handler.
TEST_F(HomePageTest, TheDetailPanelOutlivesItsOwnControls) {
    installDetailPanel();
    addTasks();
    page->toggleDetail("a");
    // A QPointer turns null when its object is deleted, so it shows whether the panel is still
    // alive without touching freed memory.
    QPointer<QWidget> panel = page->detailPanel();
    ASSERT_TRUE(panel);
    // Stands for a click on the panel's position button: the old panel's code would still be on
    // the stack when this call returns.
    lastDetailArgs.onTogglePosition();
    EXPECT_TRUE(panel) << "deleted by its position control";
    // The page already uses a new panel while the old one waits for its deletion.
    EXPECT_NE(page->detailPanel(), panel.data());
    QPointer<QWidget> moved = page->detailPanel();
    lastDetailArgs.onClose();
    EXPECT_TRUE(moved) << "deleted by its close control";
    EXPECT_FALSE(page->isDetailOpen());
    // Runs the postponed deletions. Both panels must go now, or each move or close would leave one
    // behind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(panel);
    EXPECT_FALSE(moved);
}

TEST_F(HomePageTest, DetailPositionIsReadAtStart) {
    installDetailPanel();
    // The page reads the stored position when it is made, so the value is written between deleting
    // the old page and making the new one.
    delete page;
    KvStore::instance().setBool("detail_panel_on_right", false);
    page = new HomePage({}, root());
    page->setGeometry(root()->rect());
    page->show();
    EXPECT_FALSE(page->layoutState().detailOnRight);
}

TEST_F(HomePageTest, WithoutADetailPanelNothingOpens) {
    addTasks();
    // With no panel factory set the task is still selected, but the page must not count as showing
    // a panel it cannot make.
    page->toggleDetail("a");
    EXPECT_EQ(page->controller().selectedTaskId(), "a");
    EXPECT_FALSE(page->isDetailOpen());
}

TEST_F(HomePageTest, SidebarHidesWhenItsFourSectionsAreOffAndTheHeaderMovesLeft) {
    EXPECT_TRUE(page->sidebar()->isVisible());
    // The 224 px sidebar plus a 1 px gap.
    EXPECT_EQ(page->headerBar()->x(), 225);
    // The device section stays on, yet the sidebar goes: that setting does not count among the
    // four that keep it visible.
    deliver(bindings::ConfigLoaded{{{"show_sidebar_status", "false"},
                                    {"show_sidebar_queues", "false"},
                                    {"show_sidebar_rss", "false"},
                                    {"show_sidebar_category", "false"},
                                    {"show_sidebar_device", "true"}}});
    EXPECT_FALSE(page->sidebar()->isVisible());
    EXPECT_EQ(page->headerBar()->x(), 0);
}

TEST_F(HomePageTest, TitleBarButtonsStayInTheTopRightCornerWhenOneIsHidden) {
    WindowControls* controls = page->windowControls();
    const int before = controls->width();
    ASSERT_GT(before, 0);
    // QRect::right() is left + width - 1, so a widget flush with the page's right edge ends at
    // width - 1.
    EXPECT_EQ(controls->geometry().right(), page->width() - 1);
    page->settings().setShowTitlebarPauseAll(false);
    // Hiding one button takes 40 px off the group. The group has to move right by as much, or a
    // gap would open in the corner.
    EXPECT_EQ(controls->width(), before - 40);
    EXPECT_EQ(controls->geometry().right(), page->width() - 1);
}

TEST_F(HomePageTest, AScaleChangeLaysTheWindowOutAgain) {
    // Measured before the scale changes, as the base for the comparison below.
    const int rowTop = page->sidebar()->row("status:all")->mapTo(page, QPoint()).y();
    window->setScale(1.5);
    test::spinEventLoop();
    EXPECT_EQ(page->sidebar()->width(), 336);
    // The row's position adds up several sizes that are each rounded to whole pixels, so a
    // difference of up to 3 px is accepted.
    EXPECT_NEAR(page->sidebar()->row("status:all")->mapTo(page, QPoint()).y(), 1.5 * rowTop, 3);
    EXPECT_EQ(page->statusBar()->height(), 42);
    // 225 * 1.5 = 337.5, rounded up. The sidebar's 336 is 224 * 1.5 and the status bar's 42 is 28
    // * 1.5.
    EXPECT_EQ(page->headerBar()->x(), 338);
}

TEST_F(HomePageTest, SidebarDividerDragIsClamped) {
    ResizeHandle* handle = page->sidebarHandle();
    // A point inside the handle, which is 7 px wide.
    const QPoint start(3, 300);
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    // A drag in progress: no button changes with a move, so the button is NoButton, while the held
    // left button is in the buttons argument.
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(400, 0)),
                     handle->mapToGlobal(QPointF(start + QPoint(400, 0))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(400, 0));
    // 224 + 400 = 624 is cut to the sidebar's upper limit, and the widget must follow the clamped
    // state.
    EXPECT_EQ(page->layoutState().sidebarWidth, 320);
    EXPECT_EQ(page->sidebar()->width(), 320);
}

// A window's notices as the application's service hands them out.
class PendingSecretNotices final : public SecretNoticeSource {
public:
    // Empties the list as it hands it over, so each notice is shown once even if the page asks
    // again.
    QList<SecretNotice> takePending() override { return std::exchange(items, {}); }
    QList<SecretNotice> items;
};

TEST_F(HomePageTest, SecretStoreNoticesBecomeToastsOnceTheWindowShows) {
    delete page;
    PendingSecretNotices notices;
    // Queued before the page exists, so the page has to ask for waiting notices itself and cannot
    // depend on the signal.
    notices.items = {{SecretNoticeKind::keptInFile, {}}};
    HomePageEnv env;
    // The page keeps a plain pointer to an object on this test's stack, which is why the test
    // deletes the page at its end and does not leave it to TearDown.
    env.links.secretNotices = &notices;
    page = new HomePage(std::move(env), root());
    page->setGeometry(root()->rect());
    page->show();
    test::spinEventLoop();
    const S s = texts();
    EXPECT_EQ(toastTitles(), QStringList{s.secretsInFileToast()});
    EXPECT_EQ(sonner->entries().back().toast.variant, ToastVariant::primary);

    notices.items = {{SecretNoticeKind::cloudSessionNotKept, QStringLiteral("disk full")}};
    // A notice that arrives later is announced by the signal, and its toast is there at once, with
    // no turn of the event loop.
    emit notices.pending();
    EXPECT_EQ(toastTitles().last(), s.secretsSessionNotKeptToast("disk full"));
    EXPECT_EQ(sonner->entries().back().toast.variant, ToastVariant::destructive);
    delete page;
    page = nullptr;
}

TEST_F(HomePageTest, EngineNoticesBecomeToasts) {
    deliver(bindings::DuplicateTorrentNotice{"", "", "ubuntu.iso"});
    // A notice without a name gets a text of its own and not one with an empty gap.
    deliver(bindings::DuplicateTorrentNotice{"", "", ""});
    const S s = texts();
    EXPECT_EQ(toastTitles(), (QStringList{s.duplicateTorrentToast("ubuntu.iso"),
                                          s.duplicateTorrentToastUnnamed()}));
    deliver(bindings::TaskSegmentsUpdated{"a", 8, false});
    ASSERT_EQ(sonner->entries().size(), 3u);
    EXPECT_EQ(sonner->entries()[2].toast.title, s.threadsChangeRejected());
    EXPECT_EQ(sonner->entries()[2].toast.variant, ToastVariant::destructive);
}

TEST_F(HomePageTest, PluginSwitchedOffShowsItsInstalledName) {
    // The name is taken from the plugin list, so the list has to arrive before the notice. For
    // "p.gone", which is not in it, the toast falls back to the identity.
    deliver(bindings::PluginList{{bindings::PluginInfoSignal{.identity = "p.one", .name = "One"}}});
    deliver(bindings::PluginAutoDisabledNotice{"p.one", "crashed"});
    deliver(bindings::PluginAutoDisabledNotice{"p.gone", "crashed"});
    const S s = texts();
    EXPECT_EQ(toastTitles(),
              (QStringList{s.pluginAutoDisabledToast("One"), s.pluginAutoDisabledToast("p.gone")}));
}

TEST_F(HomePageTest, RssAutoDownloadsToastExceptTheFirstNoticeSeen) {
    // The first notice may report old downloads, so it stays silent and just sets the starting
    // point.
    deliver(bindings::RssItemsSnapshot{"s1", {}, {"Episode 1"}});
    EXPECT_TRUE(sonner->entries().empty());
    deliver(bindings::RssItemsSnapshot{"s1", {}, {"Episode 2\nsecond line", "Episode 3"}});
    ASSERT_EQ(sonner->entries().size(), 1u);
    // One toast covers both new items. Its description is the first line of the first title, with
    // an ellipsis for what was left out.
    EXPECT_EQ(sonner->entries()[0].toast.title, texts().rssAutoDownloadedToast(2));
    EXPECT_EQ(sonner->entries()[0].toast.description, QStringLiteral("Episode 2…"));
}

// A settings sync stand-in whose state the test sets.
class FakeSync final : public SettingsSyncSource {
public:
    CloudSyncStatus status() const override { return status_; }
    std::optional<QString> lastError() const override { return error_; }
    void attach(LocaleNotifier*, SettingsProvider* s, ThemeProvider*) override { attachedTo = s; }
    // Stores the new state before the signal goes out, because listeners read it back through
    // status() and lastError().
    void set(CloudSyncStatus status, std::optional<QString> error) {
        status_ = status;
        error_ = std::move(error);
        emit changed();
    }
    // Null until a page attaches, which shows that the page handed over its own settings.
    SettingsProvider* attachedTo = nullptr;

private:
    CloudSyncStatus status_ = CloudSyncStatus::disabled;
    std::optional<QString> error_;
};

TEST_F(HomePageTest, TheSameSyncErrorShowsOnceUntilTheSyncRecovers) {
    delete page;
    FakeSync sync;
    HomePageEnv env;
    env.links.settingsSync = &sync;
    page = new HomePage(std::move(env), root());
    EXPECT_EQ(sync.attachedTo, &page->settings());
    sync.set(CloudSyncStatus::error, "offline");
    sync.set(CloudSyncStatus::error, "offline");
    EXPECT_EQ(sonner->entries().size(), 1u);
    // A successful sync forgets the last error shown, so the same text counts as new afterwards
    // and brings a second toast.
    sync.set(CloudSyncStatus::synced, std::nullopt);
    sync.set(CloudSyncStatus::error, "offline");
    EXPECT_EQ(sonner->entries().size(), 2u);
    // The page has put its own callback here. With no device name given, the toast uses the
    // general text for another device.
    sync.onRemoteApplied(3, std::nullopt);
    EXPECT_EQ(sonner->entries().back().toast.title,
              texts().cloudSyncAppliedToast(3, texts().cloudSyncOtherDevice()));
    delete page;
    page = nullptr;
    // The sync object outlives the page, so the page must take its callback back; otherwise a
    // later call would reach a deleted page.
    EXPECT_FALSE(sync.onRemoteApplied);
}

TEST_F(HomePageTest, SettingsViewOpensFromItsWaysAndLeavesThroughTheHook) {
    delete page;
    // Collects a copy of the arguments for each settings page made, so its size also counts how
    // often the view opened.
    std::vector<SettingsPageArgs> opened;
    HomePageEnv env;
    env.links.makeSettingsPage = [&](const SettingsPageArgs& args, QWidget* parent) {
        opened.push_back(args);
        return new QWidget(parent);
    };
    page = new HomePage(std::move(env), root());
    page->setGeometry(root()->rect());
    page->show();
    ASSERT_TRUE(page->windowControls()->settingsButton()->isVisibleTo(page));

    page->hooks().call(&HomeHooks::onMenuAbout);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].category, "about");
    EXPECT_TRUE(page->isSettingsShown());
    // While the settings view shows, the menu and the keys do nothing.
    page->hooks().call(&HomeHooks::onMenuSettings);
    EXPECT_EQ(opened.size(), 1u);
    // False means that the page did not use the key, so the search does not take the focus behind
    // the settings view.
    EXPECT_FALSE(page->handleKey({Qt::Key_F, Qt::ControlModifier}));

    page->hooks().call(&HomeHooks::onNavigateHomeFromExternal);
    EXPECT_FALSE(page->isSettingsShown());
    EXPECT_FALSE(page->settingsCategory().has_value());

    page->openSettingsProxy();
    EXPECT_EQ(opened.back().category, "proxy");
    // Leaves the view as its own back action would, so the next call opens a new one and does not
    // find it already open.
    opened.back().onBack();
    page->openSettingsItem(SettingsSearchEntry{.key = "k", .category = "download"});
    EXPECT_EQ(opened.back().category, "download");
    ASSERT_TRUE(opened.back().highlight.has_value());
    // The entry found by the settings search travels with the request, so the new page can point
    // at that item as well as open its category.
    EXPECT_EQ(opened.back().highlight->key, "k");
}

// The settings page's close action and the settings tool button over it leave the settings
// view from inside their own handlers; both must outlive those handlers.
TEST_F(HomePageTest, TheSettingsViewOutlivesItsOwnWaysOut) {
    delete page;
    std::function<void()> onBack;
    HomePageEnv env;
    env.links.makeSettingsPage = [&](const SettingsPageArgs& args, QWidget* parent) {
        // Kept so that the test can run the callback itself, as the page's close button would.
        onBack = args.onBack;
        return new QWidget(parent);
    };
    page = new HomePage(std::move(env), root());
    page->setGeometry(root()->rect());
    page->show();

    page->openSettingsFromMenu();
    QPointer<QWidget> view = page->settingsView();
    ASSERT_TRUE(view);
    onBack();
    EXPECT_TRUE(view) << "deleted by its own close action";
    EXPECT_FALSE(page->isSettingsShown());

    page->openSettingsFromMenu();
    WindowControls* over = nullptr;
    // The settings view has a second set of title bar buttons. It is recognised as the visible one
    // that is not the page's own.
    for (WindowControls* c : page->findChildren<WindowControls*>()) {
        if (c != page->windowControls() && c->isVisible())
            over = c;
    }
    ASSERT_TRUE(over);
    QPointer<QWidget> button = over->settingsButton();
    // With the settings view open, the settings button closes it, and the button belongs to what
    // is being closed. Deleting it at once would pull it away inside its own click handler.
    click(button);
    EXPECT_TRUE(button) << "deleted by its own click";
    EXPECT_FALSE(page->isSettingsShown());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(view);
    EXPECT_FALSE(button);
}

// A settings page left just before the window goes still goes before the state objects it
// was made with.
TEST_F(HomePageTest, ALeftSettingsPageGoesBeforeTheStateObjects) {
    // Its destructor notes whether the download controller still exists, as a real settings page
    // might use the state objects while it goes.
    struct Page final : QWidget {
        Page(QWidget* parent, bool* controllerAlive) : QWidget(parent), alive_(controllerAlive) {}
        ~Page() override { *alive_ = DownloadController::globalInstance() != nullptr; }
        bool* alive_;
    };
    // Starts as false, so the test also fails if the settings page is never destroyed. It must
    // outlive the page, which is therefore deleted in this test.
    bool controllerAliveAtPageEnd = false;
    page->links().makeSettingsPage = [&](const SettingsPageArgs&, QWidget* parent) {
        return new Page(parent, &controllerAliveAtPageEnd);
    };
    page->openSettingsFromMenu();
    ASSERT_TRUE(page->isSettingsShown());
    page->navigateToHomeFromExternal();
    // No events run between leaving the settings view and this delete, so the settings page's
    // postponed deletion is still pending. Left to Qt's parent-child cleanup, it would go after
    // the members of the home page.
    delete page;
    page = nullptr;
    EXPECT_TRUE(controllerAliveAtPageEnd);
}

TEST_F(HomePageTest, RssViewLeavesManageModeAndRevealComesBack) {
    addTasks();
    deliver(bindings::AllRssSources{{bindings::RssSourceEntry{.id = "s1", .url = "https://f/x"}}});
    page->controller().enterManageMode();
    // Choosing a feed switches the page to the RSS view. Manage mode works on the task list, so it
    // ends there.
    page->rss().select("s1");
    test::spinEventLoop();
    EXPECT_TRUE(page->isRssView());
    EXPECT_FALSE(page->controller().isManageMode());
    // Command+A does nothing in the RSS view.
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_FALSE(page->controller().isManageMode());
    // Shows a task from anywhere: it leaves the RSS view first, then selects the task in the list
    // that comes back.
    page->revealTask("c");
    EXPECT_FALSE(page->isRssView());
    EXPECT_EQ(page->controller().selectedTaskId(), "c");
}

// Choosing a task in the RSS item list leaves the RSS view from inside the list's own handler;
// the list must outlive that handler.
TEST_F(HomePageTest, TheRssItemListOutlivesTheRevealItStarts) {
    std::function<void(const QString&)> reveal;
    QPointer<QWidget> rssList;
    page->links().makeRssItemList = [&](RssProvider&, std::function<void(const QString&)> onReveal,
                                        std::function<void(const QString&)>, QWidget* parent) {
        // The page passes its reveal callback to the item list; keeping it lets the test start a
        // reveal without a real list.
        reveal = std::move(onReveal);
        rssList = new QWidget(parent);
        return rssList.data();
    };
    addTasks();
    deliver(bindings::AllRssSources{{bindings::RssSourceEntry{.id = "s1", .url = "https://f/x"}}});
    page->rss().select("s1");
    test::spinEventLoop();
    ASSERT_TRUE(rssList);
    EXPECT_EQ(page->listArea(), rssList.data());

    reveal("c");  // as the list's click handler would
    EXPECT_TRUE(rssList) << "deleted while its handler still runs";
    EXPECT_FALSE(page->isRssView());
    // The task list is already back in place while the old item list waits for its deletion.
    EXPECT_NE(page->listArea(), rssList.data());
    EXPECT_EQ(page->controller().selectedTaskId(), "c");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(rssList);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Escape leaves the settings view as Back does; in a text field it stays with the field, and
// with a dialog open over the page it closes the dialog only.
TEST_F(HomePageTest, EscapeLeavesTheSettingsView) {
    delete page;
    QPointer<QLineEdit> field;
    HomePageEnv env;
    env.links.makeSettingsPage = [&](const SettingsPageArgs&, QWidget* parent) {
        auto* view = new QWidget(parent);
        field = new QLineEdit(view);
        return view;
    };
    page = new HomePage(std::move(env), root());
    page->setGeometry(root()->rect());
    page->show();
    page->openSettingsFromMenu();
    test::spinEventLoop();
    ASSERT_TRUE(field);
    // Escape in a text field belongs to the field, so the settings view must still be there after
    // the key.
    field->setFocus();
    press(Qt::Key_Escape);
    EXPECT_TRUE(page->isSettingsShown());
    // With no focused field the next Escape is the page's to handle, and the dialog alone stands
    // in its way.
    field->clearFocus();
    KitDialog* dialog = new KitDialog(QStringLiteral("Question"));
    dialog->show(page);
    test::spinEventLoop();
    press(Qt::Key_Escape);
    EXPECT_TRUE(page->isSettingsShown());
    // The first Escape was used up by the dialog. The next one finds nothing above the settings
    // view and closes it.
    EXPECT_EQ(openDialog(), nullptr);
    press(Qt::Key_Escape);
    EXPECT_FALSE(page->isSettingsShown());
}

// Going from one feed to another keeps the item list, with its search and order; leaving the
// feeds and coming back starts a fresh one.
TEST_F(HomePageTest, AnotherFeedKeepsTheItemListAndItsSearch) {
    int made = 0;
    // Counts how many lists are made. A real list holds its own search and order, so making a new
    // one would lose them.
    page->links().makeRssItemList = [&](RssProvider&, std::function<void(const QString&)>,
                                        std::function<void(const QString&)>, QWidget* parent) {
        ++made;
        return new QWidget(parent);
    };
    deliver(bindings::AllRssSources{{bindings::RssSourceEntry{.id = "s1", .url = "https://f/1"},
                                     bindings::RssSourceEntry{.id = "s2", .url = "https://f/2"}}});
    page->rss().select("s1");
    test::spinEventLoop();
    QPointer<QWidget> list = page->listArea();
    page->rss().select("s2");
    test::spinEventLoop();
    // The same widget stays in place for the second feed, and the factory has not been called
    // again.
    EXPECT_EQ(page->listArea(), list.data());
    EXPECT_EQ(made, 1);
    // An empty selection leaves the feeds and drops the list, so the next feed needs a new one and
    // the count rises to 2.
    page->rss().select(QString());
    test::spinEventLoop();
    page->rss().select("s1");
    test::spinEventLoop();
    EXPECT_EQ(made, 2);
}

}  // namespace
}  // namespace velmora

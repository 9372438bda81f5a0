/*
 * Drives the task dialogs with real key and mouse events in a themed window and checks what comes
 * out: a callback, a message recorded by the fake engine, or a toast. Each test shows a dialog,
 * calls settle() so that it is ready for input, and then finds it again through the top overlay
 * entry. Tests that count messages clear the engine's record after the controller is built, so
 * that only the dialog's own messages are counted.
 */
#include "models/download_controller.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/themed_window.h"
#include "support/wait_until.h"
#include "widgets/common/number_selector.h"
#include "widgets/common/velm_sonner.h"
#include "widgets/kit/kit_overlays.h"
#include "widgets/kit/kit_select.h"
#include "widgets/task_list/task_list_item.h"

#include "i18n/locale_provider.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

namespace velmora {
namespace {

// The fixed id "t1" is what the rename answers posted later must carry to be taken as answers for
// this task.
DownloadTask task(const QString& name) {
    return DownloadTask(DownloadTaskFields{.id = "t1",
                                           .url = "https://example.com/" + name,
                                           .fileName = name,
                                           .saveDir = "/tmp",
                                           .status = TaskStatus::paused});
}

// The window is created after the bridge is set up and destroyed before the bridge is torn down,
// so its widgets do not outlive what the base class provides. toasts is a plain pointer built on
// the window's root and is not deleted here.
class DialogTest : public test::BridgeTest {
protected:
    void SetUp() override {
        test::BridgeTest::SetUp();
        window = std::make_unique<test::ThemedWindow>();
        toasts = new VelmSonner(window->root());
        s = std::make_unique<S>(currentS());
    }
    void TearDown() override {
        window.reset();
        test::BridgeTest::TearDown();
    }
    QWidget* root() { return window->root(); }
    // Looks the dialog up afresh on each call, because a key or click may have closed the previous
    // one. Gives null when no overlay is open or the top one holds no KitDialog.
    KitDialog* openDialog() {
        OverlayEntry* top = OverlayLayer::of(root()).topEntry();
        if (!top)
            return nullptr;
        return top->content()->findChild<KitDialog*>();
    }
    void settle() {
        test::spinEventLoop();
        // Qt does not deliver deleteLater() from an ordinary pass over the event queue at this
        // level, so closed dialogs are destroyed explicitly. Otherwise a later findChild() could
        // still meet them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) {
        KitDialog* d = openDialog();
        // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
        ASSERT_NE(d, nullptr);
        QTest::keyClick(d, k, mods);
    }
    std::unique_ptr<test::ThemedWindow> window;
    VelmSonner* toasts = nullptr;
    std::unique_ptr<S> s;
};

TEST_F(DialogTest, DeleteConfirmationTakesEnterButNotKeypadEnter) {
    int confirmed = 0;
    showDeleteConfirmDialog(
        root(), true, [&] { ++confirmed; }, task("a.iso"));
    settle();
    ASSERT_NE(openDialog(), nullptr);
    EXPECT_TRUE(openDialog()->hasFocus());
    // Qt reports the keypad's Enter as Key_Enter and the main one as Key_Return. Only the latter
    // may confirm a deletion.
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(confirmed, 0);
    key(Qt::Key_Return);
    EXPECT_EQ(confirmed, 1);
    // There is no settle() before this check: the overlay entry must be gone as soon as the key
    // has been handled.
    EXPECT_EQ(OverlayLayer::of(root()).entries().size(), 0u);
}

TEST_F(DialogTest, EscapeAndTheVeilCloseWithoutAction) {
    int confirmed = 0;
    showCleanStaleTasksDialog(root(), 3, [&] { ++confirmed; });
    settle();
    key(Qt::Key_Escape);
    EXPECT_EQ(OverlayLayer::of(root()).entries().size(), 0u);
    showCleanStaleTasksDialog(root(), 3, [&] { ++confirmed; });
    settle();
    // The point near the corner lies outside the dialog, so childAt() finds the veil. Pressing is
    // enough to close; no release is sent.
    QTest::mousePress(root()->childAt(5, 5), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(OverlayLayer::of(root()).entries().size(), 0u);
    EXPECT_EQ(confirmed, 0);
}

TEST_F(DialogTest, BatchDialogEnterKeepsFilesAndControlEnterDeletesThem) {
    int tasks = 0, files = 0;
    showBatchDeleteDialog(
        root(), 4, [&] { ++tasks; }, [&] { ++files; });
    settle();
    key(Qt::Key_Return);
    EXPECT_EQ(tasks, 1);
    showBatchDeleteDialog(
        root(), 4, [&] { ++tasks; }, [&] { ++files; });
    settle();
    // On macOS Qt::ControlModifier stands for the Command key, so the modifier comes from a helper
    // instead of being written out here.
    key(Qt::Key_Return, hardwareControlModifier());
    EXPECT_EQ(files, 1);
    // Still 1 from the first round: deleting the files runs its own callback and not both.
    EXPECT_EQ(tasks, 1);
#ifndef Q_OS_MACOS
    EXPECT_EQ(batchDeleteFilesKeyHint(), "Ctrl+↵");
#endif
}

TEST_F(DialogTest, RenameSendsTheTrimmedNameAndToastsTheAnswerForThisTask) {
    test::FakeClock clock;
    DownloadController controller;
    engine->clearSent();
    showRenameTaskDialog(root(), task("old.zip"));
    settle();
    auto* field = openDialog()->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    // The whole name is selected, extension included, so typing replaces all of it.
    EXPECT_EQ(field->selectedText(), "old.zip");
    field->setText("   ");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_NE(openDialog(), nullptr);  // blank: stays open
    field->setText("  new.zip ");
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(openDialog(), nullptr);
    const auto sent = engine->sentOf<bindings::RenameTask>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].newName, "new.zip");
    // An answer for another task is ignored; this task's error code shows as text.
    engine->post(bindings::RenameTaskResult{"other", true, ""});
    // Both answers are posted before the wait. If the one for "other" were accepted, its toast
    // would come first and the title check on entry 0 would fail.
    engine->post(bindings::RenameTaskResult{"t1", false, "target-exists"});
    ASSERT_TRUE(test::waitUntil([&] { return !toasts->entries().empty(); }));
    EXPECT_EQ(toasts->entries()[0].toast.title, s->renameErrTargetExists());
}

TEST_F(DialogTest, RenameToTheSameNameSendsNothingAndSilenceTimesOut) {
    test::FakeClock clock;
    DownloadController controller;
    engine->clearSent();
    showRenameTaskDialog(root(), task("same.zip"));
    settle();
    auto* field = openDialog()->findChild<QLineEdit*>();
    // The name is trimmed before it is compared, so added spaces alone do not count as a change.
    field->setText(" same.zip ");
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(engine->countOf<bindings::RenameTask>(), 0);

    showRenameTaskDialog(root(), task("same.zip"));
    settle();
    field = openDialog()->findChild<QLineEdit*>();
    field->setText("other.zip");
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(engine->countOf<bindings::RenameTask>(), 1);
    // No answer is ever posted here. The timeout falls exactly at 10000 on the fake clock: nothing
    // at 9999, one toast a single step later.
    clock.advance(9999);
    EXPECT_TRUE(toasts->entries().empty());
    clock.advance(1);
    ASSERT_EQ(toasts->entries().size(), 1u);
    EXPECT_EQ(toasts->entries()[0].toast.title, s->renameTaskTimeout());
}

TEST_F(DialogTest, IgnorePluginRetrySendsTheTaskId) {
    showIgnorePluginRetryDialog(root(), "t9");
    settle();
    KitDialog* d = openDialog();
    auto buttons = d->findChildren<KitButton*>();
    // The click below picks the confirm button by position, so the number of buttons is fixed
    // first.
    ASSERT_EQ(buttons.size(), 2);
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    const auto sent = engine->sentOf<bindings::IgnorePluginRetry>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].taskId, "t9");
}

TEST_F(DialogTest, EditThreadsSendsTheChosenCountAndCancelSendsNothing) {
    test::FakeClock clock;
    DownloadController controller;
    DownloadTask t(DownloadTaskFields{
        .id = "t1", .url = "https://x/y", .fileName = "y", .configuredSegments = 8});
    // Cancel runs first. The second round must again start at 8, which shows that the discarded
    // choice of 16 did not reach the task.
    for (bool confirm : {false, true}) {
        engine->clearSent();
        showEditThreadsDialog(root(), controller, t);
        settle();
        KitDialog* d = openDialog();
        auto* selector = d->findChild<ThreadSelector*>();
        ASSERT_NE(selector, nullptr);
        EXPECT_EQ(selector->select()->value().toString(), "8");
        selector->select()->choose(3);  // 16
        auto buttons = d->findChildren<KitButton*>();
        // Button 0 cancels and button 1 confirms, the same order as in the retry dialog.
        QTest::mouseClick(buttons[confirm ? 1 : 0], Qt::LeftButton);
        const auto sent = engine->sentOf<bindings::UpdateTaskSegments>();
        if (confirm) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].segments, 16);
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

}  // namespace
}  // namespace velmora

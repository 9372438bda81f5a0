/*
 * Tests the queue manager dialog from data to sent messages. Queues and tasks are delivered to a
 * real DownloadController, the dialog is opened for one queue id, and its widgets are clicked as a
 * user would. Results are read from the dialog's own state and from the messages the test engine
 * records. Data has to be delivered before open(), so a test that needs its own queues or tasks
 * does that first. TearDown closes the overlays and spins the loop before the controller goes,
 * because the dialog is given a reference to it.
 */
#include "widgets/queues/queue_manager_dialog.h"

#include "i18n/locale_scope.h"
#include "models/download_controller.h"
#include "support/main_window_fixture.h"
#include "widgets/common/choice_chip.h"
#include "widgets/kit/kit_button.h"
#include "widgets/kit/kit_input.h"
#include "widgets/kit/kit_surface.h"
#include "widgets/kit/kit_toggles.h"
#include "widgets/queues/queue_schedule_tab.h"
#include "widgets/sidebar/queue_dialog.h"

#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Overlays delete their content later; runs those deletions.
template <class T>
bool gone(const QPointer<T>& widget) {
    // A null receiver runs the pending deletions of all objects, not just this widget's, so a raw
    // pointer to another widget that was closed earlier may be dead after this call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return widget.isNull();
}

using bindings::QueueInfo;

// The id and name overwrite whatever the fields hold, so a caller lists only the values that
// differ from the defaults.
QueueInfo queueInfo(const QString& id, const QString& name, QueueInfo fields = {}) {
    fields.queueId = id;
    fields.name = name;
    return fields;
}

class QueueManagerDialogTest : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        controller = std::make_unique<DownloadController>();
        // The controller exists by now and can take the list. q7 is the custom queue, stopped and
        // with a day mask of 0; main and later are built-in ones whose names cannot be edited.
        deliver(bindings::AllQueues{
            {queueInfo("main", "Main", {.running = true}), queueInfo("later", "Later"),
             queueInfo("q7", "Nightly",
                       {.speedLimit = 0, .maxConcurrent = 3, .sortOrder = 2, .days = 0})}});
        // Drops whatever was sent during setup, so that a test can assert an exact count or an
        // empty list.
        engine->clearSent();
    }
    void TearDown() override {
        if (OverlayLayer* layer = OverlayLayer::find(root()))
            layer->closeAll();
        test::spinEventLoop();
        controller.reset();
        MainWindowTest::TearDown();
    }
    void open(const QString& id) {
        dialog = showQueueManagerDialog(root(), *controller, id);
        test::spinEventLoop();
    }
    // Open means not yet deleted. gone() runs the pending deletions first, so a dialog that has
    // closed and only awaits its deletion counts as closed.
    bool isOpen() const { return !gone(dialog); }
    QueueScheduleTab* schedule() const { return dialog->scheduleTab(); }
    // The switch is a toggle, so call this only while the schedule is off; otherwise the click
    // turns it off.
    void turnScheduleOn() {
        click(dialog->tabButtons()[1]);
        click(schedule()->scheduleSwitch());
    }
    // Picks a time in the panel of a field: hour and minute cells.
    void pickTime(TimePickerField* field, int hour, int minuteCell) {
        click(field);
        ASSERT_TRUE(field->panelEntry());
        // Both casts are unchecked. They rely on the overlay entry holding a KitSurface whose
        // content is the TimeGridPanel.
        auto* surface = static_cast<KitSurface*>(field->panelEntry()->content());
        auto* panel = static_cast<TimeGridPanel*>(surface->content());
        click(panel->cells()[hour]);
        // One list holds the hour cells first and the minute cells after them. minuteCell is a
        // position among the minute cells, not a minute: hour 9 with cell 0 gives 09:00.
        click(panel->cells()[kHourCells + minuteCell]);
        click(panel->confirmButton());
        test::spinEventLoop();
    }

    std::unique_ptr<DownloadController> controller;
    QPointer<QueueManagerDialog> dialog;
};

TEST_F(QueueManagerDialogTest, OpensWithTheQueuesFields) {
    open("q7");
    EXPECT_EQ(dialog->titleText(), "Nightly");
    EXPECT_EQ(dialog->badgeLabel()->text(), texts().queueStoppedBadge());
    EXPECT_EQ(dialog->startStopButton()->text(), texts().startQueueAction());
    QueueSettingsForm* form = dialog->settingsForm();
    EXPECT_EQ(form->nameField()->text(), "Nightly");
    EXPECT_TRUE(form->nameField()->isEnabled());
    EXPECT_EQ(form->speedField()->text(), "");
    EXPECT_EQ(form->concurrentField()->text(), "3");
    // The stored mask of 0 opens as 127, which is all seven day bits: 1 + 2 + 4 + 8 + 16 + 32 +
    // 64.
    EXPECT_EQ(dialog->fields().days, 127);
    EXPECT_EQ(dialog->tab(), QueueManagerTab::settings);
}

TEST_F(QueueManagerDialogTest, AnUnknownQueueShowsTheFallback) {
    open("gone");
    EXPECT_EQ(dialog->titleText(), "gone");
    // No delivered queue has this id, so the badge comes from the fallback queue, which counts as
    // running and takes the id as its name.
    EXPECT_EQ(dialog->badgeLabel()->text(), texts().queueRunningBadge());
    // Saving sends for that id like for any other.
    click(dialog->confirmButton());
    ASSERT_EQ(engine->countOf<bindings::UpdateQueue>(), 1);
    EXPECT_EQ(engine->sentOf<bindings::UpdateQueue>()[0].queueId, "gone");
}

TEST_F(QueueManagerDialogTest, StartFlipsTheBadgeAtOnceAndKeepsEdits) {
    open("q7");
    dialog->settingsForm()->nameField()->setText("Edited");
    click(dialog->startStopButton());
    EXPECT_TRUE(isOpen());
    // No engine reply is delivered between the click and this check, so the new state cannot
    // depend on one.
    EXPECT_EQ(dialog->badgeLabel()->text(), texts().queueRunningBadge());
    EXPECT_EQ(dialog->startStopButton()->text(), texts().stopQueueAction());
    EXPECT_EQ(dialog->settingsForm()->nameField()->text(), "Edited");
    ASSERT_EQ(engine->countOf<bindings::StartQueue>(), 1);
    EXPECT_EQ(engine->sentOf<bindings::StartQueue>()[0].queueId, "q7");
    click(dialog->startStopButton());
    EXPECT_EQ(dialog->badgeLabel()->text(), texts().queueStoppedBadge());
    EXPECT_EQ(engine->countOf<bindings::StopQueue>(), 1);
}

TEST_F(QueueManagerDialogTest, TasksTabOrdersUnfinishedTasksAndMovesThem) {
    // Rows sort by queueOrder, then createdAt, then id. z has order 1; the next three share order
    // 2, where early has the oldest time and a and b tie, so the id decides. The finished task and
    // the one in main are left out, which leaves four rows.
    deliver(bindings::AllTasks{{
        info("z", 2, {.queueId = "q7", .queueOrder = 1}),
        info("done", 3, {.queueId = "q7", .queueOrder = 0}),
        info("b", 2, {.createdAt = "1700000100", .queueId = "q7", .queueOrder = 2}),
        info("a", 2, {.createdAt = "1700000100", .queueId = "q7", .queueOrder = 2}),
        info("early", 4, {.createdAt = "1600000000", .queueId = "q7", .queueOrder = 2}),
        info("other", 2, {.queueId = "main"}),
    }});
    open("q7");
    click(dialog->tabButtons()[2]);
    EXPECT_EQ(dialog->tab(), QueueManagerTab::tasks);
    ASSERT_EQ(dialog->taskRows().size(), 4);
    engine->clearSent();

    // The ends do nothing.
    EXPECT_FALSE(dialog->moveButton(0, -1)->isEnabled());
    EXPECT_FALSE(dialog->moveButton(3, +1)->isEnabled());
    click(dialog->moveButton(0, -1));
    click(dialog->moveButton(3, +1));
    EXPECT_EQ(engine->countOf<bindings::ReorderQueueTasks>(), 0);

    // z, early, a, b: the second (early) goes up.
    click(dialog->moveButton(1, -1));
    ASSERT_EQ(engine->countOf<bindings::ReorderQueueTasks>(), 1);
    // The message carries the whole new order of the listed tasks, not just the two that changed
    // places. The finished task is not part of it.
    const auto sent = engine->sentOf<bindings::ReorderQueueTasks>()[0];
    EXPECT_EQ(sent.queueId, "q7");
    EXPECT_EQ(sent.taskIds, (QList<QString>{"early", "z", "a", "b"}));
    test::spinEventLoop();
    // The list follows the controller's renumbering at once; the new first row cannot go up.
    EXPECT_FALSE(dialog->moveButton(0, -1)->isEnabled());
    click(dialog->moveButton(0, +1));
    // Moving the first row down restores z, early. The second move therefore starts from the new
    // order and not from the one first delivered.
    EXPECT_EQ(engine->sentOf<bindings::ReorderQueueTasks>()[1].taskIds,
              (QList<QString>{"z", "early", "a", "b"}));
}

// Progress at frame rate leaves the task rows (and a click on them) alone; a new state or order
// makes them again, keeping the list's scroll place.
TEST_F(QueueManagerDialogTest, ProgressKeepsTheTaskRowsAndTheirScroll) {
    QList<bindings::TaskInfo> many;
    // Thirty rows are there to overflow the view, so that the list can be scrolled.
    for (int i = 0; i < 30; ++i)
        many.append(info(QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0')), 2,
                         {.queueId = "q7", .queueOrder = i}));
    deliver(bindings::AllTasks{many});
    open("q7");
    click(dialog->tabButtons()[2]);
    // Running: a state the rows show.
    deliver(bindings::TaskProgress{.taskId = "t03", .status = 1});
    test::spinEventLoop();
    // A QPointer turns null when its widget is deleted, which is how a rebuild is noticed. It is
    // taken after the task went to running, because that change may itself make the rows again.
    QPointer<QWidget> first = dialog->taskRows().value(0);
    ASSERT_TRUE(first);
    auto* area = dialog->findChild<QScrollArea*>();
    ASSERT_TRUE(area);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    const int scrolled = area->verticalScrollBar()->value();
    // The list must really be scrolled, or the comparison after the rebuild would hold at 0 and
    // prove nothing.
    ASSERT_GT(scrolled, 0);
    for (int i = 0; i < 5; ++i) {
        // Status 1 is what the task already has, so only the byte count changes from one round to
        // the next.
        deliver(bindings::TaskProgress{.taskId = "t03", .status = 1, .downloadedBytes = 10 * i});
        clock->advance(100);
        test::spinEventLoop();
    }
    EXPECT_FALSE(gone(first));
    EXPECT_EQ(dialog->taskRows().value(0), first.data());
    // A state the rows show (failed) rebuilds them; the place in the list stays.
    deliver(bindings::TaskProgress{.taskId = "t03", .status = 4, .errorMessage = "x"});
    test::spinEventLoop();
    EXPECT_TRUE(gone(first));
    // Looked up again because the rebuild may have replaced the scroll area.
    area = dialog->findChild<QScrollArea*>();
    ASSERT_TRUE(area);
    EXPECT_EQ(area->verticalScrollBar()->value(), scrolled);
    // A row's own button that changes the order survives its click.
    QPointer<KitControl> down = dialog->moveButton(0, +1);
    click(down);
    test::spinEventLoop();
    EXPECT_EQ(engine->countOf<bindings::ReorderQueueTasks>(), 1);
}

// The engine names its built-in queue in English; the field, which cannot be edited, shows the
// name in the interface language, and the save keeps the stored name.
TEST_F(QueueManagerDialogTest, TheBuiltInQueuesNameIsShownInTheInterfaceLanguage) {
    open("later");
    KitInput* name = dialog->settingsForm()->nameField();
    EXPECT_FALSE(name->isEnabled());
    EXPECT_TRUE(name->text().isEmpty());
    EXPECT_EQ(name->placeholderText(), texts().laterQueue());
    click(dialog->confirmButton());
    const auto sent = engine->sentOf<bindings::UpdateQueue>();
    ASSERT_EQ(sent.size(), 1u);
    // For a built-in queue the empty field is not read, so it neither refuses the save nor
    // replaces the stored name.
    EXPECT_EQ(sent[0].name, "Later");
}

TEST_F(QueueManagerDialogTest, SaveSendsUpdateThenScheduleWithReadValues) {
    open("main");
    QueueSettingsForm* form = dialog->settingsForm();
    EXPECT_FALSE(form->nameField()->isEnabled());
    form->speedField()->setText("3000000000");
    form->uploadField()->setText("abc");
    form->concurrentField()->setText("150");
    turnScheduleOn();
    pickTime(schedule()->startField(), 9, 0);
    // Every day off: the save sends all seven.
    for (ChoiceChip* chip : schedule()->dayChips()) {
        // A click toggles the chip, so one that is already off has to be skipped or it would turn
        // on.
        if (chip->isChosen())
            click(chip);
    }
    // The edited mask really is 0 at this point; it becomes 127 only when the save is read.
    EXPECT_EQ(dialog->fields().days, 0);
    click(dialog->confirmButton());
    EXPECT_FALSE(isOpen());
    const auto names = engine->sentNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], bindings::entryPointName<bindings::UpdateQueue>());
    EXPECT_EQ(names[1], bindings::entryPointName<bindings::SetQueueSchedule>());
    const auto update = engine->sentOf<bindings::UpdateQueue>()[0];
    EXPECT_EQ(update.name, "Main");
    EXPECT_EQ(update.speedLimit, 2147483648LL);
    EXPECT_EQ(update.uploadLimit, 0);
    EXPECT_EQ(update.maxConcurrent, 100);
    const auto schedule = engine->sentOf<bindings::SetQueueSchedule>()[0];
    EXPECT_TRUE(schedule.scheduleEnabled);
    EXPECT_EQ(schedule.startTime, "09:00");
    // A start time alone is enough for an enabled schedule, so the stop time goes out empty.
    EXPECT_EQ(schedule.stopTime, "");
    EXPECT_EQ(schedule.days, 127);
}

TEST_F(QueueManagerDialogTest, RefusedSavesSendNothingAndShowTheirTab) {
    // The bad time comes with the schedule off, so the refusal below shows that times are checked
    // in either state.
    deliver(bindings::AllQueues{{queueInfo("q7", "Nightly", {.startTime = "25:00"})}});
    open("q7");
    click(dialog->confirmButton());
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(dialog->tab(), QueueManagerTab::schedule);
    EXPECT_EQ(schedule()->errorLabel()->text(), texts().queueScheduleTimeInvalid());
    EXPECT_TRUE(engine->sent.empty());

    // Clearing the time clears the message; the schedule on without times is refused next.
    turnScheduleOn();
    TimePickerField* start = schedule()->startField();
    ASSERT_TRUE(start->showsClearButton());
    // The button's rectangle is in unscaled units while the mouse event takes widget coordinates,
    // hence the factor kitScale.
    QTest::mouseClick(start, Qt::LeftButton, {},
                      (start->clearButtonRect().center() * kitScale(start)).toPoint());
    EXPECT_EQ(start->value(), "");
    EXPECT_TRUE(dialog->error().isEmpty());
    click(dialog->confirmButton());
    EXPECT_EQ(dialog->error(), texts().scheduleNeedOneTime());

    // An empty custom name: back to settings, no new message.
    click(schedule()->scheduleSwitch());
    dialog->settingsForm()->nameField()->setText("  ");
    click(dialog->confirmButton());
    EXPECT_EQ(dialog->tab(), QueueManagerTab::settings);
    EXPECT_TRUE(engine->sent.empty());
}

TEST_F(QueueManagerDialogTest, TimePanelStartsAtTheFieldsTime) {
    deliver(bindings::AllQueues{{queueInfo(
        "q7", "Nightly", {.scheduleEnabled = true, .startTime = "7:05", .stopTime = "10:07"})}});
    open("q7");
    click(dialog->tabButtons()[1]);
    TimePickerField* start = schedule()->startField();
    // Only the shown text pads the hour. value() keeps 7:05 as it was stored, which the check
    // after the outside press confirms.
    EXPECT_EQ(start->shownText(), "07:05");
    click(start);
    auto* panel = static_cast<TimeGridPanel*>(
        static_cast<KitSurface*>(start->panelEntry()->content())->content());
    EXPECT_EQ(panel->hour(), 7);
    EXPECT_EQ(panel->minute(), 5);
    // A press outside closes it without a change.
    QWidget* barrier = root()->childAt(QPoint(2, 2));
    ASSERT_TRUE(barrier);
    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(2, 2));
    test::spinEventLoop();
    EXPECT_FALSE(start->panelEntry() && start->panelEntry()->isOpen());
    EXPECT_EQ(start->value(), "7:05");

    // 10:07 has no minute cell: confirming without a choice keeps it.
    TimePickerField* stop = schedule()->stopField();
    click(stop);
    panel = static_cast<TimeGridPanel*>(
        static_cast<KitSurface*>(stop->panelEntry()->content())->content());
    EXPECT_EQ(panel->minute(), 7);
    click(panel->confirmButton());
    EXPECT_EQ(stop->value(), "10:07");
}

TEST_F(QueueManagerDialogTest, FieldsOffWhileTheScheduleIsOff) {
    open("q7");
    click(dialog->tabButtons()[1]);
    TimePickerField* start = schedule()->startField();
    EXPECT_FALSE(start->isActive());
    click(start);
    EXPECT_FALSE(start->panelEntry() && start->panelEntry()->isOpen());
    // While the schedule is off the chips look unchosen although the mask is 127. Clicking one
    // leaves the mask alone, and switching the schedule on shows the mask again.
    for (ChoiceChip* chip : schedule()->dayChips())
        EXPECT_FALSE(chip->isChosen());
    click(schedule()->dayChips()[0]);
    EXPECT_EQ(dialog->fields().days, 127);
    click(schedule()->scheduleSwitch());
    for (ChoiceChip* chip : schedule()->dayChips())
        EXPECT_TRUE(chip->isChosen());
    // Empty field: confirming without a choice writes 00:00.
    click(start);
    auto* panel = static_cast<TimeGridPanel*>(
        static_cast<KitSurface*>(start->panelEntry()->content())->content());
    click(panel->confirmButton());
    EXPECT_EQ(start->value(), "00:00");
}

// The chip labelled Sunday sets bit 6 whatever the language.
TEST_F(QueueManagerDialogTest, TheSundayChipSetsBitSixInEnglishAndChinese) {
    for (const char* code : {"en", "zh"}) {
        // The scope sets the language for the dialog opened below. It is deleted at the end of
        // each pass, before the next language gets its own.
        auto* scope = new LocaleScope(S::of(QString::fromLatin1(code)), root());
        const QString sunday = S::of(QString::fromLatin1(code)).weekdaysShort().split(',').last();
        open("q7");
        turnScheduleOn();
        pickTime(schedule()->startField(), 9, 0);
        // All seven days start chosen, so switching off every chip but Sunday's leaves 127 - 63 =
        // 64.
        for (ChoiceChip* chip : schedule()->dayChips()) {
            if (chip->label() != sunday)
                click(chip);
        }
        click(dialog->confirmButton());
        ASSERT_EQ(engine->countOf<bindings::SetQueueSchedule>(), 1) << code;
        EXPECT_EQ(engine->sentOf<bindings::SetQueueSchedule>()[0].days, 64) << code;
        // The next pass again expects a count of exactly 1. It also relies on q7 opening as
        // before, with the schedule off and all days chosen.
        engine->clearSent();
        delete scope;
    }
}

}  // namespace
}  // namespace velmora

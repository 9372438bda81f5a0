/*
 * Tests the rules of the queue manager without opening the dialog: times and panel placement, the
 * schedule summary, weekday labels and bits, task moves and tones, and the way in and out of the
 * form. initialQueueManagerFields turns a queue into editable text, and readQueueManagerSave turns
 * that text into values to send or into a refusal that names a tab. On both ways a day mask
 * without any weekday bit becomes every day. The save tests share a fixture whose helpers unwrap
 * the result.
 */
#include "widgets/queues/queue_manager_logic.h"

#include "bindings/messages.h"
#include "models/download_options.h"
#include "support/main_window_fixture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Empty text is valid because it stands for no time. Otherwise the hour may have one or two digits
// up to 23, the minute needs two up to 59, and stray spaces or digits outside ASCII are refused.
TEST(QueueManagerTimes, ValidHhmm) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {{"", true},        {"7:05", true},   {"07:05", true},  {"23:59", true},
                 {"24:30", false},  {"10:60", false}, {"10:07", true},  {"7:5", false},
                 {"123:00", false}, {" 7:05", false}, {"07-05", false}, {"٠٧:٠٥", false}};
    for (const Case& c : cases)
        EXPECT_EQ(isValidHhmm(QString::fromUtf8(c.text)), c.valid) << c.text;
}

// Only the form is checked here, so 24:30 still yields its parts. A caller that needs a real time
// of day has to check the range as well.
TEST(QueueManagerTimes, PartsParseWithoutRangeChecks) {
    EXPECT_EQ(timeParts("24:30"), std::pair(24, 30));
    EXPECT_EQ(timeParts("7:05"), std::pair(7, 5));
    EXPECT_FALSE(timeParts(""));
    EXPECT_FALSE(timeParts("7:5"));
    EXPECT_FALSE(timeParts("07:05 "));
}

TEST(QueueManagerTimes, TwoDigits) {
    EXPECT_EQ(twoDigits(0), "00");
    EXPECT_EQ(twoDigits(7), "07");
    EXPECT_EQ(twoDigits(23), "23");
    EXPECT_EQ(twoDigits(123), "123");
}

TEST(QueueManagerTimes, PanelPlacement) {
    // The expected points imply a panel 289 wide and 236 high, a margin of 8 and a step of 44 past
    // the field. The panel moves only if it would cross the window's edge: 711 + 289 = 1000 stays
    // without any margin, while 800 + 289 = 1089 moves in to 703.
    const QSizeF window(1000, 700);
    struct Case {
        QPointF anchor;
        QPointF expected;
    } cases[] = {
        // Room on both sides: at the anchor.
        {{100, 200}, {100, 200}},
        // Near the right edge: moved in to end 8 px from it.
        {{800, 200}, {1000 - 289 - 8, 200}},
        // Exactly fits: stays.
        {{711, 464}, {711, 464}},
        // Near the bottom: above the field (236 + 44 up).
        {{100, 600}, {100, 600 - 236 - 44}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timePanelTopLeft(c.anchor, window), c.expected)
            << c.anchor.x() << "," << c.anchor.y();
    // Near the bottom of a short window: never above 8 px.
    EXPECT_EQ(timePanelTopLeft({100, 200}, QSizeF(1000, 400)), QPointF(100, 8));
    // Both edges at once.
    EXPECT_EQ(timePanelTopLeft({900, 100}, QSizeF(1000, 200)), QPointF(703, 8));
}

TEST(QueueManagerSchedule, SummaryTable) {
    const S s = test::englishTexts();
    struct Case {
        const char* start;
        const char* stop;
        ScheduleSummaryKind kind;
    } cases[] = {
        {"08:00", "18:30", ScheduleSummaryKind::both},
        {" 08:00 ", "", ScheduleSummaryKind::startOnly},
        {"", "18:30", ScheduleSummaryKind::stopOnly},
        {"", "", ScheduleSummaryKind::needOneTime},
        // A time that parses but is out of range counts as not set.
        {"24:30", "", ScheduleSummaryKind::needOneTime},
        {"24:30", "06:00", ScheduleSummaryKind::stopOnly},
    };
    // Each time is trimmed and checked by itself, so a bad start next to a good stop still gives a
    // summary, the one for the stop alone.
    for (const Case& c : cases)
        EXPECT_EQ(scheduleSummary(s, c.start, c.stop).kind, c.kind) << c.start << "|" << c.stop;
    EXPECT_EQ(scheduleSummary(s, "08:00", "18:30").text, s.scheduleSummaryBoth("08:00", "18:30"));
    EXPECT_EQ(scheduleSummary(s, " 08:00 ", "").text, s.scheduleSummaryStartOnly("08:00"));
    EXPECT_EQ(scheduleSummary(s, "", "").text, s.scheduleNeedOneTime());
}

TEST(QueueManagerWeekdays, ChipLabelsFallBackToTheDigit) {
    // Five names for seven days: indexes 5 and 6 have no part and show their own zero-based number
    // instead.
    const QString five = "Mo,Tu,We,Th,Fr";
    QStringList labels;
    for (int day = 0; day < kWeekdayCount; ++day)
        labels << weekdayChipLabel(five, day);
    EXPECT_EQ(labels, QStringList({"Mo", "Tu", "We", "Th", "Fr", "5", "6"}));
    // Parts are used as they are, spaces included.
    EXPECT_EQ(weekdayChipLabel("Mon, Tue", 1), " Tue");
}

TEST(QueueManagerWeekdays, SundayIsBitSixInEveryLanguage) {
    for (const char* code : {"en", "zh"}) {
        test::useEnglishTexts();
        const S s = S::of(QString::fromLatin1(code));
        const QString names = s.weekdaysShort();
        // Monday first: name i is the short form of ISO weekday i + 1 in that language.
        const QLocale locale(QString::fromLatin1(code));
        for (int day = 0; day < kWeekdayCount; ++day) {
            const QString label = weekdayChipLabel(names, day);
            // The label only has to occur within the long day name, as Mon does in Monday, so the
            // test does not depend on the locale's own short forms.
            EXPECT_TRUE(locale.standaloneDayName(day + 1, QLocale::LongFormat).contains(label))
                << code << " chip " << day << " is " << label.toStdString();
        }
        // The last chip is index 6, and 1 shifted left by 6 is 64.
        EXPECT_EQ(weekdayBit(6), 64);
    }
}

// Fills in only the id and the name; everything else keeps the defaults of DownloadQueue.
DownloadQueue queue(const QString& id, const QString& name) {
    DownloadQueue q;
    q.queueId = id;
    q.name = name;
    return q;
}

TEST(QueueManagerOpening, FieldsFromTheQueue) {
    DownloadQueue q = queue("q1", "Night");
    q.speedLimit = 0;
    q.uploadLimit = 512;
    q.maxConcurrent = -1;
    q.defaultSegments = 0;
    q.defaultUserAgent = QString::fromLatin1(kUserAgentPresets[0].userAgent);
    q.days = 0;
    QueueManagerFields f = initialQueueManagerFields(q);
    // Limits of 0 or below open as empty fields. Segments differ: 0 stays as the text 0, which has
    // an option label of its own.
    EXPECT_EQ(f.settings.speedLimit, "");
    EXPECT_EQ(f.settings.uploadLimit, "512");
    EXPECT_EQ(f.settings.maxConcurrent, "");
    EXPECT_EQ(f.settings.segments, "0");
    EXPECT_EQ(f.uaPreset, "chrome");
    EXPECT_EQ(f.days, 127);
    // Bits above the seven weekdays are dropped first: 128 leaves 0, which opens as 127, while 128
    // + 64 leaves 64.
    q.days = 128;  // no weekday bit
    EXPECT_EQ(initialQueueManagerFields(q).days, 127);
    q.days = 128 + 64;
    EXPECT_EQ(initialQueueManagerFields(q).days, 64);
    q.defaultSegments = 12;
    EXPECT_EQ(initialQueueManagerFields(q).settings.segments, "12");
}

TEST(QueueManagerOpening, FallbackQueue) {
    // Used when the id matches no known queue. The id doubles as the name, so the dialog still has
    // a title to show.
    const DownloadQueue q = fallbackQueue("gone");
    EXPECT_EQ(q.name, "gone");
    EXPECT_TRUE(q.running);
    EXPECT_FALSE(q.scheduleEnabled);
    EXPECT_EQ(q.days, 127);
    EXPECT_EQ(q.speedLimit, 0);
}

TEST(QueueManagerTasks, MovesPastEitherEndAreRefused) {
    const QList<QString> ids = {"a", "b", "c"};
    // A move swaps a task with its neighbour and returns the whole new list. At either end there
    // is no neighbour, so the result is empty and there is no order to send.
    EXPECT_FALSE(movedTaskOrder(ids, 0, -1));
    EXPECT_FALSE(movedTaskOrder(ids, 2, +1));
    EXPECT_EQ(movedTaskOrder(ids, 1, -1), (QList<QString>{"b", "a", "c"}));
    EXPECT_EQ(movedTaskOrder(ids, 1, +1), (QList<QString>{"a", "c", "b"}));
}

// Several statuses share a tone: resuming looks like downloading and preparing like pending, while
// paused and canceled fall into the neutral group.
TEST(QueueManagerTasks, ToneOfEachStatus) {
    EXPECT_EQ(queueTaskTone(TaskStatus::downloading), QueueTaskTone::running);
    EXPECT_EQ(queueTaskTone(TaskStatus::resuming), QueueTaskTone::running);
    EXPECT_EQ(queueTaskTone(TaskStatus::pending), QueueTaskTone::waiting);
    EXPECT_EQ(queueTaskTone(TaskStatus::preparing), QueueTaskTone::waiting);
    EXPECT_EQ(queueTaskTone(TaskStatus::error), QueueTaskTone::failed);
    EXPECT_EQ(queueTaskTone(TaskStatus::paused), QueueTaskTone::other);
    EXPECT_EQ(queueTaskTone(TaskStatus::canceled), QueueTaskTone::other);
}

// The save step, field by field.
class QueueManagerSave : public ::testing::Test {
protected:
    // Starts from default fields plus a usable name, so that a test sets only the value it is
    // about.
    QueueManagerFields fields(const QString& name = "Night") {
        QueueManagerFields f;
        f.settings.name = name;
        return f;
    }
    QueueSaveValues saved(const DownloadQueue& q, const QueueManagerFields& f) {
        const auto r = readQueueManagerSave(s, q, f);
        EXPECT_TRUE(std::holds_alternative<QueueSaveValues>(r));
        // EXPECT_TRUE does not stop the test, and std::get throws on the wrong alternative.
        // Returning empty values lets the failure be reported and the test go on.
        return std::holds_alternative<QueueSaveValues>(r) ? std::get<QueueSaveValues>(r)
                                                          : QueueSaveValues{};
    }
    QueueSaveRefusal refused(const DownloadQueue& q, const QueueManagerFields& f) {
        const auto r = readQueueManagerSave(s, q, f);
        EXPECT_TRUE(std::holds_alternative<QueueSaveRefusal>(r));
        return std::holds_alternative<QueueSaveRefusal>(r) ? std::get<QueueSaveRefusal>(r)
                                                           : QueueSaveRefusal{};
    }
    S s = test::englishTexts();
    // Its id is not a built-in one, so its name is read from the field and must not be blank.
    DownloadQueue custom = queue("q1", "Old");
};

TEST_F(QueueManagerSave, NumbersAreReadAndClamped) {
    struct Case {
        const char* speed;
        const char* concurrent;
        qint64 speedSent;
        qint64 concurrentSent;
    } cases[] = {{"abc", "", 0, 0},
                 {"", "abc", 0, 0},
                 {"-5", "-5", 0, 0},
                 {"3000000000", "150", 2147483648LL, 100},
                 {" 42 ", "7", 42, 7}};
    // Speed and upload share one rule and get the same text. Unreadable or negative input is sent
    // as 0, and 3000000000 is cut to 2147483648 where a concurrency of 150 is cut to 100.
    for (const Case& c : cases) {
        QueueManagerFields f = fields();
        f.settings.speedLimit = c.speed;
        f.settings.uploadLimit = c.speed;
        f.settings.maxConcurrent = c.concurrent;
        const QueueSaveValues v = saved(custom, f);
        EXPECT_EQ(v.queue.speedLimit, c.speedSent) << c.speed;
        EXPECT_EQ(v.queue.uploadLimit, c.speedSent) << c.speed;
        EXPECT_EQ(v.queue.maxConcurrent, c.concurrentSent) << c.concurrent;
    }
}

TEST_F(QueueManagerSave, BuiltInNameIsKeptAndFieldsAreTrimmed) {
    // A blank name would refuse a custom queue, but for main the field is ignored and the stored
    // name goes out.
    QueueManagerFields f = fields("   ");
    f.saveDir = "  /data/night  ";
    f.settings.userAgent = "  curl/8  ";
    f.settings.segments = "16";
    const QueueSaveValues v = saved(queue("main", "Main"), f);
    EXPECT_EQ(v.queue.name, "Main");
    EXPECT_EQ(v.queue.defaultSaveDir, "/data/night");
    EXPECT_EQ(v.queue.userAgent, "curl/8");
    EXPECT_EQ(v.queue.defaultSegments, 16);
    EXPECT_EQ(saved(custom, fields("  New name ")).queue.name, "New name");
}

TEST_F(QueueManagerSave, EmptyMaskIsSentAsEveryDay) {
    QueueManagerFields f = fields();
    // An empty mask is not refused; a single day such as 64 passes through unchanged.
    f.days = 0;
    EXPECT_EQ(saved(custom, f).days, 127);
    f.days = 64;
    EXPECT_EQ(saved(custom, f).days, 64);
}

TEST_F(QueueManagerSave, RefusalOrder) {
    // A bad time wins over everything, also with the schedule off.
    QueueManagerFields f = fields("");
    // The name is blank too, yet the time is what gets reported. Each step below removes the
    // current reason, so that the next check in the order shows up.
    f.start = "25:00";
    QueueSaveRefusal r = refused(custom, f);
    EXPECT_EQ(r.tab, QueueManagerTab::schedule);
    EXPECT_EQ(r.message, s.queueScheduleTimeInvalid());
    // On without a time, before the name.
    f.start = "";
    f.scheduleEnabled = true;
    r = refused(custom, f);
    EXPECT_EQ(r.tab, QueueManagerTab::schedule);
    EXPECT_EQ(r.message, s.scheduleNeedOneTime());
    // An empty custom name: the settings tab, no message.
    f.scheduleEnabled = false;
    r = refused(custom, f);
    EXPECT_EQ(r.tab, QueueManagerTab::settings);
    // The dialog moves to the settings tab on this refusal, and the empty message means there is
    // no error text to show.
    EXPECT_TRUE(r.message.isEmpty());
    // Off without times goes through, times trimmed.
    f.settings.name = "Night";
    f.stop = " 06:00 ";
    const QueueSaveValues v = saved(custom, f);
    EXPECT_FALSE(v.scheduleEnabled);
    EXPECT_EQ(v.stop, "06:00");
    EXPECT_EQ(v.start, "");
}

}  // namespace
}  // namespace velmora

/*
 * Exercises the functions behind a task's detail view: button state, formatted times and sizes,
 * queue and proxy labels, the seed limits form, the event log and the segment grid. Most tests
 * build a task through one helper, pass it with the English texts to a single function and compare
 * the result with a table of cases. Expected labels are mostly built by calling the same text
 * methods, so a reworded translation does not break them, while number and date layouts are
 * written out literally. The queue label tests need more: a controller must exist and receive a
 * queue list before labels are looked up.
 */
#include "widgets/detail/detail_texts.h"
#include "widgets/detail/segment_map.h"

#include "models/download_controller.h"
#include "support/main_window_fixture.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using F = SeedLimitsForm;

S texts() {
    return test::englishTexts();
}

// Fills in an id and a URL when the caller gave none, so a case names just the fields it is about.
// The fields are passed as designated initializers, which C++ requires to follow the declaration
// order of DownloadTaskFields.
DownloadTask task(DownloadTaskFields f) {
    if (f.id.isEmpty())
        f.id = "t";
    if (f.url.isEmpty())
        f.url = "https://example.com/a.bin";
    return DownloadTask(std::move(f));
}

TEST(DetailTexts, PrimaryButtonByStatus) {
    const S s = texts();
    using P = PrimaryButtonSpec::Press;
    // One row per status. The button can be present yet inert: canceled keeps it with no text and
    // no press action, whereas completed drops it altogether. Resuming is the one row with a
    // spinner, and pressing it there pauses.
    struct Case {
        TaskStatus status;
        bool present;
        QString text;
        bool spinner;
        P press;
    };
    const Case cases[] = {
        {TaskStatus::pending, true, s.pause(), false, P::pause},
        {TaskStatus::downloading, true, s.pause(), false, P::pause},
        {TaskStatus::preparing, true, s.pause(), false, P::pause},
        {TaskStatus::paused, true, s.resume(), false, P::resume},
        {TaskStatus::error, true, s.resume(), false, P::resume},
        {TaskStatus::resuming, true, s.resumingClickPause(), true, P::pause},
        {TaskStatus::canceled, true, QString(), false, P::none},
        {TaskStatus::completed, false, QString(), false, P::none},
    };
    for (const Case& c : cases) {
        const PrimaryButtonSpec spec = primaryButtonFor(c.status, s);
        // The loop shares its expectations between rows, so the status number in the trace is what
        // tells which row failed.
        SCOPED_TRACE(int(c.status));
        EXPECT_EQ(spec.present, c.present);
        EXPECT_EQ(spec.text, c.text);
        EXPECT_EQ(spec.spinner, c.spinner);
        EXPECT_EQ(spec.press, c.press);
    }
}

TEST(DetailTexts, ElapsedDurationAndDateFormats) {
    const S s = texts();
    // Input is in milliseconds and part seconds are cut, not rounded: 59'999 gives 59s. Minutes do
    // not roll over into hours here, so 4503 seconds read 75m03s.
    const std::pair<qint64, const char*> elapsed[] = {
        {0, "0s"}, {59'999, "59s"}, {60'000, "1m00s"}, {(75 * 60 + 3) * 1000, "75m03s"}};
    for (const auto& [ms, text] : elapsed)
        EXPECT_EQ(formatElapsed(ms, s), text) << ms;
    // Input is in seconds and, unlike the elapsed format, hours are split off: 93780 = 26 * 3600 +
    // 3 * 60, giving 26h03m00s. Hours do not roll over into days, units below the leading one are
    // padded to two digits, and a negative duration is shown as zero.
    const std::pair<qint64, const char*> durations[] = {
        {7, "7s"},          {59, "59s"},          {307, "5m07s"},
        {3600, "1h00m00s"}, {93780, "26h03m00s"}, {-5, "0s"}};
    for (const auto& [secs, text] : durations)
        EXPECT_EQ(formatDuration(secs, s), text) << secs;
    // The units come from the texts: the Chinese interface reads them in Chinese.
    const S zh = S::of(QStringLiteral("zh"));
    EXPECT_EQ(formatDuration(258, zh), QString::fromUtf8("4 分 18 秒"));
    EXPECT_EQ(formatDuration(93780, zh), QString::fromUtf8("26 小时 03 分 00 秒"));
    EXPECT_EQ(formatElapsed(7000, zh), QString::fromUtf8("7 秒"));
    const QDateTime t(QDate(2024, 3, 7), QTime(9, 5, 0), Qt::LocalTime);
    EXPECT_EQ(formatDateTime(t), "2024-03-07 09:05:00");
    EXPECT_EQ(formatDateMinutes(t), "2024-03-07 09:05");
    // A year below 1000 is written without a leading zero, so the text is one character shorter
    // than usual.
    EXPECT_EQ(formatDateMinutes(QDateTime(QDate(987, 12, 31), QTime(23, 59), Qt::LocalTime)),
              "987-12-31 23:59");
}

class DetailQueueLabel : public test::MainWindowTest {};

TEST_F(DetailQueueLabel, EmptyUnknownAndBuiltInQueues) {
    // The controller is created before the queues are delivered, and the labels below are looked
    // up through it.
    DownloadController controller;
    bindings::QueueInfo main{};
    main.queueId = "main";
    main.name = "main";
    bindings::QueueInfo own{};
    own.queueId = "q7";
    own.name = "Nightly";
    deliver(bindings::AllQueues{{main, own}});
    const S s = texts();
    EXPECT_EQ(detailQueueLabel(s, controller, ""), s.ungroupedTasks());
    // An id that matches no delivered queue is shown as it stands, so a task whose queue is
    // missing from the list still has a label.
    EXPECT_EQ(detailQueueLabel(s, controller, "gone"), "gone");
    EXPECT_EQ(detailQueueLabel(s, controller, "q7"), "Nightly");
    // The built-in queue is compared with queueDisplayName rather than with a literal, which keeps
    // the two functions in agreement whatever the wording is.
    EXPECT_EQ(detailQueueLabel(s, controller, "main"), queueDisplayName(s, "main", "main"));
}

TEST_F(DetailQueueLabel, AQueuesLimitsAreShownAsNotApplyingToAnEd2kTask) {
    DownloadController controller;
    bindings::QueueInfo limited{};
    limited.queueId = "slow";
    limited.name = "Slow";
    // This is the sole difference that matters between the two queues: the other one keeps its
    // default limits and therefore gives no reason for a note.
    limited.speedLimit = 100;
    bindings::QueueInfo free{};
    free.queueId = "free";
    free.name = "Free";
    deliver(bindings::AllQueues{{limited, free}});
    const S s = texts();
    const QString ed2k = "ed2k://|file|a.bin|10|0123456789ABCDEF0123456789ABCDEF|/";
    // The note depends on two conditions together, an ed2k link and a queue that has a limit. The
    // next two expectations each remove one of them.
    EXPECT_EQ(queueLimitsNote(s, controller, task({.url = ed2k, .queueId = "slow"})),
              s.detailQueueEd2kLimits());
    EXPECT_EQ(queueLimitsNote(s, controller, task({.url = ed2k, .queueId = "free"})), "");
    EXPECT_EQ(queueLimitsNote(s, controller, task({.url = "https://a/b", .queueId = "slow"})), "");
}

TEST(DetailTexts, ProxyChoiceAndOpenableLinks) {
    const S s = texts();
    EXPECT_EQ(proxyChoiceText(s, ""), s.detailFollowGlobal());
    EXPECT_EQ(proxyChoiceText(s, "direct://"), s.taskProxyRouteDirect());
    EXPECT_EQ(proxyChoiceText(s, "system://"), s.taskProxyChoiceSystem());
    // The user name, host and port stay readable while the password is replaced. Four bullets
    // stand for a password of seven characters, so the mask does not follow its length.
    EXPECT_EQ(proxyChoiceText(s, "socks5://bob:hunter2@h:1080"), "socks5://bob:••••@h:1080");
    // The accepted rows have an http or https scheme, in either letter case, and a host. A web
    // scheme alone is not enough: the link with three slashes has an empty host and is refused.
    const std::pair<const char*, bool> links[] = {{"https://a.example/x", true},
                                                  {"HTTP://a.example", true},
                                                  {"javascript:alert(1)", false},
                                                  {"file:///etc/passwd", false},
                                                  {"ftp://a.example/f", false},
                                                  {"https:///nohost", false},
                                                  {"", false}};
    for (const auto& [link, ok] : links)
        EXPECT_EQ(isOpenableWebLink(link), ok) << link;
}

TEST(DetailTexts, SeedModeTextAndUploadSuffix) {
    const S s = texts();
    struct Case {
        qint64 limits[4];
        qint64 upload;
        QString text;
    };
    // The mode is derived from the four limits together: -2 in all of them means global and -1 in
    // all means unlimited. A mixture such as -2, -1, -2, -1 counts as custom even though it sets
    // no actual limit. The upload rate is separate and adds a suffix when it is above 0.
    const Case cases[] = {
        {{-2, -2, -2, -2}, 0, s.btSeedLimitsModeGlobal()},
        {{-1, -1, -1, -1}, 0, s.btSeedLimitsModeUnlimited()},
        {{-2, -1, -2, -1}, 0, s.btSeedLimitsModeCustom()},
        {{1500, -1, -1, -1},
         524288,
         s.btSeedLimitsModeCustom() + " · ↑ " + DownloadTask::formatBytes(524288) + "/s"},
    };
    for (const Case& c : cases) {
        const DownloadTask t = task({.seedRatioLimitMilli = c.limits[0],
                                     .seedPostRatioLimitMilli = c.limits[1],
                                     .seedTimeLimitMinutes = c.limits[2],
                                     .seedInactiveTimeLimitMinutes = c.limits[3],
                                     .seedUploadLimitBps = c.upload});
        EXPECT_EQ(seedLimitsValue(s, t), c.text);
    }
}

TEST(DetailTexts, Ratios) {
    EXPECT_EQ(seedRatioText(3'000'000'000, 2'000'000'000), "1.50");
    EXPECT_EQ(seedRatioText(3'000'000'000 - 1'000'000'000, 2'000'000'000), "1.00");
    // Nothing downloaded would mean dividing by zero, so the ratio is given as 0.00 instead.
    EXPECT_EQ(seedRatioText(5, 0), "0.00");
    // Limits are stored in thousandths. Trailing zeros are dropped but one decimal stays: 1500
    // gives 1.5, 1234 gives 1.234 and 20000 gives 20.0. This differs from seedRatioText above,
    // which shows two decimals.
    const std::pair<qint64, const char*> texts[] = {
        {1000, "1.0"}, {1500, "1.5"}, {1234, "1.234"}, {0, "0.0"}, {20000, "20.0"}};
    for (const auto& [milli, text] : texts)
        EXPECT_EQ(ratioText(milli), text) << milli;
}

TEST(SeedLimitsForm, SetUpFromTheTask) {
    struct Case {
        qint64 limits[4];
        qint64 upload;
        SeedMode mode;
        // The arrays follow the order of the form's fields: ratio, post ratio, time, inactive
        // time, upload. An empty initializer leaves all five switches off.
        bool on[5];
        const char* text[5];
    };
    // A field is switched on when its stored limit is 0 or more, so an explicit 0 is a real limit
    // and not "off"; for upload, 0 means off. Fields that are off keep their default text, ready
    // for the user to enable them. Upload is stored in bytes and edited in units of 1024: 102400 /
    // 1024 = 100.
    const Case cases[] = {
        {{-2, -2, -2, -2}, 0, SeedMode::global, {}, {"1.0", "1.0", "4320", "30", "512"}},
        {{-1, -1, -1, -1}, 0, SeedMode::unlimited, {}, {"1.0", "1.0", "4320", "30", "512"}},
        {{1500, -1, -1, -1},
         0,
         SeedMode::custom,
         {true, false, false, false, false},
         {"1.5", "1.0", "4320", "30", "512"}},
        {{-2, -1, -2, -1}, 0, SeedMode::custom, {}, {"1.0", "1.0", "4320", "30", "512"}},
        {{0, 250, 60, 0},
         102400,
         SeedMode::custom,
         {true, true, true, true, true},
         {"0.0", "0.25", "60", "0", "100"}},
    };
    for (const Case& c : cases) {
        const SeedLimitsForm form =
            SeedLimitsForm::fromTask(task({.seedRatioLimitMilli = c.limits[0],
                                           .seedPostRatioLimitMilli = c.limits[1],
                                           .seedTimeLimitMinutes = c.limits[2],
                                           .seedInactiveTimeLimitMinutes = c.limits[3],
                                           .seedUploadLimitBps = c.upload}));
        EXPECT_EQ(form.mode, c.mode);
        for (int i = 0; i < F::fieldCount; ++i) {
            EXPECT_EQ(form.enabled[i], c.on[i]) << i;
            EXPECT_EQ(form.text[i], c.text[i]) << i;
        }
    }
}

// Builds a form in custom mode with just the listed fields switched on. Fields left out stay off,
// which confirmSeedLimits turns into -1, or into 0 for upload.
SeedLimitsForm customForm(std::initializer_list<std::pair<F::Field, const char*>> on) {
    SeedLimitsForm form;
    form.mode = SeedMode::custom;
    for (const auto& [field, text] : on) {
        form.enabled[field] = true;
        form.text[field] = text;
    }
    return form;
}

TEST(SeedLimitsForm, ConfirmReadsTheEnabledFields) {
    struct Case {
        const char* name;
        SeedLimitsForm form;
        qint64 expect[5];
    };
    // A new form starts in global mode, which is why no mode is set here and the expected limits
    // are all -2.
    SeedLimitsForm global;
    global.text[F::ratio] = "abc";  // ignored outside the custom mode
    global.enabled[F::ratio] = true;
    SeedLimitsForm unlimited;
    unlimited.mode = SeedMode::unlimited;
    unlimited.enabled[F::upload] = true;
    unlimited.text[F::upload] = "100";
    // The ratio is scaled by 1000 and rounded: 0.0005 becomes 0.5 and then 1, so a tiny limit does
    // not collapse to 0. Surrounding spaces are accepted. The upload field is independent of the
    // mode: with unlimited seeding, 100 still becomes 100 * 1024 = 102400.
    const Case cases[] = {
        {"time only", customForm({{F::time, "120"}}), {-1, -1, 120, -1, 0}},
        {"half a thousandth", customForm({{F::ratio, "0.0005"}}), {1, -1, -1, -1, 0}},
        {"explicit zero", customForm({{F::ratio, "0"}, {F::inactive, "0"}}), {0, -1, -1, 0, 0}},
        {"spaces", customForm({{F::postRatio, " 2.5 "}}), {-1, 2500, -1, -1, 0}},
        {"global", global, {-2, -2, -2, -2, 0}},
        {"unlimited with upload", unlimited, {-1, -1, -1, -1, 102400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SeedLimitsOutcome out = confirmSeedLimits(c.form);
        // This must be an assertion that stops the test, because the lines after it dereference
        // the optional.
        ASSERT_TRUE(out.limits.has_value());
        EXPECT_EQ(out.limits->seedRatioLimitMilli, c.expect[0]);
        EXPECT_EQ(out.limits->seedPostRatioLimitMilli, c.expect[1]);
        EXPECT_EQ(out.limits->seedTimeLimitMinutes, c.expect[2]);
        EXPECT_EQ(out.limits->seedInactiveTimeLimitMinutes, c.expect[3]);
        EXPECT_EQ(out.limits->seedUploadLimitBps, c.expect[4]);
    }
}

// Unreadable or negative text must not turn into 0 (which would end seeding at once or lift the
// upload limit): it is refused.
TEST(SeedLimitsForm, ConfirmRefusesTextThatIsNoNumberOfItsKind) {
    struct Case {
        SeedLimitsForm form;
        QList<F::Field> invalid;
    };
    // The mode stays global here, yet the bad upload text is still refused. The upload field is
    // read in each mode, in contrast to the ratio text that global mode ignored in the previous
    // test.
    SeedLimitsForm upload;
    upload.enabled[F::upload] = true;
    upload.text[F::upload] = "fast";
    // A typed -2 is refused although the same number is the stored marker for global mode, so
    // markers cannot be entered by hand. Times must be whole numbers, which rules out 1.5. When
    // several fields are bad they are all reported, in field order, so the form can mark each one.
    const Case cases[] = {
        {customForm({{F::ratio, "abc"}}), {F::ratio}},
        {customForm({{F::ratio, "-2"}}), {F::ratio}},
        {customForm({{F::postRatio, "inf"}}), {F::postRatio}},
        {customForm({{F::time, "1.5"}, {F::inactive, "-1"}}), {F::time, F::inactive}},
        {customForm({{F::time, ""}}), {F::time}},
        {upload, {F::upload}},
    };
    for (const Case& c : cases) {
        const SeedLimitsOutcome out = confirmSeedLimits(c.form);
        EXPECT_FALSE(out.limits.has_value());
        EXPECT_EQ(out.invalid, c.invalid);
    }
}

// ---- log ----------------------------------------------------------------------------------------

CdnEventData cdn(const QString& kind, QDateTime at = QDateTime()) {
    CdnEventData e;
    e.kind = kind;
    e.host = "cdn.example";
    // Without a valid time the event keeps its default receivedAt, which suits the tests that look
    // at the text alone.
    if (at.isValid())
        e.receivedAt = at;
    return e;
}

TEST(DetailLog, EntriesByTimeWithListOrderForEqualTimes) {
    const S s = texts();
    const QDateTime t0(QDate(2024, 3, 7), QTime(9, 0, 0), Qt::LocalTime);
    const QDateTime t1 = t0.addSecs(1);
    // Several events share t0 and t1 on purpose, so the result shows how ties are settled: the
    // created row first, then splits, CDN events and route events, each in list order. The
    // "mystery" event has an unknown kind and leaves no row.
    const DownloadTask t = task({
        .status = TaskStatus::error,
        .errorMessage = "HTTP 500",
        .createdAt = t0,
        .completedAt = t1.addSecs(10),
        .recentSplits = {SplitEventData{0, 1, 1000, 1999, true, t1},
                         SplitEventData{1, 2, 0, 9, false, t0.addSecs(5)}},
        .cdnEvents = {cdn("breaker", t1), cdn("mystery", t0), cdn("fallback", t0)},
        .routeEvents = {RouteEventData{"direct", t1}},
    });
    const QList<LogRow> rows = buildLogRows(s, t);
    QStringList got;
    for (const LogRow& r : rows)
        got << r.text;
    // Segment numbers are stored from 0 and shown from 1, so 0 and 1 become 1 and 2. The byte
    // range includes both ends: 1999 - 1000 + 1 = 1000.
    const QString split1 =
        s.detailLogSplit(1, 2, DownloadTask::formatBytes(1000), s.detailSplitProactive());
    const QString split2 =
        s.detailLogSplit(2, 3, DownloadTask::formatBytes(10), s.detailSplitReactive());
    EXPECT_EQ(got, QStringList({s.detailLogCreated(), s.detailLogCdnFallbackError(), split1,
                                s.detailLogCdnBreaker("cdn.example"),
                                s.detailLogRoute(s.taskRouteLabel("direct")), split2,
                                s.detailLogCompleted(), s.detailLogFailed("HTTP 500")}));
    // The failure row has no time of its own. It is placed after the timed rows, even after the
    // completion at t0 plus 11 seconds.
    EXPECT_TRUE(rows.last().isError);
    EXPECT_FALSE(rows.last().time.has_value());
    EXPECT_EQ(rows.first().time, t0);
}

TEST(DetailLog, NewTaskShowsOnlyTheCreatedRowAndAnEmptyErrorShowsNone) {
    const S s = texts();
    EXPECT_EQ(buildLogRows(s, task({})).size(), 1);
    // A failure row needs a message, not just the error status, so a task without one shows no
    // blank entry.
    EXPECT_EQ(buildLogRows(s, task({.status = TaskStatus::error})).size(), 1);
}

TEST(DetailLog, CdnTextsAndOriginLabels) {
    const S s = texts();
    // The two nodes differ in each value the texts use. The fourth number feeds the prior note in
    // the pool text, the third the byte count in the leases text and the last the number of
    // leases.
    const bindings::CdnNodeDetail sys{"SYS", "sys", 0, 0, 3};
    const bindings::CdnNodeDetail doh{"1.2.3.4", "doh:dns.example", 2048, 4096, 1};
    CdnEventData pool = cdn("pool");
    pool.nodes = {sys, doh};
    pool.candidates = 5;
    pool.alive = 4;
    pool.cap = 3;
    pool.autoCap = true;
    CdnEventData kick = cdn("kick");
    kick.ip = "1.2.3.4";
    kick.candidates = 2;
    CdnEventData kickValidator = kick;
    kickValidator.reason = "validator";
    CdnEventData few = cdn("fallback");
    few.reason = "few";
    few.candidates = 1;
    few.alive = 0;
    CdnEventData leases = cdn("leases");
    leases.nodes = {sys, doh};
    CdnEventData summary = cdn("summary");
    summary.nodes = {sys};
    const QString b2k = DownloadTask::formatBytes(2048);
    // Zero values are treated differently by kind: pool and leases leave the part out for the SYS
    // node, while summary prints it as zero bytes. In a kick event the candidates field serves as
    // the failure count, unless the reason is "validator". An unknown kind gives an empty text, in
    // line with the row missing from the log test.
    const std::pair<CdnEventData, QString> cases[] = {
        {pool, s.detailLogCdnPool("cdn.example", 2) + "\n  " + s.detailLogCdnPoolStats(5, 4, 3) +
                   s.detailCdnAutoSuffix() + "\n  SYS · " + s.detailCdnOriginSys() +
                   "\n  1.2.3.4 · " + s.detailCdnOriginDoh("dns.example") + " · " +
                   s.detailCdnPrior(DownloadTask::formatBytes(4096))},
        {kick, s.detailLogCdnKick("1.2.3.4", s.detailCdnKickFail(2))},
        {kickValidator, s.detailLogCdnKick("1.2.3.4", s.detailCdnKickValidator())},
        {few, s.detailLogCdnFallbackFew(1, 0)},
        {leases, s.detailLogCdnLeases("cdn.example") + "\n  " +
                     s.detailLogCdnLeasesNode(s.detailCdnNodeSys(), 3) + "\n  " +
                     s.detailLogCdnLeasesNode("1.2.3.4", 1) + " · " + b2k},
        {summary, s.detailLogCdnSummary("cdn.example") + "\n  " +
                      s.detailLogCdnSummaryNode(s.detailCdnNodeSys(), DownloadTask::formatBytes(0),
                                                DownloadTask::formatBytes(0))},
        {cdn("other"), QString()},
    };
    for (const auto& [event, text] : cases)
        EXPECT_EQ(cdnEventText(s, event), text) << event.kind.toStdString();
    EXPECT_EQ(cdnOriginLabel(s, "ecs:1.1.1.1"), s.detailCdnOriginEcs("1.1.1.1"));
    EXPECT_EQ(cdnOriginLabel(s, "weird"), "weird");
}

// ---- segment map --------------------------------------------------------------------------------

TEST(SegmentMap, GridGeometry) {
    struct Case {
        double width;
        qsizetype segments;
        int columns, rows, cells;
    };
    // Columns are the whole number of 6.5 wide steps that fit: 650 gives 100, while 6.4 gives 0
    // and so no cells, though the row count is still set. Rows grow with the number of segments,
    // from 8 for one to 20 for six, and stay at 20 for forty.
    const Case cases[] = {{650, 2, 100, 10, 1000},  {650, 1, 100, 8, 800}, {650, 6, 100, 20, 2000},
                          {650, 40, 100, 20, 2000}, {6.4, 2, 0, 10, 0},    {6.5, 1, 1, 8, 8}};
    for (const Case& c : cases) {
        const GridGeometry g = segmentGridGeometry(c.width, c.segments);
        EXPECT_EQ(g.columns, c.columns) << c.width;
        EXPECT_EQ(g.rows, c.rows);
        EXPECT_EQ(g.cellCount, c.cells);
        // A row takes 6.5 including a gap of 1.5, and the last row has no gap after it: 8 rows are
        // 52 - 1.5 = 50.5 high.
        EXPECT_DOUBLE_EQ(g.height, c.rows * 6.5 - 1.5);
    }
}

TEST(SegmentMap, CellsTakeTheFirstCoveringSegmentAndItsArrivedBytes) {
    // 1000 bytes over 10 cells of 100: cell i samples byte 100 i + 49.
    const QList<SegmentData> segs = {
        {0, 0, 499, 160},    // cells 0..4; bytes up to 159 arrived
        {1, 300, 999, 700},  // overlaps cells 3 and 4, which keep segment 0
        {2, 900, 100, 50},   // reversed: covers nothing
    };
    struct Case {
        int cell;
        qsizetype segment;
        bool arrived;
    };
    // Cell 1 samples byte 149, below the 160 that arrived; cell 2 samples 249, above it. Cell 3
    // samples 349, which both segments cover: the first in the list wins, so it counts as not
    // arrived although segment 1 has that byte.
    const Case cases[] = {{0, 0, true},  {1, 0, true}, {2, 0, false}, {3, 0, false},
                          {4, 0, false}, {5, 1, true}, {9, 1, true}};
    for (const Case& c : cases) {
        const auto cell = gridCellAt(segs, 1000, 10, c.cell);
        ASSERT_TRUE(cell.has_value()) << c.cell;
        EXPECT_EQ(cell->segment, c.segment) << c.cell;
        EXPECT_EQ(cell->arrived, c.arrived) << c.cell;
    }
    EXPECT_FALSE(gridCellAt({{2, 900, 100, 50}}, 1000, 10, 9).has_value());
}

// The painter sweeps all cells at once; it must agree with the rule cell by cell, also for
// unsorted, overlapping, reversed and gapped segment lists.
TEST(SegmentMap, TheSweepAgreesWithTheCellRule) {
    // The fourth list holds two identical ranges, one full and one without any data, so a sweep
    // that let the later one win would show up here.
    const QList<QList<SegmentData>> lists = {
        {{0, 0, 499, 160}, {1, 300, 999, 700}, {2, 900, 100, 50}},
        {{5, 600, 999, 10}, {1, 0, 700, 650}, {2, 650, 660, 11}},
        {{0, 100, 199, 100}, {1, 700, 799, 0}},
        {{3, 0, 999, 1000}, {4, 0, 999, 0}},
        {},
    };
    for (const QList<SegmentData>& segs : lists) {
        // 7 does not divide 1000, which tests the rounding of cell borders, and 2000 cells are
        // more than there are bytes, so neighbouring cells have to share one.
        for (int cells : {7, 10, 100, 1000, 2000}) {
            const auto all = gridCells(segs, 1000, cells);
            for (int i = 0; i < cells; ++i) {
                const auto one = gridCellAt(segs, 1000, cells, i);
                ASSERT_EQ(all[i].has_value(), one.has_value()) << cells << " " << i;
                if (one) {
                    EXPECT_EQ(all[i]->segment, one->segment) << cells << " " << i;
                    EXPECT_EQ(all[i]->arrived, one->arrived);
                }
            }
        }
    }
}

TEST(SegmentMap, SegmentColours) {
    const QList<Argb> palette = {0xFF111111, 0xFF222222};
    const QColor accent = QColor::fromRgba(0xFF00AA00);
    // The index wraps around the palette: 3 modulo 2 picks the second colour, and -2 falls on the
    // first instead of reading outside the list. With the last argument true the accent wins
    // whatever the index is, and an empty palette, which cannot be wrapped, gives a fixed blue.
    EXPECT_EQ(segmentColor(3, palette, accent, false), QColor::fromRgba(0xFF222222));
    EXPECT_EQ(segmentColor(-2, palette, accent, false), QColor::fromRgba(0xFF111111));
    EXPECT_EQ(segmentColor(3, palette, accent, true), accent);
    EXPECT_EQ(segmentColor(3, {}, accent, false), QColor::fromRgba(0xFF3B82F6));
}

TEST(SegmentMap, ACompletedTaskShowsEverySegmentFull) {
    const DownloadTask t = task({.status = TaskStatus::completed,
                                 .totalBytes = 100,
                                 .segments = QList<SegmentData>{{0, 0, 49, 10}, {1, 50, 99, 0}}});
    const QList<SegmentData> shown = shownSegments(t);
    // Both segments report their full length, 49 - 0 + 1 = 50, in place of the stored 10 and 0, so
    // a finished task shows no holes from stale counts.
    EXPECT_EQ(shown[0].downloaded, 50);
    EXPECT_EQ(shown[1].downloaded, 50);
    // A segment alone is not enough for a map: with a total of 0 bytes there is no scale to place
    // it on.
    EXPECT_FALSE(hasSegmentMap(task({.totalBytes = 0, .segments = QList<SegmentData>{{}}})));
}

}  // namespace
}  // namespace velmora

/*
 * Drives DoctorReportState against a fake engine and a fake clock, and checks how diagnostic runs,
 * row repairs and the copied report behave. Starting the state sends a first run request; a test
 * answers by posting a report, and the outcome is read from the state, the requests the engine
 * recorded and the toasts, text and paths captured by the fixture. Because a run in progress
 * blocks a new one, most tests begin by advancing the clock and posting a report to finish the
 * opening run.
 */
#include "widgets/diagnostics/diagnostics_logic.h"
#include "models/settings_provider.h"
#include "support/fake_clock.h"
#include "support/fake_engine.h"
#include "support/themed_window.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using bindings::DiagnosticCheck;
using bindings::DiagnosticsReport;

// The argument order differs from the struct: status comes second here because nearly each case
// needs it, while DiagnosticCheck takes the summary before the status. Keep the swap in mind when
// adding a field.
DiagnosticCheck check(const char* id, const char* status, const char* summary = "",
                      const char* detail = "", const char* hint = "") {
    return {QString::fromLatin1(id), QString::fromLatin1(summary), QString::fromLatin1(status),
            QString::fromLatin1(detail), QString::fromLatin1(hint)};
}

class DoctorTest : public test::BridgeTest {
protected:
    void SetUp() override {
        // The base is set up first because start() below already sends a request to the engine.
        BridgeTest::SetUp();
        test::useEnglishTexts();
        SettingsProvider::resetForTests();
        settings = std::make_unique<SettingsProvider>(false);
        state = std::make_unique<DoctorReportState>(
            settings.get(), s,
            DoctorDeps{[this] { return log; }, [] { return QStringLiteral("/data/logs"); },
                       [this](const QString& path) { opened.append(path); },
                       [this](const QString& text) { copied = text; },
                       [this](const Toast& toast) { toasts.push_back(toast); }});
        state->start();
    }
    void TearDown() override {
        // The state holds a raw pointer to the settings, so it has to go first, and both go before
        // the base takes the engine down.
        state.reset();
        settings.reset();
        SettingsProvider::resetForTests();
        BridgeTest::TearDown();
    }
    // Delivers a message as if the engine had sent it. The flush runs the queued microtasks, so
    // listeners have reacted by the time this returns and a test can check the result at once.
    template <class T>
    void post(const T& message) {
        bindings::signalStream<T>().add({message});
        bindings::Microtasks::flush();
    }
    // Counts requests since SetUp, so the opening run is included and the count starts at 1.
    int runs() const { return engine->countOf<bindings::RunDiagnostics>(); }

    S s = S::of(QStringLiteral("en"));
    test::FakeClock clock;
    std::unique_ptr<SettingsProvider> settings;
    std::unique_ptr<DoctorReportState> state;
    QString log;
    QStringList opened;
    QString copied;
    std::vector<Toast> toasts;
};

TEST_F(DoctorTest, OpeningRunsOnceAndAQuickReportWaits) {
    EXPECT_EQ(runs(), 1);
    const auto sent = engine->sentOf<bindings::RunDiagnostics>()[0];
    EXPECT_EQ(sent.localServerPort, 17800);
    EXPECT_TRUE(sent.localServerEnabled);
    EXPECT_TRUE(state->running());
    state->startRun(true);  // ignored while running; announce stays false
    EXPECT_EQ(runs(), 1);
    EXPECT_FALSE(state->announce());
    EXPECT_EQ(state->lastRunText(), s.doctorNeverRun());

    clock.advance(100);
    // The answer comes after 100 ms but is held until the run has lasted 550 ms: at 100 + 449 =
    // 549 it is still hidden, and one more millisecond releases it.
    post(DiagnosticsReport{{}, {QStringLiteral("os: test")}, {}});
    EXPECT_TRUE(state->running());
    clock.advance(449);
    EXPECT_FALSE(state->report().has_value());
    clock.advance(1);
    ASSERT_TRUE(state->report().has_value());
    EXPECT_FALSE(state->running());
    EXPECT_TRUE(toasts.empty());  // the opening run does not announce
    EXPECT_EQ(state->lastRunText(), s.doctorLastRun(QStringLiteral("10:00:00")));

    state->startRun(true);
    // At 800 ms the minimum has already passed, so this report is shown as soon as it is posted.
    clock.advance(800);
    post(DiagnosticsReport{});
    EXPECT_FALSE(state->running());
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].title, s.doctorRunDoneHealthy());
    EXPECT_EQ(toasts[0].durationMs, 2000);
}

TEST_F(DoctorTest, RunToastsCountErrorsAndWarnings) {
    // Ends the opening run, which does not announce. Without this, startRun would be ignored and
    // no toast would follow.
    clock.advance(600);
    post(DiagnosticsReport{});
    state->startRun(true);
    clock.advance(600);
    // One error and two warnings make 3 issues; the info check and the unknown status are not
    // counted. A single error is enough for the destructive variant, which sets no duration of its
    // own. With warnings alone, as in the next run, the toast is primary and lasts 3000 ms.
    post(DiagnosticsReport{{check("a", "error"), check("b", "warn"), check("c", "warn"),
                            check("d", "info"), check("e", "odd")}});
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].title, s.doctorRunDoneIssues(3));
    EXPECT_EQ(toasts[0].variant, ToastVariant::destructive);
    EXPECT_FALSE(toasts[0].durationMs.has_value());

    state->startRun(true);
    clock.advance(600);
    post(DiagnosticsReport{{check("b", "warn")}});
    EXPECT_EQ(toasts[1].variant, ToastVariant::primary);
    EXPECT_EQ(toasts[1].durationMs, 3000);
    EXPECT_EQ(doctorLevel(QStringLiteral("odd")), DoctorLevel::info);
}

TEST_F(DoctorTest, RowActionsByCheck) {
    struct Case {
        DiagnosticCheck check;
        std::optional<DoctorActionKind> kind;
    };
    // The action is chosen by the check id and, for url_protocol, by the summary that names the
    // protocol; one that is not known gets no action. An unknown status such as "strange" still
    // offers the repair, while "ok" removes it, except for the log folder, which can be opened at
    // any time.
    const Case cases[] = {
        {check("nmh_binary", "error"), DoctorActionKind::reregisterNmh},
        {check("nmh_manifest", "strange"), DoctorActionKind::reregisterNmh},
        {check("nmh_browser", "ok"), std::nullopt},
        {check("app_listener", "warn"), DoctorActionKind::restartListener},
        {check("local_server", "warn"), DoctorActionKind::enableLocalServer},
        {check("torrent_association", "info"), DoctorActionKind::registerTorrent},
        {check("url_protocol", "warn", "magnet"), DoctorActionKind::registerMagnet},
        {check("url_protocol", "warn", "ed2k"), DoctorActionKind::registerEd2k},
        {check("url_protocol", "error", "velmora"), DoctorActionKind::registerVelmora},
        {check("url_protocol", "error", "ftp"), std::nullopt},
        {check("log_dir", "ok"), DoctorActionKind::openLogDir},
        {check("mystery", "error"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.check.id + QLatin1Char(' ') + c.check.summary).toStdString());
        const auto action = doctorRowAction(s, c.check);
        ASSERT_EQ(action.has_value(), c.kind.has_value());
        if (action) {
            EXPECT_EQ(action->kind, *c.kind);
            // The summary is part of the key because several url_protocol rows share one id, and
            // the busy mark has to land on just one of them.
            EXPECT_EQ(action->key, c.check.id + QLatin1Char(':') + c.check.summary);
        }
    }
}

TEST_F(DoctorTest, OneFiredRepairAtATimeThenARecheck) {
    clock.advance(600);
    post(DiagnosticsReport{});
    const auto magnet = *doctorRowAction(s, check("url_protocol", "warn", "magnet"));
    const auto ed2k = *doctorRowAction(s, check("url_protocol", "warn", "ed2k"));
    state->trigger(magnet);
    EXPECT_EQ(state->busyKey(), QStringLiteral("url_protocol:magnet"));
    state->trigger(ed2k);  // disabled while another is in flight
    const auto registered = engine->sentOf<bindings::SetUrlProtocol>();
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].protocol, QStringLiteral("magnet"));
    // This kind of repair has no result message, so the state stays busy for a fixed 900 ms, then
    // frees itself and starts an announced recheck.
    clock.advance(899);
    EXPECT_EQ(runs(), 1);
    clock.advance(1);
    EXPECT_FALSE(state->busyKey().has_value());
    EXPECT_EQ(runs(), 2);
    EXPECT_TRUE(state->announce());

    const auto velmora = *doctorRowAction(s, check("url_protocol", "warn", "velmora"));
    // The recheck started by the magnet repair is finished here, before the next repair is
    // triggered.
    clock.advance(600);
    post(DiagnosticsReport{});
    state->trigger(velmora);
    ASSERT_EQ(engine->countOf<bindings::SetUrlProtocol>(), 2);
    EXPECT_EQ(engine->sentOf<bindings::SetUrlProtocol>()[1].protocol, QStringLiteral("velmora"));
    EXPECT_TRUE(engine->sentOf<bindings::SetUrlProtocol>()[1].enable);

    // Opening the log folder marks nothing busy and runs nothing.
    clock.advance(900);
    // The 900 ms before this ended the velmora repair and began its recheck. This step and the
    // report complete it, so the run count taken next is stable.
    clock.advance(600);
    post(DiagnosticsReport{});
    const int before = runs();
    state->trigger(*doctorRowAction(s, check("log_dir", "ok")));
    EXPECT_EQ(opened, QStringList{QStringLiteral("/data/logs")});
    EXPECT_FALSE(state->busyKey().has_value());
    clock.advance(2000);
    EXPECT_EQ(runs(), before);
}

TEST_F(DoctorTest, RepairRequestsWaitForTheirResult) {
    clock.advance(600);
    post(DiagnosticsReport{});
    state->trigger(*doctorRowAction(s, check("nmh_binary", "error")));
    EXPECT_EQ(engine->countOf<bindings::RepairNmhRegistration>(), 1);
    // Unlike the timed repairs, this one has no timeout: a minute later it is still busy, and it
    // is the result message that frees it.
    clock.advance(60000);
    EXPECT_EQ(state->busyKey(), QStringLiteral("nmh_binary:"));
    post(bindings::NmhRepairResult{false, QStringLiteral("denied")});
    EXPECT_FALSE(state->busyKey().has_value());
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].title, s.doctorRepairFailed(QStringLiteral("denied")));
    EXPECT_EQ(toasts[0].variant, ToastVariant::destructive);
    // A failed repair changes nothing worth checking again, so the count stays at the opening run.
    // The successful restart below rechecks at once, without a delay and without announcing, since
    // it has shown a toast already.
    EXPECT_EQ(runs(), 1);

    state->trigger(*doctorRowAction(s, check("app_listener", "warn")));
    post(bindings::NativeListenerRestartResult{true, {}});
    EXPECT_EQ(toasts[1].title, s.doctorListenerRestartOk());
    EXPECT_EQ(runs(), 2);
    EXPECT_FALSE(state->announce());
}

TEST_F(DoctorTest, ReportText) {
    log.clear();
    for (int i = 1; i <= 350; ++i)
        log += QStringLiteral("line %1\n").arg(i);
    // Removes the final newline so that the log has exactly 350 lines with no empty one at the
    // end, which would otherwise shift the tail by one.
    log.chop(1);
    clock.advance(600);
    // The first check has a detail of two lines, each of which must be indented separately. The
    // second has a summary, which joins the title, and a hint code, which must come out as its
    // translated text.
    post(DiagnosticsReport{{check("nmh_binary", "warn", "", "a\nb"),
                            check("url_protocol", "error", "magnet", "", "protocol_claimed")},
                           {QStringLiteral("os: Linux"), QStringLiteral("app: 0.4.7")},
                           QStringLiteral("relay started")});
    state->copyReport();
    QStringList expected = {
        QStringLiteral("Velmora Doctor Report"),
        QStringLiteral("---"),
        QStringLiteral("os: Linux"),
        QStringLiteral("app: 0.4.7"),
        QStringLiteral("---"),
        QStringLiteral("[WARN] ") + s.doctorCheckNmhBinary(),
        QStringLiteral("    a"),
        QStringLiteral("    b"),
        QStringLiteral("[ERROR] ") + s.doctorCheckUrlProtocol() + QStringLiteral(" · magnet"),
        QStringLiteral("    hint: ") + s.doctorHintProtocolClaimed(),
        QStringLiteral("---"),
        QStringLiteral("NMH relay log:"),
        QStringLiteral("relay started"),
        QStringLiteral("---"),
        QStringLiteral("App log (today, tail):"),
    };
    // The report keeps the last 200 lines of the log: 350 - 200 + 1 = 151 is the first one kept.
    for (int i = 151; i <= 350; ++i)
        expected.append(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(copied, expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    EXPECT_EQ(toasts.back().title, s.doctorCopied());

    // The boundary case: 199 lines plus a last one without a newline make exactly 200, so nothing
    // may be cut.
    EXPECT_EQ(doctorLogTail(QStringLiteral("x\n").repeated(199) + QStringLiteral("x")),
              QStringLiteral("x\n").repeated(199) + QStringLiteral("x"));
    EXPECT_EQ(doctorLogTail(QString()), QString());
}

TEST_F(DoctorTest, NothingToCopyBeforeAReport) {
    // The opening run is still waiting for its answer, so there is no report yet. The call must
    // leave the clipboard alone and not claim success with a toast.
    state->copyReport();
    EXPECT_TRUE(copied.isEmpty());
    EXPECT_TRUE(toasts.empty());
}

}  // namespace
}  // namespace velmora

/*
 * Turns an engine diagnostics report into levels, row actions and plain text, and drives the cycle
 * of running checks and repairing what they find. A run goes from startRun to the engine, comes
 * back through onReport and is stored by apply; a row action goes through trigger and leads to
 * another run unless it fails or only opens a folder. Two separate locks guard this: running_ for
 * a run and busyKey_ for a row action. State changes are announced by changed(), after which a
 * listener reads the getters.
 */
#include "widgets/diagnostics/diagnostics_logic.h"

#include "base/clock.h"
#include "bindings/bridge.h"
#include "models/engine_error_text.h"
#include "models/settings_provider.h"

#include <QPointer>

namespace velmora {

DoctorLevel doctorLevel(const QString& status) {
    if (status == QStringLiteral("ok"))
        return DoctorLevel::ok;
    if (status == QStringLiteral("warn"))
        return DoctorLevel::warn;
    if (status == QStringLiteral("error"))
        return DoctorLevel::error;
    return DoctorLevel::info;
}

// The key joins id and summary because several checks can share an id: the protocol checks become
// "url_protocol:magnet" and "url_protocol:ed2k", so only the row that was pressed shows as busy.
std::optional<DoctorRowAction> doctorRowAction(const S& s, const bindings::DiagnosticCheck& check) {
    const QString key = check.id + QLatin1Char(':') + check.summary;
    const QString& id = check.id;
    // Tested before the status, so the log folder can be opened even when its check is "ok".
    if (id == QStringLiteral("log_dir"))
        return DoctorRowAction{key, DoctorActionKind::openLogDir, s.doctorActionOpenLogDir()};
    // From here on a row gets an action for every status but "ok", "info" and unknown words
    // included.
    if (check.status == QStringLiteral("ok"))
        return std::nullopt;
    if (id == QStringLiteral("nmh_binary") || id == QStringLiteral("nmh_manifest") ||
        id == QStringLiteral("nmh_browser"))
        return DoctorRowAction{key, DoctorActionKind::reregisterNmh, s.doctorActionReregister()};
    if (id == QStringLiteral("app_listener"))
        return DoctorRowAction{key, DoctorActionKind::restartListener,
                               s.doctorActionRestartListener()};
    if (id == QStringLiteral("local_server"))
        return DoctorRowAction{key, DoctorActionKind::enableLocalServer,
                               s.doctorActionEnableService()};
    if (id == QStringLiteral("torrent_association"))
        return DoctorRowAction{key, DoctorActionKind::registerTorrent, s.doctorActionRegister()};
    if (id == QStringLiteral("url_protocol")) {
        if (check.summary == QStringLiteral("magnet"))
            return DoctorRowAction{key, DoctorActionKind::registerMagnet, s.doctorActionRegister()};
        if (check.summary == QStringLiteral("ed2k"))
            return DoctorRowAction{key, DoctorActionKind::registerEd2k, s.doctorActionRegister()};
        if (check.summary == QStringLiteral("velmora"))
            return DoctorRowAction{key, DoctorActionKind::registerVelmora,
                                   s.doctorActionRegister()};
    }
    // Unknown ids, and protocols other than the three above, get no button.
    return std::nullopt;
}

// Counts only the exact words "error" and "warn"; other statuses do not make a report unhealthy.
DoctorIssues doctorIssues(const bindings::DiagnosticsReport& report) {
    DoctorIssues out;
    for (const auto& check : report.checks) {
        if (check.status == QStringLiteral("error"))
            ++out.errors;
        else if (check.status == QStringLiteral("warn"))
            ++out.warnings;
    }
    return out;
}

QString doctorLogTail(const QString& log) {
    if (log.isEmpty())
        return {};
    const QStringList lines = log.split(QLatin1Char('\n'));
    if (lines.size() <= DoctorReportState::kLastLines)
        return log;
    // For 250 lines this skips 50 and keeps the rest. A newline at the end of the log counts as
    // one more, empty, line.
    return lines.mid(lines.size() - DoctorReportState::kLastLines).join(QLatin1Char('\n'));
}

QString doctorCheckDetail(const S& s, const bindings::DiagnosticCheck& check) {
    return engineErrorText(check.detail, s);
}

// Sections are divided by a rule line. A check with status "warn" and summary "magnet" begins with
// "[WARN]", then its label and " · magnet". Labels, hints and details follow the user's language,
// while the headings and the status word stay as they are.
QString doctorReportText(const S& s, const bindings::DiagnosticsReport& report,
                         const QString& logTail) {
    QString out;
    auto line = [&out](const QString& text) { out += text + QLatin1Char('\n'); };
    const QString rule = QStringLiteral("---");
    line(QStringLiteral("Velmora Doctor Report"));
    line(rule);
    for (const QString& env : report.environment)
        line(env);
    line(rule);
    for (const auto& check : report.checks) {
        QString title = QLatin1Char('[') + check.status.toUpper() + QStringLiteral("] ") +
                        s.doctorCheckLabel(check.id);
        if (!check.summary.isEmpty())
            title += QStringLiteral(" · ") + check.summary;
        line(title);
        if (!check.detail.isEmpty()) {
            // Each line of a detail is indented, so a multi-line detail stays visibly under its
            // check.
            for (const QString& detail : doctorCheckDetail(s, check).split(QLatin1Char('\n')))
                line(QStringLiteral("    ") + detail);
        }
        if (!check.hint.isEmpty())
            line(QStringLiteral("    hint: ") + s.doctorHintLabel(check.hint));
    }
    line(rule);
    line(QStringLiteral("NMH relay log:"));
    line(report.nmhLog);
    line(rule);
    line(QStringLiteral("App log (today, tail):"));
    line(logTail);
    return out;
}

// The settings pointer is not owned and may be null, and each function in deps may be empty; both
// are tested before use.
DoctorReportState::DoctorReportState(SettingsProvider* settings, S texts, DoctorDeps deps,
                                     QObject* parent)
    : QObject(parent), settings_(settings), s_(std::move(texts)), deps_(std::move(deps)) {}

// Safe to call again: existing subscriptions make it return. The streams are joined before the
// first run is sent, so its report finds a listener.
void DoctorReportState::start() {
    if (!subscriptions_.empty())
        return;
    using namespace bindings;
    subscriptions_.push_back(signalStream<DiagnosticsReport>().listen(
        [this](const SignalPack<DiagnosticsReport>& p) { onReport(p.message); }));
    subscriptions_.push_back(
        signalStream<NmhRepairResult>().listen([this](const SignalPack<NmhRepairResult>& p) {
            onRepairResult(true, p.message.success, p.message.error);
        }));
    subscriptions_.push_back(signalStream<NativeListenerRestartResult>().listen(
        [this](const SignalPack<NativeListenerRestartResult>& p) {
            onRepairResult(false, p.message.success, p.message.error);
        }));
    startRun(false);
}

QString DoctorReportState::lastRunText() const {
    if (!appliedAt_)
        return s_.doctorNeverRun();
    return s_.doctorLastRun(appliedAt_->toLocalTime().toString(QStringLiteral("HH:mm:ss")));
}

// A call during a run is dropped whole, its announce flag included, so a silent run stays silent.
// The flags are set before changed() so that listeners already see the running state.
void DoctorReportState::startRun(bool announce) {
    if (running_)
        return;
    running_ = true;
    // Monotonic time, so that a change of the system clock cannot distort the elapsed time.
    runStartedMs_ = Clock::instance().monotonicMs();
    announce_ = announce;
    emit changed();
    // Without settings the engine is asked to check port 17800 with the local server taken as
    // enabled.
    const qint64 port = settings_ ? settings_->localServerPort() : 17800;
    const bool enabled = settings_ ? settings_->localServerEnabled() : true;
    bindings::sendToEngine(bindings::RunDiagnostics{static_cast<qint32>(port), enabled});
}

void DoctorReportState::onReport(const bindings::DiagnosticsReport& report) {
    const qint64 elapsed = runStartedMs_ ? Clock::instance().monotonicMs() - *runStartedMs_ : 0;
    // A report after 200 ms waits another 350 ms; one after 600 ms is applied at once. The report
    // is captured by copy, as the reference may not outlive this call.
    const qint64 remainder = kMinRunMs - elapsed;
    if (remainder > 0) {
        // The running state stays visible a moment, so that a quick run does not flicker.
        Clock::instance().singleShot(int(remainder), this, [this, report] { apply(report); });
        return;
    }
    apply(report);
}

void DoctorReportState::apply(const bindings::DiagnosticsReport& report) {
    // Kept in a local because the flag is cleared before changed() goes out, while the toast is
    // decided after it.
    const bool announced = announce_;
    report_ = report;
    running_ = false;
    // Also serves as the mark of a new report: the view rebuilds its rows when this time differs
    // from the one it last showed.
    appliedAt_ = Clock::instance().now();
    announce_ = false;
    emit changed();
    if (!announced || !deps_.toast)
        return;
    const DoctorIssues issues = doctorIssues(report);
    if (issues.total() > 0) {
        Toast toast{s_.doctorRunDoneIssues(issues.total())};
        // One error among many warnings is enough for the destructive variant; warnings alone give
        // a plain toast for three seconds.
        if (issues.errors > 0)
            toast.variant = ToastVariant::destructive;
        else
            toast.durationMs = 3000;
        deps_.toast(toast);
    } else {
        deps_.toast(Toast{s_.doctorRunDoneHealthy(), std::nullopt, ToastVariant::primary, 2000});
    }
}

// Repairs that the engine answers hold busyKey_ until onRepairResult; the others have no answer
// handled here and go through fireAndRecheck, which uses a timer. Opening the folder takes no
// lock, but is refused while another action holds it.
void DoctorReportState::trigger(const DoctorRowAction& action) {
    if (busyKey_)
        return;  // one row action at a time
    switch (action.kind) {
        case DoctorActionKind::openLogDir:
            if (deps_.openFolder && deps_.logDirPath)
                deps_.openFolder(deps_.logDirPath());
            return;
        case DoctorActionKind::reregisterNmh:
            busyKey_ = action.key;
            emit changed();
            bindings::sendToEngine(bindings::RepairNmhRegistration{});
            return;
        case DoctorActionKind::restartListener:
            busyKey_ = action.key;
            emit changed();
            bindings::sendToEngine(bindings::RestartNativeListener{});
            return;
        case DoctorActionKind::enableLocalServer:
            return fireAndRecheck(action.key, [this] {
                if (settings_)
                    settings_->setLocalServerEnabled(true);
            });
        case DoctorActionKind::registerTorrent:
            return fireAndRecheck(action.key, [this] {
                if (settings_)
                    settings_->setFileAssociation(true);
            });
        case DoctorActionKind::registerMagnet:
            return fireAndRecheck(action.key, [this] {
                if (settings_)
                    settings_->setMagnetProtocolAssociation(true);
            });
        case DoctorActionKind::registerEd2k:
            return fireAndRecheck(action.key, [this] {
                if (settings_)
                    settings_->setEd2kProtocolAssociation(true);
            });
        case DoctorActionKind::registerVelmora:
            return fireAndRecheck(action.key, [] {
                bindings::sendToEngine(bindings::SetUrlProtocol{QStringLiteral("velmora"), true});
            });
    }
}

// Shows the row as busy, applies the effect, then waits 900 ms before checking again, so that the
// change has some time to take hold.
void DoctorReportState::fireAndRecheck(const QString& key, const std::function<void()>& effect) {
    busyKey_ = key;
    emit changed();
    effect();
    Clock::instance().singleShot(kRecheckDelayMs, this, [this] {
        busyKey_.reset();
        startRun(true);
        // Needed when a run is already going: startRun then returns without a signal, and the view
        // would not learn that the lock is gone.
        emit changed();
    });
}

// Releases the row whatever the outcome. Success starts a silent run, since its own toast has
// already told the user; failure keeps the present report and shows the engine's error.
void DoctorReportState::onRepairResult(bool nmh, bool success, const QString& error) {
    busyKey_.reset();
    emit changed();
    if (success) {
        if (deps_.toast)
            deps_.toast(Toast{nmh ? s_.doctorRepairOk() : s_.doctorListenerRestartOk(),
                              std::nullopt, ToastVariant::primary, 2000});
        startRun(false);
        return;
    }
    if (deps_.toast)
        deps_.toast(
            Toast{nmh ? s_.doctorRepairFailed(error) : s_.doctorListenerRestartFailed(error),
                  std::nullopt, ToastVariant::destructive});
}

void DoctorReportState::copyReport() {
    if (!report_)
        return;
    // The log is read at the moment of copying, so it can hold lines written after the report was
    // made.
    const QString tail = doctorLogTail(deps_.readTodayLog ? deps_.readTodayLog() : QString());
    if (deps_.copyText)
        deps_.copyText(doctorReportText(s_, *report_, tail));
    if (deps_.toast)
        deps_.toast(Toast{s_.doctorCopied(), std::nullopt, ToastVariant::primary, 2000});
}

}  // namespace velmora

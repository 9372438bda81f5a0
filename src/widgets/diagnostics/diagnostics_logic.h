// The diagnostics view's rules and state without widgets: how each check's status, label, hint
// and repair action read, the copied report text, and the run / repair state machine.
#pragma once

#include "bindings/messages.h"
#include "bindings/signal_stream.h"
#include "i18n/s.h"
#include "widgets/common/velm_sonner.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QWidget>  // complete for the toast host's header

#include <functional>
#include <optional>
#include <vector>

namespace velmora {

class SettingsProvider;

enum class DoctorLevel { ok, warn, error, info };

// "ok", "warn", "error"; any other word draws like "info".
DoctorLevel doctorLevel(const QString& status);

enum class DoctorActionKind {
    reregisterNmh,
    restartListener,
    enableLocalServer,
    registerTorrent,
    registerMagnet,
    registerEd2k,
    registerVelmora,
    openLogDir,
};

struct DoctorRowAction {
    QString key;  // id + ":" + summary
    DoctorActionKind kind;
    QString label;
};

std::optional<DoctorRowAction> doctorRowAction(const S& s, const bindings::DiagnosticCheck& check);

struct DoctorIssues {
    int errors = 0;
    int warnings = 0;
    int total() const { return errors + warnings; }
};
DoctorIssues doctorIssues(const bindings::DiagnosticsReport& report);

// A check's detail in the user's language where the engine gave it as a coded error.
QString doctorCheckDetail(const S& s, const bindings::DiagnosticCheck& check);
// The last 200 lines of today's log (all of it when shorter).
QString doctorLogTail(const QString& log);
// The plain-text report that is copied to the clipboard.
QString doctorReportText(const S& s, const bindings::DiagnosticsReport& report,
                         const QString& logTail);

// What the view needs of the rest of the client; tests replace each.
struct DoctorDeps {
    std::function<QString()> readTodayLog;
    std::function<QString()> logDirPath;
    std::function<void(const QString& path)> openFolder;
    std::function<void(const QString& text)> copyText;
    std::function<void(const Toast& toast)> toast;
};

class DoctorReportState : public QObject {
    Q_OBJECT

public:
    static constexpr int kMinRunMs = 550;
    static constexpr int kRecheckDelayMs = 900;
    static constexpr int kLastLines = 200;

    DoctorReportState(SettingsProvider* settings, S texts, DoctorDeps deps,
                      QObject* parent = nullptr);

    // Subscribes to the three result streams and starts a run without a closing toast.
    void start();

    const std::optional<bindings::DiagnosticsReport>& report() const { return report_; }
    bool running() const { return running_; }
    bool announce() const { return announce_; }
    const std::optional<QDateTime>& appliedAt() const { return appliedAt_; }
    const std::optional<QString>& busyKey() const { return busyKey_; }
    // "Last checked at 09:05:03", or the never-run text.
    QString lastRunText() const;

    void startRun(bool announce = false);
    void trigger(const DoctorRowAction& action);
    void copyReport();

signals:
    void changed();

private:
    void onReport(const bindings::DiagnosticsReport& report);
    void apply(const bindings::DiagnosticsReport& report);
    void onRepairResult(bool nmh, bool success, const QString& error);
    void fireAndRecheck(const QString& key, const std::function<void()>& effect);

    SettingsProvider* settings_;
    S s_;
    DoctorDeps deps_;
    std::optional<bindings::DiagnosticsReport> report_;
    bool running_ = false;
    std::optional<QDateTime> appliedAt_;
    std::optional<qint64> runStartedMs_;
    bool announce_ = false;
    std::optional<QString> busyKey_;
    std::vector<bindings::Subscription> subscriptions_;
};

}  // namespace velmora

/*
 * Starts other programs with QProcess, either as a long-running child behind a handle or as a
 * single run whose output is collected. Both ways first resolve the caller's program name for this
 * platform and then look up the executable; if there is none, done is called before start or run
 * returns. Otherwise the signals of the process decide the result.
 */
#include "platform/process_runner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

namespace velmora {

// A listener added after the exit is called at once, inside this call, with the stored code, so
// none misses it.
void RunningProcess::onExit(std::function<void(int)> listener) {
    if (exited_) {
        listener(exitCode_);
        return;
    }
    listeners_.push_back(std::move(listener));
}

void RunningProcess::notifyExit(int exitCode) {
    if (exited_)
        return;
    // Set before the listeners run, so that a listener which calls onExit again is served directly
    // and does not add to the list.
    exited_ = true;
    exitCode_ = exitCode;
    const auto listeners = std::move(listeners_);
    for (const auto& listener : listeners)
        listener(exitCode);
}

namespace {

QHash<QString, QString>& programPaths() {
    static QHash<QString, QString> paths;
    return paths;
}

// The Linux counterparts of the macOS programs.
ProcessSpec platformSpec(const ProcessSpec& spec) {
#if defined(Q_OS_MACOS)
    return spec;
#else
    // The caller's own arguments are dropped here; the inhibitor's settings are fixed.
    if (spec.program == kCaffeinateProgram) {
        // Holds the sleep and idle inhibitor for as long as the child runs; the child (cat on
        // our standard-input pipe) ends when this process ends or closes the pipe.
        return {QStringLiteral("systemd-inhibit"),
                {QStringLiteral("--what=sleep:idle"), QStringLiteral("--who=Velmora"),
                 QStringLiteral("--why=Downloads in progress"), QStringLiteral("--mode=block"),
                 QStringLiteral("cat")}};
    }
    // Only the exact shutdown script is translated; osascript with other arguments falls through
    // unchanged.
    if (spec.program == kOsascriptProgram &&
        spec.arguments == QStringList{QStringLiteral("-e"), kShutdownScript}) {
        return {QStringLiteral("systemctl"), {QStringLiteral("poweroff")}};
    }
    if (spec.program == QLatin1String("open"))
        return {QStringLiteral("xdg-open"), spec.arguments};
    return spec;
#endif
}

// The executable's absolute path, or nothing when there is none.
QString findProgram(const QString& program) {
    // A name with a slash is checked as a path; other names are searched for in PATH. An empty
    // result is what start and run report as notFound.
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(program);
}

// exitCode stays 0 in this result, so a caller has to look at failure before it reads the exit
// code.
RunResult runFailure(StartFailure failure, const QString& program, const QString& error) {
    RunResult r;
    r.failure = failure;
    r.program = program;
    r.error = error;
    return r;
}

// A program that returns 3 gives 3; one ended by signal 15 gives -15, since QProcess then holds
// the signal number as its exit code.
int exitCodeOf(const QProcess& p) {
    return p.exitStatus() == QProcess::CrashExit ? -p.exitCode() : p.exitCode();
}

// Owns the QProcess and ties the child's life to the handle: when the last reference goes, a child
// that still runs is killed.
class QtRunningProcess final : public RunningProcess {
public:
    explicit QtRunningProcess(QProcess* process) : process_(process) {
        QObject::connect(process_, &QProcess::finished, process_,
                         [this] { notifyExit(exitCodeOf(*process_)); });
    }
    ~QtRunningProcess() override {
        if (!process_)
            return;
        // Disconnected first, because the kill and the wait below would otherwise emit finished
        // and call notifyExit on an object being destroyed. Exit listeners therefore hear nothing
        // of this end.
        QObject::disconnect(process_, nullptr, nullptr, nullptr);
        if (process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(1000);
        }
        delete process_;
    }
    bool isRunning() const override {
        return process_ && process_->state() != QProcess::NotRunning;
    }
    // For the sleep inhibitor this is the gentle stop: cat sees the end of its input and exits,
    // and systemd-inhibit ends with it.
    void closeStdin() override {
        if (process_)
            process_->closeWriteChannel();
    }
    void terminate() override {
        if (process_)
            process_->terminate();
    }
    void kill() override {
        if (process_)
            process_->kill();
    }

private:
    QPointer<QProcess> process_;
};

class QtProcessRunner final : public ProcessRunner {
public:
    void start(const ProcessSpec& spec, std::function<void(StartResult)> done) override {
        const ProcessSpec resolved = resolve(spec);
        const QString path = findProgram(resolved.program);
        if (path.isEmpty()) {
            done({nullptr, StartFailure::notFound, resolved.program,
                  QStringLiteral("program not found")});
            return;
        }
        auto* process = new QProcess();
        process->setProgram(path);
        process->setArguments(resolved.arguments);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        // Held until the start is decided; the lambdas must not keep the process alive.
        auto pending = std::make_shared<std::shared_ptr<QtRunningProcess>>(
            std::make_shared<QtRunningProcess>(process));
        // Both lambdas share one slot. Moving the handle out empties it, which marks the start as
        // decided. The receiver must keep the handle, or its destructor ends the program.
        QObject::connect(process, &QProcess::started, process, [pending, done, resolved] {
            if (auto handle = std::move(*pending)) {
                done({handle, StartFailure::none, resolved.program, {}});
            }
        });
        QObject::connect(process, &QProcess::errorOccurred, process,
                         [pending, done, resolved, process](QProcess::ProcessError e) {
                             // Errors after the start, such as a crash, are left to the finished
                             // signal; an empty slot means that done has already been called.
                             if (e != QProcess::FailedToStart || !*pending)
                                 return;
                             const QString error = process->errorString();
                             // Freed on a later turn: we are inside the process's own signal.
                             QMetaObject::invokeMethod(
                                 QCoreApplication::instance(), [h = std::move(*pending)] {},
                                 Qt::QueuedConnection);
                             done({nullptr, StartFailure::other, resolved.program, error});
                         });
        process->start();
    }

    void run(const ProcessSpec& spec, std::function<void(RunResult)> done) override {
        const ProcessSpec resolved = resolve(spec);
        const QString path = findProgram(resolved.program);
        if (path.isEmpty()) {
            done(runFailure(StartFailure::notFound, resolved.program,
                            QStringLiteral("program not found")));
            return;
        }
        auto* process = new QProcess();
        // The common end of both outcomes. Disconnecting first keeps done from being called twice,
        // and deleteLater is needed because this runs inside a signal of the process. The program
        // name is filled in here, so the failure path may leave it empty.
        auto finish = [process, done, program = resolved.program](RunResult result) {
            QObject::disconnect(process, nullptr, nullptr, nullptr);
            process->deleteLater();
            result.program = program;
            done(std::move(result));
        };
        QObject::connect(process, &QProcess::finished, process, [process, finish] {
            RunResult r;
            r.exitCode = exitCodeOf(*process);
            r.stdOut = process->readAllStandardOutput();
            r.stdErr = process->readAllStandardError();
            finish(std::move(r));
        });
        QObject::connect(process, &QProcess::errorOccurred, process,
                         [process, finish](QProcess::ProcessError e) {
                             if (e != QProcess::FailedToStart)
                                 return;
                             finish(runFailure(StartFailure::other, {}, process->errorString()));
                         });
        process->start(path, resolved.arguments);
        // The program gets no input: one that reads its standard input sees the end at once and
        // does not wait forever.
        process->closeWriteChannel();
    }
};

ProcessRunner*& current() {
    static ProcessRunner* runner = nullptr;
    return runner;
}

}  // namespace

// The replacement is looked up on each call, but a reference obtained earlier still points to the
// previous runner.
ProcessRunner& ProcessRunner::instance() {
    static QtProcessRunner qt;
    return current() ? *current() : qt;
}

void ProcessRunner::setInstance(ProcessRunner* runner) {
    current() = runner;
}

ProcessSpec ProcessRunner::resolve(const ProcessSpec& spec) {
    ProcessSpec out = platformSpec(spec);
    const auto& paths = programPaths();
    // The caller's name is tried before the platform's, and only the program changes, not the
    // arguments. On Linux, a replacement for kCaffeinateProgram is thus started with the arguments
    // meant for systemd-inhibit.
    if (auto it = paths.find(spec.program); it != paths.end()) {
        out.program = *it;
    } else if (auto it2 = paths.find(out.program); it2 != paths.end()) {
        out.program = *it2;
    }
    return out;
}

void ProcessRunner::setProgramPath(const QString& program, const QString& path) {
    if (path.isEmpty()) {
        programPaths().remove(program);
    } else {
        programPaths().insert(program, path);
    }
}

}  // namespace velmora

// The one way the client starts other programs. Callers name the program as on macOS
// ("/usr/bin/caffeinate", "osascript", "open"); on Linux the runner starts the counterpart
// (systemd-inhibit, systemctl, xdg-open). Tests replace program paths or the whole runner.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

struct ProcessSpec {
    QString program;
    QStringList arguments;
    bool operator==(const ProcessSpec&) const = default;
};

enum class StartFailure { none, notFound, other };

// A started program. Exit listeners run once, on the event loop, with the exit code (the
// negative signal number when a signal ended it).
class RunningProcess {
public:
    virtual ~RunningProcess() = default;
    virtual bool isRunning() const = 0;
    virtual void closeStdin() = 0;
    virtual void terminate() = 0;  // SIGTERM
    virtual void kill() = 0;       // SIGKILL
    void onExit(std::function<void(int exitCode)> listener);

protected:
    void notifyExit(int exitCode);

private:
    std::vector<std::function<void(int)>> listeners_;
    bool exited_ = false;
    int exitCode_ = 0;
};

struct StartResult {
    std::shared_ptr<RunningProcess> process;  // set when it started
    StartFailure failure = StartFailure::none;
    QString program;  // what was actually started
    QString error;
};

struct RunResult {
    StartFailure failure = StartFailure::none;
    QString program;
    QString error;
    int exitCode = 0;
    QByteArray stdOut;
    QByteArray stdErr;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Starts a program that runs until stopped; its output is discarded, its standard input is
    // a pipe that closes when this process ends.
    virtual void start(const ProcessSpec& spec, std::function<void(StartResult)> done) = 0;
    // Runs a program to its end and collects its output.
    virtual void run(const ProcessSpec& spec, std::function<void(RunResult)> done) = 0;

    static ProcessRunner& instance();
    // Tests: install a fake; nullptr puts the real runner back.
    static void setInstance(ProcessRunner* runner);

    // What is started for `spec` on this platform, test path replacements applied.
    static ProcessSpec resolve(const ProcessSpec& spec);
    // Tests: start `path` wherever `program` (as named by the caller or on this platform) would
    // be started. Empty `path` removes the replacement.
    static void setProgramPath(const QString& program, const QString& path);
};

// The program names callers use.
inline const QString kCaffeinateProgram = QStringLiteral("/usr/bin/caffeinate");
inline const QString kOsascriptProgram = QStringLiteral("osascript");
// The one-line script that asks the system to shut down.
inline const QString kShutdownScript =
    QStringLiteral("tell application \"System Events\" to shut down");

}  // namespace velmora

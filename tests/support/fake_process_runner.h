/*
 * Each start is recorded, then answered through its callback before start() returns, either with a
 * failure or with a process object that the test drives by hand. The runner shares ownership of
 * those processes, so their flags can still be read after the code under test has let go of them.
 * One-shot runs are recorded separately and get a copy of the prepared result.
 */
#pragma once

#include "platform/process_runner.h"

#include <memory>
#include <vector>

namespace velmora::test {

// Installs itself for its lifetime. Starts succeed at once with a FakeProcess unless
// `startFailure` says otherwise; runs answer `runResult`. Nothing is ever really started.
class FakeProcessRunner final : public ProcessRunner {
public:
    class Process final : public RunningProcess {
    public:
        bool isRunning() const override { return running; }
        void closeStdin() override { stdinClosed = true; }
        void terminate() override {
            terminated = true;
            // Turned off, this plays a program that ignores the request and keeps running until
            // kill() or exit().
            if (exitsOnTerminate)
                exit(-15);
        }
        void kill() override {
            killed = true;
            exit(-9);
        }
        // The program ends by itself.
        void exit(int code) {
            // The exit is reported once at most: a kill() after the end sets its flag but notifies
            // nobody. Clearing the flag first lets listeners see the process as stopped.
            if (!running)
                return;
            running = false;
            notifyExit(code);
        }

        bool running = true;
        bool stdinClosed = false;
        bool terminated = false;
        bool killed = false;
        bool exitsOnTerminate = true;
    };

    FakeProcessRunner() { ProcessRunner::setInstance(this); }
    ~FakeProcessRunner() override { ProcessRunner::setInstance(nullptr); }

    void start(const ProcessSpec& spec, std::function<void(StartResult)> done) override {
        // Failed starts are listed here but not in `processes`, so after one failure and one
        // success the sizes are 2 and 1.
        starts.push_back(spec);
        const QString program = resolve(spec).program;
        if (startFailure != StartFailure::none) {
            done({nullptr, startFailure, program, QStringLiteral("fake start failure")});
            return;
        }
        auto process = std::make_shared<Process>();
        process->exitsOnTerminate = exitsOnTerminate;
        processes.push_back(process);
        done({process, StartFailure::none, program, {}});
    }

    void run(const ProcessSpec& spec, std::function<void(RunResult)> done) override {
        runs.push_back(spec);
        RunResult result = runResult;
        // Overrides any program set in runResult.
        result.program = resolve(spec).program;
        done(result);
    }

    int runningCount() const {
        int n = 0;
        for (const auto& p : processes)
            n += p->running ? 1 : 0;
        return n;
    }

    StartFailure startFailure = StartFailure::none;
    bool exitsOnTerminate = true;
    RunResult runResult;
    std::vector<ProcessSpec> starts;
    std::vector<ProcessSpec> runs;
    std::vector<std::shared_ptr<Process>> processes;
};

}  // namespace velmora::test

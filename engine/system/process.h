// Programs the engine starts (file manager, clipboard tools, desktop registration): always an
// argument list given to the program itself, never a shell command line.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmora::engine {

// The full path of `name` found in PATH (or `name` itself when it holds a "/"), if executable.
std::optional<std::string> findExecutable(const std::string& name);

struct ProgramResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
    bool overflowed = false;  // the output passed the limit
    bool canceled = false;
    std::string output;  // standard output
};

struct ProgramLimits {
    size_t maxOutput = 1 << 20;                 // output past this is read and dropped
    bool overflowKills = false;                 // a program that writes more is killed instead
    const std::atomic<bool>* cancel = nullptr;  // kills the program when it turns true
};

// Runs and waits at most `timeout`; a program still running then is killed.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(10),
                         const ProgramLimits& limits = {});

// Starts a program that outlives the call (a viewer, a file manager); nothing waits for it.
bool startDetached(const std::vector<std::string>& argv);

// Splits a command text into arguments: blanks separate, single and double quotes group,
// a backslash escapes the next character. No other shell syntax has any meaning.
std::vector<std::string> splitCommandLine(const std::string& text);

}  // namespace velmora::engine

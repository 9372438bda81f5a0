// Starting outside programs and waiting for the application's process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora::updater {

using SleepFunction = std::function<void(std::chrono::milliseconds)>;

void sleepFor(std::chrono::milliseconds duration);

// Starts the program at an absolute path with the given arguments (without argv[0]) and the
// updater's environment, working folder and standard streams. "dropVariable", when not empty,
// is left out of the environment. Returns the process id, or throws UpdaterError (Io) when the
// program cannot be started.
pid_t startProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::string& dropVariable = {});

// Starts the program and waits for it; returns its exit status (-1 when it did not exit normally).
// Throws UpdaterError (Io) when it cannot be started.
int runProgram(const std::string& path, const std::vector<std::string>& args);

// Throws UpdaterError (InvalidArgument) for a pid that the probe would take for a process group
// or for every process: 0 and values above the largest process id.
void checkProcessId(uint32_t pid);

// Returns once the process is gone: probes it with signal 0 every 250 ms. A probe refused for
// lack of permission means the process still exists.
void waitForProcessExit(uint32_t pid, const SleepFunction& sleep);

}  // namespace velmora::updater

// Temporary folders and file helpers for the updater tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace velmora::updater::testing {

// A fresh folder under "base", removed with everything in it at the end.
class TempDir {
public:
    explicit TempDir(const std::string& base = "/tmp");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return _path; }
    std::string operator/(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

// Points TMPDIR (the log, the extraction folders, the fallback marker) at a folder of its own for
// its lifetime.
class ScopedTempDirEnv {
public:
    explicit ScopedTempDirEnv(const std::string& base = "/tmp");
    ~ScopedTempDirEnv();
    const std::string& path() const { return _dir.path(); }
    std::string log() const;

private:
    TempDir _dir;
    std::string _saved;
    bool _had = false;
};

void writeFile(const std::string& path, const std::string& data, mode_t mode = 0644);
std::string readFile(const std::string& path);
mode_t fileMode(const std::string& path);

// Deterministic bytes with random stretches, text, long runs and repeats from far back, so that
// every compressor uses its long lengths and distances.
std::string sampleData(size_t size, unsigned seed);

// Relative path -> file content, "<dir>" or "-> link target", for a whole tree.
std::map<std::string, std::string> treeOf(const std::string& root);

// Writes a shell script that appends its arguments and the value of __COMPAT_LAYER (or "unset")
// to "record".
void writeRecordingScript(const std::string& path, const std::string& record);

// The id of a process that has already ended and been reaped.
uint32_t endedProcessId();

// Reaps every child process of the test, waiting for each to end.
void reapChildren();

}  // namespace velmora::updater::testing

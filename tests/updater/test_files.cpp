/*
 * Gives the updater tests their temporary folders, file access, repeatable sample data and child
 * process handling. The two folder classes undo their work on destruction, so a test leaves
 * neither files nor a changed TMPDIR behind. The file helpers build on each other: the script and
 * log helpers go through the plain read and write functions.
 */
#include "test_files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace velmora::updater::testing {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& base) {
    // mkdtemp replaces the six X's in place, so it needs a string it can write to.
    std::string pattern = base + "/velmora_test_XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    _path = pattern;
}

TempDir::~TempDir() {
    // Errors go into this code instead of being thrown, because an exception must not leave a
    // destructor.
    std::error_code ec;
    // Tests may leave read-only folders behind.
    for (auto it = fs::recursive_directory_iterator(_path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The rights are added before the iterator moves on and enters the folder. Links are left
        // out, since changing permissions would act on their target.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(_path, ec);
}

ScopedTempDirEnv::ScopedTempDirEnv(const std::string& base) : _dir(base) {
    // The flag tells a variable that was unset from one that was empty, so the destructor can
    // restore either state.
    if (const char* value = std::getenv("TMPDIR")) {
        _had = true;
        _saved = value;
    }
    ::setenv("TMPDIR", _dir.path().c_str(), 1);
}

ScopedTempDirEnv::~ScopedTempDirEnv() {
    if (_had) {
        ::setenv("TMPDIR", _saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

std::string ScopedTempDirEnv::log() const {
    return fs::exists(_dir / "velmora_updater.log") ? readFile(_dir / "velmora_updater.log") : "";
}

void writeFile(const std::string& path, const std::string& data, mode_t mode) {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the data is written before the
    // mode is set, which may take away write access.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    ::chmod(path.c_str(), mode);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    // An empty file inserts nothing and sets the stream's fail bit, but the result is still an
    // empty string.
    out << in.rdbuf();
    return out.str();
}

mode_t fileMode(const std::string& path) {
    struct stat st;
    // Looks at a link itself, not its target, and strips the file type: 0100755 becomes 0755. A
    // path that cannot be examined gives 0.
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string sampleData(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size + 70000);
    const std::string words[] = {"velmora ", "update ",  "segment ",
                                 "queue ",   "bundle\n", "0123456789 "};
    while (out.size() < size) {
        switch (rng() % 4) {
            case 0:  // random stretch
                for (int i = 0, n = 500 + rng() % 3000; i < n; ++i)
                    out += static_cast<char>(rng());
                break;
            case 1:  // text
                for (int i = 0, n = 200 + rng() % 800; i < n; ++i)
                    out += words[rng() % 6];
                break;
            case 2:  // a long run
                out.append(300 + rng() % 70000, static_cast<char>('a' + rng() % 26));
                break;
            default:  // a repeat from far back
                // Up to 50000 bytes this adds nothing and the loop draws again. Beyond that the
                // start lies 33000 to 49999 bytes back, farther than plain deflate's 32768: with
                // 50001 bytes the earliest start is 2.
                if (out.size() > 50000) {
                    const size_t length = 300 + rng() % 4000;
                    const size_t from = out.size() - 33000 - rng() % 17000;
                    out += out.substr(from, length);
                }
        }
    }
    out.resize(size);
    return out;
}

std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().lexically_relative(root).string();
        // Links are tested first, because the folder test follows them and would report a link to
        // a folder as a folder.
        if (entry.is_symlink()) {
            tree[relative] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[relative] = "<dir>";
        } else {
            tree[relative] = readFile(entry.path());
        }
    }
    return tree;
}

void writeRecordingScript(const std::string& path, const std::string& record) {
    writeFile(path, "#!/bin/sh\necho \"$* ${__COMPAT_LAYER-unset}\" >> '" + record + "'\n", 0755);
}

uint32_t endedProcessId() {
    const pid_t pid = ::fork();
    // Leaves without running the exit handlers or flushing the buffers copied from the test
    // process.
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return static_cast<uint32_t>(pid);
}

void reapChildren() {
    // Blocks until every child has ended, and stops when waitpid reports that none is left.
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
}

}  // namespace velmora::updater::testing

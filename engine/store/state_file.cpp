/*
 * Loads a JSON object from disk and replaces files as a whole. A save runs from save through
 * saveText, which prepares the folder, to writeFileAtomically, which fills a temporary file and
 * renames it over the target. A load gathers its outcome in one Loaded value, where a parse
 * failure becomes an error text instead of an exception.
 */
#include "store/state_file.h"

#include "velmora/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::engine {

namespace {

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool writeAll(int fd, std::string_view data) {
    // One write may take fewer bytes than offered: if the first takes 4 of 10, the next pass
    // offers the last 6.
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            // A signal arrived before anything was written, so the same bytes are offered again.
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The new name is part of the folder's data, so the folder needs its own flush for a rename to
// survive a power cut. This is best effort: a failure is not reported.
void syncDir(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

}  // namespace

bool ensurePrivateDir(const std::string& dir, std::string* error) {
    const std::string problem = makePrivateDir(dir);
    if (!problem.empty() && error)
        *error = problem;
    return problem.empty();
}

bool writeFileAtomically(const std::string& path, std::string_view contents, std::string* error,
                         unsigned mode) {
    const std::filesystem::path target(path);
    const std::string dir = target.parent_path().string();
    // The temporary file sits beside the target because rename cannot cross file systems. mkstemp
    // overwrites the X characters, so tmpl then holds the real name.
    std::string tmpl = path + ".tmp-XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        if (error)
            *error = errnoText(("create " + tmpl).c_str());
        return false;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The contents are flushed before the rename, so the target's name never points at data still
    // waiting to be written. The first failing step stops the chain and leaves its errno.
    const bool ok =
        ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && writeAll(fd, contents) && ::fsync(fd) == 0;
    // close may change errno, so the failed step's value is kept for the message.
    const int savedErrno = errno;
    ::close(fd);
    if (!ok || ::rename(tmpl.c_str(), path.c_str()) != 0) {
        if (ok) {
            if (error)
                *error = errnoText(("rename " + tmpl).c_str());
        } else if (error) {
            errno = savedErrno;
            *error = errnoText(("write " + tmpl).c_str());
        }
        ::unlink(tmpl.c_str());
        return false;
    }
    // A bare file name such as "a.json" has an empty parent path, which means the current folder.
    syncDir(dir.empty() ? "." : dir);
    return true;
}

StateFile::StateFile(std::string dir, std::string name)
    : dir_(std::move(dir)), path_(dir_ + "/" + name) {}

StateFile::Loaded StateFile::load() const {
    Loaded result;
    result.path = path_;
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        // A missing file is no error: the result then has neither json nor error.
        if (errno != ENOENT)
            result.error = errnoText(("stat " + path_).c_str());
        return result;
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        result.error = "cannot open " + path_;
        return result;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    try {
        Json json = Json::parse(buffer.str());
        if (json.is_object()) {
            result.json = std::move(json);
            return result;
        }
        result.error = "not a JSON object";
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    // Keep the unreadable file for the user instead of overwriting it with defaults later.
    result.setAsidePath = path_ + ".corrupt-" + utcStamp();
    // If the rename fails the file stays where it was, and the cleared path tells the caller so.
    if (::rename(path_.c_str(), result.setAsidePath.c_str()) != 0) {
        result.error += "; " + errnoText("cannot move it aside");
        result.setAsidePath.clear();
    }
    return result;
}

bool StateFile::save(const Json& json, std::string* error) const {
    return saveText(json.dump(1), error);
}

bool StateFile::saveText(const std::string& text, std::string* error) const {
    if (!ensurePrivateDir(dir_, error))
        return false;
    return writeFileAtomically(path_, text, error);
}

}  // namespace velmora::engine

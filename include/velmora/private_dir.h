// A folder only this user can enter, for the data folder and the sockets in it. Plain C++ so that
// programs without Qt can use it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velmora {

// Changes the mode of an open folder; tests put a failing one in its place.
using ChangeFolderMode = int (*)(int fd, mode_t mode);

// Creates the missing folders of `dir` with mode 0700 from the start (never wider for a moment,
// whatever the umask). The folder must then belong to this user, and is set to 0700 when its mode
// is any other. Returns why not, or empty on success.
inline std::string makePrivateDir(const std::string& dir, ChangeFolderMode changeMode = ::fchmod) {
    if (dir.empty())
        return "no folder given";
    const auto failure = [](const std::string& what) { return what + ": " + std::strerror(errno); };
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        struct stat st;
        if (::stat(part.c_str(), &st) != 0) {
            if (errno != ENOENT || (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST))
                return failure("cannot create " + part);
        }
        if (slash == std::string::npos)
            break;
    }
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failure("cannot open " + dir);
    std::string error;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        error = failure("cannot read " + dir);
    else if (st.st_uid != ::geteuid())
        error = "refusing " + dir + ": it belongs to another user";
    else if ((st.st_mode & 07777) != 0700 && changeMode(fd, 0700) != 0)
        error = failure("cannot make " + dir + " private");
    ::close(fd);
    return error;
}

}  // namespace velmora

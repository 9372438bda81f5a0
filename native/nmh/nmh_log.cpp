/*
 * Turns a message into a stamped line and appends it through a descriptor that lives for one call.
 * nmhLog creates the data folder before it appends, because opening the file can create the file
 * but not its parent folders.
 */
#include "nmh_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "common/unique_fd.h"
#include "frame.h"
#include "paths.h"

namespace velmora::nmh {

std::string formatLogLine(std::int64_t epochSeconds, std::string_view message) {
    const std::int64_t s = epochSeconds < 0 ? 0 : epochSeconds;
    // The stamp takes 11 characters and a terminator. 90061 seconds is hour 25, which wraps to 1,
    // so it reads "[01:01:01] ".
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d] ", int(s / 3600 % 24), int(s / 60 % 60),
                  int(s % 60));
    std::string line = stamp;
    line.append(message);
    line.push_back('\n');
    return line;
}

void appendLogLine(const std::string& path, std::string_view message, std::int64_t epochSeconds) {
    if (path.empty()) {
        return;
    }
    // Private, never through a symbolic link, and never blocking on something that is not a file.
    UniqueFd fd(::open(path.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!fd) {
        return;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    // Only our own file is ever cut.
    if (st.st_uid == ::geteuid() && st.st_size > kLogSizeLimit) {
        // The descriptor is in append mode, so after the cut the line lands at offset 0. A file of
        // exactly 262144 bytes is kept.
        while (::ftruncate(fd.get(), 0) != 0 && errno == EINTR) {
        }
    }
    writeAll(fd.get(), formatLogLine(epochSeconds, message), Sink::Stream);
}

void nmhLog(std::string_view message) {
    const NmhPaths paths = resolvePaths();
    ensureDataFolder(paths.dataFolder);
    appendLogLine(paths.log, message, std::int64_t(std::time(nullptr)));
}

}  // namespace velmora::nmh

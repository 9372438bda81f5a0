#include "updater_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace velmora::updater {

std::string system_temp_dir() {
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) {
        return tmp;
    }
#if defined(__APPLE__)
    char buffer[1024];
    if (size_t n = confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
        n > 0 && n <= sizeof buffer) {
        return buffer;
    }
#endif
    return "/tmp";
}

void updater_log(const std::string& message) {
    const std::time_t now = std::time(nullptr);
    const std::string line = "[" + std::to_string(now > 0 ? now : 0) + "] " + message + "\n";
    const std::string path = system_temp_dir() + "/velmora_updater.log";
    // The temporary folder may be shared: never follow a planted link, never create the file
    // writable by others.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

}  // namespace velmora::updater

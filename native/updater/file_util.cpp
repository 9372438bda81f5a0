/*
 * Joins, splits and compares paths as plain text and wraps a few file system calls. The wrappers
 * report failure through their result, as an errno value, false or an empty string, so each caller
 * picks its own exception. Containment tests pair resolvedPath with isWithin, which refuses the
 * empty string of a failed resolve for any root that is not empty.
 */
#include "file_util.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velmora::updater {

std::string joinPath(const std::string& a, const std::string& b) {
    if (!b.empty() && b.front() == '/')
        return b;
    if (a.empty())
        return b;
    if (a.back() == '/')
        return a + b;
    return a + "/" + b;
}

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound is inclusive and the last part sets start to size + 1, which ends the loop: "a/b"
    // is cut at 0 and 2, then start is 4. ".." is kept for hasUnsafeComponent to find.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string part = path.substr(start, end - start);
        start = end + 1;
        if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
    }
    return parts;
}

bool hasUnsafeComponent(const std::vector<std::string>& parts) {
    for (const std::string& part : parts) {
        if (part == ".." || part.find('\0') != std::string::npos) {
            return true;
        }
    }
    return false;
}

int createDirectories(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return ec ? ec.value() : 0;
}

int removeAll(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return ec ? ec.value() : 0;
}

int writeAll(int fd, const void* data, size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop goes on behind the part that was
        // taken.
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

bool pathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool isWithin(const std::string& root, const std::string& path) {
    if (path == root)
        return true;
    // The general test below would look for a second slash after "/" and refuse "/a".
    if (root == "/")
        return !path.empty() && path.front() == '/';
    // The slash after the root is required, so "/a/bc" does not count as lying within "/a/b".
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

std::string resolvedPath(const std::string& path) {
    char buffer[PATH_MAX];
    // realpath needs the whole path to exist, so a dangling link gives an empty string too.
    if (!::realpath(path.c_str(), buffer))
        return {};
    return buffer;
}

}  // namespace velmora::updater

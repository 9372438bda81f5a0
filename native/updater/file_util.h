// Small POSIX helpers shared by the update modes and the archive readers.
#pragma once

#include "common/unique_fd.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmora::updater {

// "a" joined with "b"; "b" alone when it is absolute.
std::string joinPath(const std::string& a, const std::string& b);

// The components of a "/"-separated path, without empty and "." ones.
std::vector<std::string> splitPath(const std::string& path);

// True when a component is ".." or holds a NUL (which would cut the path short).
bool hasUnsafeComponent(const std::vector<std::string>& parts);

// Creates the folder and its missing parents (0777 less the mask). Returns 0 or an errno value.
int createDirectories(const std::string& path);

// Removes a path with everything under it; a symbolic link is removed itself. Returns 0 or an
// errno value; a missing path is no error.
int removeAll(const std::string& path);

// Writes the whole buffer; returns 0 or an errno value.
int writeAll(int fd, const void* data, size_t size);

// True when the path exists (lstat, links not followed).
bool pathExists(const std::string& path);

// True when "path" equals "root" or lies below it (plain text comparison of resolved paths).
bool isWithin(const std::string& root, const std::string& path);

// realpath(3) as a string; empty on failure (errno set).
std::string resolvedPath(const std::string& path);

}  // namespace velmora::updater

/*
 * Creates a uniquely named folder under the system's temporary directory, and finds the folder
 * where extracted content really starts. For the latter, extraction_root() lists the entries
 * through next_readable_entry() and steps into a lone subfolder.
 */
#include "extraction.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "file_util.h"
#include "updater_error.h"
#include "updater_log.h"

namespace velmora::updater {

std::string createExtractionFolder() {
    const std::string temp = system_temp_dir();
    if (const int error = createDirectories(temp))
        throw UpdaterError::ioErrno(error);
    std::string pattern = joinPath(temp, "velmora_upd_" + std::to_string(::getpid()) + "_XXXXXX");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, terminated copy.
    if (!::mkdtemp(buffer.data()))
        throw UpdaterError::ioErrno(errno);
    return buffer.data();
}

struct dirent* next_readable_entry(DIR* dir) {
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (!entry)
            return nullptr;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            return entry;
        }
    }
}

std::string extraction_root(const std::string& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        throw UpdaterError::ioErrno(errno);
    std::string only;
    bool onlyIsFolder = false;
    int count = 0;
    while (struct dirent* entry = next_readable_entry(dir.get())) {
        if (++count > 1)
            return folder;
        only = joinPath(folder, entry->d_name);
        // Some file systems do not fill in d_type. lstat does not follow links, so a link to a
        // folder does not count as one.
        if (entry->d_type != DT_UNKNOWN) {
            onlyIsFolder = entry->d_type == DT_DIR;
        } else {
            struct stat st;
            onlyIsFolder = ::lstat(only.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
    }
    // A folder holding only the subfolder app gives folder/app; an empty one, or one with a single
    // file, is returned itself.
    return count == 1 && onlyIsFolder ? only : folder;
}

}  // namespace velmora::updater

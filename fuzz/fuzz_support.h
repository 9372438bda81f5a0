// What the fuzz targets share: the input as a file the product can open by descriptor or by
// path, a scratch folder, and bounded reading of a byte stream.
#pragma once

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::fuzz {

// An anonymous in-memory file holding the input; nothing touches the disk.
class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size) : _fd(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
        if (_fd < 0)
            std::abort();
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::write(_fd, data + done, size - done);
            if (n <= 0)
                std::abort();
            done += static_cast<size_t>(n);
        }
        ::lseek(_fd, 0, SEEK_SET);
    }
    explicit MemoryFile(std::string_view bytes)
        : MemoryFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}
    ~MemoryFile() { ::close(_fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int fd() const { return _fd; }
    // A path that opens this file, for readers that only take paths.
    std::string path() const { return "/proc/self/fd/" + std::to_string(_fd); }

private:
    int _fd;
};

// The names directly in `folder`.
inline std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

// Removes a tree without following links, making folders writable first (archives may have
// set any mode).
inline void removeTree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0700);
        if (DIR* dir = ::opendir(path.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    removeTree(path + "/" + name);
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// A fresh folder in memory-backed storage, removed with its contents at the end.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* shm = "/dev/shm";
        std::string pattern =
            std::string(::access(shm, W_OK) == 0 ? shm : "/tmp") + "/velmora-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        _path = pattern;
    }
    ~ScratchFolder() { removeTree(_path); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return _path; }

private:
    std::string _path;
};

// Reads a stream to its end or to `limit` bytes, whichever comes first; returns the count.
template <class Source>
uint64_t drainUpTo(Source& source, uint64_t limit) {
    uint8_t buffer[16384];
    uint64_t total = 0;
    while (total < limit) {
        const size_t got = source.read(buffer, sizeof buffer);
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

}  // namespace velmora::fuzz

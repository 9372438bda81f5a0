// Reader of tar archives (POSIX ustar with the GNU and pax long names and links) from a stream,
// and the unpacking of a whole archive into a folder.
#pragma once

#include <cstdint>
#include <string>

#include "byte_source.h"

namespace velmora::updater {

struct TarEntry {
    enum class Type { File, Folder, Symlink, HardLink, Other };
    Type type = Type::Other;
    std::string path;  // as stored, after long-name records
    std::string linkTarget;
    uint32_t mode = 0;
    int64_t mtime = 0;
    uint64_t size = 0;
};

class TarReader {
public:
    explicit TarReader(ByteSource& in) : _in(in) {}

    // Moves to the next entry, skipping what is left of the current one; false at the end.
    // Throws ArchiveError ("failed to iterate over archive") for damaged or truncated input.
    bool next(TarEntry& entry);
    // Reads the current entry's data; 0 at its end.
    size_t readData(uint8_t* out, size_t n);

private:
    bool readBlock(uint8_t* block);
    void readExactly(uint8_t* out, size_t n);
    std::string readSmallData(uint64_t size);
    void skip(uint64_t count);

    ByteSource& _in;
    uint64_t _remaining = 0;
    uint64_t _padding = 0;
    bool _ended = false;
};

// Unpacks every entry into "folder" (which must exist). Folder entries are applied last, deepest
// first. Leading "/" and "." components are dropped; entries with a ".." component, or empty
// after dropping, are skipped. Files get their permission bits (0777) and modification time,
// folders their permission bits; symbolic and hard links are recreated. Nothing is ever written
// outside the folder: links whose targets leave it, and entries whose parent resolves outside it,
// fail the unpacking. Throws ArchiveError.
void unpackTar(ByteSource& in, const std::string& folder);

}  // namespace velmora::updater

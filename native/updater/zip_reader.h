// Reader of zip archives: the central directory (with ZIP64 records), UTF-8 or code page 437
// names, and entry data decoded by method with its CRC-32 and size checked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "byte_source.h"

namespace velmora::updater {

struct ZipEntry {
    std::string name;  // UTF-8
    uint16_t versionMadeBy = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t localHeaderOffset = 0;
    uint32_t externalAttributes = 0;

    bool encrypted() const { return (flags & 1) != 0; }
    // Named with a trailing "/" or backslash.
    bool isFolder() const;
    // The permission bits (0777) a Unix-like system stored for a regular file.
    std::optional<uint32_t> unixPermissions() const;
};

class ZipArchive {
public:
    // Reads the directory of an open zip file; the descriptor must outlive the archive. Throws
    // ArchiveError ("invalid Zip archive: ...").
    explicit ZipArchive(int fd);

    // In central directory order.
    const std::vector<ZipEntry>& entries() const { return _entries; }

    // The entry's decoded data; at its end the size and CRC-32 are checked ("Invalid checksum").
    // Throws ArchiveError for an encrypted entry, an unknown method or a bad local header.
    std::unique_ptr<ByteSource> openEntry(const ZipEntry& entry) const;

private:
    int _fd;
    uint64_t _fileSize = 0;
    uint64_t _archiveOffset = 0;  // bytes in front of the archive (self-extractor stubs)
    std::vector<ZipEntry> _entries;
};

}  // namespace velmora::updater

/*
 * Reads zip archives from an open descriptor. The constructor works backwards from the end of the
 * file: it finds the end record, replaces its values with the ZIP64 ones if a locator precedes it,
 * and then parses the whole central directory into entries. openEntry later uses an entry's stored
 * offset to find its local header and returns a stream over the data. That stream decodes by
 * method and compares size and CRC-32 with the directory. Failures found here leave as
 * ArchiveError.
 */
#include "zip_reader.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string_view>

#include "codecs.h"
#include "cp437.h"
#include "deflate64.h"
#include "updater_error.h"

namespace velmora::updater {

namespace {

// Record signatures as le32 reads them: the bytes 50 4b 05 06 in the file become 0x06054b50.
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr uint32_t kDirectoryHeader = 0x02014b50;
constexpr uint32_t kLocalHeader = 0x04034b50;
// Sizes of the fixed parts only; names, extra fields and comments follow them with lengths given
// inside.
constexpr size_t kEndOfDirectorySize = 22;
constexpr size_t kDirectoryHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;

enum Method : uint16_t {
    kStored = 0,
    kDeflate = 8,
    kDeflate64 = 9,
    kBzip2 = 12,
    kLzma = 14,
    kZstd = 93,
    kXz = 95,
};

bool isSupportedMethod(uint16_t method) {
    for (const uint16_t known : {kStored, kDeflate, kDeflate64, kBzip2, kLzma, kZstd, kXz}) {
        if (method == known)
            return true;
    }
    return false;
}

// Combining single bytes makes the result independent of the host's byte order and of alignment:
// 0x50, 0x4b gives 0x4b50.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
    return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16);
}
uint64_t le64(const uint8_t* p) {
    return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

[[noreturn]] void invalid(const std::string& why) {
    throw ArchiveError("invalid Zip archive: " + why);
}

[[noreturn]] void unsupported(const std::string& why) {
    throw ArchiveError("unsupported Zip archive: " + why);
}

// Returns exactly the requested bytes or throws, so callers may index the buffer up to the size
// they asked for.
std::vector<uint8_t> readAt(int fd, uint64_t offset, size_t size) {
    std::vector<uint8_t> buffer(size);
    FileRangeSource source(fd, offset, size);
    if (readFully(source, buffer.data(), size) != size)
        invalid("unexpected end of file");
    return buffer;
}

// Applies the ZIP64 extra field: each 64-bit value is present only when its 32-bit field is full.
void applyZip64Extra(ZipEntry& entry, const uint8_t* extra, size_t size, bool sizeFull,
                     bool compressedFull, bool offsetFull) {
    // Walks records of a 2-byte id, a 2-byte length and the data. One to three leftover bytes
    // cannot hold a record header and are ignored.
    for (size_t pos = 0; pos + 4 <= size;) {
        const uint16_t id = le16(extra + pos);
        const uint16_t length = le16(extra + pos + 2);
        pos += 4;
        if (pos + length > size)
            invalid("extra field runs past its entry");
        if (id == 0x0001) {
            const uint8_t* field = extra + pos;
            size_t left = length;
            // Takes the next 8 bytes of the field. Values carry no label, so the calls below must
            // keep the format's order: uncompressed size, compressed size, offset. If only the
            // compressed size and offset are full, bytes 0-7 go to the former and bytes 8-15 to
            // the latter.
            auto next = [&](uint64_t& value) {
                if (left < 8)
                    invalid("ZIP64 extra field is too short");
                value = le64(field);
                field += 8;
                left -= 8;
            };
            if (sizeFull)
                next(entry.uncompressedSize);
            if (compressedFull)
                next(entry.compressedSize);
            if (offsetFull)
                next(entry.localHeaderOffset);
        }
        pos += length;
    }
}

// Entry data as stored, decoded and checked against the directory's size and CRC-32.
class ZipEntryReader final : public ByteSource {
public:
    ZipEntryReader(int fd, uint64_t dataOffset, const ZipEntry& entry)
        : _raw(fd, dataOffset, entry.compressedSize),
          _expectedSize(entry.uncompressedSize),
          _expectedCrc(entry.crc32) {
        // A stored entry leaves _decoder null and is read straight from _raw. The other methods
        // put a decoder on top of _raw.
        switch (entry.method) {
            case kStored:
                break;
            case kDeflate:
                _decoder = makeDeflateDecoder(_raw);
                break;
            case kDeflate64:
                _decoder = std::make_unique<Deflate64Decoder>(_raw);
                break;
            case kBzip2:
                _decoder = makeBzip2Decoder(_raw);
                break;
            case kLzma:
                _decoder = makeZipLzmaDecoder(_raw, entry.uncompressedSize);
                break;
            case kZstd:
                _decoder = makeZstdDecoder(_raw);
                break;
            default:  // kXz; openEntry lets no other method through
                _decoder = makeXzDecoder(_raw);
                break;
        }
    }

    // The final checks run only when the underlying source reports its end, so a caller must read
    // until 0 before relying on the data. A request for zero bytes returns early so that it is not
    // mistaken for that end.
    size_t read(uint8_t* out, size_t n) override {
        if (_ended || n == 0)
            return 0;
        const size_t got = (_decoder ? *_decoder : static_cast<ByteSource&>(_raw)).read(out, n);
        if (got == 0) {
            _ended = true;
            if (_size != _expectedSize)
                throw ArchiveError("entry size does not match the directory");
            if (_crc != _expectedCrc)
                throw ArchiveError("Invalid checksum");
            return 0;
        }
        _size += got;
        // Stops output that outgrows the directory's size without waiting for the end: with 10
        // bytes expected, reads of 8 and then 4 throw on the second.
        if (_size > _expectedSize)
            throw ArchiveError("entry size does not match the directory");
        // The running value is fed back in, so the result equals one CRC over the whole data
        // however the reads are split.
        _crc = static_cast<uint32_t>(crc32_z(_crc, out, got));
        return got;
    }

private:
    // Declared before _decoder, which reads from it, so that it is built first and destroyed last.
    FileRangeSource _raw;
    std::unique_ptr<ByteSource> _decoder;
    uint64_t _expectedSize;
    uint32_t _expectedCrc;
    uint64_t _size = 0;
    uint32_t _crc = 0;
    bool _ended = false;
};

}  // namespace

bool ZipEntry::isFolder() const {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// The high byte of versionMadeBy names the system that wrote the entry, and the upper 16 bits of
// the external attributes hold its Unix mode. Attributes of 0x81A40000 give mode 0100644 and thus
// 0644. A mode without type bits is accepted as a file; a folder or link type gives no value, and
// set-id and sticky bits are dropped.
std::optional<uint32_t> ZipEntry::unixPermissions() const {
    const unsigned host = versionMadeBy >> 8;
    if (host != 3 && host != 19)
        return std::nullopt;  // Unix, OS X
    const uint32_t mode = externalAttributes >> 16;
    const uint32_t type = mode & S_IFMT;
    if (mode == 0 || (type != 0 && type != S_IFREG))
        return std::nullopt;
    return mode & 0777;
}

ZipArchive::ZipArchive(int fd) : _fd(fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        throw ArchiveError(describeOsError(errno));
    _fileSize = static_cast<uint64_t>(st.st_size);
    // Also keeps the search below in range, as it subtracts the record size from the tail size.
    if (_fileSize < kEndOfDirectorySize)
        invalid("Could not find central directory end");

    // The end record sits in the last 64 KiB + 22 bytes (its comment is at most 65535 bytes).
    const size_t tailSize =
        static_cast<size_t>(std::min<uint64_t>(_fileSize, kEndOfDirectorySize + 65535));
    const uint64_t tailStart = _fileSize - tailSize;
    const std::vector<uint8_t> tail = readAt(fd, tailStart, tailSize);
    // Starts one past the last possible position because the loop decrements first. A 100-byte
    // file gives 79, so 78 is tried first. Going backwards finds the signature nearest the end of
    // the file.
    size_t pos = tailSize - kEndOfDirectorySize + 1;
    do {
        --pos;
    } while (le32(&tail[pos]) != kEndOfDirectory && pos > 0);
    // The loop also stops at position 0 without a match, so the signature is tested once more.
    if (le32(&tail[pos]) != kEndOfDirectory)
        invalid("Could not find central directory end");
    const uint8_t* end = &tail[pos];
    const uint64_t endOffset = tailStart + pos;

    uint64_t disk = le16(end + 4);
    uint64_t directoryDisk = le16(end + 6);
    uint64_t count = le16(end + 10);
    uint64_t directorySize = le32(end + 12);
    uint64_t directoryOffset = le32(end + 16);
    // The directory is taken to end where the end record begins, or at the ZIP64 record when one
    // is found.
    uint64_t directoryEnd = endOffset;

    // The ZIP64 locator takes the 20 bytes right before the end record.
    if (endOffset >= 20) {
        const std::vector<uint8_t> locator = readAt(fd, endOffset - 20, 20);
        if (le32(locator.data()) == kZip64Locator) {
            // The locator's offset ignores any bytes in front of the archive; the record
            // normally sits right before the locator.
            const uint64_t candidates[2] = {le64(&locator[8]), endOffset - 20 - 56};
            bool found = false;
            for (const uint64_t at : candidates) {
                // A record needs 56 bytes before the 20-byte locator. Testing the sum first keeps
                // the unsigned subtraction from wrapping when the end record starts before byte
                // 76.
                if (endOffset < 20 + 56 || at > endOffset - 20 - 56)
                    continue;
                const std::vector<uint8_t> record = readAt(fd, at, 56);
                if (le32(record.data()) != kZip64EndOfDirectory)
                    continue;
                disk = le32(&record[16]);
                directoryDisk = le32(&record[20]);
                count = le64(&record[32]);
                directorySize = le64(&record[40]);
                directoryOffset = le64(&record[48]);
                directoryEnd = at;
                found = true;
                break;
            }
            if (!found)
                invalid("Could not find the ZIP64 end of central directory record");
        }
    }
    if (disk != 0 || directoryDisk != 0)
        invalid("multi-disk archives are not supported");
    // Compared in two steps because adding two 64-bit values from the file could overflow. It also
    // ensures that the subtraction below cannot wrap.
    if (directorySize > directoryEnd || directoryOffset > directoryEnd - directorySize) {
        invalid("Invalid central directory size or offset");
    }
    // Stored offsets count from the archive's own start. With the directory ending at 1500, a size
    // of 200 and an offset of 1000, 300 bytes precede the archive, and that is added to every
    // stored offset.
    _archiveOffset = directoryEnd - directorySize - directoryOffset;

    const std::vector<uint8_t> directory =
        readAt(fd, _archiveOffset + directoryOffset, static_cast<size_t>(directorySize));
    // The count comes from the file, so the reservation is capped by how many minimal headers fit
    // in the directory.
    _entries.reserve(
        static_cast<size_t>(std::min<uint64_t>(count, directorySize / kDirectoryHeaderSize)));
    size_t at = 0;
    for (uint64_t i = 0; i < count; ++i) {
        // "at" never passes the buffer's end, because each step is checked before it is taken, so
        // this subtraction cannot wrap.
        if (directory.size() - at < kDirectoryHeaderSize ||
            le32(&directory[at]) != kDirectoryHeader) {
            invalid("Invalid Central Directory header");
        }
        const uint8_t* h = &directory[at];
        const size_t nameSize = le16(h + 28);
        const size_t extraSize = le16(h + 30);
        const size_t commentSize = le16(h + 32);
        if (directory.size() - at - kDirectoryHeaderSize < nameSize + extraSize + commentSize) {
            invalid("Invalid Central Directory header");
        }
        ZipEntry entry;
        entry.versionMadeBy = le16(h + 4);
        entry.flags = le16(h + 8);
        entry.method = le16(h + 10);
        entry.crc32 = le32(h + 16);
        entry.compressedSize = le32(h + 20);
        entry.uncompressedSize = le32(h + 24);
        entry.externalAttributes = le32(h + 38);
        entry.localHeaderOffset = le32(h + 42);
        const std::string_view rawName(reinterpret_cast<const char*>(h + kDirectoryHeaderSize),
                                       nameSize);
        // Flag bit 0x800 marks the name as UTF-8; without it the bytes are converted from code
        // page 437.
        entry.name = (entry.flags & 0x800) ? std::string(rawName) : cp437ToUtf8(rawName);
        // A 32-bit field of all ones says that the real value is in the ZIP64 extra field.
        applyZip64Extra(entry, h + kDirectoryHeaderSize + nameSize, extraSize,
                        entry.uncompressedSize == 0xFFFFFFFF, entry.compressedSize == 0xFFFFFFFF,
                        entry.localHeaderOffset == 0xFFFFFFFF);
        _entries.push_back(std::move(entry));
        at += kDirectoryHeaderSize + nameSize + extraSize + commentSize;
    }
}

std::unique_ptr<ByteSource> ZipArchive::openEntry(const ZipEntry& entry) const {
    if (entry.encrypted())
        unsupported("Password required to decrypt file");
    if (!isSupportedMethod(entry.method))
        unsupported("Compression method not supported");
    const uint64_t headerOffset = _archiveOffset + entry.localHeaderOffset;
    if (headerOffset > _fileSize || _fileSize - headerOffset < kLocalHeaderSize) {
        invalid("Invalid local file header");
    }
    const std::vector<uint8_t> header = readAt(_fd, headerOffset, kLocalHeaderSize);
    if (le32(header.data()) != kLocalHeader)
        invalid("Invalid local file header");
    // The local header has its own name and extra lengths, which may differ from the directory's,
    // so the data start must be computed from these.
    const uint64_t dataOffset =
        headerOffset + kLocalHeaderSize + le16(&header[26]) + le16(&header[28]);
    if (dataOffset > _fileSize || entry.compressedSize > _fileSize - dataOffset) {
        invalid("entry data runs past the end of the file");
    }
    // The reader copies the size and CRC-32 it checks against, so the entry need not outlive it.
    return std::make_unique<ZipEntryReader>(_fd, dataOffset, entry);
}

}  // namespace velmora::updater

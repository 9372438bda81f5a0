/*
 * Writes zip, tar and gzip data into strings in memory. For a zip, each item is compressed, its
 * local header and data go to one string while its directory entry collects in a second, and the
 * directory and end records follow the last item. For a tar, the public calls go through entry,
 * which writes long-name records when needed, then a header block and the padded data. The
 * finished tar can then be passed to gzip. Zip integers are written byte by byte, so the byte
 * order of the host does not matter.
 */
#include "archive_writer.h"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <stdexcept>

namespace velmora::updater::testing {

namespace {

// Low byte first, as zip requires: 0x0304 becomes 04 03. Bits above the low 16 are dropped without
// an error.
void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
void put64(std::string& out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}

std::string rawDeflate(const std::string& data) {
    // Negative window bits give bare deflate data without the zlib header and checksum, the form
    // method 8 holds in a zip. deflateBound needs the initialised stream, and its bound lets a
    // single Z_FINISH call do the work.
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string xz(const std::string& data) {
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    size_t pos = 0;
    // The encoder advances pos by the bytes it wrote, so pos has to start at 0 and is the final
    // length afterwards.
    lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                            reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                            reinterpret_cast<uint8_t*>(out.data()), &pos, out.size());
    out.resize(pos);
    return out;
}

std::string zstd(const std::string& data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

std::string compress(const ZipItem& item) {
    // Given bytes win over the method. The header then takes its compressed size from them, while
    // the full size and the CRC still come from data.
    if (item.packed)
        return *item.packed;
    switch (item.method) {
        case 8:
            return rawDeflate(item.data);
        case 93:
            return zstd(item.data);
        case 95:
            return xz(item.data);
        default:
            return item.data;
    }
}

}  // namespace

std::string buildZip(const std::vector<ZipItem>& items, bool zip64) {
    std::string out;
    std::string directory;
    for (const ZipItem& item : items) {
        const std::string packed = compress(item);
        // The checksum covers the uncompressed data, whatever the method.
        const uint32_t crc = item.crc.value_or(
            static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(item.data.data()),
                                        static_cast<uInt>(item.data.size()))));
        // Bit 0 announces encryption and bit 11 a UTF-8 name. The encrypted flag changes nothing
        // but this bit; the data is written as it is.
        const uint16_t flags = (item.encrypted ? 1 : 0) | (item.utf8 ? 0x800 : 0);
        // Taken before the local header is appended, because the directory entry must point at
        // that header's first byte.
        const uint64_t offset = out.size();
        // All ones in a 32-bit field send the reader to the ZIP64 extra field for the real value.
        const uint32_t full = 0xFFFFFFFF;

        std::string localExtra;
        if (zip64) {
            put16(localExtra, 1);
            // 16 bytes follow: the full size, then the packed size. The fixed header has these two
            // the other way round.
            put16(localExtra, 16);
            put64(localExtra, item.data.size());
            put64(localExtra, packed.size());
        }
        put32(out, 0x04034b50);
        put16(out, zip64 ? 45 : 20);
        put16(out, flags);
        put16(out, item.method);
        put32(out, 0);  // time and date
        put32(out, crc);
        put32(out, zip64 ? full : static_cast<uint32_t>(packed.size()));
        put32(out, zip64 ? full : static_cast<uint32_t>(item.data.size()));
        put16(out, static_cast<uint32_t>(item.name.size()));
        put16(out, static_cast<uint32_t>(localExtra.size()));
        // Name, extra field and data must follow in this order, matching the lengths just written.
        out += item.name + localExtra + packed;

        std::string extra;
        if (zip64) {
            put16(extra, 1);
            // 24 bytes: both sizes plus the offset, which the local header does not have. The
            // three values stand in for the three fields set to all ones below.
            put16(extra, 24);
            put64(extra, item.data.size());
            put64(extra, packed.size());
            put64(extra, offset);
        }
        put32(directory, 0x02014b50);
        // The high byte names the host system, 3 for Unix, which tells readers that the external
        // attributes hold a mode. With a mode set the field is 0x032d.
        put16(directory, (item.unixMode ? 3 << 8 : 0) | 45);
        put16(directory, zip64 ? 45 : 20);
        put16(directory, flags);
        put16(directory, item.method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, zip64 ? full : static_cast<uint32_t>(packed.size()));
        put32(directory, zip64 ? full : static_cast<uint32_t>(item.data.size()));
        put16(directory, static_cast<uint32_t>(item.name.size()));
        put16(directory, static_cast<uint32_t>(extra.size()));
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        // The mode sits in the upper half: 0100755 is 0x81ED and gives 0x81ED0000.
        put32(directory, item.unixMode.value_or(0) << 16);
        put32(directory, zip64 ? full : static_cast<uint32_t>(offset));
        directory += item.name + extra;
    }
    const uint64_t directoryOffset = out.size();
    out += directory;
    if (zip64) {
        const uint64_t recordOffset = out.size();
        put32(out, 0x06064b50);
        // Length of the record after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44. It must change if
        // fields are added.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, items.size());
        put64(out, items.size());
        put64(out, directory.size());
        put64(out, directoryOffset);
        // The locator directly follows the record and leads the reader back to it through
        // recordOffset.
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, recordOffset);
        put32(out, 1);
    }
    // This record closes the file in both forms, since readers search for it from the end. Without
    // zip64 the item count has to fit in 16 bits.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, zip64 ? 0xFFFF : static_cast<uint32_t>(items.size()));
    put16(out, zip64 ? 0xFFFF : static_cast<uint32_t>(items.size()));
    put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(directory.size()));
    put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(directoryOffset));
    put16(out, 0);
    return out;
}

void TarBuilder::header(char type, const std::string& name, const std::string& link, uint64_t size,
                        uint32_t mode, int64_t mtime) {
    char h[512] = {};
    // copy adds no terminator, so a name of exactly 100 characters fills the field, which tar
    // allows. Shorter names end at the zeros already in the block.
    name.copy(h, 100);
    std::snprintf(h + 100, 8, "%07o", mode);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    // Eleven octal digits and a NUL, so the size must stay below 8 GiB; the time must not be
    // negative.
    std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(size));
    std::snprintf(h + 136, 12, "%011llo", static_cast<unsigned long long>(mtime));
    h[156] = type;
    link.copy(h + 157, 100);
    // The length keeps the embedded NUL. The literal is split because "\0" followed directly by
    // "00" would be read as one octal escape.
    std::string(
        "ustar\0"
        "00",
        8)
        .copy(h + 257, 8);
    // The checksum is defined with its own field counted as spaces, so the fill must precede the
    // sum. The digits and NUL written later leave the last space in place.
    std::fill(h + 148, h + 156, ' ');
    unsigned sum = 0;
    for (const char c : h)
        sum += static_cast<unsigned char>(c);
    std::snprintf(h + 148, 8, "%06o", sum);
    _out.append(h, sizeof h);
}

void TarBuilder::entry(char type, const std::string& path, const std::string& link,
                       const std::string& data, uint32_t mode, int64_t mtime) {
    const bool longPath = path.size() > 100;
    const bool longLink = link.size() > 100;
    auto appendData = [this](const std::string& bytes) {
        _out += bytes;
        // The outer remainder avoids a whole extra block: 513 bytes get 511 zeros, 512 or 0 bytes
        // get none.
        _out.append((512 - bytes.size() % 512) % 512, '\0');
    };
    if (_style == LongNames::Gnu) {
        if (longPath) {
            // An 'L' entry carries the full path of the entry after it, and 'K' the link target,
            // so both must precede the real header. The size counts the closing NUL.
            header('L', "././@LongLink", "", path.size() + 1, 0, 0);
            appendData(path + '\0');
        }
        if (longLink) {
            header('K', "././@LongLink", "", link.size() + 1, 0, 0);
            appendData(link + '\0');
        }
    } else if (longPath || longLink) {
        std::string records;
        auto record = [&records](const std::string& key, const std::string& value) {
            const std::string body = " " + key + "=" + value + "\n";
            // A pax record starts with its own length, digits included. A path of 101 characters
            // gives a body of 108, so the search starts at 109 and stops at 111, where 3 + 108
            // fits.
            size_t length = body.size() + 1;
            while (std::to_string(length).size() + body.size() != length)
                ++length;
            records += std::to_string(length) + body;
        };
        if (longPath)
            record("path", path);
        if (longLink)
            record("linkpath", link);
        header('x', "PaxHeader", "", records.size(), 0644, 0);
        appendData(records);
    }
    // The shortened name is what a reader sees if it ignores the long-name records.
    header(type, path.substr(0, 100), link.substr(0, 100), data.size(), mode, mtime);
    appendData(data);
}

TarBuilder& TarBuilder::file(const std::string& path, const std::string& data, uint32_t mode,
                             int64_t mtime) {
    entry('0', path, "", data, mode, mtime);
    return *this;
}
TarBuilder& TarBuilder::folder(const std::string& path, uint32_t mode) {
    entry('5', path, "", "", mode, 1700000000);
    return *this;
}
TarBuilder& TarBuilder::symlink(const std::string& path, const std::string& target) {
    entry('2', path, target, "", 0777, 1700000000);
    return *this;
}
TarBuilder& TarBuilder::hardlink(const std::string& path, const std::string& target) {
    entry('1', path, target, "", 0644, 1700000000);
    return *this;
}

// Leaves _out unchanged, so more entries can be added and finish called again.
std::string TarBuilder::finish() const {
    return _out + std::string(1024, '\0');
}

std::string gzip(const std::string& data) {
    z_stream z{};
    // Adding 16 to the window bits selects the gzip header and trailer.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("gzip failed");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace velmora::updater::testing

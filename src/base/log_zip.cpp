/*
 * Builds a ZIP archive in memory from a list of named byte arrays. buildZip compresses each input,
 * appends its local header and data to the output, and keeps the same values in a CentralEntry; a
 * second pass writes the central directory from those, and an end record closes the archive. Sizes
 * and offsets have to fit 32 bits; one that does not throws, so no partial archive is returned.
 */
#include "base/log_zip.h"

#include <zlib.h>

#include <array>
#include <stdexcept>

namespace velmora {

namespace {

// Entry i is the remainder for the single byte i: eight shifts, each folding in the polynomial
// when a 1 falls out. For i = 128, seven shifts give 1 and the eighth gives 0xEDB88320. Built
// once, on first use.
const std::array<quint32, 256>& crcTable() {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

void writeU16(QByteArray& out, quint32 v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

// ZIP numbers are little-endian, so the low half goes first: 0x04034b50 becomes the bytes 50 4B 03
// 04.
void writeU32(QByteArray& out, quint32 v) {
    writeU16(out, v & 0xFFFF);
    writeU16(out, v >> 16);
}

quint32 checkedU32(qint64 v, const char* what) {
    if (v < 0 || v > 0xFFFFFFFFLL)
        throw std::runtime_error(std::string(what) + " exceeds 4 GiB");
    return static_cast<quint32>(v);
}

struct CentralEntry {
    QByteArray nameBytes;
    quint32 crc32;
    quint32 compressedSize;
    quint32 uncompressedSize;
    quint32 localHeaderOffset;
    quint16 dosTime;
    quint16 dosDate;
};

// From "version needed" to "extra field length": the same in the local and the central header.
void writeSharedFields(QByteArray& out, const CentralEntry& e) {
    writeU16(out, 20);  // version needed
    writeU16(out, 0);   // flags: no data descriptor, names not marked UTF-8
    writeU16(out, 8);   // deflate
    writeU16(out, e.dosTime);
    writeU16(out, e.dosDate);
    writeU32(out, e.crc32);
    writeU32(out, e.compressedSize);
    writeU32(out, e.uncompressedSize);
    writeU16(out, static_cast<quint32>(e.nameBytes.size()));
    writeU16(out, 0);  // extra field length
}

}  // namespace

quint32 zipCrc32(const QByteArray& data) {
    const auto& table = crcTable();
    // All bits are inverted here and again at the end, as ZIP requires; empty data therefore gives
    // 0.
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data)
        c = (c >> 8) ^ table[(c ^ static_cast<quint8>(ch)) & 0xFF];
    return c ^ 0xFFFFFFFFu;
}

QByteArray rawDeflate(const QByteArray& data) {
    z_stream zs{};
    // Negative window bits ask zlib for a bare deflate stream, without the zlib header and
    // checksum, which ZIP entries do not carry.
    if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    QByteArray out;
    // deflateBound gives the largest result possible with these settings, so a single Z_FINISH
    // call has room to complete; the excess is cut off at the end.
    out.resize(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(data.size()))));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const auto produced = static_cast<qsizetype>(zs.total_out);
    // Comes before the check of rc so that zlib's memory is freed on failure too.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    out.truncate(produced);
    return out;
}

// The DOS form cannot hold times before 1980; those are written as its first day.
static QDateTime dosRange(const QDateTime& t) {
    static const QDateTime first(QDate(1980, 1, 1), QTime(0, 0));
    return t.date().year() < 1980 ? first : t;
}

quint16 dosTime(const QDateTime& t) {
    const QTime time = dosRange(t).time();
    // Seconds are kept in steps of two: 13:45:30 gives (13 << 11) | (45 << 5) | 15 = 28079.
    return static_cast<quint16>((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
}

quint16 dosDate(const QDateTime& t) {
    const QDate date = dosRange(t).date();
    // Years count from 1980: year 2024, month 5, day 17 gives (44 << 9) | (5 << 5) | 17 = 22705.
    return static_cast<quint16>(((date.year() - 1980) << 9) | (date.month() << 5) | date.day());
}

QByteArray buildZip(const QList<ZipInput>& files) {
    if (files.size() > 0xFFFF)
        throw std::runtime_error("too many files for a ZIP archive");
    QByteArray out;
    QList<CentralEntry> central;
    for (const ZipInput& file : files) {
        const QByteArray compressed = rawDeflate(file.content);
        // out.size() is read before the local header is appended, so it is the offset of this
        // entry: 0 for the first.
        CentralEntry e{file.nameBytes,
                       zipCrc32(file.content),
                       checkedU32(compressed.size(), "compressed size"),
                       checkedU32(file.content.size(), "file size"),
                       checkedU32(out.size(), "archive"),
                       dosTime(file.modified),
                       dosDate(file.modified)};
        writeU32(out, 0x04034b50);
        writeSharedFields(out, e);
        out.append(e.nameBytes);
        out.append(compressed);
        central.append(e);
    }
    const quint32 centralOffset = checkedU32(out.size(), "archive");
    for (const CentralEntry& e : central) {
        writeU32(out, 0x02014b50);
        writeU16(out, 20);  // version made by
        writeSharedFields(out, e);
        writeU16(out, 0);  // comment length
        writeU16(out, 0);  // disk number start
        writeU16(out, 0);  // internal attributes
        writeU32(out, 0);  // external attributes
        writeU32(out, e.localHeaderOffset);
        out.append(e.nameBytes);
    }
    const quint32 centralSize = checkedU32(out.size() - centralOffset, "central directory");
    writeU32(out, 0x06054b50);
    writeU16(out, 0);
    writeU16(out, 0);
    // The count is written twice, for this disk and for the whole archive; the check at the top
    // keeps it within 16 bits.
    writeU16(out, static_cast<quint32>(central.size()));
    writeU16(out, static_cast<quint32>(central.size()));
    writeU32(out, centralSize);
    writeU32(out, centralOffset);
    writeU16(out, 0);
    return out;
}

}  // namespace velmora

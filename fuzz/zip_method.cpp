// The zip reader's decoding of one entry by each compression method. The first input byte picks
// the method, the next four give the size the directory declares, the rest is the entry's
// compressed data; the target wraps it in a one-entry archive and reads the entry back.
#include "fuzz_support.h"
#include "updater_error.h"
#include "zip_reader.h"

#include <cstdint>
#include <iterator>
#include <string>

namespace {

using namespace velmora::updater;

constexpr uint16_t kMethods[] = {0, 8, 9, 12, 14, 93, 95};
constexpr uint64_t kReadLimit = 16 << 20;

void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

std::string oneEntryArchive(uint16_t method, uint32_t declaredSize, std::string_view packed) {
    const std::string name = "f";
    std::string out;
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);  // flags
    put16(out, method);
    put32(out, 0);  // time and date
    put32(out, 0);  // CRC-32: checked only once the data is decoded
    put32(out, static_cast<uint32_t>(packed.size()));
    put32(out, declaredSize);
    put16(out, static_cast<uint32_t>(name.size()));
    put16(out, 0);
    out += name;
    out += packed;
    const size_t directoryAt = out.size();
    put32(out, 0x02014b50);
    put16(out, 20);
    put16(out, 20);
    put16(out, 0);
    put16(out, method);
    put32(out, 0);
    put32(out, 0);
    put32(out, static_cast<uint32_t>(packed.size()));
    put32(out, declaredSize);
    put16(out, static_cast<uint32_t>(name.size()));
    put16(out, 0);  // extra
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, 0);  // local header offset
    out += name;
    const size_t directorySize = out.size() - directoryAt;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    put32(out, static_cast<uint32_t>(directorySize));
    put32(out, static_cast<uint32_t>(directoryAt));
    put16(out, 0);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5)
        return 0;
    const uint16_t method = kMethods[data[0] % std::size(kMethods)];
    const uint32_t declaredSize = data[1] | data[2] << 8 | data[3] << 16 | uint32_t(data[4]) << 24;
    const std::string_view packed(reinterpret_cast<const char*>(data + 5), size - 5);
    const velmora::fuzz::MemoryFile input(oneEntryArchive(method, declaredSize, packed));
    try {
        const ZipArchive archive(input.fd());
        const auto stream = archive.openEntry(archive.entries().at(0));
        velmora::fuzz::drainUpTo(*stream, kReadLimit);
    } catch (const ArchiveError&) {
    }
    return 0;
}

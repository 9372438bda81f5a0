#include "codecs.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/resource.h>
#include <zlib.h>

#include "string_source.h"
#include "test_files.h"
#include "updater_error.h"

namespace velmora::updater {
namespace {

using testing::drain;
using testing::sampleData;
using testing::StringSource;

std::string le32(uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

uint32_t crcOf(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Zip's LZMA entry data: version, property size and the properties of a .lzma file (lc 3, lp 0,
// pb 2 and its dictionary), the dictionary replaced by `dictionary`, then that file's data.
std::string zipLzma(const std::string& data, uint32_t dictionary) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    options.dict_size = LZMA_DICT_SIZE_MIN;
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_encoder(&stream, &options), LZMA_OK);
    std::string out(data.size() + data.size() / 2 + 1024, '\0');
    stream.next_in = reinterpret_cast<const uint8_t*>(data.data());
    stream.avail_in = data.size();
    stream.next_out = reinterpret_cast<uint8_t*>(out.data());
    stream.avail_out = out.size();
    EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(stream.total_out);
    lzma_end(&stream);
    // 1 property byte, 4 dictionary bytes, 8 size bytes.
    return std::string("\x09\x14\x05\x00", 4) + out.substr(0, 1) + le32(dictionary) +
           out.substr(13);
}

std::string errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const ArchiveError& error) {
        return error.what();
    }
    return "no error";
}

// Decodes with the address space capped, as a machine short of memory would; 0 when the data
// came out whole.
int decodeWithLittleMemory(const std::string& packed, const std::string& data) {
    const rlimit limit{512u << 20, 512u << 20};
    ::setrlimit(RLIMIT_AS, &limit);
    StringSource source(packed, packed.size());
    try {
        const auto decoder = makeZipLzmaDecoder(source, data.size());
        return drain(*decoder) == data ? 0 : 1;
    } catch (const ArchiveError&) {
        return 2;
    }
}

// A header may declare any dictionary; the decoder allocates its dictionary whole at the start,
// so it must take no more than the entry can use.
TEST(ZipLzmaDecoder, DictionaryFollowsTheEntrySize) {
    const std::string data = sampleData(20000, 4);
    const std::string packed = zipLzma(data, 0xFFFFFFFF);
    EXPECT_EXIT(std::exit(decodeWithLittleMemory(packed, data)), ::testing::ExitedWithCode(0), "");
}

// The data ends with an end marker; however the input is cut into reads, it decodes.
TEST(ZipLzmaDecoder, EndMarkerSplitAcrossReads) {
    const std::string data = sampleData(20000, 5);
    const std::string packed = zipLzma(data, LZMA_DICT_SIZE_MIN);
    for (size_t piece = 1; piece <= 24; ++piece) {
        StringSource source(packed, piece);
        const auto decoder = makeZipLzmaDecoder(source, data.size());
        EXPECT_TRUE(drain(*decoder) == data) << piece;
    }
}

TEST(ZipLzmaDecoder, RefusesDictionariesNoArchiverWrites) {
    StringSource source(zipLzma("x", 0xFFFFFFFF));
    EXPECT_EQ(errorOf([&] { makeZipLzmaDecoder(source, uint64_t{4} << 30); }),
              "lzma dictionary is too large");
}

// A stream header, then a block header whose LZMA2 filter declares a 4 GiB dictionary.
TEST(XzDecoder, RefusesDictionariesNoArchiverWrites) {
    const std::string flags("\x00\x01", 2);  // CRC32 check
    std::string block("\x02\x00\x21\x01\x28\x00\x00\x00", 8);
    const std::string xz = std::string(
                               "\xfd"
                               "7zXZ\x00",
                               6) +
                           flags + le32(crcOf(flags)) + block + le32(crcOf(block)) +
                           std::string(64, '\x01');
    StringSource source(xz);
    const auto decoder = makeXzDecoder(source);
    EXPECT_EQ(errorOf([&] { drain(*decoder); }), "xz dictionary is too large");
}

}  // namespace
}  // namespace velmora::updater

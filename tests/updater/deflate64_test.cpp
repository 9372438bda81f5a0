/*
 * Decodes a stream built from a fixed seed, fed in seven bytes at a time, then checks the exact
 * output and the error text for cut or malformed input.
 */
#include "deflate64.h"

#include <gtest/gtest.h>

#include "deflate64_stream.h"
#include "string_source.h"
#include "updater_error.h"

namespace velmora::updater {
namespace {

using testing::deflate64Stream;
using testing::drain;
using testing::HandMadeStream;
using testing::StringSource;

TEST(Deflate64Decoder, DecodesTheLongLengthAndDistanceCodes) {
    const HandMadeStream stream = deflate64Stream();
    StringSource source(stream.compressed);
    Deflate64Decoder decoder(source);
    // 777 is shorter than the copies of 1003 and 9003 bytes, so the decoder must stop inside a
    // copy and resume it on the next read.
    const std::string out = drain(decoder, 777);
    ASSERT_EQ(out.size(), stream.expected.size());
    EXPECT_TRUE(out == stream.expected);
}

TEST(Deflate64Decoder, TruncatedAndCorruptStreamsFail) {
    const HandMadeStream stream = deflate64Stream();
    // Dropping three bytes loses the end code and part of the last distance; 20000 bytes end
    // inside the stored block.
    const struct {
        std::string input;
        const char* error;
    } cases[] = {
        {stream.compressed.substr(0, stream.compressed.size() - 3), "deflate64 data is truncated"},
        {stream.compressed.substr(0, 20000), "deflate64 data is truncated"},
        {std::string("\x07", 1), "deflate64 data is corrupt"},                  // block type 3
        {std::string("\x01\x05\x00\x05\x00", 5), "deflate64 data is corrupt"},  // LEN != ~NLEN
    };
    for (const auto& c : cases) {
        StringSource source(c.input);
        Deflate64Decoder decoder(source);
        try {
            drain(decoder);
            ADD_FAILURE() << "no error for " << c.error;
        } catch (const ArchiveError& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

}  // namespace
}  // namespace velmora::updater

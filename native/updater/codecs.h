// Decoders over zlib, libbz2, liblzma and libzstd, each a ByteSource stacked on its input.
#pragma once

#include <cstdint>
#include <memory>

#include "byte_source.h"

namespace velmora::updater {

// Raw deflate (zip method 8).
std::unique_ptr<ByteSource> makeDeflateDecoder(ByteSource& in);
// gzip, including files of several members one after the other; bytes after the last member that
// do not start another member are ignored.
std::unique_ptr<ByteSource> makeGzipDecoder(ByteSource& in);
// bzip2 (zip method 12).
std::unique_ptr<ByteSource> makeBzip2Decoder(ByteSource& in);
// A whole .xz stream (zip method 95).
std::unique_ptr<ByteSource> makeXzDecoder(ByteSource& in);
// Zip's LZMA (method 14): a 4-byte version and size header, the 5 property bytes, then LZMA1 data
// with or without an end marker.
std::unique_ptr<ByteSource> makeZipLzmaDecoder(ByteSource& in, uint64_t uncompressedSize);
// Zstandard frames (zip method 93).
std::unique_ptr<ByteSource> makeZstdDecoder(ByteSource& in);

}  // namespace velmora::updater

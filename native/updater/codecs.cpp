/*
 * Adapts the compression libraries to the ByteSource interface. Each decoder's step() makes one
 * call into its library and reports the bytes consumed, the bytes produced and whether the stream
 * ended; StreamDecoder's read() is built on those steps. Destructors release the library state;
 * constructors set it up, except that LzmaDecoder is started by its factory in one of two ways.
 * The decoders keep a reference to their input, so the input must outlive them.
 */
#include "codecs.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <string>

#include "updater_error.h"

namespace velmora::updater {

namespace {

// The largest dictionary 7-Zip and xz write. The LZMA decoders allocate their whole dictionary
// at the start, so a larger one, which only a damaged or hostile archive declares, is refused.
constexpr uint64_t kMaxDictionary = uint64_t{1536} << 20;
// What the .xz decoder may use: that dictionary and its own few buffers.
constexpr uint64_t kMaxXzMemory = kMaxDictionary + (uint64_t{16} << 20);

// The libraries count in unsigned int.
unsigned clampUint(size_t n) {
    // A larger buffer is offered only in part. step() must therefore subtract what is left from
    // the clamped size, not from the full one, to get the right count.
    return static_cast<unsigned>(std::min<size_t>(n, UINT_MAX));
}

class ZlibDecoder final : public StreamDecoder {
public:
    ZlibDecoder(ByteSource& in, bool gzip)
        : StreamDecoder(in, gzip ? "gzip" : "deflate"), _gzip(gzip) {
        // Adding 16 to the window bits makes zlib expect a gzip header and trailer; a negative
        // value means raw deflate with neither.
        if (inflateInit2(&_z, gzip ? 15 + 16 : -15) != Z_OK)
            fail("decoder could not start");
    }
    ~ZlibDecoder() override { inflateEnd(&_z); }

protected:
    Step step(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) override {
        _z.next_in = const_cast<Bytef*>(in);
        _z.avail_in = clampUint(inSize);
        _z.next_out = out;
        _z.avail_out = clampUint(outSize);
        const int rc = inflate(&_z, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible with these buffers, so it is passed
        // on as a step of zero bytes rather than as corruption.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            fail(std::string("data is corrupt: ") + (_z.msg ? _z.msg : "inflate failed"));
        }
        return {clampUint(inSize) - _z.avail_in, clampUint(outSize) - _z.avail_out,
                rc == Z_STREAM_END};
    }
    bool restartAfterEnd(const uint8_t* in, size_t inSize) override {
        // Goes on only when the two gzip magic bytes follow; a single leftover byte or zero
        // padding ends the data.
        if (!_gzip || inSize < 2 || in[0] != 0x1f || in[1] != 0x8b)
            return false;
        return inflateReset(&_z) == Z_OK;
    }

private:
    z_stream _z{};
    bool _gzip;
};

class Bzip2Decoder final : public StreamDecoder {
public:
    explicit Bzip2Decoder(ByteSource& in) : StreamDecoder(in, "bzip2") {
        if (BZ2_bzDecompressInit(&_s, 0, 0) != BZ_OK)
            fail("decoder could not start");
    }
    ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&_s); }

protected:
    Step step(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) override {
        _s.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
        _s.avail_in = clampUint(inSize);
        _s.next_out = reinterpret_cast<char*>(out);
        _s.avail_out = clampUint(outSize);
        const int rc = BZ2_bzDecompress(&_s);
        if (rc != BZ_OK && rc != BZ_STREAM_END)
            fail("data is corrupt");
        return {clampUint(inSize) - _s.avail_in, clampUint(outSize) - _s.avail_out,
                rc == BZ_STREAM_END};
    }

private:
    bz_stream _s{};
};

// Shared by the .xz and the zip LZMA decoders.
class LzmaDecoder final : public StreamDecoder {
public:
    LzmaDecoder(ByteSource& in, const char* name) : StreamDecoder(in, name) {}
    ~LzmaDecoder() override { lzma_end(&_s); }
    // Lets a factory start the stream, whose result must then go through check(). lzma_end accepts
    // a stream that holds only LZMA_STREAM_INIT, so the destructor also works after a failed
    // start.
    lzma_stream* stream() { return &_s; }
    void check(lzma_ret rc) {
        if (rc != LZMA_OK)
            fail("decoder could not start");
    }

protected:
    Step step(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) override {
        _s.next_in = in;
        _s.avail_in = inSize;
        _s.next_out = out;
        _s.avail_out = outSize;
        const lzma_ret rc = lzma_code(&_s, LZMA_RUN);
        // The .xz decoder learns the dictionary size from the data, so exceeding its memory limit
        // shows up here and not when it is started.
        if (rc == LZMA_MEMLIMIT_ERROR)
            fail("dictionary is too large");
        if (rc != LZMA_OK && rc != LZMA_STREAM_END && rc != LZMA_BUF_ERROR) {
            fail("data is corrupt");
        }
        return {inSize - _s.avail_in, outSize - _s.avail_out, rc == LZMA_STREAM_END};
    }

private:
    lzma_stream _s = LZMA_STREAM_INIT;
};

class ZstdDecoder final : public StreamDecoder {
public:
    explicit ZstdDecoder(ByteSource& in) : StreamDecoder(in, "zstd"), _d(ZSTD_createDStream()) {
        if (!_d)
            fail("decoder could not start");
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(_d); }

protected:
    Step step(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) override {
        ZSTD_inBuffer input{in, inSize, 0};
        ZSTD_outBuffer output{out, outSize, 0};
        const size_t rc = ZSTD_decompressStream(_d, &output, &input);
        if (ZSTD_isError(rc))
            fail(std::string("data is corrupt: ") + ZSTD_getErrorName(rc));
        // 0 means a frame is complete and flushed; a further frame may follow.
        const bool frameDone = rc == 0;
        Step s{input.pos, output.pos, false};
        // A frame may end in the middle of the input. With frames of 100 and 50 bytes in one
        // buffer, the first call stops at 100 and is not reported as finished; the next call
        // begins the second frame by itself, and only its end finishes the stream.
        if (frameDone && input.pos == inSize)
            s.finished = true;
        return s;
    }
    bool restartAfterEnd(const uint8_t*, size_t) override { return true; }

private:
    ZSTD_DStream* _d;
};

}  // namespace

std::unique_ptr<ByteSource> makeDeflateDecoder(ByteSource& in) {
    return std::make_unique<ZlibDecoder>(in, false);
}

std::unique_ptr<ByteSource> makeGzipDecoder(ByteSource& in) {
    return std::make_unique<ZlibDecoder>(in, true);
}

std::unique_ptr<ByteSource> makeBzip2Decoder(ByteSource& in) {
    return std::make_unique<Bzip2Decoder>(in);
}

std::unique_ptr<ByteSource> makeXzDecoder(ByteSource& in) {
    auto decoder = std::make_unique<LzmaDecoder>(in, "xz");
    // Flags of 0 leave out LZMA_CONCATENATED, so decoding ends with the first .xz stream.
    decoder->check(lzma_stream_decoder(decoder->stream(), kMaxXzMemory, 0));
    return decoder;
}

std::unique_ptr<ByteSource> makeZipLzmaDecoder(ByteSource& in, uint64_t uncompressedSize) {
    uint8_t header[9];
    if (readFully(in, header, 4) != 4)
        throw ArchiveError("lzma data is truncated");
    const unsigned propsSize = header[2] | (header[3] << 8);
    if (propsSize != 5 || readFully(in, header + 4, 5) != 5) {
        throw ArchiveError("lzma properties are invalid");
    }
    unsigned props = header[4];
    if (props >= 9 * 5 * 5)
        throw ArchiveError("lzma properties are invalid");
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    // The byte packs (pb * 5 + lp) * 9 + lc, hence the limit of 225 above. For example 93 gives lc
    // 3, then 93 / 9 = 10 gives lp 0 and pb 2.
    options.lc = props % 9;
    props /= 9;
    options.lp = props % 5;
    options.pb = props / 5;
    const uint32_t declared =
        header[5] | (header[6] << 8) | (header[7] << 16) | (static_cast<uint32_t>(header[8]) << 24);
    // The decoder never looks back further than it has written, and it writes no more than the
    // directory's size: a dictionary beyond that would be allocated for nothing.
    const uint64_t dictionary = std::min<uint64_t>(declared, uncompressedSize);
    if (dictionary > kMaxDictionary)
        throw ArchiveError("lzma dictionary is too large");
    // An entry of 10000 bytes that declares 64 MiB gets 10000 bytes; one of 100 bytes gets
    // liblzma's minimum of 4096. The cast loses nothing after the check above.
    options.dict_size = std::max<uint32_t>(LZMA_DICT_SIZE_MIN, static_cast<uint32_t>(dictionary));
    // The size from the directory ends the data; an end marker right there is allowed too.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = static_cast<uint32_t>(uncompressedSize);
    options.ext_size_high = static_cast<uint32_t>(uncompressedSize >> 32);
    // Plain LZMA1 raw decoding finds the end only by a marker, which zip data may lack; LZMA1EXT
    // takes the size as well. The LZMA_VLI_UNKNOWN entry ends the list.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    auto decoder = std::make_unique<LzmaDecoder>(in, "lzma");
    decoder->check(lzma_raw_decoder(decoder->stream(), filters));
    return decoder;
}

std::unique_ptr<ByteSource> makeZstdDecoder(ByteSource& in) {
    return std::make_unique<ZstdDecoder>(in);
}

}  // namespace velmora::updater

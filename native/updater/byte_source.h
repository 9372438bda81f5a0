// Pull streams of bytes: files, parts of files and the decoders stacked on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::updater {

// Compressed input is read in chunks of this size.
inline constexpr size_t kInputChunkSize = 32 * 1024;

// A stream of bytes. read() fills at most n bytes and returns how many; 0 means the end. Failures
// throw ArchiveError.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual size_t read(uint8_t* out, size_t n) = 0;
};

// Reads until n bytes or the end; returns the count read.
size_t readFully(ByteSource& source, uint8_t* out, size_t n);

// A file read from its current position to its end. The descriptor is not owned.
class FileStreamSource : public ByteSource {
public:
    explicit FileStreamSource(int fd) : _fd(fd) {}
    size_t read(uint8_t* out, size_t n) override;

private:
    int _fd;
};

// The bytes [offset, offset + length) of a file. The descriptor is not owned.
class FileRangeSource : public ByteSource {
public:
    FileRangeSource(int fd, uint64_t offset, uint64_t length)
        : _fd(fd), _offset(offset), _left(length) {}
    size_t read(uint8_t* out, size_t n) override;

private:
    int _fd;
    uint64_t _offset;
    uint64_t _left;
};

// Base of the decoders over a compression library: keeps the input buffer and turns a decoder
// that stops making progress at the end of its input into a "truncated" error.
class StreamDecoder : public ByteSource {
public:
    size_t read(uint8_t* out, size_t n) final;

protected:
    struct Step {
        size_t consumed = 0;
        size_t produced = 0;
        bool finished = false;
    };

    StreamDecoder(ByteSource& in, std::string name);
    // Decodes from in into out; "finished" once the compressed stream ended.
    virtual Step step(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) = 0;
    // Called when a stream ended and more input follows; true starts decoding anew.
    virtual bool restartAfterEnd(const uint8_t*, size_t) { return false; }
    // Makes at least "want" unread input bytes available when the input has them.
    void peekInput(size_t want, const uint8_t** data, size_t* size);
    [[noreturn]] void fail(const std::string& what) const;

private:
    ByteSource& _in;
    std::string _name;
    std::vector<uint8_t> _buffer;
    size_t _pos = 0;
    size_t _len = 0;
    bool _eof = false;
    bool _finished = false;
};

}  // namespace velmora::updater

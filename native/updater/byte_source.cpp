/*
 * Supplies bytes from a descriptor, from a range of a file or through a decoder, all behind the
 * same read call. A read may return fewer bytes than asked; 0 for a non-empty request means the
 * end, and failures throw ArchiveError. StreamDecoder keeps its unread input between _pos and
 * _len, refills it with peekInput and lets step turn it into output.
 */
#include "byte_source.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "updater_error.h"

namespace velmora::updater {

// Repeats short reads until n bytes have arrived. A smaller result means the source ended and is
// not an error here, so callers must compare.
size_t readFully(ByteSource& source, uint8_t* out, size_t n) {
    size_t total = 0;
    while (total < n) {
        const size_t got = source.read(out + total, n - total);
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

size_t FileStreamSource::read(uint8_t* out, size_t n) {
    for (;;) {
        const ssize_t got = ::read(_fd, out, n);
        if (got >= 0)
            return static_cast<size_t>(got);
        if (errno != EINTR)
            throw ArchiveError(describeOsError(errno));
    }
}

// pread leaves the descriptor's own position alone. With 10 bytes left, a request for 64 asks for
// 10, and once those are read the next call returns 0.
size_t FileRangeSource::read(uint8_t* out, size_t n) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n, _left));
    if (want == 0)
        return 0;
    for (;;) {
        const ssize_t got = ::pread(_fd, out, want, static_cast<off_t>(_offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw ArchiveError(describeOsError(errno));
        // _left is still above zero, so the file is shorter than the range and this is no normal
        // end.
        if (got == 0)
            throw ArchiveError("unexpected end of file");
        _offset += static_cast<uint64_t>(got);
        _left -= static_cast<uint64_t>(got);
        return static_cast<size_t>(got);
    }
}

namespace {
constexpr size_t kDecoderLookahead = 64;
}  // namespace

StreamDecoder::StreamDecoder(ByteSource& in, std::string name)
    : _in(in), _name(std::move(name)), _buffer(kInputChunkSize) {}

void StreamDecoder::fail(const std::string& what) const {
    throw ArchiveError(_name + " " + what);
}

// Shows at least want unread bytes without consuming them, or fewer if the input ends. want must
// not exceed the buffer size: a full buffer would make a zero-byte read look like the end. The
// pointer holds until the next refill.
void StreamDecoder::peekInput(size_t want, const uint8_t** data, size_t* size) {
    if (_len - _pos < want && !_eof) {
        // With _pos 90 and _len 100, ten bytes move to the front and reading goes on at offset 10.
        std::memmove(_buffer.data(), _buffer.data() + _pos, _len - _pos);
        _len -= _pos;
        _pos = 0;
        while (_len < want && !_eof) {
            const size_t got = _in.read(_buffer.data() + _len, _buffer.size() - _len);
            if (got == 0)
                _eof = true;
            _len += got;
        }
    }
    *data = _buffer.data() + _pos;
    *size = _len - _pos;
}

size_t StreamDecoder::read(uint8_t* out, size_t n) {
    size_t total = 0;
    while (total < n && !_finished) {
        // liblzma's LZMA decoder fails on an end marker whose bytes arrive in two calls, so a
        // decoder is handed a few bytes ahead unless the input ends sooner.
        if (_len - _pos < kDecoderLookahead && !_eof) {
            const uint8_t* ignored = nullptr;
            size_t available = 0;
            peekInput(kDecoderLookahead, &ignored, &available);
        }
        const Step s = step(_buffer.data() + _pos, _len - _pos, out + total, n - total);
        _pos += s.consumed;
        total += s.produced;
        if (s.finished) {
            const uint8_t* rest = nullptr;
            size_t restSize = 0;
            peekInput(2, &rest, &restSize);
            // Another stream may follow the finished one; if restartAfterEnd accepts the peeked
            // bytes, decoding continues into the same output.
            _finished = restSize == 0 || !restartAfterEnd(rest, restSize);
            continue;
        }
        // There is still room for output here, so a step without progress means bad or missing
        // input, and without this check the loop could spin forever.
        if (s.consumed == 0 && s.produced == 0) {
            if (_pos == _len && _eof)
                fail("data is truncated");
            if (_pos < _len)
                fail("data is corrupt");
        }
    }
    return total;
}

}  // namespace velmora::updater

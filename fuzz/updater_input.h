// The input as a stream for the updater's readers.
#pragma once

#include "byte_source.h"

#include <algorithm>
#include <cstring>

namespace velmora::fuzz {

// Hands the bytes out in pieces of at most `piece` bytes, so that readers meet every boundary.
class InputSource : public updater::ByteSource {
public:
    InputSource(const uint8_t* data, size_t size, size_t piece = 4096)
        : _data(data), _size(size), _piece(piece) {}
    size_t read(uint8_t* out, size_t n) override {
        const size_t step = std::min({n, _piece, _size - _pos});
        if (step)
            std::memcpy(out, _data + _pos, step);
        _pos += step;
        return step;
    }

private:
    const uint8_t* _data;
    size_t _size;
    size_t _piece;
    size_t _pos = 0;
};

}  // namespace velmora::fuzz

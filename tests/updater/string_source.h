// A ByteSource over a string that hands out its bytes in small pieces.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "byte_source.h"

namespace velmora::updater::testing {

class StringSource : public ByteSource {
public:
    explicit StringSource(std::string data, size_t piece = 7)
        : _data(std::move(data)), _piece(piece) {}
    size_t read(uint8_t* out, size_t n) override {
        const size_t step = std::min({n, _piece, _data.size() - _pos});
        std::memcpy(out, _data.data() + _pos, step);
        _pos += step;
        return step;
    }

private:
    std::string _data;
    size_t _piece;
    size_t _pos = 0;
};

// Everything the source yields, read in pieces of "piece" bytes.
inline std::string drain(ByteSource& source, size_t piece = 1000) {
    std::string out;
    std::string buffer(piece, '\0');
    while (const size_t got = source.read(reinterpret_cast<uint8_t*>(buffer.data()), piece)) {
        out.append(buffer, 0, got);
    }
    return out;
}

}  // namespace velmora::updater::testing

// A hand-made Deflate64 stream that uses what only Deflate64 has, with the bytes it decodes to.
// Shared by the decoder tests and the fuzzing seeds.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace velmora::updater::testing {

// Writes a deflate bit stream: plain values least significant bit first, Huffman codes most
// significant bit first.
class BitWriter {
public:
    void bits(uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            _acc |= ((value >> i) & 1u) << _used;
            if (++_used == 8)
                flushByte();
        }
    }
    void code(uint32_t value, unsigned length) {
        for (unsigned i = length; i-- > 0;)
            bits((value >> i) & 1u, 1);
    }
    void align() {
        if (_used)
            flushByte();
    }
    void bytes(const std::string& data) { _out += data; }
    // A symbol of the fixed literal/length code.
    void fixedSymbol(unsigned symbol) {
        if (symbol < 144)
            code(0x30 + symbol, 8);
        else if (symbol < 256)
            code(0x190 + symbol - 144, 9);
        else if (symbol < 280)
            code(symbol - 256, 7);
        else
            code(0xC0 + symbol - 280, 8);
    }
    std::string finish() {
        align();
        return _out;
    }

private:
    void flushByte() {
        _out += static_cast<char>(_acc);
        _acc = 0;
        _used = 0;
    }
    std::string _out;
    uint32_t _acc = 0;
    unsigned _used = 0;
};

// A stored block of random bytes, then a fixed block using what only Deflate64 has: length code
// 285 with 16 extra bits, and distance codes 30 and 31.
struct HandMadeStream {
    std::string compressed;
    std::string expected;
};

inline HandMadeStream deflate64Stream() {
    std::mt19937 rng(7);
    std::string stored(40000, '\0');
    for (char& c : stored)
        c = static_cast<char>(rng());

    BitWriter w;
    std::string expected = stored;
    w.bits(0, 1);  // not last
    w.bits(0, 2);  // stored
    w.align();
    w.bits(40000, 16);
    w.bits(~40000u & 0xffff, 16);
    w.bytes(stored);

    auto copy = [&expected](size_t length, size_t distance) {
        for (size_t i = 0; i < length; ++i)
            expected += expected[expected.size() - distance];
    };
    w.bits(1, 1);  // last
    w.bits(1, 2);  // fixed codes
    w.fixedSymbol('x');
    expected += 'x';
    w.fixedSymbol(285);  // length 3 + 1000
    w.bits(1000, 16);
    w.code(0, 5);  // distance 1
    copy(1003, 1);
    w.fixedSymbol(265);  // length 11
    w.bits(0, 1);
    w.code(30, 5);  // distance 32769 + 100
    w.bits(100, 14);
    copy(11, 32869);
    w.fixedSymbol(285);  // length 3 + 9000
    w.bits(9000, 16);
    w.code(0, 5);
    copy(9003, 1);
    w.fixedSymbol(257);  // length 3
    w.code(31, 5);       // distance 49153 + 500
    w.bits(500, 14);
    copy(3, 49653);
    w.fixedSymbol(256);
    return {w.finish(), expected};
}

}  // namespace velmora::updater::testing

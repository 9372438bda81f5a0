/*
 * Decodes Deflate64 block by block, resuming wherever the caller's last buffer was full. read()
 * runs a state machine: a block header selects stored bytes or Huffman codes, and the end of a
 * block leads to the next header, or to Done after the block marked last. Bits pass from the input
 * buffer through _bits, lowest first, by way of need(), take() and drop(). Each output byte also
 * goes into a 64 KiB ring that later matches copy from; _total, the count of bytes written so far,
 * both indexes that ring and bounds the distances.
 */
#include "deflate64.h"

#include <algorithm>
#include <cstring>

#include "updater_error.h"

namespace velmora::updater {

namespace {

constexpr unsigned kFastBits = 10;
// The farthest distance, 49153 plus 14 extra bits, comes to exactly 65536, so the ring needs this
// size; a power of two lets a mask do the wrapping.
constexpr uint32_t kWindowSize = 1u << 16;
constexpr uint32_t kWindowMask = kWindowSize - 1;
constexpr unsigned kMaxSymbols = 288;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr uint32_t kDistanceBase[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                        17,   25,   33,   49,    65,    97,    129,   193,
                                        257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                        4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                        7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// Huffman codes arrive highest bit first while _bits is filled lowest first, so codes are mirrored
// before they are compared or used as an index: 110 becomes 011.
unsigned reverseBits(unsigned value, unsigned count) {
    unsigned result = 0;
    for (unsigned i = 0; i < count; ++i) {
        result = (result << 1) | ((value >> i) & 1);
    }
    return result;
}

}  // namespace

// Canonical Huffman code: a direct table for codes of up to kFastBits bits, a search by length
// for longer ones.
struct Deflate64Decoder::Huffman {
    uint16_t fast[1 << kFastBits];  // length << 9 | symbol; 0 for longer codes
    uint16_t firstCode[16];
    uint16_t firstSymbol[16];
    // For each length, the first value above its codes, aligned to the left in 16 bits; entry 16
    // is a sentinel.
    uint32_t maxCode[17];
    uint16_t symbols[kMaxSymbols];
    uint8_t lengths[kMaxSymbols];

    // Assigns codes by length, then by symbol: lengths 2, 1, 3, 3 for symbols 0 to 3 give 10, 0,
    // 110 and 111, and the symbols array becomes 1, 0, 2, 3. Each length must be below 16 and
    // count at most kMaxSymbols. More codes than the lengths can hold return false; a code with
    // gaps, even an empty one, is accepted, and decode() rejects the gaps.
    bool build(const uint8_t* codeLengths, unsigned count) {
        unsigned sizes[16] = {};
        for (unsigned i = 0; i < count; ++i)
            ++sizes[codeLengths[i]];
        sizes[0] = 0;
        std::memset(fast, 0, sizeof fast);
        unsigned nextCode[16];
        unsigned code = 0;
        unsigned k = 0;
        for (unsigned i = 1; i < 16; ++i) {
            if (sizes[i] > (1u << i))
                return false;
            nextCode[i] = code;
            firstCode[i] = static_cast<uint16_t>(code);
            firstSymbol[i] = static_cast<uint16_t>(k);
            code += sizes[i];
            if (sizes[i] && code - 1 >= (1u << i))
                return false;
            maxCode[i] = code << (16 - i);
            code <<= 1;
            k += sizes[i];
        }
        maxCode[16] = 0x10000;
        for (unsigned symbol = 0; symbol < count; ++symbol) {
            const unsigned s = codeLengths[symbol];
            if (!s)
                continue;
            const unsigned c = nextCode[s] - firstCode[s] + firstSymbol[s];
            symbols[c] = static_cast<uint16_t>(symbol);
            lengths[c] = static_cast<uint8_t>(s);
            if (s <= kFastBits) {
                // The bits above a short code belong to whatever follows it, so every index ending
                // in the code gets the entry. The 2-bit code 10 is mirrored to 01 and fills 1, 5,
                // 9 and so on.
                for (unsigned j = reverseBits(nextCode[s], s); j < (1u << kFastBits);
                     j += 1u << s) {
                    fast[j] = static_cast<uint16_t>((s << 9) | symbol);
                }
            }
            ++nextCode[s];
        }
        return true;
    }
};

Deflate64Decoder::Deflate64Decoder(ByteSource& in)
    : _in(in),
      _input(kInputChunkSize),
      _window(kWindowSize),
      _literals(std::make_unique<Huffman>()),
      _distances(std::make_unique<Huffman>()) {}

// Defined here because unique_ptr can delete a Huffman only where the type is complete.
Deflate64Decoder::~Deflate64Decoder() = default;

void Deflate64Decoder::corrupt() const {
    throw ArchiveError("deflate64 data is corrupt");
}

// Past the end of the input it supplies zero bytes and counts them, since decode() looks 16 bits
// ahead even when the final code is shorter. The padding becomes an error only when drop() reaches
// it.
uint8_t Deflate64Decoder::nextInputByte() {
    if (_inPos == _inLen) {
        _inPos = 0;
        _inLen = _in.read(_input.data(), _input.size());
        if (_inLen == 0) {
            ++_padBytes;
            return 0;
        }
    }
    return _input[_inPos++];
}

void Deflate64Decoder::need(unsigned count) {
    while (_bitCount < count) {
        _bits |= static_cast<uint64_t>(nextInputByte()) << _bitCount;
        _bitCount += 8;
    }
}

// With 3 real bits left, need(16) adds two padding bytes and makes 19 bits: dropping 3 leaves 16
// and passes, dropping 4 leaves 15 and throws.
void Deflate64Decoder::drop(unsigned count) {
    _bits >>= count;
    _bitCount -= count;
    // The padding sits above every real bit: reaching it means the input ended too early.
    if (_bitCount < 8 * _padBytes)
        throw ArchiveError("deflate64 data is truncated");
}

uint32_t Deflate64Decoder::take(unsigned count) {
    if (count == 0)
        return 0;
    need(count);
    const auto value = static_cast<uint32_t>(_bits & ((uint64_t{1} << count) - 1));
    drop(count);
    return value;
}

unsigned Deflate64Decoder::decode(const Huffman& table) {
    need(16);
    if (const uint16_t entry = table.fast[_bits & ((1u << kFastBits) - 1)]) {
        drop(entry >> 9);
        return entry & 511;
    }
    // No fast entry means a code longer than 10 bits or an unassigned one. Mirrored, the first bit
    // read is the highest, so comparing with maxCode finds the length. As k is below 0x10000, the
    // sentinel stops the search at 16, a length no code has.
    const unsigned k = reverseBits(static_cast<unsigned>(_bits & 0xffff), 16);
    unsigned s = kFastBits + 1;
    while (k >= table.maxCode[s])
        ++s;
    if (s >= 16)
        corrupt();
    // The code's offset among those of its length, added to where that length starts in symbols.
    const unsigned index = (k >> (16 - s)) - table.firstCode[s] + table.firstSymbol[s];
    if (index >= kMaxSymbols || table.lengths[index] != s)
        corrupt();
    drop(s);
    return table.symbols[index];
}

void Deflate64Decoder::readDynamicTables() {
    const unsigned literalCount = take(5) + 257;
    const unsigned distanceCount = take(5) + 1;  // all 32 distance codes are valid here
    const unsigned codeLengthCount = take(4) + 4;
    // This limit also keeps the lengths within the array below, which has room for 286 + 32.
    if (literalCount > 286)
        corrupt();
    uint8_t codeLengthLengths[19] = {};
    for (unsigned i = 0; i < codeLengthCount; ++i) {
        codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(take(3));
    }
    Huffman codeLengths;
    if (!codeLengths.build(codeLengthLengths, 19))
        corrupt();
    uint8_t lengths[286 + 32] = {};
    const unsigned total = literalCount + distanceCount;
    // Both sets of lengths form one sequence, so a repeat may run from the literals into the
    // distances; only the combined total limits it.
    for (unsigned n = 0; n < total;) {
        const unsigned symbol = decode(codeLengths);
        if (symbol < 16) {
            lengths[n++] = static_cast<uint8_t>(symbol);
            continue;
        }
        unsigned repeat = 0;
        uint8_t value = 0;
        if (symbol == 16) {
            if (n == 0)
                corrupt();
            value = lengths[n - 1];
            repeat = 3 + take(2);
        } else if (symbol == 17) {
            repeat = 3 + take(3);
        } else if (symbol == 18) {
            repeat = 11 + take(7);
        } else {
            corrupt();
        }
        if (n + repeat > total)
            corrupt();
        std::memset(lengths + n, value, repeat);
        n += repeat;
    }
    // Without a code for symbol 256 the block could not end.
    if (lengths[256] == 0)
        corrupt();
    if (!_literals->build(lengths, literalCount) ||
        !_distances->build(lengths + literalCount, distanceCount)) {
        corrupt();
    }
}

void Deflate64Decoder::readBlockHeader() {
    _lastBlock = take(1) != 0;
    switch (take(2)) {
        case 0: {
            // Stored data starts at a byte boundary. Input enters _bits in whole bytes, so the
            // remainder is the unread part of the current byte: with 21 bits held, 5 are skipped.
            drop(_bitCount % 8);
            const uint32_t length = take(16);
            if (length != (~take(16) & 0xffff))
                corrupt();
            _storedLeft = length;
            _state = State::Stored;
            return;
        }
        case 1: {
            uint8_t lengths[kMaxSymbols + 32];
            std::fill(lengths, lengths + 144, 8);
            std::fill(lengths + 144, lengths + 256, 9);
            std::fill(lengths + 256, lengths + 280, 7);
            std::fill(lengths + 280, lengths + kMaxSymbols, 8);
            std::fill(lengths + kMaxSymbols, lengths + kMaxSymbols + 32, 5);
            // The fixed lengths form a complete code, so build() cannot fail here. Symbols 286 and
            // 287 get codes but are refused in read().
            _literals->build(lengths, kMaxSymbols);
            _distances->build(lengths + kMaxSymbols, 32);
            _state = State::Codes;
            return;
        }
        case 2:
            readDynamicTables();
            _state = State::Codes;
            return;
        default:
            corrupt();
    }
}

void Deflate64Decoder::emit(uint8_t* out, size_t& produced, uint8_t byte) {
    out[produced++] = byte;
    _window[_total++ & kWindowMask] = byte;
}

size_t Deflate64Decoder::read(uint8_t* out, size_t n) {
    size_t produced = 0;
    while (produced < n) {
        // A pending match is finished before anything new is decoded; it may be left over from the
        // previous call, when the output filled up.
        if (_copyLeft > 0) {
            const uint32_t run = static_cast<uint32_t>(std::min<size_t>(_copyLeft, n - produced));
            // Copied byte by byte, because a match may overlap its own output: distance 1 and
            // length 5 repeat the last byte five times.
            for (uint32_t i = 0; i < run; ++i) {
                emit(out, produced, _window[(_total - _copyDistance) & kWindowMask]);
            }
            _copyLeft -= run;
            continue;
        }
        switch (_state) {
            case State::Done:
                return produced;
            case State::BlockHeader:
                readBlockHeader();
                break;
            case State::Stored: {
                if (_storedLeft == 0) {
                    _state = _lastBlock ? State::Done : State::BlockHeader;
                } else if (_bitCount >= 8) {
                    emit(out, produced, static_cast<uint8_t>(take(8)));
                    --_storedLeft;
                } else {
                    if (_inPos == _inLen) {
                        _inPos = 0;
                        _inLen = _in.read(_input.data(), _input.size());
                        if (_inLen == 0)
                            throw ArchiveError("deflate64 data is truncated");
                    }
                    const size_t run =
                        std::min<size_t>({_storedLeft, n - produced, _inLen - _inPos});
                    for (size_t i = 0; i < run; ++i)
                        emit(out, produced, _input[_inPos + i]);
                    _inPos += run;
                    _storedLeft -= static_cast<uint32_t>(run);
                }
                break;
            }
            case State::Codes: {
                const unsigned symbol = decode(*_literals);
                if (symbol < 256) {
                    emit(out, produced, static_cast<uint8_t>(symbol));
                } else if (symbol == 256) {
                    _state = _lastBlock ? State::Done : State::BlockHeader;
                } else {
                    const unsigned lengthCode = symbol - 257;
                    if (lengthCode >= 29)
                        corrupt();
                    // Symbol 265 is 11 plus one extra bit, so 11 or 12; symbol 285 covers 3 to
                    // 65538. The extra bits precede the distance code and must be read first.
                    const uint32_t length =
                        kLengthBase[lengthCode] + take(kLengthExtra[lengthCode]);
                    const unsigned distanceCode = decode(*_distances);
                    if (distanceCode >= 32)
                        corrupt();
                    const uint32_t distance =
                        kDistanceBase[distanceCode] + take(kDistanceExtra[distanceCode]);
                    // A larger distance would copy ring bytes that were never written.
                    if (distance > _total)
                        corrupt();
                    _copyLeft = length;
                    _copyDistance = distance;
                }
                break;
            }
        }
    }
    return produced;
}

}  // namespace velmora::updater

// Decoder of Deflate64 (zip method 9): deflate with a 64 KiB window, length code 285 carrying 16
// extra bits, and distance codes 30 and 31. No Debian library decodes it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "byte_source.h"

namespace velmora::updater {

class Deflate64Decoder : public ByteSource {
public:
    explicit Deflate64Decoder(ByteSource& in);
    ~Deflate64Decoder() override;
    size_t read(uint8_t* out, size_t n) override;

    struct Huffman;

private:
    enum class State { BlockHeader, Stored, Codes, Done };

    uint8_t nextInputByte();
    void need(unsigned count);
    void drop(unsigned count);
    uint32_t take(unsigned count);
    unsigned decode(const Huffman& table);
    void readBlockHeader();
    void readDynamicTables();
    void emit(uint8_t* out, size_t& produced, uint8_t byte);
    [[noreturn]] void corrupt() const;

    ByteSource& _in;
    std::vector<uint8_t> _input;
    size_t _inPos = 0;
    size_t _inLen = 0;
    unsigned _padBytes = 0;  // zero bytes added past the end of the input
    uint64_t _bits = 0;
    unsigned _bitCount = 0;

    std::vector<uint8_t> _window;
    uint64_t _total = 0;
    State _state = State::BlockHeader;
    bool _lastBlock = false;
    uint32_t _storedLeft = 0;
    uint32_t _copyLeft = 0;
    uint32_t _copyDistance = 0;
    std::unique_ptr<Huffman> _literals;
    std::unique_ptr<Huffman> _distances;
};

}  // namespace velmora::updater

#include "core/syntax/h264/sei_messages.h"

#include "core/syntax/h264/syntax_reader.h"

namespace qre::h264 {
namespace {

// 7.3.2.3.1: a sum of bytes, each 0xFF but the last.
uint64_t ReadEscapedNumber(BitReader& bits) {
    constexpr uint8_t kEscape = 0xFF;
    uint64_t sum = 0;
    for (uint32_t byte = kEscape; byte == kEscape && !bits.Overrun(); sum += byte) byte = bits.Read(8);
    return sum;
}

}  // namespace

std::vector<SeiMessage> SplitSeiMessages(std::span<const uint8_t> rbsp) {
    std::vector<SeiMessage> messages;
    const uint64_t end = StopBitPosition(rbsp);
    BitReader bits(rbsp);
    while (bits.Position() < end) {
        const uint64_t type = ReadEscapedNumber(bits);
        const uint64_t size = ReadEscapedNumber(bits);
        if (bits.Overrun() || size > bits.RemainingBytes().size()) break;
        messages.push_back({type, bits.RemainingBytes().first(size)});
        bits.Skip(8 * size);
    }
    return messages;
}

}  // namespace qre::h264

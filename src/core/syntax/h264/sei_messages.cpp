/*
 * Splits the bytes of an SEI unit into typed messages and reads pic_struct from a timing payload.
 * The payloads are views, so the RBSP given to SplitSeiMessages must outlive its result.
 */
#include "core/syntax/h264/sei_messages.h"

#include "core/syntax/h264/syntax_reader.h"

namespace qre::h264 {
namespace {

// 7.3.2.3.1: a sum of bytes, each 0xFF but the last.
uint64_t ReadEscapedNumber(BitReader& bits) {
    constexpr uint8_t kEscape = 0xFF;
    uint64_t sum = 0;
    // The byte starts as the escape so that the first read takes place; FF 05 gives 255 + 5 = 260.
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
        // This also bounds the size, so that 8 * size below cannot overflow.
        if (bits.Overrun() || size > bits.RemainingBytes().size()) break;
        messages.push_back({type, bits.RemainingBytes().first(size)});
        bits.Skip(8 * size);
    }
    return messages;
}

std::optional<int> ReadPicStruct(std::span<const uint8_t> payload, const VuiParameters& vui) {
    constexpr int kLastPicStruct = 8;
    if (!vui.pic_struct_present_flag) return std::nullopt;
    BitReader bits(payload);
    // Both delays come before pic_struct when there is an HRD; lengths of 24 and 24 skip 48 bits.
    if (const HrdParameters* hrd = vui.Hrd()) bits.Skip(hrd->cpb_removal_delay_length + hrd->dpb_output_delay_length);
    const int picStruct = static_cast<int>(bits.Read(4));
    if (bits.Overrun() || picStruct > kLastPicStruct) return std::nullopt;
    return picStruct;
}

}  // namespace qre::h264

#include "core/h264dec/stream/sei.h"

namespace qre::h264 {
namespace {

constexpr uint64_t kPicTiming = 1;
constexpr uint64_t kUserDataRegistered = 4;
constexpr uint64_t kRecoveryPoint = 6;
constexpr uint8_t kEscape = 0xFF;

uint64_t ReadEscapedNumber(BitReader& bits) {
    uint64_t sum = 0;
    for (uint32_t byte = kEscape; byte == kEscape; sum += byte) byte = bits.Read(8);
    return sum;
}

std::optional<int> ReadPicStruct(std::span<const uint8_t> payload, const VuiParameters& vui) {
    constexpr int kLastPicStruct = 8;
    BitReader bits(payload);
    if (const HrdParameters* hrd = vui.Hrd()) bits.Skip(hrd->cpb_removal_delay_length + hrd->dpb_output_delay_length);
    const int picStruct = static_cast<int>(bits.Read(4));
    if (!vui.pic_struct_present_flag || bits.Overrun() || picStruct > kLastPicStruct) return std::nullopt;
    return picStruct;
}

std::vector<uint8_t> ReadUserData(std::span<const uint8_t> payload) {
    BitReader bits(payload);
    if (bits.Read(8) == kEscape) bits.Skip(8);  // The country code and its extension.
    const auto data = bits.RemainingBytes();
    return {data.begin(), data.end()};
}

}  // namespace

void ReadSei(NalUnit unit, const H264SeqParamSet& sps, SeiState& state) {
    const std::vector<uint8_t> rbsp = unit.Rbsp();
    const uint64_t end = StopBitPosition(rbsp);
    BitReader bits(rbsp);
    while (bits.Position() < end) {
        const uint64_t type = ReadEscapedNumber(bits);
        const uint64_t size = ReadEscapedNumber(bits);
        if (bits.Overrun() || size > bits.RemainingBytes().size()) return;
        const auto payload = bits.RemainingBytes().first(size);
        bits.Skip(8 * size);
        if (type == kPicTiming) state.picStruct = ReadPicStruct(payload, sps.vui);
        if (type == kUserDataRegistered) state.userData = ReadUserData(payload);
        if (type == kRecoveryPoint) state.recoveryPoint = true;
    }
}

}  // namespace qre::h264

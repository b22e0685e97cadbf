/*
 * Copies what decoding needs from the messages of one SEI unit into a state that outlives the
 * unit. Messages apply in stream order, so a later one of a kind replaces the earlier.
 */
#include "core/h264dec/stream/sei.h"

#include "core/syntax/h264/sei_messages.h"

namespace qre::h264 {
namespace {

constexpr uint8_t kEscape = 0xFF;

std::vector<uint8_t> ReadUserData(std::span<const uint8_t> payload) {
    BitReader bits(payload);
    if (bits.Read(8) == kEscape) bits.Skip(8);  // The country code and its extension.
    const auto data = bits.RemainingBytes();
    return {data.begin(), data.end()};
}

}  // namespace

void ReadSei(NalUnit unit, const H264SeqParamSet& sps, SeiState& state) {
    const std::vector<uint8_t> rbsp = unit.Rbsp();
    for (const SeiMessage& message : SplitSeiMessages(rbsp)) {
        if (message.type == kSeiPicTiming) state.picStruct = ReadPicStruct(message.payload, sps.vui);
        if (message.type == kSeiUserDataRegistered) state.userData = ReadUserData(message.payload);
        // Only set here; `TaskSupplier::AddSlice` clears it at a slice that is not I.
        if (message.type == kSeiRecoveryPoint) state.recoveryPoint = true;
    }
}

}  // namespace qre::h264

#include "core/mpegaudio/subband_coding.h"

#include <algorithm>
#include <cmath>

#include "bitstream/crc.h"

namespace qre::mpegaudio {
namespace {

constexpr Quantizer QuantizerWith(int levels) {
    // A level count that `kQuantizers` lacks would dereference the end iterator, which fails to
    // compile because the tables are constant expressions.
    return levels == 0 ? Quantizer{} : *std::ranges::find(kQuantizers, levels, &Quantizer::levels);
}

constexpr AllocationTable Expand(std::span<const AllocationRun> runs) {
    AllocationTable table;
    for (const AllocationRun& run : runs) {
        AllocationTable::Row row{.fieldBits = run.fieldBits};
        std::ranges::transform(run.levels, row.quantizers.begin(), QuantizerWith);
        for (int i = 0; i < run.subbands; ++i) table.rows[table.subbands++] = row;
    }
    return table;
}

// The forbidden allocation 15 has 16-bit codes that stand for nothing.
constexpr AllocationTable MakeLayer1Table() {
    AllocationTable::Row row{.fieldBits = 4};
    for (int allocation = 1; allocation < 16; ++allocation) {
        // Allocation 1 gives 3 levels in 2 bits, allocation 14 gives 32767 levels in 15 bits.
        // Allocation 0 keeps the empty quantizer.
        const int levels = allocation < 15 ? (2 << allocation) - 1 : 0;
        row.quantizers[allocation] = {levels, allocation + 1, false, QuantizerWith(levels).snr};
    }
    AllocationTable table{.subbands = kSubbands};
    table.rows.fill(row);
    return table;
}

constexpr AllocationTable kLayer1Table = MakeLayer1Table();
constexpr AllocationTable kTableA = Expand(kAllocationA);
constexpr AllocationTable kTableB = Expand(kAllocationB);
constexpr AllocationTable kTableC = Expand(kAllocationC);
constexpr AllocationTable kTableD = Expand(kAllocationD);
constexpr AllocationTable kLsfTable = Expand(kAllocationLsf);

}  // namespace

const AllocationTable& SelectAllocationTable(const FrameHeader& header) {
    if (header.layer == 1) return kLayer1Table;
    if (header.LowSamplingRate()) return kLsfTable;
    // A rate of 0 is the free format. At 44.1 kHz, stereo at 192 kbit/s has 96000 per channel and
    // takes table B, 128 kbit/s takes A and 96 kbit/s takes C.
    const uint32_t channelRate = header.BitRate() / header.Channels();
    if (channelRate == 0 || channelRate > 80000) return WidestLayer2Table(header.SampleRate());
    if (channelRate > 48000) return kTableA;
    return header.SampleRate() == 32000 ? kTableD : kTableC;
}

const AllocationTable& WidestLayer2Table(uint32_t sampleRate) {
    return sampleRate == 48000 ? kTableA : kTableB;
}

int StereoBound(const FrameHeader& header, const AllocationTable& table) {
    if (header.mode != ChannelMode::JointStereo) return table.subbands;
    // Extensions 0 to 3 give 4, 8, 12 and 16, cut to the table's size where it has fewer subbands.
    return std::min(4 * static_cast<int>(header.modeExtension) + 4, table.subbands);
}

const std::array<float, 64>& ScaleFactors() {
    static const auto factors = [] {
        std::array<float, 64> made{};
        // Three steps halve the factor: index 0 is 2, index 3 is 1, index 6 is 0.5.
        for (int i = 0; i < kNoScaleFactor; ++i) made[i] = static_cast<float>(std::exp2(1 - i / 3.0));
        // Not zero, so that a division by it stays finite.
        made[kNoScaleFactor] = 1e-20F;
        return made;
    }();
    return factors;
}

uint16_t FrameCrc(std::span<const uint8_t> frame, uint64_t protectedBits) {
    // The CRC of the last two header bytes seeds that of the protected bits; the CRC word between
    // them is left out.
    return CalcCrc16Bits(BitReader(frame.subspan(kHeaderBytes + kCrcBytes)), protectedBits, Crc16(frame.subspan(2, 2)));
}

}  // namespace qre::mpegaudio

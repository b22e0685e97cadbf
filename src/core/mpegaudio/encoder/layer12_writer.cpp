#include <algorithm>

#include "bitstream/crc.h"
#include "core/mpegaudio/encoder/layer12_frame.h"

namespace qre::mpegaudio {
namespace {

using Channels = std::span<const SubbandChannel>;

constexpr int kLfeAllocation = 4;
constexpr int kLfeLevels = 31;
constexpr int kGroups = 12;

// The standard's A x + B, cut to its top bits, with the first of them inverted.
uint32_t Quantize(float sample, float scaleFactor, int levels) {
    // With 3 levels, a scaled sample of -1 gives 0, 0 gives 1.5 and so 1, and 1 gives 3, which the
    // clamp brings down to 2.
    const auto code = static_cast<int>((sample / scaleFactor + 1) * 0.5F * static_cast<float>(levels));
    return std::clamp(code, 0, levels - 1);
}

template <class Visit>
void ForEachAllocated(Channels channels, Visit visit) {
    for (int subband = 0; subband < channels[0].table->subbands; ++subband) {
        for (const SubbandChannel& channel : channels) {
            if (channel.coding[subband].allocation != 0) visit(channel, subband);
        }
    }
}

void WriteAllocations(Channels channels, int bound, bool withScfsi, BitWriter& bits) {
    const AllocationTable& table = *channels[0].table;
    for (int subband = 0; subband < table.subbands; ++subband) {
        // From the bound up, the channels share one allocation, written from the first.
        // `ForEachAllocated` still asks each channel for its own, so the two must agree there on
        // which subbands are allocated.
        for (const SubbandChannel& channel : channels.first(subband < bound ? channels.size() : 1)) {
            bits.Write(channel.coding[subband].allocation, table.rows[subband].fieldBits);
        }
    }
    if (!withScfsi) return;
    ForEachAllocated(channels, [&](const SubbandChannel& channel, int subband) {
        bits.Write(channel.coding[subband].scfsi, kScfsiBits);
    });
}

void WriteScaleFactors(Channels channels, BitWriter& bits) {
    ForEachAllocated(channels, [&](const SubbandChannel& channel, int subband) {
        const SubbandCoding& coding = channel.coding[subband];
        for (int part = 0; part < 3; ++part) {
            if (kSentScaleFactors[coding.scfsi][part]) bits.Write(coding.scaleFactors[part], kScaleFactorBits);
        }
    });
}

// One time slot of layer I, or three of layer II.
void WriteSampleGroup(const Layer12Frame& frame, Channels channels, int bound, int group, BitWriter& bits) {
    const auto& scaleFactors = ScaleFactors();
    const int slots = frame.header.layer == 1 ? 1 : 3;
    const int firstSlot = group * slots;
    ForEachAllocated(channels, [&](const SubbandChannel& channel, int subband) {
        // From the bound up, one set of samples serves both channels: the first channel's turn
        // writes it from `intensity`, the second writes nothing.
        if (subband >= bound && &channel != channels.data()) return;
        const SubbandChannel& source = subband < bound ? channel : frame.intensity;
        const Quantizer& quantizer = channel.table->rows[subband].quantizers[channel.coding[subband].allocation];
        const float scaleFactor = scaleFactors[source.coding[subband].scaleFactors[firstSlot / kPartSlots]];
        const auto code = [&](int slot) {
            return Quantize(source.samples[(firstSlot + slot) * kSubbands + subband], scaleFactor, quantizer.levels);
        };
        if (quantizer.grouped) {
            // Three codes become one number in base `levels`: with 3 levels, codes 2, 1 and 0 give
            // 2 + 3 * (1 + 3 * 0) = 5. This reads three slots, so a grouped quantizer belongs to
            // layer II.
            bits.Write(code(0) + quantizer.levels * (code(1) + quantizer.levels * code(2)), quantizer.codewordBits);
        } else {
            for (int slot = 0; slot < slots; ++slot) bits.Write(code(slot), quantizer.codewordBits);
        }
    });
}

// One centre channel, a surround value of 2 and an LFE channel with procedure 0 give 0x2000 +
// 0x1000 + 0x400 = 0x3400.
uint32_t McHeader(const McConfiguration& extension) {
    // The fields that stay 0 are those of the extension bit stream, audio_mix, languages and copyright.
    return extension.CentreChannels() << 13 | static_cast<uint32_t>(extension.surround) << 11 |
           (extension.lfe ? 1U : 0U) << 10 | extension.dematrixProcedure << 7;
}

// ISO/IEC 13818-3, 2.5.1. Transmission channels always carry the same audio channels, without crosstalk or prediction.
void WriteExtension(const Layer12Frame& frame, BitWriter& bits) {
    const McConfiguration& extension = frame.extension;
    const Channels channels = Channels(frame.channels).subspan(2);

    // The CRC stands before the fields it covers, so they are collected here and appended once it
    // is known.
    std::array<uint8_t, 80> protectedBytes{};
    BitWriter protectedBits(protectedBytes);
    protectedBits.Write(0b100, 3);  // tc_sbgr_select, dyn_cross_on, mc_prediction_on
    protectedBits.Write(0, extension.TcAllocationBits());
    if (extension.lfe) protectedBits.Write(kLfeAllocation, 4);
    WriteAllocations(channels, kSubbands, true, protectedBits);

    const uint16_t headerCrc = UpdateCrc16(0xFFFF, McHeader(extension), 16);
    bits.Write(McHeader(extension), 16);
    bits.Write(CalcCrc16Bits(BitReader(protectedBits.Flush()), protectedBits.Position(), headerCrc), 16);
    bits.Append(protectedBits);

    // One scale factor serves all the LFE samples, so it must cover the largest magnitude of
    // either sign: -0.5 and 0.3 ask for 0.5.
    const auto [least, greatest] = std::ranges::minmax(frame.lfe);
    const uint8_t lfeScale = ScaleFactorIndex(std::max(-least, greatest));
    if (extension.lfe) bits.Write(lfeScale, kScaleFactorBits);
    WriteScaleFactors(channels, bits);
    for (int group = 0; group < kGroups; ++group) {
        if (extension.lfe) {
            bits.Write(Quantize(frame.lfe[group], ScaleFactors()[lfeScale], kLfeLevels), kLfeAllocation + 1);
        }
        WriteSampleGroup(frame, channels, kSubbands, group, bits);
    }
}

}  // namespace

void WriteFrameLayer12(const Layer12Frame& frame, std::span<uint8_t> out) {
    const Channels base = Channels(frame.channels).first(frame.header.Channels());
    const int bound = frame.Bound();
    std::ranges::fill(out, 0);
    BitWriter bits(out);
    WriteHeader(frame.header, bits);
    const uint64_t protectedStart = bits.Position();
    WriteAllocations(base, bound, frame.header.layer == 2, bits);
    // The CRC's length takes in allocations and scfsi but no scale factors, so it is measured
    // before those are written.
    const uint64_t protectedBits = bits.Position() - protectedStart;

    WriteScaleFactors(base, bits);
    for (int group = 0; group < kGroups; ++group) WriteSampleGroup(frame, base, bound, group, bits);
    if (frame.extension.ExtensionChannels() > 0) WriteExtension(frame, bits);
    bits.Flush();
    StoreFrameCrc(out, protectedBits);
}

}  // namespace qre::mpegaudio

#include "core/mpegaudio/decoder/layer12_decoder.h"

#include "core/mpegaudio/decoder/frame_search.h"

namespace qre::mpegaudio {
namespace {

// The standard's C x (fraction + D), which spreads the levels evenly around zero.
inline float Requantize(uint32_t code, int levels) {
    // With 3 levels, codes 0, 1 and 2 give -2/3, 0 and 2/3. Without the cast to int, the
    // subtraction would be unsigned and wrap for the lower codes.
    return static_cast<float>(2 * static_cast<int>(code) + 1 - levels) / static_cast<float>(levels);
}

// ISO/IEC 11172-3, 2.4.3.3.4: the codeword is s0 + L s1 + L^2 s2. Codes of L^3 and above are forbidden, yet encoders
// that let the last sample of a triplet overload send them; its digit is taken as it stands, slightly past full scale,
// where reducing it modulo L would turn the peak into one of the opposite sign. The codeword's width bounds it.
template <int kLevels>
void Degroup(uint32_t codeword, float* fractions) {
    // Codeword 14 with 3 levels: 14 % 3 = 2, 14 / 3 % 3 = 1 and 14 / 9 = 1, so the three slots get
    // 2/3, 0 and 0.
    fractions[0] = Requantize(codeword % kLevels, kLevels);
    fractions[kSubbands] = Requantize(codeword / kLevels % kLevels, kLevels);
    fractions[2 * kSubbands] = Requantize(codeword / (kLevels * kLevels), kLevels);
}

// The visitors read bits, so the loop order is the order of the fields in the stream: both
// channels of a subband, then the next subband.
template <class Visit>
void ForEachAllocated(std::span<CodedChannel> channels, Visit visit) {
    for (int subband = 0; subband < kSubbands; ++subband) {
        for (CodedChannel& channel : channels) {
            if (channel.coding[subband].allocation != 0) visit(channel.coding[subband]);
        }
    }
}

void ReadAllocations(BitReader& bits, const AllocationTable& table, int bound, std::span<CodedChannel> channels) {
    // The reset zeroes allocations and fractions; ReadSamples relies on those zeros where it skips
    // a subband.
    for (CodedChannel& channel : channels) channel = {};
    for (int subband = 0; subband < table.subbands; ++subband) {
        uint8_t allocation = 0;
        for (size_t channel = 0; channel < channels.size(); ++channel) {
            if (channel == 0 || subband < bound) allocation = bits.Read(table.rows[subband].fieldBits);
            channels[channel].coding[subband].allocation = allocation;
        }
    }
}

void ReadSamples(BitReader& source, const FrameHeader& header, const AllocationTable& table,
                 std::span<CodedChannel> channels) {
    BitReader bits = source;
    const int bound = StereoBound(header, table);
    const int groupSlots = header.layer == 1 ? 1 : 3;
    for (int group = 0; group < 12; ++group) {
        for (int subband = 0; subband < table.subbands; ++subband) {
            for (CodedChannel& channel : channels.first(subband < bound ? channels.size() : 1)) {
                const int allocation = channel.coding[subband].allocation;
                if (allocation == 0) continue;
                const Quantizer& quantizer = table.rows[subband].quantizers[allocation];
                // Layer II, group 2, subband 5: the index is 2 * 3 * 32 + 5 = 197, and the triplet
                // fills 197, 229 and 261.
                float* fractions = &channel.fractions[group * groupSlots * kSubbands + subband];
                if (groupSlots == 1) {
                    *fractions = ReadSample(bits, quantizer);
                } else {
                    ReadTriplet(bits, quantizer, fractions);
                }
            }
        }
    }
    source = bits;

    // Subbands from `bound` up were read into the first channel alone. The second gets the same
    // fractions but keeps its own scale factors. With a single channel, front and back are one
    // element and nothing changes.
    for (int slot = 0; slot < 12 * groupSlots; ++slot) {
        for (int i = slot * kSubbands + bound; i < slot * kSubbands + table.subbands; ++i) {
            channels.back().fractions[i] = channels.front().fractions[i];
        }
    }
}

}  // namespace

bool ReadAudioData(std::span<const uint8_t> frame, const FrameHeader& header, BitReader& bits,
                   std::span<CodedChannel> channels) {
    const AllocationTable& table = SelectAllocationTable(header);
    const uint64_t start = bits.Position();
    ReadAllocations(bits, table, StereoBound(header, table), channels);
    if (header.layer == 2) {
        ReadScfsi(bits, channels);
        // The protected length is known only here, as the number of scfsi fields depends on the
        // allocations. A failure leaves the fractions zero.
        if (!CrcMatches(frame, header, bits.Position() - start)) return false;
    }
    ReadScaleFactors(bits, channels);
    ReadSamples(bits, header, table, channels);
    return true;
}

void ReadScfsi(BitReader& bits, std::span<CodedChannel> channels) {
    ForEachAllocated(channels, [&](SubbandCoding& coding) { coding.scfsi = bits.Read(kScfsiBits); });
}

void ReadScaleFactors(BitReader& bits, std::span<CodedChannel> channels) {
    ForEachAllocated(channels, [&](SubbandCoding& coding) {
        uint8_t index = 0;
        for (int part = 0; part < 3; ++part) {
            // A part that is not sent repeats the index before it: with the first and third sent
            // as 10 and 20, the parts get 10, 10, 20.
            if (kSentScaleFactors[coding.scfsi][part]) index = bits.Read(kScaleFactorBits);
            coding.scaleFactors[part] = index;
        }
    });
}

float ReadSample(BitReader& bits, const Quantizer& quantizer) {
    const uint32_t code = bits.Read(quantizer.codewordBits);
    // Zero levels yield silence, yet the codeword has been read, so the reader still moves on.
    return quantizer.levels == 0 ? 0 : Requantize(code, quantizer.levels);
}

void ReadTriplet(BitReader& bits, const Quantizer& quantizer, float* fractions) {
    bits.Refill();
    if (!quantizer.grouped) {
        for (int slot = 0; slot < 3; ++slot, fractions += kSubbands) {
            *fractions = Requantize(bits.Read(quantizer.codewordBits), quantizer.levels);
        }
        return;
    }
    const uint32_t codeword = bits.Read(quantizer.codewordBits);
    if (quantizer.levels == 3) return Degroup<3>(codeword, fractions);
    if (quantizer.levels == 5) return Degroup<5>(codeword, fractions);
    Degroup<9>(codeword, fractions);
}

void ApplyScaleFactors(const CodedChannel& channel, int slots, SubbandSamples& samples) {
    const auto& values = ScaleFactors();
    for (int part = 0; part < slots / kPartSlots; ++part) {
        std::array<float, kSubbands> factors{};
        // Subbands without an allocation get a factor too, but their fractions are zero and so is
        // the product.
        for (int i = 0; i < kSubbands; ++i) factors[i] = values[channel.coding[i].scaleFactors[part]];
        for (int slot = part * kPartSlots; slot < (part + 1) * kPartSlots; ++slot) {
            const int row = slot * kSubbands;
            for (int i = 0; i < kSubbands; ++i) samples[row + i] = channel.fractions[row + i] * factors[i];
        }
    }
}

}  // namespace qre::mpegaudio

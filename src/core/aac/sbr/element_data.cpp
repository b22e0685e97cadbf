/*
 * Reads the SBR side information from the bit stream and turns it into linear envelope energies
 * and noise levels. DecodeSbrData takes the grids first, because they set how many envelopes and
 * noise floors follow, then the coding directions, the values, the added harmonics and the
 * extensions. ValueCodes undoes the delta coding on integer indices, and Dequantize and Uncouple
 * make levels of them. The last envelope and noise floor stay in ChannelData as the base of the
 * next, across frames too, so values must be decoded in stream order and into the same objects.
 */
#include "core/aac/sbr/element_data.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/syntax/aac/sbr_tables.h"

namespace qre::aac::sbr {
namespace {

constexpr uint32_t kParametricStereoExtension = 2;

// The look-ups of one kind of value.
class ValueCodes {
public:
    // The middle symbol of a book stands for no change: with 121 codes `largest_` is 60 and the
    // differences run from -60 to 60. Balance values move in steps of 2.
    ValueCodes(const SbrCodebooks& books, bool balance)
        : time_(books.time),
          frequency_(books.frequency),
          largest_(static_cast<int>(books.time.size() / 2)),
          startBits_(books.startBits),
          step_(balance ? 2 : 1) {}

    // Replaces `indices`, which lie on the bands `previousBands`, by their successor on `bands`.
    void Decode(BitReader& bits, bool alongTime, const Borders& bands, const Borders& previousBands,
                BandValues<int16_t>& indices) const {
        // Along frequency, the first band is sent as a plain number and each further one as a
        // difference from its lower neighbour, so nothing from earlier envelopes is needed.
        if (!alongTime) {
            indices[0] = static_cast<int16_t>(step_ * bits.Read(startBits_));
            for (int band = 1; band < BandCount(bands); ++band)
                indices[band] = Add(bits, frequency_, indices[band - 1]);
            return;
        }
        // A copy, because one old band may serve several new ones after its place in `indices` has
        // been overwritten.
        const BandValues<int16_t> previous = indices;
        // Each band builds on the old band that holds its lowest subband. With old borders 10, 14,
        // 20 and new ones 10, 12, 14, 17, 20, the sources are 0, 0, 1, 1. Both tables must end at
        // the same border, or the search would run off the old one.
        for (int band = 0, source = 0; band < BandCount(bands); ++band) {
            while (previousBands[source + 1] <= bands[band]) ++source;
            indices[band] = Add(bits, time_, previous[source]);
        }
    }

private:
    int16_t Add(BitReader& bits, const Vlc& vlc, int base) const {
        return static_cast<int16_t>(base + step_ * (vlc.Decode(bits) - largest_));
    }

    Vlc time_;
    Vlc frequency_;
    int largest_;
    int startBits_;
    int step_;
};

const ValueCodes& EnvelopeCodes(bool coarse, bool balance) {
    const auto make = [](bool isCoarse, bool isBalance) {
        return ValueCodes(SbrEnvelopeCodebooks(isCoarse, isBalance), isBalance);
    };
    // Built once, on first use, and shared by all decoders. The order of the entries has to match
    // the indexing by `coarse` and then `balance`.
    static const ValueCodes codes[2][2] = {{make(false, false), make(false, true)},
                                           {make(true, false), make(true, true)}};
    return codes[coarse][balance];
}

const ValueCodes& NoiseCodes(bool balance) {
    static const ValueCodes codes[] = {{SbrNoiseCodebooks(false), false}, {SbrNoiseCodebooks(true), true}};
    return codes[balance];
}

// The grid must have been read, as it gives both counts.
void ReadDirections(BitReader& bits, ChannelData& channel) {
    for (int i = 0; i < channel.grid.envelopes; ++i) channel.envelopeAlongTime[i] = bits.ReadFlag();
    for (int i = 0; i < channel.grid.NoiseFloors(); ++i) channel.noiseAlongTime[i] = bits.ReadFlag();
}

void ReadInverseFiltering(BitReader& bits, const FrequencyTables& tables, ChannelData& channel) {
    for (int band = 0; band < BandCount(tables.noise); ++band) channel.inverseFiltering[band] = bits.Read(2);
}

void ReadEnvelopes(BitReader& bits, const FrequencyTables& tables, bool balance, ChannelData& channel) {
    const ValueCodes& codes = EnvelopeCodes(channel.coarseAmplitudes, balance);
    for (int i = 0; i < channel.grid.envelopes; ++i) {
        codes.Decode(bits, channel.envelopeAlongTime[i], tables.Envelope(channel.grid.highResolution[i]),
                     tables.Envelope(channel.lastHighResolution), channel.lastEnvelope);
        // Updated only after decoding, since until then it tells which bands lastEnvelope lies on.
        // In the first envelope of a frame it still describes the last one of the frame before.
        channel.lastHighResolution = channel.grid.highResolution[i];
        channel.envelopeIndices[i] = channel.lastEnvelope;
    }
}

void ReadNoiseFloors(BitReader& bits, const FrequencyTables& tables, bool balance, ChannelData& channel) {
    for (int i = 0; i < channel.grid.NoiseFloors(); ++i) {
        // Noise floors have a single resolution, so each band builds on the same band of the floor
        // before.
        NoiseCodes(balance).Decode(bits, channel.noiseAlongTime[i], tables.noise, tables.noise, channel.lastNoiseFloor);
        channel.noiseIndices[i] = channel.lastNoiseFloor;
    }
}

void ReadHarmonics(BitReader& bits, const FrequencyTables& tables, ChannelData& channel) {
    // Cleared first, so that a frame without the flag adds no sinusoids instead of repeating the
    // last ones.
    channel.addHarmonic.fill(false);
    if (!bits.ReadFlag()) return;
    for (int band = 0; band < BandCount(tables.high); ++band) channel.addHarmonic[band] = bits.ReadFlag();
}

void ReadExtendedData(BitReader& bits, ps::Parameters* stereo) {
    if (!bits.ReadFlag()) return;
    // The loop ends at the first extension of another kind, when fewer than eight bits are left,
    // or at once if no stereo parameters are wanted.
    const uint64_t end = ps::ReadExtensionEnd(bits);
    // Damaged stereo data leave the SBR data valid.
    while (stereo != nullptr && bits.Position() + 8 <= end && bits.Read(2) == kParametricStereoExtension) {
        if (!stereo->Decode(bits, end)) break;
    }
}

float PowerOfTwo(int exponent) {
    // Writes the exponent field of a float directly: 3 gives 130 << 23, which is 8.0. The clamp
    // keeps the field between 1 and 254, so the result is never zero, subnormal or infinite.
    return std::bit_cast<float>((127 + std::clamp(exponent, -126, 127)) << 23);
}

void Dequantize(const FrequencyTables& tables, ChannelData& channel) {
    constexpr int kEnvelopeOffset = 6;
    constexpr int kNoiseFloorOffset = 6;
    constexpr int kMaxIndex = 128;
    // More than any 16-bit signal has, and small enough for the sums of the envelope adjuster.
    constexpr int kMaxExponent = 80;
    for (int i = 0; i < channel.grid.envelopes; ++i) {
        for (int band = 0; band < BandCount(tables.Envelope(channel.grid.highResolution[i])); ++band) {
            // Summed differences can leave the valid range in damaged data. Only the value used
            // here is limited; the stored index remains as decoded.
            const int index = std::clamp<int>(channel.envelopeIndices[i][band], 0, kMaxIndex);
            // Indices count half powers of two when fine and whole ones when coarse. A fine index
            // of 5 gives 2^8 times the root of 2, about 362, and a coarse 5 gives 2^11 = 2048.
            const int halfSteps = channel.coarseAmplitudes ? 2 * index : index;
            channel.envelopes[i][band] = PowerOfTwo(std::min(kEnvelopeOffset + halfSteps / 2, kMaxExponent)) *
                                         (halfSteps % 2 != 0 ? std::numbers::sqrt2_v<float> : 1);
        }
    }
    for (int i = 0; i < channel.grid.NoiseFloors(); ++i) {
        for (int band = 0; band < BandCount(tables.noise); ++band) {
            // A higher index means less noise: 6 gives 1 and 10 gives 1/16.
            channel.noiseFloors[i][band] =
                PowerOfTwo(std::min(kNoiseFloorOffset - channel.noiseIndices[i][band], kMaxExponent));
        }
    }
}

// Divides the level that `left` holds between the two channels.
void Pan(int balance, float& left, float& right) {
    constexpr int kCentre = 12;
    // A balance of 12 gives a ratio of 1 and leaves both channels at the shared level. A balance
    // of 10 gives a ratio of 4, so the left gets 0.4 and the right 1.6 times the level; the two
    // always add up to twice of it.
    const float ratio = PowerOfTwo(kCentre - std::clamp(balance, 0, 2 * kCentre));
    left *= 2 / (1 + ratio);
    // Uses the left level as already scaled, so the order of these two lines matters.
    right = left * ratio;
}

void Uncouple(const FrequencyTables& tables, ChannelData& left, ChannelData& right) {
    // Fine balance indices count in half steps, so 20 there means the same as 10 among coarse
    // ones. The left channel's grid and resolution serve for both, as coupled channels share them.
    const int shift = left.coarseAmplitudes ? 0 : 1;
    for (int i = 0; i < left.grid.envelopes; ++i) {
        for (int band = 0; band < BandCount(tables.Envelope(left.grid.highResolution[i])); ++band) {
            Pan(right.envelopeIndices[i][band] >> shift, left.envelopes[i][band], right.envelopes[i][band]);
        }
    }
    for (int i = 0; i < left.grid.NoiseFloors(); ++i) {
        for (int band = 0; band < BandCount(tables.noise); ++band) {
            Pan(right.noiseIndices[i][band], left.noiseFloors[i][band], right.noiseFloors[i][band]);
        }
    }
}

void ReadCoupledValues(BitReader& bits, const FrequencyTables& tables, ChannelData& left, ChannelData& right) {
    // The stream holds all values of the left channel before those of the right, unlike the
    // independent case, which goes kind by kind through both channels.
    ReadInverseFiltering(bits, tables, left);
    right.inverseFiltering = left.inverseFiltering;
    ReadEnvelopes(bits, tables, false, left);
    ReadNoiseFloors(bits, tables, false, left);
    ReadEnvelopes(bits, tables, true, right);
    ReadNoiseFloors(bits, tables, true, right);
    // Only the left channel holds levels to dequantise; the right one's indices are balances, and
    // Uncouple fills its levels from the left's.
    Dequantize(tables, left);
    Uncouple(tables, left, right);
}

void ReadIndependentValues(BitReader& bits, const FrequencyTables& tables, std::span<ChannelData> channels) {
    for (ChannelData& channel : channels) ReadInverseFiltering(bits, tables, channel);
    for (ChannelData& channel : channels) ReadEnvelopes(bits, tables, false, channel);
    for (ChannelData& channel : channels) ReadNoiseFloors(bits, tables, false, channel);
    for (ChannelData& channel : channels) Dequantize(tables, channel);
}

}  // namespace

Header DecodeSbrHeader(BitReader& bits) {
    // Starts from the defaults, so groups that the header leaves out fall back to them and not to
    // the previous header's values.
    Header header;
    header.coarseAmplitudes = bits.ReadFlag();
    header.layout.startFrequency = bits.Read(4);
    header.layout.stopFrequency = bits.Read(4);
    header.layout.crossoverBand = bits.Read(3);
    bits.Skip(2);  // bs_reserved
    // Both flags come before either optional group, so they must be read together.
    const bool hasScales = bits.ReadFlag();
    const bool hasLimiter = bits.ReadFlag();
    if (hasScales) {
        header.layout.frequencyScale = bits.Read(2);
        header.layout.alterScale = bits.ReadFlag();
        header.layout.noiseBands = bits.Read(2);
    }
    if (hasLimiter) {
        header.limiterBands = bits.Read(2);
        header.limiterGains = bits.Read(2);
        header.interpolateFrequency = bits.ReadFlag();
        header.smoothingOff = bits.ReadFlag();
    }
    return header;
}

bool DecodeSbrData(BitReader& bits, const Header& header, const FrequencyTables& tables,
                   std::span<ChannelData> channels, ps::Parameters* stereo) {
    if (bits.ReadFlag()) bits.Skip(4 * channels.size());  // bs_reserved
    // The coupling flag exists only for a pair; for one channel no bit may be consumed.
    const bool coupled = channels.size() == 2 && bits.ReadFlag();
    for (ChannelData& channel : channels.first(coupled ? 1 : channels.size())) {
        if (!DecodeSbrGrid(bits, channel.grid)) return false;
    }
    if (coupled) channels[1].grid = channels[0].grid;

    for (ChannelData& channel : channels) {
        // The grid can overrule the header's resolution, and so has to be decoded before this.
        channel.coarseAmplitudes = header.coarseAmplitudes && !channel.grid.forcesFineAmplitudes;
        ReadDirections(bits, channel);
    }
    if (coupled) {
        ReadCoupledValues(bits, tables, channels[0], channels[1]);
    } else {
        ReadIndependentValues(bits, tables, channels);
    }
    for (ChannelData& channel : channels) ReadHarmonics(bits, tables, channel);
    ReadExtendedData(bits, stereo);
    return true;
}

}  // namespace qre::aac::sbr

/*
 * Turns the coded bits of a channel into spectral lines. The section data names a codebook for
 * each band, and that choice steers both the scale factors and the spectral data, so it must be
 * decoded first. Pulses are added to the quantised integers, before dequantisation applies the
 * power law and the gain of each band. The look-up tables are built on first use and shared from
 * then on. Functions that return false leave partly written results.
 */
#include "core/aac/decoder/tools/spectrum.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace qre::aac {
namespace {

constexpr int kLookupBits = 10;
constexpr int kSymbolBits = 16;
constexpr int kMaxEscapePrefix = 8;
constexpr int kNoiseEnergyOffset = 90;
constexpr int kFirstNoiseEnergyBits = 9;

// A look-up whose words include the sign bits, and whose symbols are the lines' values packed side by side.
Vlc BuildSpectrumVlc(const SpectrumCodebook& book) {
    const int fieldBits = kSymbolBits / book.dimension;
    const int radix = book.isSigned ? 2 * book.largest + 1 : book.largest + 1;
    std::vector<VlcCode> codes;
    for (int index = 0; index < std::ssize(book.words); ++index) {
        // A word gets one entry for each combination of signs of its nonzero lines. With two such
        // lines, signs 0 to 3 are stored and 4 ends the loop; a signed book has no sign bits and
        // stores one entry.
        for (int signs = 0; signs < 1 << book.dimension; ++signs) {
            // The last line is the lowest digit of the index, and its sign comes last.
            int signCount = 0;
            int symbol = 0;
            for (int field = 0, digits = index; field < book.dimension; ++field, digits /= radix) {
                int value = digits % radix - (book.isSigned ? book.largest : 0);
                if (!book.isSigned && value != 0 && (signs >> signCount++ & 1) != 0) value = -value;
                // Field 0, the lowest bits, holds the last line. Masking keeps a negative value
                // from spilling into the other fields.
                symbol |= (value & ((1 << fieldBits) - 1)) << (field * fieldBits);
            }
            if (signs >> signCount != 0) break;
            const CodeWord word = book.words[index];
            codes.push_back({word.bits << signCount | signs, static_cast<uint8_t>(word.length + signCount),
                             static_cast<int16_t>(symbol)});
        }
    }
    return Vlc(codes, kLookupBits);
}

const Vlc& SpectrumVlc(int codebook) {
    static const std::vector<Vlc> vlcs = [] {
        std::vector<Vlc> built;
        for (int book = 1; book <= kEscapeCodebook; ++book) built.push_back(BuildSpectrumVlc(SpectrumCodebookOf(book)));
        return built;
    }();
    return vlcs[codebook - 1];
}

const Vlc& ScaleFactorVlc() {
    static const Vlc vlc(ScaleFactorCodebook());
    return vlc;
}

template <int kDimension>
[[gnu::always_inline]] inline void DecodeWord(BitReader& bits, const Vlc& vlc, int16_t* lines) {
    constexpr int kFieldBits = kSymbolBits / kDimension;
    const int symbol = vlc.Decode(bits);
    for (int i = 0; i < kDimension; ++i) {
        lines[i] = static_cast<int16_t>(symbol << (32 - kSymbolBits + i * kFieldBits) >> (32 - kFieldBits));
    }
}

// Every codebook is complete, so any bits decode, and every band is a multiple of four lines wide.
[[gnu::always_inline]] inline bool DecodeSection(BitReader& bits, int codebook, int16_t* lines, const int16_t* end) {
    const Vlc& vlc = SpectrumVlc(codebook);
    if (SpectrumCodebookOf(codebook).dimension == 4) {
        for (; lines < end; lines += 4) {
            bits.Refill();
            DecodeWord<4>(bits, vlc, lines);
        }
        return true;
    }
    if (codebook != kEscapeCodebook) {
        for (; lines < end; lines += 4) {
            bits.Refill();
            DecodeWord<2>(bits, vlc, lines);
            DecodeWord<2>(bits, vlc, lines + 2);
        }
        return true;
    }

    for (; lines < end; lines += 2) {
        bits.Refill();
        DecodeWord<2>(bits, vlc, lines);
        for (int16_t& line : std::span(lines, 2)) {
            if (std::abs(line) != kEscapeMagnitude) continue;
            // The prefix is a run of n ones closed by a zero, and n + 4 bits follow. With an
            // escape magnitude of 16, n = 2 and a value of 5 give 64 + 5 = 69; n = 8 reaches at
            // most 4096 + 4095 = 8191.
            const int prefix = std::countl_one(static_cast<uint16_t>(bits.Peek(16)));
            if (prefix > kMaxEscapePrefix) return false;
            bits.Consume(prefix + 1);
            const int magnitude = (kEscapeMagnitude << prefix) + static_cast<int>(bits.Read(prefix + 4));
            // The division leaves only the sign, 1 or -1, which the word itself carried.
            line = static_cast<int16_t>(line / kEscapeMagnitude * magnitude);
        }
    }
    return true;
}

// sign(q) |q|^(4/3)
class PowerLaw {
public:
    PowerLaw() {
        for (int i = 0; i < std::ssize(table_); ++i) table_[i] = Compute(i - kReach);
    }

    float operator()(int quantised) const {
        // As an unsigned number, an index below zero becomes huge, so one comparison catches both
        // ends of the table. It holds -1024 to 1023; other values are computed.
        const auto index = static_cast<unsigned>(quantised + kReach);
        return index < table_.size() ? table_[index] : Compute(quantised);
    }

private:
    static constexpr int kReach = 1024;

    [[gnu::cold]] static float Compute(int quantised) {
        return static_cast<float>(quantised * std::cbrt(std::abs(quantised)));
    }

    std::array<float, 2 * kReach> table_{};
};

}  // namespace

bool DecodeSectionData(BitReader& bits, const IcsInfo& info, PerBand<uint8_t>& codebooks) {
    const int lengthBits = info.IsShort() ? 3 : 5;
    const int escape = (1 << lengthBits) - 1;
    for (int group = 0; group < info.groupCount; ++group) {
        for (int band = 0, sections = 1; band < info.maxSfb; ++sections) {
            // A section may have length 0 and leave the band where it is. Counting the sections
            // ends the loop on input that never advances.
            if (sections > info.maxSfb) return false;
            const auto codebook = static_cast<uint8_t>(bits.Read(4));
            // A length equal to the escape value means that another part follows. For long
            // windows, 40 is sent as 31 and 9, and 31 as 31 and 0.
            for (int length = escape; length == escape; band += length) {
                length = bits.Read(lengthBits);
                if (band + length > info.maxSfb) return false;
                std::fill_n(&codebooks[BandSlot(group, band)], length, codebook);
            }
        }
    }
    return true;
}

int DecodeScaleFactorDifference(BitReader& bits) {
    return ScaleFactorVlc().Decode(bits) - kMaxScaleFactorDifference;
}

void DecodeScaleFactorData(BitReader& bits, const IcsInfo& info, const PerBand<uint8_t>& codebooks, int first,
                           int globalGain, PerBand<int16_t>& values) {
    int scaleFactor = first;
    int intensityPosition = 0;
    int noiseEnergy = globalGain - kNoiseEnergyOffset;
    bool noiseSeen = false;
    for (int group = 0; group < info.groupCount; ++group) {
        for (int slot = BandSlot(group, 0); slot < BandSlot(group, info.maxSfb); ++slot) {
            const int codebook = codebooks[slot];
            if (codebook == kZeroCodebook) {
                // The running values stay as they are, so the next difference builds on the last
                // band that was not zero.
                values[slot] = 0;
                continue;
            }
            const bool isNoise = codebook == kNoiseCodebook;
            // Three values run side by side across all groups, and a band moves only the one that
            // its codebook selects.
            int& running = codebook < kNoiseCodebook ? scaleFactor : isNoise ? noiseEnergy : intensityPosition;
            if (isNoise && !noiseSeen) {
                // The first noise energy is a plain 9-bit number less 256 instead of a
                // Huffman-coded difference. A global gain of 150 and a coded 266 give 150 - 90 +
                // 10 = 70.
                running += static_cast<int>(bits.Read(kFirstNoiseEnergyBits)) - (1 << (kFirstNoiseEnergyBits - 1));
                noiseSeen = true;
            } else {
                running += DecodeScaleFactorDifference(bits);
            }
            values[slot] = static_cast<int16_t>(running);
        }
    }
}

bool DecodePulseData(BitReader& bits, const BandTable& longBands, PulseData& data) {
    data.count = bits.Read(2) + 1;
    const int startBand = bits.Read(6);
    if (startBand > longBands.Count()) return false;

    int line = longBands.offsets[startBand];
    for (auto& pulse : std::span(data.pulses).first(data.count)) {
        line += bits.Read(5);
        pulse.line = line;
        pulse.amplitude = bits.Read(4);
    }
    // The steps are never negative, so the last pulse has the highest line and checking it covers
    // the others. After a false result the pulses must not be applied, since their lines index the
    // spectrum unchecked.
    return line < kFrameLength;
}

void ApplyPulseData(const PulseData& data, CodedSpectrum& coded) {
    for (const auto& pulse : std::span(data.pulses).first(data.count)) {
        int16_t& line = coded.quantised[pulse.line];
        // A pulse moves a line away from zero, and a line that is 0 goes negative: amplitude 3
        // makes it -3.
        line = static_cast<int16_t>(line > 0 ? line + pulse.amplitude : line - pulse.amplitude);
    }
}

bool DecodeSpectralData(BitReader& reader, const IcsInfo& info, CodedSpectrum& coded) {
    BitReader bits = reader;
    const auto offsets = info.bands->offsets;
    int16_t* lines = coded.quantised.data();
    bool valid = true;
    for (int group = 0; group < info.groupCount; ++group) {
        const uint8_t* codebooks = &coded.codebooks[BandSlot(group, 0)];
        for (int band = 0, endBand = 0; band < info.maxSfb; band = endBand) {
            while (endBand < info.maxSfb && codebooks[endBand] == codebooks[band]) ++endBand;
            // Neighbouring bands with the same codebook are decoded in one run over all windows of
            // the group. Bands 8 lines wide together, in a group of 3 windows, make 24 lines.
            int16_t* end = lines + (offsets[endBand] - offsets[band]) * info.groupLengths[group];
            if (coded.HasLines(BandSlot(group, band))) {
                // Once a section fails, later ones are skipped, but the walk goes on and still
                // clears the bands without lines.
                valid = valid && DecodeSection(bits, codebooks[band], lines, end);
            } else {
                std::fill(lines, end, 0);
            }
            lines = end;
        }
    }
    reader = bits;
    return valid;
}

float QuarterPowerOfTwo(int steps) {
    static constexpr std::array kFractions = {1.0F, 1.18920712F, 1.41421356F, 1.68179283F};
    constexpr int kExponentBias = 127;
    constexpr int kMantissaBits = 23;
    // The shift rounds down, which matches the fraction taken from the low two bits: -1 gives 2^-1
    // * 1.6818 = 0.841. The clamp keeps the biased exponent within 1 to 254, so the result is
    // neither zero nor infinite.
    const int exponent = std::clamp(steps >> 2, 1 - kExponentBias, kExponentBias);
    return kFractions[steps & 3] * std::bit_cast<float>((exponent + kExponentBias) << kMantissaBits);
}

void DequantizeSpectrum(const IcsInfo& info, const CodedSpectrum& coded, Frame& spectrum) {
    static const PowerLaw powerLaw;
    spectrum.fill(0);
    const int16_t* quantised = coded.quantised.data();
    info.ForEachBand([&](const Band& band) {
        if (coded.HasLines(band.slot)) {
            const float gain = QuarterPowerOfTwo(coded.scaleFactors[band.slot] - kUnityScaleFactor);
            float* lines = &spectrum[band.start];
            for (int quad = 0; quad < band.width; quad += 4) {
                for (int i = quad; i < quad + 4; ++i) lines[i] = powerLaw(quantised[i]) * gain;
            }
        }
        // Bands without lines also occupy room in the quantised array, so the pointer moves past
        // them too.
        quantised += band.width;
    });
}

}  // namespace qre::aac

/*
 * Converts between 16-bit samples and 8-bit A-law or mu-law codes. Compression computes a sign and
 * a level from 0 to 127 and joins them into a code; expansion looks the code up in a table that is
 * built on first use by splitting codes and taking the middle of their levels. Splitting and
 * joining handle the sign bit and the inverted bits, so the arithmetic in between works on plain
 * levels.
 */
#include "primitives/audio/g711.h"

#include <algorithm>
#include <array>
#include <bit>

namespace primitives {
namespace {

constexpr int kPositiveBit = 0x80;
constexpr int kMuLawBias = 33;
constexpr int kStepsPerSegment = 16;

// The bits of the magnitude that are inverted on the line.
constexpr int InvertedBits(PcmLaw law) {
    return law == PcmLaw::ALaw ? 0x55 : 0x7F;
}

// Table 1a. The 12 upper bits of the magnitude count; the two lowest segments share one step size.
constexpr int ALawLevelOf(unsigned magnitude) {
    // A magnitude of 1000 gives 125, seven bits long, so segment 2 and level 2 * 16 + 15 = 47.
    const unsigned value = magnitude >> 3;
    const int segment = std::max(static_cast<int>(std::bit_width(value)) - 5, 0);
    return segment * kStepsPerSegment + static_cast<int>((value >> std::max(segment, 1)) % kStepsPerSegment);
}

// Table 2a. The 13 upper bits of the magnitude count; the bias puts the segment ends on powers of two.
constexpr int MuLawLevelOf(unsigned magnitude) {
    // A magnitude of 1000 gives 250 + 33 = 283, so segment 3 and level 49. Without the cap, 32767
    // would reach segment 8 and a level above 127.
    const unsigned value = std::min((magnitude >> 2) + kMuLawBias, 0x1FFFU);
    const int segment = static_cast<int>(std::bit_width(value)) - 6;
    return segment * kStepsPerSegment + static_cast<int>((value >> (segment + 1)) % kStepsPerSegment);
}

// Gives the middle of the level's interval: A-law level 47 is 4 * (63 << 2) = 1008, and mu-law
// level 49 is 4 * (280 - 33) = 988.
constexpr int MagnitudeOfLevel(PcmLaw law, int level) {
    const int segment = level / kStepsPerSegment;
    const int twiceStep = 2 * (level % kStepsPerSegment);
    if (law == PcmLaw::MuLaw) return 4 * (((twiceStep + kMuLawBias) << segment) - kMuLawBias);
    return segment == 0 ? 8 * (twiceStep + 1) : 4 * ((twiceStep + 33) << segment);
}

const std::array<int16_t, 256>& ExpansionTable(PcmLaw law) {
    const auto build = [](PcmLaw tableLaw) {
        std::array<int16_t, 256> table{};
        for (size_t code = 0; code < table.size(); ++code) {
            const G711Level level = SplitG711Code(tableLaw, static_cast<uint8_t>(code));
            const int magnitude = MagnitudeOfLevel(tableLaw, level.magnitude);
            table[code] = static_cast<int16_t>(level.negative ? -magnitude : magnitude);
        }
        return table;
    };
    static const auto kALaw = build(PcmLaw::ALaw);
    static const auto kMuLaw = build(PcmLaw::MuLaw);
    return law == PcmLaw::ALaw ? kALaw : kMuLaw;
}

}  // namespace

G711Level SplitG711Code(PcmLaw law, uint8_t code) {
    // A set top bit means a positive sample; the mask drops that bit from the magnitude.
    return {.negative = (code & kPositiveBit) == 0, .magnitude = (code ^ InvertedBits(law)) & G711Level::kLargest};
}

uint8_t JoinG711Code(PcmLaw law, G711Level level) {
    return static_cast<uint8_t>((level.negative ? 0 : kPositiveBit) | (level.magnitude ^ InvertedBits(law)));
}

uint8_t CompressG711(PcmLaw law, int16_t sample) {
    // The ones' complement makes the decision levels symmetric about -1/2.
    const auto magnitude = static_cast<unsigned>(sample < 0 ? ~sample : sample);
    // -1 has magnitude 0 with a negative sign, and -32768 has 32767, so nothing overflows.
    const int level = law == PcmLaw::ALaw ? ALawLevelOf(magnitude) : MuLawLevelOf(magnitude);
    return JoinG711Code(law, {.negative = sample < 0, .magnitude = level});
}

int16_t ExpandG711(PcmLaw law, uint8_t code) {
    return ExpansionTable(law)[code];
}

void CompressG711(PcmLaw law, std::span<const int16_t> samples, uint8_t* codes) {
    std::ranges::transform(samples, codes, [law](int16_t sample) { return CompressG711(law, sample); });
}

void ExpandG711(PcmLaw law, std::span<const uint8_t> codes, int16_t* samples) {
    const auto& table = ExpansionTable(law);
    std::ranges::transform(codes, samples, [&table](uint8_t code) { return table[code]; });
}

}  // namespace primitives

/*
 * Turns the main data of one granule into spectral lines, working in place on a `GranuleChannel`.
 * The order matters: the side information in `info` comes first, then scale factors, Huffman code,
 * requantisation and stereo. Huffman decoding leaves signed powers of 4/3, so requantising is one
 * multiplication by a gain for each band. Stereo needs both channels requantised, and takes the
 * intensity positions from the right channel's scale factors.
 */
#include "core/mpegaudio/decoder/layer3_granule.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <optional>

#include "core/mpegaudio/huffman_tables.h"

namespace qre::mpegaudio {
namespace {

constexpr int kIllegalMpeg1Position = 7;

struct DecodingTables {
    std::array<std::optional<Vlc>, kPairTableCount> pairs;  // the symbol is 16 x + y
    std::array<Vlc, 2> quadruples = {Vlc(kQuadrupleCodes[0], 6), Vlc(kQuadrupleCodes[1], 4)};
    std::array<float, kLargestMagnitude + 1> powers{};

    // Tables without code words stay empty, which `DecodeHuffman` reports as a failure. A table of
    // size 4 has x = 1, y = 3 at index 7, hence symbol 16 + 3 = 19.
    DecodingTables() {
        for (int index = 0; index < kPairTableCount; ++index) {
            const PairTable& table = kPairTables[index];
            std::vector<VlcCode> codes;
            for (int i = 0; i < std::ssize(table.words); ++i) {
                const auto symbol = static_cast<int16_t>(i / table.size * 16 + i % table.size);
                codes.push_back({table.words[i].bits, table.words[i].length, symbol});
            }
            if (!codes.empty()) pairs[index].emplace(codes, 10);
        }
        // Indexed by the magnitude after its escape bits are added, so `kLargestMagnitude` must
        // cover the largest such sum.
        for (size_t i = 0; i < powers.size(); ++i) powers[i] = static_cast<float>(std::pow(i, 4.0 / 3));
    }
};

// A sign bit follows every magnitude but zero. Neither is predictable, so this does not branch.
inline float ReadSign(BitReader& bits, int magnitude, float power) {
    // The bit is peeked at even when none belongs to the value. A zero may thus become -0.0, which
    // still compares equal to 0 in `LastUsedBands`.
    const uint32_t sign = bits.Peek(1);
    bits.Consume(magnitude != 0 ? 1 : 0);
    return std::bit_cast<float>(std::bit_cast<uint32_t>(power) | sign << 31);
}

// 2^(`quarters` / 4), for the exponents that the side information can reach.
float QuarterPower(int quarters) {
    constexpr std::array kRoots = {1.0F, 1.189207115F, std::numbers::sqrt2_v<float>, 1.681792831F};
    // The shift rounds down and the mask gives the matching remainder: -3 splits into -1 and 1, so
    // 0.5 * 1.189 = 0.595. The exponent is put straight into the float's bits, so `quarters` must
    // stay within -504 to 511.
    return kRoots[quarters & 3] * std::bit_cast<float>((127 + (quarters >> 2)) << 23);
}

std::array<float, 2> IntensityGains(int position, bool lowSamplingRate, int intensityScale) {
    if (lowSamplingRate) {
        // Odd positions weaken the left channel, even ones the right. With scale 0, position 3
        // gives 2 quarters, so left gets 0.707 and right 1; position 4 swaps them. Scale 1 doubles
        // the step.
        const float gain = QuarterPower(-((position + 1) / 2 << intensityScale));
        return position % 2 == 1 ? std::array{gain, 1.0F} : std::array{1.0F, gain};
    }
    // tan(position pi / 12) / (1 + tan(position pi / 12))
    constexpr std::array kShares = {0.0F, 0.21132487F, 0.3660254F, 0.5F, 0.6339746F, 0.7886751F, 1.0F};
    // A larger scale factor would index past the table. The two shares add up to 1: position 2
    // gives 0.366 and 0.634.
    position = std::min(position, 6);
    return {kShares[position], kShares[6 - position]};
}

// By `Band::window`, the index of the last band with a line that is not zero; -1 without one.
std::array<int, 4> LastUsedBands(const std::vector<Band>& bands, const Spectrum& lines) {
    std::array<int, 4> last = {-1, -1, -1, -1};
    for (int index = 0; index < std::ssize(bands); ++index) {
        const Band& band = bands[index];
        const auto bandLines = std::span(lines).subspan(band.start, band.width);
        if (std::ranges::any_of(bandLines, [](float line) { return line != 0; })) {
            // For a long block both writes go to the same element. For a short one the second
            // keeps the last used band over the three windows.
            last[band.window] = index;
            last[Band::kLong] = index;
        }
    }
    return last;
}

}  // namespace

void ReadScaleFactors(BitReader& bits, const FrameHeader& header, int channelIndex, uint32_t scfsi,
                      GranuleChannel& channel) {
    const bool lowRate = header.LowSamplingRate();
    const auto format = ScaleFactorFormatOf(channel.info, lowRate, channelIndex == 1 && HasIntensityStereo(header));
    // Some formats set the flag themselves, so it is merged with the one already in `info`.
    channel.info.preflag |= format.preflag;

    int band = 0;
    for (int run = 0; run < 4; ++run) {
        // With `scfsi` 0b1010, runs 0 and 2 are kept. They take no bits, but `band` still moves
        // on, so `channel` must still hold the values of the granule before.
        const bool kept = !channel.info.IsShort() && (scfsi & 8U >> run) != 0;
        for (int i = 0; i < format.counts[run]; ++i, ++band) {
            if (!kept) channel.scaleFactors[band] = bits.Read(format.bits[run]);
            // At low rates the largest value of the field is the illegal one: 7 for 3 bits. A
            // field of no bits gives 0, so its bands count as illegal too.
            channel.illegalPositions[band] = lowRate ? (1 << format.bits[run]) - 1 : kIllegalMpeg1Position;
        }
    }
    // Bands after the last run have no scale factor of their own; old values here would change
    // their gain.
    std::fill(channel.scaleFactors.begin() + band, channel.scaleFactors.end(), 0);
}

// The reader is a copy, so the caller's position does not move.
bool DecodeHuffman(BitReader bits, uint64_t end, const BandLayout& layout, GranuleChannel& channel) {
    static const DecodingTables tables;
    const GranuleInfo& info = channel.info;
    Spectrum& lines = channel.lines;
    lines.fill(0);

    int line = 0;
    const auto regionEnds = layout.RegionEnds(info);
    for (int region = 0; region < 3; ++region) {
        const int select = info.tableSelect[region];
        const int regionEnd = regionEnds[region];
        if (select == 0) line = regionEnd;
        // An empty region is passed over before its table is looked up, so a table that does not
        // exist matters just where lines would use it.
        if (line == regionEnd) continue;
        const auto& code = tables.pairs[select];
        if (!code) return false;

        const int linbits = kPairTables[select].linbits;
        const auto readValue = [&](int magnitude) {
            if (magnitude == kEscape) magnitude += static_cast<int>(bits.Read(linbits));
            return ReadSign(bits, magnitude, tables.powers[magnitude]);
        };
        for (; line < regionEnd; line += 2) {
            bits.Refill();
            const int pair = code->Decode(bits);
            lines[line] = readValue(pair >> 4);
            lines[line + 1] = readValue(pair & 15);
        }
    }

    const Vlc& code = tables.quadruples[info.count1Table];
    // The number of quadruples is not sent: they go on until the bits or the lines run out.
    for (; line + 4 <= kGranuleLines && bits.Position() < end; line += 4) {
        bits.Refill();
        const int quadruple = code.Decode(bits);
        for (int i = 0; i < 4; ++i) {
            // The highest bit belongs to the first line: 0b1010 sets the first and third.
            const int magnitude = quadruple >> (3 - i) & 1;
            lines[line + i] = ReadSign(bits, magnitude, tables.powers[magnitude]);
        }
        // A quadruple that crosses `end` was read partly from bits that are not this channel's.
        if (bits.Position() > end) std::fill_n(&lines[line], 4, 0.0F);
    }
    channel.lineCount = line;
    return true;
}

void Requantize(const BandLayout& layout, GranuleChannel& channel) {
    const GranuleInfo& info = channel.info;
    const auto& bands = layout.Bands(info);
    // Bands that start at or after `lineCount` hold zeros, which no gain would change.
    for (size_t index = 0; index < bands.size() && bands[index].start < channel.lineCount; ++index) {
        const Band& band = bands[index];
        int quarters = info.globalGain - kUnityGlobalGain;
        int scaleFactor = channel.scaleFactors[index];
        if (band.window != Band::kLong) {
            // In quarter powers of two, so a subblock gain of 1 divides by 4.
            quarters -= 8 * info.subblockGain[band.window];
        } else if (info.preflag) {
            scaleFactor += kPretab[index];
        }
        // A scale factor of 3 lowers the gain by 6 quarters (0.354), or by 12 (0.125) when
        // `scalefacScale` is 1.
        const float gain = QuarterPower(quarters - (2 * scaleFactor << info.scalefacScale));
        for (float& line : std::span(channel.lines).subspan(band.start, band.width)) line *= gain;
    }
}

// ISO/IEC 11172-3, 2.4.3.4.9, and 13818-3, 2.4.3.2.
void ProcessStereo(const FrameHeader& header, const BandLayout& layout, GranuleChannel& left, GranuleChannel& right) {
    const bool midSide = (header.modeExtension & 2) != 0;
    // Each channel can receive lines from the other, so both take the longer count.
    left.lineCount = right.lineCount = std::max(left.lineCount, right.lineCount);
    if (!HasIntensityStereo(header)) {
        if (midSide) RotateMidSide(left.lines, right.lines, 0, left.lineCount);
        return;
    }

    const auto& bands = layout.Bands(right.info);
    // Taken before the loop, which writes into the right channel and would make its empty bands
    // look used.
    const auto lastUsed = LastUsedBands(bands, right.lines);
    const int windows = right.info.IsShort() ? kShortWindows : 1;
    const int firstTopBand = static_cast<int>(bands.size()) - windows;
    for (int index = 0; index < std::ssize(bands); ++index) {
        const Band& band = bands[index];
        // The top band has no scale factor. It borrows the position below, unless that is a real scale factor.
        const bool top = index >= firstTopBand;
        const bool positionless = top && lastUsed[Band::kLong] >= firstTopBand - windows;
        // One band back in a long block, three in a short one, which keeps to the same window.
        const int source = top ? index - windows : index;
        const int position = positionless ? 0 : right.scaleFactors[source];
        // Up to the last used band of its window, the right channel has lines of its own, and an
        // illegal position marks a band without intensity coding. Both are left to mid/side.
        if (index <= lastUsed[band.window] || (!positionless && position == right.illegalPositions[source])) {
            if (midSide) RotateMidSide(left.lines, right.lines, band.start, band.End());
            continue;
        }
        const auto gains = IntensityGains(position, header.LowSamplingRate(), right.info.scalefacCompress & 1);
        for (int line = band.start; line < band.End(); ++line) {
            // Right comes first, since the next line overwrites the source of both.
            right.lines[line] = left.lines[line] * gains[1];
            left.lines[line] *= gains[0];
        }
    }
}

}  // namespace qre::mpegaudio

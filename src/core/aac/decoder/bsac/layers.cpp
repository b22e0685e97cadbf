/*
 * Computes which lines, scale-factor bands and bits belong to each layer of a frame. `DivideLines`
 * creates the layers, base first, `FormSegments` groups them and hands out scale-factor bands, and
 * `PlaceBits` sets the bit ranges. Nothing here is read from the stream, so any change in rounding
 * or order would shift the layers against the code.
 */
#include "core/aac/decoder/bsac/layers.h"

#include <algorithm>
#include <utility>

#include "core/aac/decoder/bsac/tables.h"

namespace qre::aac::bsac {
namespace {

// Lines that an enhancement layer adds; 0 at the high rates, where three layers make a coding band.
int UniformGrowth(int sampleRate) {
    return sampleRate < 11025 ? 64 : sampleRate < 22050 ? 32 : sampleRate < 44100 ? 16 : 0;
}

// Short windows get 4 lines for each base band and window, rounded to a width from which `Widened`
// lands on coding-band edges. With 5 base bands and a group of 3, the width of 60 becomes 48 at 24
// kHz and 52 at 48 kHz, where one step of 12 then reaches 64.
int BaseWidth(const Header& header, const IcsInfo& info, int group, int sampleRate) {
    if (!info.IsShort()) return header.baseBand * kCodingBandLines;
    const int width = header.baseBand * 4 * info.groupLengths[group];
    if (const int growth = UniformGrowth(sampleRate); growth != 0) return width - width % growth;
    const int rest = width % kCodingBandLines;
    return width - rest + (rest >= 16 ? 20 : rest >= 4 ? 8 : 0);
}

// At the high rates the widths run 0, 12, 24, 32, and so on.
int Widened(int width, int sampleRate) {
    if (const int growth = UniformGrowth(sampleRate); growth != 0) return width + growth;
    return width + (width % kCodingBandLines == 24 ? 8 : 12);
}

int CodingBandsOf(int lines) {
    return (lines + kCodingBandLines - 1) / kCodingBandLines;
}

std::vector<Layer> DivideLines(const Header& header, const IcsInfo& info, int sampleRate) {
    std::vector<Layer> layers;
    std::array<int, kShortWindows> widths{};
    const auto limit = [&](int group) { return info.bands->offsets[info.maxSfb] * info.groupLengths[group]; };
    const auto add = [&](int group, bool isBase, int end) {
        const int begin = std::exchange(widths[group], end);
        layers.push_back({group, isBase, {begin, end}, {CodingBandsOf(begin), CodingBandsOf(end)}});
    };

    std::vector<int> groupOfWindow;
    for (int group = 0; group < info.groupCount; ++group) {
        const int base = std::min(BaseWidth(header, info, group, sampleRate), limit(group));
        while (widths[group] < base) add(group, true, std::min(widths[group] + kCodingBandLines, base));
        groupOfWindow.insert(groupOfWindow.end(), info.groupLengths[group], group);
    }
    // Enhancement layers go round the windows, so a group of three windows gets three layers in
    // each round. A group that has reached its limit still gets layers, with no new lines but with
    // bits of their own.
    for (int i = 0; i < header.enhancementLayers; ++i) {
        const int group = groupOfWindow[i % groupOfWindow.size()];
        add(group, false, std::min(Widened(widths[group], sampleRate), limit(group)));
    }
    return layers;
}

// The first layer of a segment brings the scale factors of all its lines.
void FormSegments(const IcsInfo& info, std::span<Layer> layers) {
    std::array<int, kShortWindows> bandsSoFar{};
    for (size_t first = 0, last = 0; first < layers.size(); first = ++last) {
        const int group = layers[first].group;
        // Layers share a segment while they stay in one group and reach no new coding band: ends
        // at 12, 24 and 32 form one segment, and 44 opens the next.
        while (last + 1 < layers.size() && layers[last + 1].group == group &&
               layers[last + 1].codingBands.end == layers[last].codingBands.end) {
            ++last;
        }
        layers[last].endsSegment = true;

        int bands = bandsSoFar[group];
        while (info.bands->offsets[bands] * info.groupLengths[group] < layers[last].lines.end) ++bands;
        // The exchange gives the first layer the new bands, such as 4 to 7, and the others the
        // empty range 7 to 7.
        for (size_t i = first; i <= last; ++i)
            layers[i].scaleFactorBands = {std::exchange(bandsSoFar[group], bands), bands};
    }
}

// The most that a layer's side information can take.
int SideBits(const Header& header, const Layer& layer) {
    constexpr int kFirstBandInfoBits = 11;
    int bits = 0;
    for (const Header::Channel& channel : std::span(header.channels).first(header.channelCount)) {
        bits += (layer.scaleFactorBands.end - layer.scaleFactorBands.begin) * channel.maxScaleFactorBits;
        for (int band = layer.codingBands.begin; band < layer.codingBands.end; ++band) {
            bits += band == 0 ? kFirstBandInfoBits : kBandInfoTypes[channel.bandInfoType].maxBits;
        }
    }
    return bits;
}

// The base has 16 kbit/s for each channel, and every further layer 1 kbit/s.
int NominalStart(int enhancementLayer, int channels, int sampleRate) {
    // Rounded down to whole bytes for each channel: with 1024 lines at 48 kHz, 341 bits become
    // 336, or 672 for two channels.
    return (16 + enhancementLayer) * 1000 * kFrameLength / sampleRate / 8 * 8 * channels;
}

void PlaceBits(const Header& header, int sampleRate, int headerBits, std::span<Layer> layers) {
    const int count = static_cast<int>(layers.size());
    const int baseCount = count - header.enhancementLayers;
    std::vector<int> starts(count + 1);
    // Runs backwards because a base layer's start is found from the start of the next one. The
    // extra entry at `count` is the end of the last layer.
    for (int i = count; i >= 0; --i) {
        starts[i] = i >= baseCount ? NominalStart(i - baseCount, header.channelCount, sampleRate)
                                   : starts[i + 1] - SideBits(header, layers[i]);
    }

    // The base layers share what the header leaves, and what it takes beyond that comes from the top layers.
    const int spare = starts[0] - headerBits;
    starts[0] = headerBits;
    // With 50 spare bits and three base layers, the shares are 17, 17 and 16; the last layer
    // simply takes what remains before the first enhancement layer.
    for (int i = 1; spare >= 0 && i < baseCount; ++i) {
        starts[i] =
            starts[i - 1] + SideBits(header, layers[i - 1]) + spare / baseCount + (i <= spare % baseCount ? 1 : 0);
    }
    // From the top down, a layer gives what it has beyond its side information. Raising all starts
    // up to its own shrinks that layer and moves those below it without changing their sizes,
    // except the first, which regains what the header took.
    for (int i = count - 1, missing = -spare; missing > 0 && i >= baseCount; --i) {
        const int given = std::clamp(starts[i + 1] - starts[i] - SideBits(header, layers[i]), 0, missing);
        for (int raised = 1; raised <= i; ++raised) starts[raised] += given;
        missing -= given;
    }
    for (int i = 0; i < count; ++i) {
        layers[i].bits = {std::clamp(starts[i], 0, header.frameBits), std::clamp(starts[i + 1], 0, header.frameBits)};
    }
}

}  // namespace

// The order matters: `PlaceBits` needs the scale-factor bands that `FormSegments` assigns from the
// line ranges.
std::vector<Layer> ComputeBsacLayers(const Header& header, const IcsInfo& info, int sampleRate, int headerBits) {
    std::vector<Layer> layers = DivideLines(header, info, sampleRate);
    FormSegments(info, layers);
    PlaceBits(header, sampleRate, headerBits, layers);
    return layers;
}

}  // namespace qre::aac::bsac

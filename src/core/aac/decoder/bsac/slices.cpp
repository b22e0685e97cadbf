/*
 * Builds the quantised lines of one or two channels from arithmetic-coded bits, one bit plane at a
 * time. DecodeBsacBandInfo must first open a layer's coding bands, as it gives each line its top
 * plane and the probabilities that DecodeSlice works with. DecodeBsacSpectralPlanes can then be
 * called again with a new budget, because each line remembers its next plane and whether its sign
 * is known. Export undoes the interleaving of windows and leaves the state as it is.
 */
#include "core/aac/decoder/bsac/slices.h"

#include <algorithm>

namespace qre::aac::bsac {
namespace {

constexpr int kUnitLines = 4;

}  // namespace

SlicedSpectra::SlicedSpectra(const Header& header, const IcsInfo& info) : header_(header), info_(info) {
    for (int group = 1; group < info.groupCount; ++group) {
        groupStarts_[group] = groupStarts_[group - 1] + info.groupLengths[group - 1] * kShortWindowLength;
    }
}

void SlicedSpectra::DecodeBsacBandInfo(ArithmeticDecoder& decoder, const Layer& layer) {
    const bool isFirst = layer.codingBands.begin == 0;
    for (int number = 0; number < header_.channelCount; ++number) {
        const BandInfoType& type = kBandInfoTypes[header_.channels[number].bandInfoType];
        for (int band = layer.codingBands.begin; band < layer.codingBands.end; ++band) {
            const int symbol = decoder.DecodeSymbol(isFirst ? kFirstBandInfoModel : type.model);
            // A symbol beyond what the band type allows is lowered to its largest, which also
            // bounds the index into the table.
            const CodingBand& coding = kCodingBands[std::min(symbol, isFirst ? type.largestFirst : type.largestLater)];
            const int start = groupStarts_[layer.group] + band * kCodingBandLines;
            channels_[number].bands[start / kCodingBandLines] = coding;
            // Starts the lines afresh, with magnitude 0 and no sign, so a band must be opened
            // before its planes are read and not again afterwards.
            std::fill_n(&channels_[number].lines[start], kCodingBandLines,
                        Line{.plane = static_cast<uint8_t>(coding.topPlane)});
        }
    }
}

int SlicedSpectra::Channel::ProbabilityOfZero(int index) const {
    const CodingBand& band = bands[index / kCodingBandLines];
    const int plane = lines[index].plane;
    const int depth = band.topPlane - plane;
    // Plane p holds bit p - 1, so the shift leaves the bits already read. They are non-zero only
    // after a plane has been read, hence depth is at least 1 here.
    if (const int higherBits = lines[index].magnitude >> plane; higherBits != 0) {
        return band.probabilities->ofNonZeroLine[std::min(depth, 4) - 1][std::min(higherBits, 16) - 1];
    }

    const int unit = index - index % kUnitLines;
    int significant = 0;
    int earlierBits = 1;
    // For the third line of a unit whose first line alone is significant, with 0 and 1 read so far
    // in this plane, significant is 8 and earlierBits goes 1, 2, 5, which selects entry 4.
    for (int i = unit; i < unit + kUnitLines; ++i) {
        significant = 2 * significant + (lines[i].magnitude >> plane != 0 ? 1 : 0);
        if (i < index) earlierBits = 2 * earlierBits + (lines[i].magnitude >> (plane - 1) & 1);
    }
    return band.probabilities->ofZeroLine[std::min(depth, 3)][kZeroContexts[significant][earlierBits - 1]];
}

// A line whose first 1 takes the last of the budget stays in its plane, and resumes with its sign.
void SlicedSpectra::DecodeSlice(ArithmeticDecoder& decoder, Channel& channel, int index) const {
    Line& line = channel.lines[index];
    const auto awaitsSign = [&] { return line.magnitude != 0 && line.sign == 0; };
    if (!awaitsSign()) {
        int probability = channel.ProbabilityOfZero(index);
        if (header_.segmented && decoder.budget < kProbabilityBits) {
            // No symbol may cost more than the segment has left.
            const int least = kCertainty >> decoder.budget;
            // With 3 bits left, least is 16384 >> 3 = 2048, and the probability stays between 2048
            // and 14336. The caller ensures a budget above 0, without which the bounds would
            // cross.
            probability = std::clamp(probability, least, kCertainty - least);
        }
        if (decoder.DecodeBinary(probability)) line.magnitude |= 1 << (line.plane - 1);
    }
    if (awaitsSign()) {
        if (decoder.budget <= 0) return;
        line.sign = decoder.DecodeBinary(kCertainty / 2) ? -1 : 1;
    }
    --line.plane;
}

void SlicedSpectra::DecodeBsacSpectralPlanes(ArithmeticDecoder& decoder, const LineRanges& ranges, int heldBack) {
    for (int plane = kCodingBands.back().topPlane; plane > heldBack; --plane) {
        for (int group = 0; group < info_.groupCount; ++group) {
            for (int index = groupStarts_[group] + ranges[group].begin; index < groupStarts_[group] + ranges[group].end;
                 ++index) {
                for (Channel& channel : std::span(channels_).first(header_.channelCount)) {
                    if (decoder.budget <= 0) return;
                    if (channel.lines[index].plane >= plane) DecodeSlice(decoder, channel, index);
                }
            }
        }
    }
}

void SlicedSpectra::Export(int channel, CodedSpectrum& coded) const {
    int16_t* out = coded.quantised.data();
    info_.ForEachBand([&](const Band& band) {
        const int group = info_.IsShort() ? band.slot / kSlotsPerGroup : 0;
        for (int k = band.start - groupStarts_[group]; k < band.start - groupStarts_[group] + band.width; ++k) {
            const int window = info_.IsShort() ? k / kShortWindowLength : 0;
            const int unit = (k - window * kShortWindowLength) / kUnitLines * info_.groupLengths[group] + window;
            const Line& line = channels_[channel].lines[groupStarts_[group] + unit * kUnitLines + k % kUnitLines];
            *out++ = static_cast<int16_t>(line.sign < 0 ? -line.magnitude : line.magnitude);
        }
    });
}

}  // namespace qre::aac::bsac

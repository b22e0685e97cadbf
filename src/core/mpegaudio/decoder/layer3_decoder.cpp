/*
 * Decodes a layer III payload into subband samples, granule by granule. Decode reads the side
 * information, adds the main data to a byte reservoir that carries over between frames, and finds
 * each channel's bits in it by position. Scale factors, Huffman decoding, requantising and joint
 * stereo fill channels_; HybridSynthesis then turns the lines into time samples and adds the
 * overlap saved by the granule before. Frames must therefore come in stream order.
 */
#include "core/mpegaudio/decoder/layer3_decoder.h"

#include <algorithm>

namespace qre::mpegaudio {
namespace {

constexpr ptrdiff_t kLargestMainDataBegin = 511;
constexpr int kMixedLongSubbands = 2;

struct SideInfo {
    size_t mainDataBegin = 0;
    std::array<uint32_t, 2> scfsi{};
    std::array<std::array<GranuleInfo, 2>, 2> granules{};
    bool valid = true;
};

// False for window switching to a normal block, which is forbidden.
bool ReadGranuleInfo(BitReader& bits, bool lowSamplingRate, GranuleInfo& info) {
    const auto read = [&](int count) { return static_cast<int>(bits.Read(count)); };
    info.part23Length = read(12);
    info.bigValues = read(9);
    info.globalGain = read(8);
    info.scalefacCompress = read(lowSamplingRate ? 9 : 4);
    const bool windowSwitching = bits.ReadFlag();
    // Both branches read 22 bits, so a granule of one channel takes 59 bits, or 63 at the low
    // sampling rates, and a forbidden block type does not shift the fields after it.
    // PackedLayer3Size counts on the same lengths. With window switching, the third table and the
    // region counts keep their defaults.
    if (windowSwitching) {
        info.blockType = static_cast<BlockType>(read(2));
        info.mixedBlock = bits.ReadFlag();
        for (int& table : std::span(info.tableSelect).first(2)) table = read(5);
        for (int& gain : info.subblockGain) gain = read(3);
    } else {
        for (int& table : info.tableSelect) table = read(5);
        info.region0Count = read(4);
        info.region1Count = read(3);
    }
    info.preflag = !lowSamplingRate && bits.ReadFlag();
    info.scalefacScale = read(1);
    info.count1Table = read(1);
    return !windowSwitching || info.blockType != BlockType::Normal;
}

SideInfo ReadSideInfo(BitReader bits, const FrameHeader& header) {
    const uint32_t channels = header.Channels();
    SideInfo side;
    if (header.LowSamplingRate()) {
        side.mainDataBegin = bits.Read(8);
        bits.Skip(channels);  // private_bits
    } else {
        side.mainDataBegin = bits.Read(9);
        bits.Skip(channels == 1 ? 5 : 3);  // private_bits
        for (uint32_t& scfsi : std::span(side.scfsi).first(channels)) scfsi = bits.Read(4);
    }
    for (auto& granule : std::span(side.granules).first(GranuleCount(header))) {
        for (GranuleInfo& info : std::span(granule).first(channels)) {
            side.valid &= ReadGranuleInfo(bits, header.LowSamplingRate(), info);
        }
    }
    return side;
}

// From window after window to the three windows of each line side by side.
void ReorderShortBlocks(const std::vector<Band>& bands, Spectrum& lines) {
    const Spectrum coded = lines;
    for (const Band& band : bands) {
        if (band.window == Band::kLong) continue;
        for (int i = 0; i < band.width; ++i) {
            lines[kShortWindows * (band.firstLine + i) + band.window] = coded[band.start + i];
        }
    }
}

}  // namespace

Layer3Decoder::Result Layer3Decoder::Decode(const FrameHeader& header, std::span<const uint8_t> payload,
                                            std::span<SubbandSamples> out) {
    if (payload.size() < SideInfoBytes(header)) return Result::Damaged;
    const SideInfo side = ReadSideInfo(BitReader(payload), header);
    const auto mainData = payload.subspan(SideInfoBytes(header));

    reservoir_.erase(reservoir_.begin(), reservoir_.end() - std::min(std::ssize(reservoir_), kLargestMainDataBegin));
    const size_t held = reservoir_.size();
    // The append comes before the checks below, so that a frame that cannot be decoded still
    // leaves its bytes for the next. With nothing held, a mainDataBegin of 100 gives
    // MissingMainData.
    reservoir_.insert(reservoir_.end(), mainData.begin(), mainData.end());
    if (side.mainDataBegin > held) return Result::MissingMainData;
    if (!side.valid) return Result::Damaged;

    const int channelCount = static_cast<int>(header.Channels());
    // With 511 bytes held and a mainDataBegin of 200, reading starts at byte 311, bit 2488.
    uint64_t position = 8 * (held - side.mainDataBegin);
    for (int granule = 0; granule < GranuleCount(header); ++granule) {
        for (int index = 0; index < channelCount; ++index) {
            GranuleChannel& channel = channels_[index];
            channel.info = side.granules[granule][index];
            BitReader bits(reservoir_);
            bits.Seek(position);
            // From here on the end of this channel's bits, where the next channel starts however
            // many the Huffman decoder used.
            position += channel.info.part23Length;
            // When the second granule fails, the first is already in `out` and in the overlaps.
            if (position > 8 * reservoir_.size()) return Result::Damaged;

            ReadScaleFactors(bits, header, index, granule == 1 ? side.scfsi[index] : 0, channel);
            if (!DecodeHuffman(bits, position, layout_, channel)) return Result::Damaged;
            Requantize(layout_, channel);
        }
        // Stereo processing needs the requantised lines of both channels, so synthesis waits for a
        // loop of its own.
        if (header.mode == ChannelMode::JointStereo) ProcessStereo(header, layout_, channels_[0], channels_[1]);
        for (int index = 0; index < channelCount; ++index) {
            HybridSynthesis(channels_[index], overlaps_[index], &out[index][granule * size_t{kGranuleLines}]);
        }
    }
    return Result::Decoded;
}

void Layer3Decoder::HybridSynthesis(GranuleChannel& channel, Spectrum& overlap, float* subbands) const {
    const GranuleInfo& info = channel.info;
    int usedSubbands = kSubbands;
    if (info.IsShort()) {
        ReorderShortBlocks(layout_.Bands(info), channel.lines);
        if (info.mixedBlock) ReduceAliases(channel.lines, kMixedLongSubbands - 1, AliasDirection::Decode);
    } else {
        // A lineCount of 100 ends in the sixth subband, and alias reduction spreads into the
        // seventh: 100 / 18 + 2 = 7. Columns beyond that stay zero, and their subbands output just
        // the overlap.
        usedSubbands = std::min(channel.lineCount / kGranuleSlots + 2, kSubbands);
        ReduceAliases(channel.lines, usedSubbands - 1, AliasDirection::Decode);
    }

    // With a column for each subband, one matrix product transforms them all.
    Spectrum columns{};
    for (int subband = 0; subband < usedSubbands; ++subband) {
        for (int i = 0; i < kGranuleSlots; ++i) {
            columns[i * kSubbands + subband] = channel.lines[subband * kGranuleSlots + i];
        }
    }
    const auto transform = [&](BlockType type) {
        SubbandSamples samples;
        kernels_->multiply(MdctOf(type).inverse.data(), MdctMatrices::kSamples, kGranuleSlots, columns.data(),
                           samples.data(), kSubbands);
        return samples;
    };
    SubbandSamples samples = transform(info.blockType);
    // The lowest two subbands of a mixed block use the normal window, so their columns are
    // replaced in each row.
    if (info.mixedBlock) {
        const SubbandSamples normal = transform(BlockType::Normal);
        for (size_t row = 0; row < samples.size(); row += kSubbands) {
            std::copy_n(&normal[row], kMixedLongSubbands, &samples[row]);
        }
    }

    // The old overlap must be added before the second half of `samples` replaces it. The inversion
    // comes last and touches the output alone, so the saved half stays uninverted.
    for (int i = 0; i < kGranuleLines; ++i) subbands[i] = samples[i] + overlap[i];
    std::copy_n(&samples[kGranuleLines], kGranuleLines, overlap.begin());
    InvertFrequencies(subbands);
}

}  // namespace qre::mpegaudio

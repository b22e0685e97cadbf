// What the decoder and the encoder of layer III share: side information, bands and the hybrid filter bank's constants.
#pragma once

#include <array>
#include <vector>

#include "core/mpegaudio/polyphase.h"
#include "core/mpegaudio/tables.h"
#include "core/syntax/mpegaudio/frame_header.h"

namespace qre::mpegaudio {

inline constexpr int kGranuleSlots = 18;
inline constexpr int kGranuleLines = kGranuleSlots * kSubbands;
inline constexpr int kShortWindows = 3;
inline constexpr int kLongBands = 22;
inline constexpr int kMaxBands = 13 * kShortWindows;
inline constexpr int kUnityGlobalGain = 210;
inline constexpr int kLargestMagnitude = 8206;

struct alignas(32) Spectrum : std::array<float, kGranuleLines> {};

enum class BlockType : uint8_t { Normal, Start, Short, Stop };

/// ISO/IEC 11172-3, 2.4.1.7: the side information of one granule and channel.
struct GranuleInfo {
    int part23Length = 0;
    int bigValues = 0;
    int globalGain = 0;
    int scalefacCompress = 0;
    BlockType blockType = BlockType::Normal;
    bool mixedBlock = false;
    std::array<int, 3> tableSelect{};
    std::array<int, kShortWindows> subblockGain{};
    int region0Count = 0;
    int region1Count = 0;
    bool preflag = false;
    int scalefacScale = 0;
    int count1Table = 0;

    bool IsShort() const { return blockType == BlockType::Short; }
    /// 0 for long blocks, 1 for short ones and 2 for mixed ones.
    int BlockKind() const { return IsShort() ? (mixedBlock ? 2 : 1) : 0; }
};

/// The scale factors of a granule come in four runs, each with its own field width.
struct ScaleFactorFormat {
    std::array<int, 4> counts{};
    std::array<int, 4> bits{};
    bool preflag = false;  ///< implied at the lower sampling rates
};

/// `intensityRight` marks the right channel of intensity stereo.
ScaleFactorFormat ScaleFactorFormatOf(const GranuleInfo& info, bool lowSamplingRate, bool intensityRight = false);

/// The lines that share a scale factor.
struct Band {
    static constexpr int kLong = kShortWindows;

    int start = 0;
    int width = 0;
    int window = kLong;
    int firstLine = 0;  ///< within its window

    int End() const { return start + width; }
};

/// The bands of one sampling rate.
class BandLayout {
public:
    explicit BandLayout(const FrameHeader& header);

    /// In the order of the stream: a short band's three windows follow each other.
    const std::vector<Band>& Bands(const GranuleInfo& info) const { return bands_[info.BlockKind()]; }
    const BandBoundaries& Boundaries() const { return *boundaries_; }
    /// The line after each of the three regions of big values.
    std::array<int, 3> RegionEnds(const GranuleInfo& info) const;

private:
    const BandBoundaries* boundaries_;
    std::array<std::vector<Band>, 3> bands_;
};

inline int GranuleCount(const FrameHeader& header) {
    return header.LowSamplingRate() ? 1 : 2;
}

size_t SideInfoBytes(const FrameHeader& header);

/// The windowed MDCT of one subband as a matrix. Line k of short window w has the index 3 k + w.
struct MdctMatrices {
    static constexpr int kSamples = 2 * kGranuleSlots;

    std::array<float, kSamples * kGranuleSlots> inverse;  ///< a row for each sample
    std::array<float, kGranuleSlots * kSamples> forward;  ///< a row for each line
};
const MdctMatrices& MdctOf(BlockType type);

enum class AliasDirection { Decode, Encode };
/// The butterflies at the first `boundaries` boundaries between subbands.
void ReduceAliases(Spectrum& lines, int boundaries, AliasDirection direction);

/// Negates the odd subbands in the odd ones of a granule's 18 time slots.
void InvertFrequencies(float* subbands);

/// Turns lines `start` to `end` from left and right into mid and side, or back.
void RotateMidSide(Spectrum& first, Spectrum& second, int start = 0, int end = kGranuleLines);

}  // namespace qre::mpegaudio

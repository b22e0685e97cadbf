// What the encoder decides about the channels of one element in one frame, in the form in which it is sent.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>

#include "core/aac/common/filter_bank.h"
#include "core/syntax/aac/band_tables.h"

namespace qre::aac::encoder {

inline constexpr int kMaxShortBands = 15;
/// The bands of all window groups together.
inline constexpr int kMaxBands = kShortWindows * kMaxShortBands;

template <class Value>
using PerBand = std::array<Value, kMaxBands>;

struct LtpParameters {
    int lag = 0;
    int gainIndex = 0;
    std::bitset<kMaxLtpBands> used;
};

/// A long window is one group of one.
struct WindowGroups {
    int count = 1;
    std::array<int, kShortWindows> lengths{1};

    bool operator==(const WindowGroups&) const = default;
};

/// An individual_channel_stream. Band b of group g has the index g x `maxSfb` + b. The lines lie group by group,
/// within a group band by band, and within a band window by window.
struct AACChannelStream {
    Windowing windowing{.shape = WindowShape::KaiserBessel};
    WindowGroups groups;
    int maxSfb = 0;
    std::array<int, kMaxBands + 1> offsets{};
    PerBand<int> codebooks{};
    PerBand<int> scaleFactors{};
    std::array<int16_t, kFrameLength> spectrum{};
    std::optional<LtpParameters> ltp;

    bool IsShort() const { return windowing.sequence == WindowSequence::EightShort; }
    int BandCount() const { return groups.count * maxSfb; }
    int LineCount() const { return offsets[BandCount()]; }
    int Width(int band) const { return offsets[band + 1] - offsets[band]; }
    int LtpBandCount() const { return std::min(maxSfb, kMaxLtpBands); }
    /// The width of sect_len_incr.
    int SectionLengthBits() const { return IsShort() ? 3 : 5; }

    /// The lines of `band` in any array that is laid out like `spectrum`.
    template <class Lines>
    auto BandOf(Lines& lines, int band) const {
        return std::span(lines.data() + offsets[band], Width(band));
    }
};

/// The values of ms_mask_present.
enum class MidSideMask { None, PerBand, All };

/// A channel element; a single channel or LFE element uses only the first stream.
struct AACChannelPair {
    ElementType type = ElementType::SCE;
    int tag = 0;
    std::array<AACChannelStream, 2> streams;
    MidSideMask msMask = MidSideMask::None;
    std::bitset<kMaxBands> msUsed;  ///< valid with every `msMask`

    int ChannelCount() const { return type == ElementType::CPE ? 2 : 1; }
    bool HasCommonWindow() const {
        return type == ElementType::CPE && streams[0].windowing.sequence == streams[1].windowing.sequence &&
               streams[0].groups == streams[1].groups;
    }
};

}  // namespace qre::aac::encoder

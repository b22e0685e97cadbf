// Temporal noise shaping (ISO/IEC 14496-3, 4.6.9): prediction along the frequency axis.
#pragma once

#include "core/aac/decoder/ics_info.h"

namespace qre::aac {

struct TnsFilter {
    static constexpr int kMaxOrder = 20;

    int first = 0;  ///< the line of the `Frame` at which it starts
    int step = 1;   ///< -1 for a filter that runs downwards
    int size = 0;
    int order = 0;
    std::array<float, kMaxOrder> lpc{};  ///< a[1] to a[order]
};

/// The filters of a channel that have an effect: up to three for a long window, or one for each short window.
struct TnsFilterSet {
    int count = 0;
    std::array<TnsFilter, kShortWindows> filters;
};

/// Reads tns_data_present and, when it is set, tns_data.
void DecodeTnsData(BitReader& bits, const StreamFormat& format, const IcsInfo& info, TnsFilterSet& set);

/// The decoder's all-pole filters.
void ApplyTnsSynthesis(const TnsFilterSet& set, Frame& spectrum);

/// Their inverse, the encoder's all-zero filters.
void ApplyTnsAnalysisFilter(const TnsFilterSet& set, Frame& spectrum);

}  // namespace qre::aac

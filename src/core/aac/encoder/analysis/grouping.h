// Joins short windows of similar energy into groups that share their scale factors (ISO/IEC 14496-3, 4.5.2.3.4).
#pragma once

#include "core/aac/encoder/analysis/block_switching.h"
#include "core/aac/encoder/channel_stream.h"

namespace qre::aac::encoder {

struct Grouping {
    WindowGroups groups;
    int groupBeforeAttack = kNoAttack;
};

/// A window joins the group before it unless their energies are more than `ratio` apart. The attack stays alone.
Grouping GroupShortWindows(const Frame& spectrum, int attackWindow, float ratio);

/// Sets the stream's groups and, from those of one window, the offsets of its `maxSfb` bands in each.
void LayOutBands(const WindowGroups& groups, std::span<const uint16_t> windowOffsets, AACChannelStream& stream);

/// One band of one window.
struct WindowBand {
    int window = 0;
    int bandInWindow = 0;
    int band = 0;         ///< its index in the stream
    int windowStart = 0;  ///< of its lines, where the windows follow one another
    int streamStart = 0;  ///< of its lines in the stream's order
    int width = 0;
};

/// Visits the coded bands of all windows, long or short, in the stream's order.
template <class Visit>
void ForEachWindowBand(std::span<const uint16_t> windowOffsets, const AACChannelStream& stream, Visit visit) {
    int firstWindow = 0;
    int streamStart = 0;
    for (int group = 0; group < stream.groups.count; ++group) {
        const int endWindow = firstWindow + stream.groups.lengths[group];
        for (int band = 0; band < stream.maxSfb; ++band) {
            const int width = windowOffsets[band + 1] - windowOffsets[band];
            for (int window = firstWindow; window < endWindow; ++window, streamStart += width) {
                const int windowStart = window * kShortWindowLength + windowOffsets[band];
                visit(WindowBand{window, band, group * stream.maxSfb + band, windowStart, streamStart, width});
            }
        }
        firstWindow = endWindow;
    }
}

}  // namespace qre::aac::encoder

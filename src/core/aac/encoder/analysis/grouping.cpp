/*
 * Gathers the eight short windows into groups and lays out their bands in stream order.
 * `GroupShortWindows` compares energies window by window; `LayOutBands` then turns the groups into
 * band offsets, for which `maxSfb` must already be set in the stream.
 */
#include "core/aac/encoder/analysis/grouping.h"

#include "primitives/audio/power_quantizer.h"

namespace qre::aac::encoder {

Grouping GroupShortWindows(const Frame& spectrum, int attackWindow, float ratio) {
    constexpr int kIgnoredLowLines = 32;
    Grouping grouping = {.groups = {.count = 0, .lengths = {}}};
    WindowGroups& groups = grouping.groups;
    float reference = 0;
    for (int window = 0; window < kShortWindows; ++window) {
        const float* lines = &spectrum[window * kShortWindowLength];
        const float energy = primitives::Energy({lines + kIgnoredLowLines, lines + kShortWindowLength});
        // The count does not include this window yet, so this is the group of the window before.
        // An attack in window 0 has none and leaves `kNoAttack`.
        if (window == attackWindow && window > 0) grouping.groupBeforeAttack = groups.count - 1;
        const bool besideAttack = window == attackWindow || window == attackWindow + 1;
        // The window after the attack starts a group as well, which keeps the attack alone. With a
        // ratio of 2 and a reference of 100, energies from 50 to 200 join.
        if (window == 0 || besideAttack || ratio * energy < reference || ratio * reference < energy) {
            ++groups.count;
            // The reference stays that of the group's first window, so slow drift cannot stretch a
            // group.
            reference = energy;
        }
        ++groups.lengths[groups.count - 1];
    }
    return grouping;
}

void LayOutBands(const WindowGroups& groups, std::span<const uint16_t> windowOffsets, AACChannelStream& stream) {
    stream.groups = groups;
    // Each window of a group overwrites the band's end, and the last one leaves the right value.
    // `offsets[0]` is not written.
    ForEachWindowBand(windowOffsets, stream,
                      [&](const WindowBand& part) { stream.offsets[part.band + 1] = part.streamStart + part.width; });
}

}  // namespace qre::aac::encoder

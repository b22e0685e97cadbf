/*
 * Chooses where a frame's SBR envelopes begin and end, and writes that grid as bits. Without a
 * transient, a frame gets one or two equal envelopes, or the borders that the frame before left
 * over. A transient gets short envelopes from its onset, and the borders laid past the frame's end
 * wait in `followUp_`. Frames must therefore be generated once each and in order.
 */
#include "core/aac/encoder/sbr/frame_grid.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace qre::aac::encoder {
namespace {

constexpr int kLongestEnvelope = 12;
constexpr int kShortestGap = 4;
constexpr int kLongestRelativeBorder = 8;

// `borders` steps of even `length`, after which the rest of a gap is short enough for one envelope.
struct Filling {
    int borders = 0;
    int length = 0;
};

// The step shrinks if an even share of the gap is less than `longestStep`. A gap of 26 with steps
// up to 6 takes three borders and leaves 8; a gap of 12 takes none.
Filling FillGap(int gap, int longestStep) {
    Filling filling;
    while (gap - filling.borders * filling.length > kLongestEnvelope) {
        ++filling.borders;
        filling.length = std::min(longestStep, gap / (filling.borders + 1) / 2 * 2);
    }
    return filling;
}

// Makes a border after the transient fall on one of the slots at which a frame may end.
int LongestStepAfter(int position) {
    // With 16 time slots, position 4 has its last fixed border at 14. A step of 4 closes the frame
    // at 18, whose overhang of 2 fits in two bits; a step of 8 would give 22, which does not.
    if (position < 4) return 6;
    return position < 6 ? 4 : kLongestRelativeBorder;
}

void WriteRelativeBorder(BitWriter& bits, const BorderList& borders, int envelope) {
    // Distances of 2, 4, 6 and 8 become 0 to 3, so an odd or longer one cannot be sent.
    bits.Write((borders[envelope + 1].slot - borders[envelope].slot) / 2 - 1, 2);
}

}  // namespace

FrameGrid GridGenerator::GenerateSbrFrameInfo(std::optional<int> transient, bool split) {
    if (transient) return AroundTransient(*transient);

    FrameGrid grid = {.variableStart = followUp_.count > 0, .borders = std::exchange(followUp_, {})};
    if (grid.variableStart) {
        grid.bordersFromStart = grid.borders.count - 1;
    } else {
        grid.borders.Add({0});
        if (split) grid.borders.Add({kTimeSlots / 2});
    }
    grid.borders.Add({kTimeSlots});
    return grid;
}

FrameGrid GridGenerator::AroundTransient(int position) {
    const int onset = position + kTransientOffset;
    FrameGrid grid = {
        .variableStart = followUp_.count > 0, .variableEnd = true, .borders = std::exchange(followUp_, {})};
    BorderList& borders = grid.borders;
    if (!grid.variableStart) {
        borders.Add({0});
    } else if (bindingFollowUps_ > 0) {
        borders.count = bindingFollowUps_;
    }
    while (borders.LastSlot() > onset) --borders.count;

    // A border just before the onset gives way to it; the frame's first cannot, so there the onset's own does.
    const int gap = onset - borders.LastSlot();
    const bool skipsOnset = gap < kShortestGap && borders.count == 1;
    if (gap < kShortestGap && !skipsOnset) --borders.count;
    grid.bordersFromStart = borders.count - 1;

    // If a border was just dropped, `gap` still counts from it and is below 4, so no filler is
    // added.
    const Filling before = FillGap(gap, kLongestRelativeBorder);
    for (int i = before.borders; i > 0; --i) borders.Add({onset - i * before.length});
    grid.transientEnvelope = borders.count;
    if (!skipsOnset) borders.Add({onset, false});
    borders.Add({onset + 2, false});
    borders.Add({onset + 6});
    const Filling after = FillGap(2 * kTimeSlots - borders.LastSlot(), LongestStepAfter(position));
    for (int i = 0; i < after.borders; ++i) borders.Add({borders.LastSlot() + after.length});

    // The first border at or past the frame's nominal end closes it, and opens the next.
    int last = 0;
    while (borders[last].slot < kTimeSlots) ++last;
    // The closing border goes into both lists, so that the next frame starts where this one ends.
    for (int i = last; i < borders.count; ++i) followUp_.Add({borders[i].slot - kTimeSlots, borders[i].highResolution});
    // Filler may give way to a further transient. With 16 time slots, position 6 leaves borders at
    // 0 and 8, and only the first is binding.
    bindingFollowUps_ = followUp_.count - after.borders;
    borders.count = last + 1;
    return grid;
}

void EncodeSbrGrid(BitWriter& bits, const FrameGrid& grid) {
    const BorderList& borders = grid.borders;
    const int envelopes = grid.Envelopes();
    bits.WriteFlag(grid.variableStart);
    bits.WriteFlag(grid.variableEnd);
    if (!grid.variableStart && !grid.variableEnd) {
        bits.Write(std::countr_zero(static_cast<unsigned>(envelopes)), 2);
        bits.WriteFlag(borders[0].highResolution);
        return;
    }

    if (grid.variableStart) bits.Write(borders[0].slot, 2);
    if (grid.variableEnd) bits.Write(borders.LastSlot() - kTimeSlots, 2);
    if (grid.variableStart) bits.Write(grid.bordersFromStart, 2);
    if (grid.variableEnd) bits.Write(envelopes - 1 - grid.bordersFromStart, 2);
    for (int i = 0; i < grid.bordersFromStart; ++i) WriteRelativeBorder(bits, borders, i);
    // These run back from the frame's end. The envelope at `bordersFromStart` is in neither loop:
    // its length follows from the rest, and may be odd.
    for (int i = envelopes - 1; i > grid.bordersFromStart; --i) WriteRelativeBorder(bits, borders, i);

    // Counts back from the end: borders 0, 10, 12 and 16 with the transient at index 1 give 3 + 1
    // - 1 = 3.
    const int pointer = grid.variableEnd ? envelopes + 1 - grid.transientEnvelope : 1;
    bits.Write(pointer, static_cast<int>(std::bit_width(static_cast<unsigned>(envelopes))));
    for (int i = 0; i < envelopes; ++i)
        bits.WriteFlag(borders[grid.variableStart ? i : envelopes - 1 - i].highResolution);
}

}  // namespace qre::aac::encoder

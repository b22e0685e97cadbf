/*
 * Reads a frame's borders, noise split, transient position and resolutions in stream order. A
 * frame with both ends fixed goes to DecodeFixedGrid; otherwise DecodeSbrGrid builds the borders
 * inward from both ends, then has ApplyPointer place the transient. A false return can leave the
 * grid partly written.
 */
#include "core/aac/sbr/grid.h"

#include <bit>

namespace qre::aac::sbr {
namespace {

constexpr int kSlotsPerStep = 2;

bool DecodeFixedGrid(BitReader& bits, Grid& grid) {
    // The two bits give 1, 2, 4 or 8 envelopes, and 8 is refused.
    const int envelopes = 1 << bits.Read(2);
    if (envelopes > kMaxEnvelopes) return false;
    grid = {.envelopes = envelopes, .secondNoiseFloorFrom = envelopes / 2, .forcesFineAmplitudes = envelopes == 1};
    grid.highResolution.fill(bits.ReadFlag());
    for (int i = 0; i <= envelopes; ++i) grid.borders[i] = i * kSlots / envelopes;
    return true;
}

int ReadRelativeBorder(BitReader& bits) {
    return kSlotsPerStep * (2 * static_cast<int>(bits.Read(2)) + 2);
}

// bs_pointer counts from the end where that is variable, else from the start.
void ApplyPointer(int pointer, bool variableEnd, Grid& grid) {
    // With three envelopes and a variable end, pointer 1 gives border 3, the frame's end, so the
    // transient opens the next frame.
    const int border = variableEnd ? grid.envelopes + 1 - pointer : pointer - 1;
    if (pointer > 1) {
        grid.secondNoiseFloorFrom = border;
    } else {
        grid.secondNoiseFloorFrom = variableEnd || pointer == 1 ? grid.envelopes - 1 : 1;
    }
    if (pointer > (variableEnd ? 0 : 1)) grid.transientEnvelope = border;
}

}  // namespace

bool DecodeSbrGrid(BitReader& bits, Grid& grid) {
    // The two bits of bs_frame_class: FIXFIX, FIXVAR, VARFIX, VARVAR.
    const bool variableStart = bits.ReadFlag();
    const bool variableEnd = bits.ReadFlag();
    if (!variableStart && !variableEnd) return DecodeFixedGrid(bits, grid);

    const int start = variableStart ? kSlotsPerStep * bits.Read(2) : 0;
    const int end = kSlots + (variableEnd ? kSlotsPerStep * bits.Read(2) : 0);
    const int fromStart = variableStart ? bits.Read(2) : 0;
    const int fromEnd = variableEnd ? bits.Read(2) : 0;
    const int envelopes = fromStart + fromEnd + 1;
    if (envelopes > kMaxEnvelopes) return false;

    grid = {.envelopes = envelopes, .borders = {start}};
    grid.borders[envelopes] = end;
    for (int i = 0; i < fromStart; ++i) grid.borders[i + 1] = grid.borders[i] + ReadRelativeBorder(bits);
    for (int i = envelopes; i > fromStart + 1; --i) grid.borders[i - 1] = grid.borders[i] - ReadRelativeBorder(bits);
    // Relative borders lie at least four slots apart, so only the gap where the two runs meet can
    // fail to rise.
    if (grid.borders[fromStart] >= grid.borders[fromStart + 1]) return false;

    // Three envelopes take two bits and four take three, so a value above envelopes + 1 can occur.
    const int pointer = bits.Read(std::bit_width(static_cast<unsigned>(envelopes)));
    if (pointer > envelopes + 1) return false;
    ApplyPointer(pointer, variableEnd, grid);
    // With a fixed start the flags come last envelope first.
    for (int i = 0; i < envelopes; ++i) grid.highResolution[variableStart ? i : envelopes - 1 - i] = bits.ReadFlag();
    return true;
}

}  // namespace qre::aac::sbr

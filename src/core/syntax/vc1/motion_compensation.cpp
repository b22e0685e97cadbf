/*
 * Predicts a macroblock from its reference frames, in one pass for each reference it uses. A pass
 * turns vectors into a frame, a corner, a line step and a sub-sample phase, and hands each block
 * to the luma and chroma kernels. These read the reference directly where the block and the
 * filter's reach lie inside it and its samples need no mapping, and otherwise read a padded copy.
 * The copies live in one buffer for each plane, so one is good only until the next block of that
 * plane. Passes with a single chroma vector also write it, and its field, back to the macroblock,
 * where the loop filter compares them.
 */
#include "core/syntax/vc1/motion_compensation.h"

#include <algorithm>
#include <cstring>

#include "core/syntax/vc1/derived_vectors.h"

namespace qre::vc1 {
namespace {

using primitives::vc1::BlockPair;

// The line that stands for `line` in a frame of `height`.
int NearestLine(int line, int height, bool keepParity) {
    if (line >= 0 && line < height) return line;
    const int edge = std::clamp(line, 0, height - 1);
    if (!keepParity || height < 2 || ((line ^ edge) & 1) == 0) return edge;
    return line < 0 ? 1 : height - 2;
}

}  // namespace

// `chromaSize_` is computed from `lumaSize_`, and that from `advanced_`, so the class must declare
// them in this order. Outside the advanced profile the edges that are repeated are those of whole
// macroblocks, not of the coded size.
MotionCompensator::MotionCompensator(const StreamParameters& stream, const PictureHeader& picture,
                                     const ReferenceFrames& references)
    : picture_(picture),
      references_(references),
      advanced_(stream.IsAdvanced()),
      fastChroma_(stream.entry.tools.fastUvMc && picture.coding != FrameCoding::InterlacedFrame),
      lumaSize_(advanced_ ? Size{stream.entry.width, stream.entry.height}
                          : Size{16 * stream.Columns(), 16 * stream.Rows(FrameCoding::Progressive)}),
      chromaSize_{lumaSize_.width / 2, lumaSize_.height / 2} {}

// A field of an interlaced reference has half the frame's luma lines, and half of those in chroma, the same in both
// fields: an odd last chroma line of the frame lies outside both. A frame of two luma lines keeps its one chroma line,
// which then stands for every other.
inline MotionCompensator::Size MotionCompensator::ChromaBoundsOf(const ReferenceFrame& frame) const {
    // 1078 luma lines give 539 of chroma, of which 538 count for an interlaced reference: 269 in
    // each field.
    const bool even = frame.interlaced && chromaSize_.height > 1;
    return {chromaSize_.width, even ? chromaSize_.height & ~1 : chromaSize_.height};
}

inline bool MotionCompensator::IsInPlace(const Source& source, Size size, Reach reach, Size plane) {
    // The filter reads beyond the block only along an axis with a fractional phase. In a plane 64
    // wide, a 16-wide bicubic block may start at 46 at most with a horizontal fraction, but at 48
    // without.
    const Reach across = source.phase.x != 0 ? reach : Reach{};
    const Reach down = source.phase.y != 0 ? reach : Reach{};
    return source.x >= across.before && source.x + size.width + across.after <= plane.width &&
           source.y >= down.before * source.lineStep &&
           source.y + (size.height - 1 + down.after) * source.lineStep < plane.height &&
           source.frame->maps[0] == nullptr && source.frame->maps[1] == nullptr;
}

// Copies a block with its surroundings, repeating the frame's edges and mapping its samples; returns its corner.
const uint8_t* MotionCompensator::Gather(const Source& source, Size size, Reach reach, int plane) {
    const ReferenceFrame& frame = *source.frame;
    const bool luma = plane == 0;
    const Size bounds = luma ? lumaSize_ : ChromaBoundsOf(frame);
    const Planes::Block origin = frame.planes.BlockOf(luma ? 0 : kLumaBlocks - 1 + plane);

    // `insideBegin` and `insideEnd` bound the part of a gathered line that the frame really has.
    // For an 8-wide luma block at x = -3, `left` is -4 and `width` 11: four bytes repeat the first
    // sample and seven are copied from sample 0 on. A block wholly outside gets an empty range and
    // just one of the two fills.
    const int left = source.x - reach.before;
    const int width = reach.before + size.width + reach.after;
    const int insideBegin = std::clamp(-left, 0, width);
    const int insideEnd = std::clamp(bounds.width - left, insideBegin, width);
    uint8_t* const corner = gathered_[plane].data() + reach.before * kGatherStride + reach.before;
    const Reach down = source.phase.y != 0 ? reach : Reach{};
    for (int y = -down.before; y < size.height + down.after; ++y) {
        const int line = NearestLine(source.y + y * source.lineStep, bounds.height, frame.interlaced);
        const uint8_t* from = origin.samples + line * origin.stride;
        uint8_t* to = corner + y * kGatherStride - reach.before;
        // Pieces of a fixed length are quicker than exact ones. Each is overwritten from where the next one begins.
        constexpr size_t kPiece = 24;
        // The order matters, as each piece may spill into the next one's place. The widest line is
        // 1 + 16 + 2 = 19 samples, which a piece covers. The copy can read up to 23 bytes past the
        // frame's last column, so the planes must be readable there.
        if (insideBegin > 0) std::memset(to, from[0], kPiece);
        if (insideEnd > insideBegin) std::memcpy(to + insideBegin, from + left + insideBegin, kPiece);
        if (insideEnd < width) std::memset(to + insideEnd, from[bounds.width - 1], kPiece);
        // The map goes by the parity of the line really read, after clamping. Mapping follows the
        // padding, so repeated edge samples are mapped too.
        if (const SampleMap* map = frame.maps[line & 1]) {
            const auto& table = luma ? map->luma : map->chroma;
            for (int x = 0; x < width; ++x) to[x] = table[to[x]];
        }
    }
    return corner;
}

inline void MotionCompensator::PredictLuma(const Source& source, Size size, Planes::Block target, bool average) {
    constexpr Reach kBicubicReach{1, 2};
    const Planes& planes = source.frame->planes;
    const bool inPlace = IsInPlace(source, size, kBicubicReach, lumaSize_);
    const uint8_t* from =
        inPlace ? planes.luma + source.y * planes.lumaStride + source.x : Gather(source, size, kBicubicReach, 0);
    // Gathering has already picked out every `lineStep`-th line, so the step applies only to reads
    // in place.
    const ptrdiff_t stride = inPlace ? planes.lumaStride * source.lineStep : kGatherStride;

    if (picture_.vectorMode == VectorMode::HalfSampleBilinear) {
        // Two 8-wide halves make one 16-wide block. `size.width` is not consulted, so this mode
        // relies on 16-wide blocks.
        kernels_.bilinear8[average]({target.samples, target.samples + 8, target.stride}, {from, from + 8, stride},
                                    size.height, source.phase);
    } else {
        const auto& kernels = size.width == 16 ? kernels_.bicubic16 : kernels_.bicubic8;
        kernels[average](target.samples, target.stride, from, stride, size.height, source.phase);
    }
}

inline void MotionCompensator::PredictChroma(const Source& source, Size size, BlockPair<uint8_t> target, bool average) {
    constexpr Reach kBilinearReach{0, 1};
    const Planes& planes = source.frame->planes;
    BlockPair<const uint8_t> from;
    if (IsInPlace(source, size, kBilinearReach, ChromaBoundsOf(*source.frame))) {
        const ptrdiff_t offset = source.y * planes.chromaStride + source.x;
        from = {planes.cb + offset, planes.cr + offset, planes.chromaStride * source.lineStep};
    } else {
        from = {Gather(source, size, kBilinearReach, 1), Gather(source, size, kBilinearReach, 2), kGatherStride};
    }
    (size.width == 8 ? kernels_.bilinear8 : kernels_.bilinear4)[average](target, from, size.height, source.phase);
}

// Where `vector` leads from the sample `x` of the frame's line `y`.
inline MotionCompensator::Source MotionCompensator::LocateInFrame(Direction direction, MotionVector vector, int x,
                                                                  int y, int lineStep) const {
    return {&references_.byDirection[direction], x + (vector.x >> 2), y + (vector.y >> 2), lineStep,
            primitives::vc1::PhaseOf(vector.x, vector.y, picture_.rounding)};
}

// Where `vector` leads from the offset (`x`, `y`) in a macroblock of `size` samples a side.
inline MotionCompensator::Source MotionCompensator::Locate(const Pass& pass, MotionVector vector, bool opposite,
                                                           int size, int x, int y) const {
    x += size * pass.site.column;
    y += size * pass.site.row;
    if (!advanced_) vector = LimitToPicture(vector, pass.site, size);
    if (!picture_.IsField()) return LocateInFrame(pass.direction, vector, x, y, 1);

    // The two fields lie half a line apart.
    const bool bottom = picture_.IsBottomField();
    if (opposite) vector = {vector.x, vector.y + (bottom ? 2 : -2)};
    Source source = LocateInFrame(pass.direction, vector, x, y, 2);
    source.y = 2 * source.y + (bottom != opposite ? 1 : 0);
    // The second field's opposite field in the forward direction is the first field of the same
    // frame, which is already in the current picture.
    if (opposite && picture_.secondField && pass.direction == kForward) source.frame = &references_.current;
    return source;
}

// The macroblocks whose chroma blocks have one vector.
inline void MotionCompensator::PredictWithChromaVector(const Pass& pass) {
    Macroblock& macroblock = *pass.site.current;
    const auto& vectors = macroblock.vectors[pass.direction];
    DominantVector dominant{vectors[0], macroblock.IsOpposite(pass.direction, 0)};
    if (macroblock.motion == MotionType::OneVector) {
        const Source source = Locate(pass, dominant.vector, dominant.opposite, 16, 0, 0);
        PredictLuma(source, {16, 16}, pass.target.BlockOf(0), pass.average);
    } else {
        for (int block = 0; block < kLumaBlocks; ++block) {
            if (macroblock.IsIntra(block)) continue;
            const bool opposite = macroblock.IsOpposite(pass.direction, block);
            const Source source = Locate(pass, vectors[block], opposite, 16, 8 * (block & 1), 8 * (block >> 1));
            PredictLuma(source, {8, 8}, pass.target.BlockOf(block), pass.average);
        }
        // Intra chroma takes no prediction, and `chromaVector` then keeps its earlier value.
        if (macroblock.IsIntra(kCbBlock)) return;
        dominant = DominantVectorOf(macroblock, pass.direction);
    }

    MotionVector vector = ChromaVectorOf(dominant.vector);
    // Stored before the rounding below, so the loop filter compares the unrounded vectors.
    macroblock.chromaVector = vector;
    if (fastChroma_) vector = RoundToHalfSamples(vector);
    // Bits are only added here, so the macroblock must arrive with its chroma bits clear, as
    // `SetVector` leaves them.
    if (dominant.opposite) macroblock.oppositeBlocks[pass.direction] |= kBothChromaBlocks;
    PredictChroma(Locate(pass, vector, dominant.opposite, 8, 0, 0), {8, 8},
                  {pass.target.cb, pass.target.cr, pass.target.chromaStride}, pass.average);
}

// An interlaced frame's macroblock with several vectors, each of which has its own part of the chroma blocks.
void MotionCompensator::PredictInterlacedParts(const Pass& pass) {
    const Macroblock& macroblock = *pass.site.current;
    const bool byField = macroblock.HasFieldVectors();
    const int lineStep = byField ? 2 : 1;
    // Two field vectors make parts 16 wide, taken from blocks 0 and 2. Nothing here skips intra
    // blocks, so the macroblock must have none.
    const int blocksAcross = macroblock.motion == MotionType::TwoFieldVectors ? 2 : 1;
    for (int block = 0; block < kLumaBlocks; block += blocksAcross) {
        const int right = block & 1;
        const int lower = block >> 1;
        const Direction direction = macroblock.switchesDirection && lower ? Reverse(pass.direction) : pass.direction;
        const MotionVector vector = macroblock.vectors[direction][block];
        const int lumaLine = 16 * pass.site.row + lower * (byField ? 1 : 8);
        PredictLuma(LocateInFrame(direction, vector, 16 * pass.site.column + 8 * right, lumaLine, lineStep),
                    {8 * blocksAcross, 8}, pass.target.BlockOf(block, byField), pass.average);

        const int line = lower * (byField ? 1 : 4);
        const ptrdiff_t offset = line * pass.target.chromaStride + 4 * right;
        const MotionVector chroma = byField ? FieldChromaVectorOf(vector) : ChromaVectorOf(vector);
        PredictChroma(
            LocateInFrame(direction, chroma, 8 * pass.site.column + 4 * right, 8 * pass.site.row + line, lineStep),
            {4 * blocksAcross, 4},
            {pass.target.cb + offset, pass.target.cr + offset, pass.target.chromaStride * lineStep}, pass.average);
    }
}

void MotionCompensator::PredictPass(const Pass& pass) {
    if (picture_.coding == FrameCoding::InterlacedFrame && pass.site.current->motion != MotionType::OneVector) {
        PredictInterlacedParts(pass);
    } else {
        PredictWithChromaVector(pass);
    }
}

void MotionCompensator::Predict(const MacroblockSite& site, const Planes& target) {
    const Prediction prediction = site.current->prediction;
    // Forward must come first: with `Both`, the backward pass averages with what this one has
    // written.
    if (prediction != Prediction::Backward) PredictPass({site, target, kForward, false});
    if (prediction != Prediction::Forward) PredictPass({site, target, kBackward, prediction == Prediction::Both});
}

}  // namespace qre::vc1

/*
 * Derives the motion of a direct macroblock in a B slice, either from its neighbours (spatial) or
 * from the co-located macroblock of the first picture in list 1 (temporal). `GetDirectMode` builds
 * a `DirectPredictor`, lets it fill a fresh mode and splits that mode no finer than the motion may
 * need. Both kinds use `ForEachUnit`, which pairs each unit with its co-located motion; the
 * spatial kind does so only to zero vectors. An empty result means that no direct mode is offered.
 */
#include "core/h264enc/motion/direct_prediction.h"

#include <cstdlib>

#include "core/h264enc/motion/vector_prediction.h"

namespace qre::h264::enc {
namespace {

struct ColocatedMotion {
    H264EncMV vector;
    int list = 0;
    int reference = kNoReference;
    bool isField = false;  // Of a field macroblock in an adaptive frame.
};

class DirectPredictor {
public:
    DirectPredictor(const PictureContext& picture, const ReferenceSet& references, const H264EncCurrentMB& current)
        : picture_(picture), references_(references), current_(current), colocated_(references.lists[1][0]) {}

    void Spatial(PartitionedMotion& motion) const;
    bool Temporal(PartitionedMotion& motion) const;

private:
    // With direct_8x8_inference_flag a quadrant follows its outer corner; without it, each block follows itself.
    template <class Visitor>
    void ForEachUnit(Visitor visit) const {
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            if (picture_.syntax.direct8x8Inference) {
                visit(Quadrant(quadrant), ColocatedAt(3 * (quadrant & 1), 3 * (quadrant >> 1)));
                continue;
            }
            for (int i = 0; i < 4; ++i) {
                const Partition block = PieceOf(Quadrant(quadrant), Split::Quarters, i);
                visit(block, ColocatedAt(block.x, block.y));
            }
        }
    }

    ColocatedMotion ColocatedAt(int column, int row) const;
    int MapColocatedRefIndex(const ColocatedMotion& motion) const;

    const PictureContext& picture_;
    const ReferenceSet& references_;
    const H264EncCurrentMB& current_;
    const ReferencePicture& colocated_;
};

// 8.4.1.2.1 and Table 8-8, for pictures that all have the same structure.
ColocatedMotion DirectPredictor::ColocatedAt(int column, int row) const {
    const H264EncoderFrame& frame = *colocated_.frame;
    const auto macroblocks =
        PictureShare(frame.macroblocks, picture_.syntax.fieldPicture ? colocated_.parity : kWholeFrame);
    int address = current_.address;
    // A field macroblock spans both macroblocks of its pair: row 3 falls in the second one (3 / 2
    // = 1), at its row 2 * 3 % 4 = 2.
    if (current_.info->field && !macroblocks[address].field) {
        address = (address & ~1) + row / 2;
        row = 2 * row % 4;
    } else if (!current_.info->field && macroblocks[address].field) {
        // The reverse case takes the field nearer in output order, the second on a tie. Row 3 of
        // the upper macroblock maps to row 1 there, row 3 of the lower one to row 3.
        const auto distanceTo = [&](int parity) { return std::abs(frame.OrderCount(parity) - references_.orderCount); };
        row = 2 * (address & 1) + row / 2;
        address = (address & ~1) + (distanceTo(0) < distanceTo(1) ? 0 : 1);
    }
    const H264EncMBInfo& macroblock = macroblocks[address];
    const int block = 4 * row + column;
    // List 1 is read only if list 0 is unused. If both are unused, the reference returned is
    // negative.
    const int list = macroblock.motion.refIdx[0][QuadrantOf(block)] < 0;
    return {macroblock.motion.vectors[list][block], list, macroblock.motion.refIdx[list][QuadrantOf(block)],
            macroblock.field};
}

// 8.4.1.2.2.
void DirectPredictor::Spatial(PartitionedMotion& motion) const {
    for (int list = 0; list < 2; ++list) {
        const MotionNeighbours neighbours(current_, list, kWholeMacroblock);
        const int reference = neighbours.LowestReference();
        if (reference >= 0) motion.Set(list, kWholeMacroblock, reference, neighbours.GetMVPredictor(reference));
    }
    if (motion.refIdx[0][0] < 0 && motion.refIdx[1][0] < 0) {
        for (int list = 0; list < 2; ++list) motion.Set(list, kWholeMacroblock, 0, {});
        return;
    }
    if (colocated_.isLongTerm) return;
    ForEachUnit([&](Partition unit, const ColocatedMotion& colocated) {
        // Vectors are zeroed only where the co-located block is nearly still: (1, -1) passes, (2,
        // 0) does not. A list that predicts from another reference than 0 keeps its vector.
        if (colocated.reference != 0 || std::abs(colocated.vector.x) > 1 || std::abs(colocated.vector.y) > 1) return;
        for (int list = 0; list < 2; ++list) {
            if (motion.Reference(list, unit) == 0) motion.Set(list, unit, 0, {});
        }
    });
}

// 8.4.1.2.3: refIdxL0, or `kNoReference`.
int DirectPredictor::MapColocatedRefIndex(const ColocatedMotion& motion) const {
    if (motion.reference < 0) return 0;
    const auto& keys =
        colocated_.frame->ReferenceKeys(picture_.syntax.fieldPicture ? colocated_.parity : kWholeFrame, motion.list);
    // A field macroblock counts fields, two to a frame, so its reference 5 belongs to entry 2.
    const PictureKey& wanted = keys[motion.reference >> motion.isField];
    const std::vector<ReferencePicture>& list = picture_.references[0].lists[0];
    const auto found =
        std::ranges::find(list, wanted, [](const ReferencePicture& entry) { return entry.frame->Key(entry.parity); });
    if (found == list.end()) return kNoReference;
    const int index = static_cast<int>(found - list.begin());
    // A field macroblock needs a field index again: entry 1 gives 2 * 1 + 1 = 3 for an odd
    // co-located field reference, and 2 if the co-located macroblock is a frame one.
    return current_.info->field ? 2 * index + (motion.isField ? motion.reference & 1 : 0) : index;
}

// Once a unit has no match in list 0 the rest are passed over. On false `motion` may be partly
// filled, and the caller has to discard it.
bool DirectPredictor::Temporal(PartitionedMotion& motion) const {
    bool isComplete = true;
    ForEachUnit([&](Partition unit, const ColocatedMotion& colocated) {
        const int reference = MapColocatedRefIndex(colocated);
        isComplete = isComplete && reference >= 0;
        if (!isComplete) return;
        // The fallback 256 stands for 1: forward is the whole vector and backward is zero. With
        // 128 and a component of 10, forward is (1280 + 128) >> 8 = 5 and backward 5 - 10 = -5.
        const int factor = references_.DistScaleFactor(reference, 0).value_or(256);
        // The vertical component doubles from field to frame and halves from frame to field,
        // rounded toward zero, so -3 gives -1.
        const H264EncMV whole =
            MakeMV(colocated.vector.x, colocated.vector.y * (1 + colocated.isField) / (1 + current_.info->field));
        const H264EncMV forward = MakeMV((factor * whole.x + 128) >> 8, (factor * whole.y + 128) >> 8);
        motion.Set(0, unit, reference, forward);
        motion.Set(1, unit, 0, forward - whole);
    });
    return isComplete;
}

bool IsUniform(const PartitionedMotion& motion) {
    const auto allEqual = [](const auto& values) {
        return std::ranges::count(values, values[0]) == std::ssize(values);
    };
    return std::ranges::all_of(motion.vectors, allEqual) && std::ranges::all_of(motion.refIdx, allEqual);
}

}  // namespace

std::optional<MacroblockMode> GetDirectMode(const PictureContext& picture, const ReferenceSet& references,
                                            const H264EncCurrentMB& current, bool spatial) {
    // The standard lets a second field take its motion from the first, but a widespread decoder gets that wrong.
    if (references.lists[1][0].frame == &picture.frame) return std::nullopt;

    MacroblockMode mode = {.type = MacroblockType::Direct, .directQuadrants = kAllQuadrants};
    const DirectPredictor predictor(picture, references, current);
    if (spatial) {
        predictor.Spatial(mode.motion);
    } else if (!predictor.Temporal(mode.motion)) {
        return std::nullopt;
    }
    if (IsUniform(mode.motion)) return mode;
    mode.split = Split::Quarters;
    // With the inference flag each quadrant got a single motion, so quarters suffice; without it
    // every 4x4 block may differ.
    if (!picture.syntax.direct8x8Inference) mode.subSplits.fill(Split::Quarters);
    return mode;
}

}  // namespace qre::h264::enc

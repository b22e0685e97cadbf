/*
 * Predicts a motion vector from the partitions to the left, above and above right. The constructor
 * reads all three once and converts them to the frame or field units of the current macroblock, so
 * that the predictors can compare and combine them without regard to how each neighbour was coded.
 */
#include "core/h264enc/motion/vector_prediction.h"

namespace qre::h264::enc {

// Written field by field into its place, where a whole record put together on the stack would be read back in parts.
inline void MotionNeighbours::Read(Neighbour& out, H264EncBlockLocation at, int list, bool currentIsField) {
    // The defaults stay: not available, and without a reference.
    if (at.macroblock == nullptr) return;
    const PartitionedMotion& motion = at.macroblock->motion;
    const H264EncMV vector = motion.vectors[list][at.block];
    const int reference = motion.refIdx[list][QuadrantOf(at.block)];
    out.available = true;
    // A negative index means that the list is unused, and must not be scaled into another value.
    if (at.macroblock->field == currentIsField || reference < 0) {
        out.vector = vector;
        out.reference = reference;
    } else if (currentIsField) {
        // A field has half the rows, and each frame has two fields: (6, -8) into frame 1 becomes
        // (6, -4) into field 2.
        out.vector = MakeMV(vector.x, vector.y / 2);
        out.reference = reference * 2;
    } else {
        out.vector = MakeMV(vector.x, vector.y * 2);
        out.reference = reference >> 1;
    }
}

MotionNeighbours::MotionNeighbours(const H264EncCurrentMB& current, int list, Partition partition)
    : partition_(partition) {
    const int block = partition.FirstBlock();
    const bool isField = current.info->field;
    const H264EncBlockLocation aboveRight = current.AboveRightOf(block + partition.width - 1);
    Read(a_, current.LeftOf(block), list, isField);
    Read(b_, current.AboveOf(block), list, isField);
    // The above-left block stands in for C only where there is nothing above right.
    Read(c_, aboveRight.macroblock != nullptr ? aboveRight : current.AboveLeftOf(block), list, isField);
}

H264EncMV MotionNeighbours::GetMVPredictor(int reference) const {
    // Both would take A's motion, and the median of three equal vectors is that vector.
    if (!b_.available && !c_.available) return a_.vector;

    // Sizes count blocks of four samples, so a sum of 6 means 4x2 or 2x4, the halves of a
    // macroblock.
    if (partition_.width + partition_.height == 6) {
        const bool isFirst = partition_.FirstBlock() == 0;
        const Neighbour& preferred = partition_.width == 4 ? (isFirst ? b_ : a_) : (isFirst ? a_ : c_);
        if (preferred.reference == reference) return preferred.vector;
    }
    const bool matchesA = a_.reference == reference;
    const bool matchesB = b_.reference == reference;
    const bool matchesC = c_.reference == reference;
    if (matchesA + matchesB + matchesC != 1) return Median(a_.vector, b_.vector, c_.vector);
    return matchesA ? a_.vector : matchesB ? b_.vector : c_.vector;
}

H264EncMV MotionNeighbours::GetPSkipMV() const {
    const auto forcesZero = [](const Neighbour& neighbour) {
        // The vector is tested after conversion: a vertical 1 from a frame neighbour is 0 for a
        // field macroblock.
        return !neighbour.available || (neighbour.reference == 0 && neighbour.vector == H264EncMV{});
    };
    return forcesZero(a_) || forcesZero(b_) ? H264EncMV{} : GetMVPredictor(0);
}

int MotionNeighbours::LowestReference() const {
    // As an unsigned number kNoReference is above every index.
    return static_cast<int>(std::min<unsigned>(a_.reference, std::min<unsigned>(b_.reference, c_.reference)));
}

}  // namespace qre::h264::enc

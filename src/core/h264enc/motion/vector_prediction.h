// The prediction of motion vectors from neighbouring partitions (H.264 8.4.1).
#pragma once

#include "core/h264enc/picture/neighbours.h"

namespace qre::h264::enc {

/// The neighbouring partitions A, B and C of one partition in one list, as 8.4.1.3.2 derives them. Partitions of the
/// current macroblock that precede it must have their motion.
class MotionNeighbours {
public:
    MotionNeighbours(const H264EncCurrentMB& current, int list, Partition partition);

    /// 8.4.1.3: the predictor of a vector into `reference`.
    H264EncMV GetMVPredictor(int reference) const;
    /// 8.4.1.1, for the whole macroblock and list 0.
    H264EncMV GetPSkipMV() const;
    /// 8.4.1.2.2: the lowest reference index in use, or `kNoReference`.
    int LowestReference() const;

private:
    struct Neighbour {
        H264EncMV vector;
        int reference = kNoReference;
        bool available = false;
    };

    static void Read(Neighbour& out, H264EncBlockLocation at, int list, bool currentIsField);

    Partition partition_;
    Neighbour a_;
    Neighbour b_;
    Neighbour c_;
};

}  // namespace qre::h264::enc

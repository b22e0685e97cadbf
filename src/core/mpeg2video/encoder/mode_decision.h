// Chooses how each macroblock is coded, by the variances of its residual's 8x8 blocks.
#pragma once

#include "core/mpeg2video/encoder/motion_search.h"

namespace qre::mpeg2 {

/// A macroblock, and what its decision needs of the slice before it.
struct MacroblockContext {
    int x = 0;  ///< In luma samples.
    int y = 0;
    Planes source;
    VectorSet predictors{};
    int previousDirections = 0;  ///< 0 after an intra macroblock.
    const MacroblockInfo* info = nullptr;
    const MacroblockInfo* above = nullptr;  ///< Null in the first row of a band.
};

/// One for each band.
class ModeDecision {
public:
    /// `context` is read anew at each call.
    ModeDecision(const PictureJob& job, const MacroblockContext& context) : job_(job), context_(context) {}

    /// Whether `motion` predicts so well that nothing else need be tried; `prediction` then holds its samples.
    bool IsSkippable(const Motion& motion, const Planes& prediction) const;
    Mode Decide();

private:
    struct Candidate {
        Mode mode;
        Match match;
    };

    void DecideP();
    void DecideB();
    void Consider(const Candidate& candidate);
    void ConsiderIntra(bool fieldDct);
    bool IsGoodEnough() const;
    bool AllowsHalves() const { return !job_.coding.framePredFrameDct; }

    Match Search(int s, MotionType type, int r, int& fieldSelect) const;
    Candidate SearchWhole(int s);
    Candidate SearchHalves(int s);
    Candidate Interpolate(const Motion& forward, const Motion& backward);
    void ChooseDctType(Candidate& candidate, bool measured);
    Match Measure(const Planes& prediction, bool fieldDct) const;
    int FieldAdvantage(const Planes& prediction) const;

    const PictureJob& job_;
    const MacroblockContext& context_;
    const BlockKernels& kernels_ = Blocks();
    MacroblockBuffer prediction_{job_.source};
    MacroblockBuffer zeros_{job_.source};
    Candidate best_;
    int bestCost_ = 0;
};

}  // namespace qre::mpeg2

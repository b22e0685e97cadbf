// Block matching: the vector that costs one block least, counting its differences and the vector's own bits.
#pragma once

#include <span>

#include "core/mpeg4/common/compensation.h"
#include "core/mpeg4/common/motion.h"
#include "core/mpeg4/common/picture.h"
#include "core/mpeg4/encoder/mpeg4_encoder_params.h"
#include "primitives/block8x8/half_sample.h"
#include "primitives/block8x8/quarter_sample.h"
#include "primitives/block_cost.h"

namespace qre::mpeg4 {

/// How far vectors may reach, in samples, and the f_code that covers them.
struct SearchRange {
    int x = 15;
    int y = 15;
    int fcode = 1;
};

/// What holds for all blocks of a VOP in one direction.
struct SearchSettings {
    const MPEG4CoreParams& params;
    const Picture& source;
    const Picture& reference;  ///< Padded.
    SearchRange range;
    int quant = 1;
    bool rounding = false;
    /// A search ends at the first new best cost at or below this, once the candidates have been tried.
    int exitThreshold = -1;
};

struct Match {
    MotionVector vector;
    int cost = 0;
};

class MotionSearch {
public:
    explicit MotionSearch(const SearchSettings& settings);

    /// Each makes a part of the macroblock `at` the subject of the calls below.
    void SelectMacroblock(const Position& at);
    void SelectBlock(const Position& at, int block);
    void SelectField(const Position& at, int field);

    int Rate(MotionVector vector, MotionVector predictor) const;
    int DifferenceBits(MotionVector difference) const;
    /// The SAD of the macroblock's chroma under `motion`; 0 unless the settings count chroma.
    int ChromaCost(const Motion& motion) const;
    const Compensator& Predictor() const { return compensator_; }
    /// Starts from the zero vector, whose SAD is `zeroSad`, and from `candidates`, the first being the predictor.
    Match SearchCandidates(std::span<const MotionVector> candidates, int zeroSad);
    int ZeroSad() const { return sad_(source_.origin, source_.stride, reference_.origin, reference_.stride); }

private:
    // A `scale` of 1, 2 or 4 says that a position counts whole, half or quarter samples.
    bool Inside(MotionVector position, int scale) const;
    int Cost(MotionVector position, int scale) const;
    bool Try(MotionVector position, int scale);
    template <class Allowed>
    void Descend(std::span<const MotionVector> ring, MotionVector step, int scale, Allowed allowed);
    void TryNeighbours(int scale);
    void IntegerSearch();
    void SearchSpiral();
    void RefineHalfSampleByModel();
    void SetShape(int width, int height);

    SearchSettings settings_;
    int unit_;  // The scale of the stream's vectors.
    int weight_;
    std::vector<uint8_t> differenceBits_;
    const primitives::BlockCostKernels<uint8_t>& costs_ = primitives::BlockCost<uint8_t>();
    primitives::QuarterSampleKernel quarterSample_ = primitives::QuarterSample();
    std::array<const primitives::HalfSampleKernels*, 2> halfSample_ = {&primitives::HalfSample(8),
                                                                       &primitives::HalfSample(16)};

    Compensator compensator_;
    bool countsChroma_ = false;  // In the search of the present subject.
    Position at_;
    Samples source_;
    Samples reference_;
    int width_ = 16;
    int height_ = 16;
    primitives::BlockCostKernels<uint8_t>::Cost sad_ = nullptr;
    MotionVector least_;  // The corners of the window, in whole samples.
    MotionVector most_;
    MotionVector predictor_;
    Match best_;
    bool exitArmed_ = false;
    bool exited_ = false;
};

}  // namespace qre::mpeg4

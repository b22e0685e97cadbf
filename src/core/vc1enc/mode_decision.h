// The choice of how a macroblock of a P or B picture is predicted: each way is coded on trial, and the cheapest in
// distortion plus weighted bits wins.
#pragma once

#include <algorithm>

#include "core/syntax/vc1/motion_compensation.h"
#include "core/vc1enc/block_coder.h"
#include "core/vc1enc/motion_search.h"

namespace qre::vc1 {

struct MacroblockDecision {
    bool intra = false;
    bool direct = false;
    bool residual = true;
    Prediction prediction = Prediction::Forward;
    /// By direction. One that is not used has the vector of direct mode.
    std::array<MotionVector, 2> vectors;
    /// Of a macroblock with four vectors, which are zero for its intra blocks: those of a P picture, or of a B field's
    /// one direction.
    bool fourVectors = false;
    std::array<MotionVector, kLumaBlocks> blockVectors;
    uint8_t intraBlocks = 0;  ///< Chroma ones included.
    /// Of a field with two reference fields in a direction, by direction: the one of the other parity is used.
    std::array<bool, 2> opposite{};
    int cost = kNoCost;
    /// Of four vectors: the search cost of each luma block.
    std::array<int, kLumaBlocks> blockCosts{};

    // What the cost models were given.
    int sad = 0;
    int distortion = 0;
    int bits = 0;
    int vectorDistance = 0;  ///< Of the forward vector from its predictor, in quarter samples, each way summed.

    /// That of the four vectors.
    Direction FourVectorDirection() const { return prediction == Prediction::Backward ? kBackward : kForward; }
    bool Uses(Direction direction) const {
        return prediction != (direction == kForward ? Prediction::Backward : Prediction::Forward);
    }
    /// Gives an inter macroblock its vectors; those of a field may refer to the field of the other parity.
    void ApplyTo(Macroblock& macroblock, std::array<bool, 2> opposite = {}) const;
};

/// By direction, and both.
inline constexpr std::array kPredictions = {Prediction::Forward, Prediction::Backward, Prediction::Both};

/// `start`, predicted that way by those of the `vectors` that it takes.
MacroblockDecision Redirected(MacroblockDecision start, Prediction prediction, std::array<MotionVector, 2> vectors);

/// The sum of the absolute values of the unnormalised 8x8 Walsh-Hadamard transform of `values`, in rows of 8, less
/// that of the DC coefficient unless `withDc`.
int HadamardSum(std::array<int, 64> values, bool withDc);

/// The samples of one macroblock.
class MacroblockSamples {
public:
    Planes View() { return {samples_.data(), &samples_[256], &samples_[320], 16, 8}; }
    /// Into a macroblock of `target`, at its corner.
    void CopyTo(const Planes& target) const {
        for (int y = 0; y < 16; ++y) std::copy_n(&samples_[16 * y], 16, target.luma + y * target.lumaStride);
        for (int y = 0; y < 8; ++y) {
            std::copy_n(&samples_[256 + 8 * y], 8, target.cb + y * target.chromaStride);
            std::copy_n(&samples_[320 + 8 * y], 8, target.cr + y * target.chromaStride);
        }
    }
    /// Each sample the mean of those of `a` and `b`, rounded up; either may be this.
    void Average(const MacroblockSamples& a, const MacroblockSamples& b) {
        for (size_t i = 0; i < samples_.size(); ++i)
            samples_[i] = static_cast<uint8_t>((a.samples_[i] + b.samples_[i] + 1) >> 1);
    }

private:
    alignas(32) std::array<uint8_t, 384> samples_;
};

/// What coding a picture and deciding on its macroblocks both work with. All of it is borrowed.
struct PictureTools {
    const PictureHeader& picture;
    Frame& source;
    std::array<const AnchorFrame*, 2> references;
    const BlockCoder& blocks;
    MacroblockWriter& writer;
    IntraPredictor& intraPredictor;
    MotionCompensator& compensator;
    CostModels& models;
    double lambda;
    SearchMethod searchMethod;
    bool useFeedback = true;  ///< Else the models are not consulted.
    /// With `useFeedback`: Hadamard sums and the vector-bits model stand in for the trial coding of one-vector
    /// macroblocks.
    bool fastFeedback = false;
    /// Of a B field, by direction: the reference field of the other parity, then that of the same.
    std::array<std::array<const AnchorFrame*, 2>, 2> fields{};
};

/// By direction.
using VectorPredictors = std::array<VectorPredictor, 2>;

/// Of a B field: gives the current macroblock the vectors of an inter `decision`, and a direction that it does not use
/// the predictor into the dominant field, as a decoder does; fills in the differentials and the fields that MVDATA
/// names.
void ApplyFieldBDecision(const MacroblockSite& site, const PictureHeader& picture, const MacroblockDecision& decision,
                         CodedMacroblock& coded);

class ModeDecision {
public:
    explicit ModeDecision(const PictureTools& tools)
        : tools_(tools),
          searchCosts_(tools.useFeedback ? SearchCosts(tools.models.searchFigure, tools.writer, tools.lambda)
                                         : SearchCosts(tools.models.searchFigure, tools.writer)),
          blockCosts_(tools.models.searchFigure, tools.writer) {}

    /// Takes the macroblocks in raster order. In a B picture the current one must have the vectors of direct mode.
    MacroblockDecision Decide(const MacroblockSite& site, const VectorPredictors& predictors);
    /// Keeps the cost of the decision made for `site`, which the searches of its neighbours to the right and below
    /// read. Only the pattern search reads them, so only then are they kept.
    void Remember(const MacroblockSite& site, const MacroblockDecision& decision);

    /// What the trial of a one-vector candidate of a frame made of the macroblock: its blocks' levels and the samples
    /// that they reconstruct, which coding it that way again would make too.
    struct TrialCoding {
        Prediction prediction = Prediction::Forward;
        std::array<MotionVector, 2> vectors;  ///< Those of the directions that it uses; the others are zero.
        bool complete = false;                ///< Coded to the last block.
        MacroblockSamples reconstruction;
        std::array<CodedBlock, kBlocks> blocks;
    };
    /// The complete trial coding of an inter `decision` with a residual in the latest macroblock, or null. It holds
    /// until the next `Decide`.
    const TrialCoding* TrialOf(const MacroblockDecision& decision) const;

private:
    MacroblockDecision DecideMb(const VectorPredictor& predictor);
    MacroblockDecision DecideMbB(const VectorPredictors& predictors, const MacroblockDecision& direct);
    MacroblockDecision DecideMbNoFeedback(const VectorPredictor& predictor);
    MacroblockDecision DecideMbBNoFeedback(const VectorPredictors& predictors, const MacroblockDecision& direct);
    int IntraCostNear(const MacroblockDecision& inter);
    int ResidualHadamard(const MacroblockDecision& candidate);
    int SampleHadamard(bool firstDc) const;
    int FastResidualFigure(const MacroblockDecision& candidate);
    int FastIntraFigure() const;
    MacroblockDecision DecideMbFast(const VectorPredictor& predictor);
    MacroblockDecision DecideMbBFast(const VectorPredictors& predictors, const MacroblockDecision& direct);
    /// Sets `candidate`'s figures, and returns the fast models' cost of it; `predictors` of the directions it uses.
    int FastInterCost(MacroblockDecision& candidate, const VectorPredictors& predictors);
    MacroblockDecision EstimateSkipB(const VectorPredictors& predictors, const MacroblockDecision& direct);
    /// `reference` indexes the tools' references; it is the direction except in a P field with two references, where
    /// 0 is the field of the other parity and 1 that of the same.
    MacroblockDecision Search(Direction direction, const VectorPredictor& predictor, MacroblockDecision start,
                              int reference = -1);
    MacroblockDecision DecideTwoFields(const VectorPredictors& predictors);
    /// Of a B macroblock: the forward and the backward candidate, searched or with their predicted vectors.
    std::array<MacroblockDecision, 2> SearchBothWays(const VectorPredictors& predictors,
                                                     const MacroblockDecision& direct);
    MacroblockDecision DecideFieldB(const MacroblockDecision& direct);
    MacroblockDecision DecideFieldBNoFeedback(const MacroblockDecision& direct);
    MacroblockDecision SearchField(Direction direction, const VectorPredictor& predictor, MacroblockDecision start,
                                   bool opposite);
    void TryFieldB(MacroblockDecision& candidate);
    std::array<bool, 2> OppositeOf(const MacroblockDecision& candidate) const;
    struct PredictedSads {
        int luma = kNoCost;
        int chroma = 0;
        int Total() const { return luma + chroma; }
    };
    MacroblockDecision Unsearched(Direction direction, const VectorPredictor& predictor, MacroblockDecision start,
                                  PredictedSads sads) const;
    int SkipThreshold() const;
    /// Of the prediction from one or both of `directions`, luma and chroma.
    PredictedSads PredictedSad(std::span<const Direction> directions, std::array<MotionVector, 2> vectors) const;

    /// The prediction of `candidate`: a cached one, or `samples_` where the cache cannot tell. It holds until the next.
    MacroblockSamples& PredictionOf(const MacroblockDecision& candidate);
    /// Puts the prediction of `candidate` in `samples_`, where the trial may reconstruct.
    void Predict(const MacroblockDecision& candidate);
    int SkipDistortion(const MacroblockDecision& candidate);
    /// Of `samples_`, or of `samples`.
    int BlockDistortion(int block);
    int BlockDistortion(int block, const Planes& samples) const;
    // Here, to be inlined: the trial asks it before every block.
    int InterCost(int distortion, int bits, int vectorBits) const {
        return tools_.models.interDistortion.Predict(distortion) +
               static_cast<int>((vectorBits + tools_.models.interBits.Predict(bits)) * tools_.lambda);
    }
    /// Distortion plus weighted bits, without the models.
    int RawCost(int distortion, int bits) const;
    void TryInter(MacroblockDecision& candidate, const VectorPredictors& predictors, int limit);
    MacroblockDecision TryIntra(int limit);
    MacroblockDecision TryFourVectors(const MacroblockDecision& whole, int limit);
    /// `own` holds the search costs of the macroblock's earlier blocks, whose vectors `trial_` must have.
    MotionSearch::Result SearchBlock(Direction direction, int block, std::span<const int, kLumaBlocks> own);
    /// Without the models: `whole`, or four vectors if their blocks' search costs come to less.
    MacroblockDecision Decide4Mv(const MacroblockDecision& whole);
    int BlockResidualHadamard(int block, MotionVector vector) const;
    /// `start` says which reference fields its vector is into.
    MotionSearch::Result RefineToQuarterSamples(const VectorPredictor& predictor, MotionSearch::Result found,
                                                const MacroblockDecision& start, Direction direction);
    uint8_t IntraCandidates(const MacroblockDecision& candidate);

    // The predictions made for the current macroblock, since several candidates share one.
    struct CachedPrediction {
        Prediction prediction;
        std::array<MotionVector, 2> vectors;
        MacroblockSamples samples;
    };
    static constexpr int kCachedPredictions = 4;
    // As many as a B macroblock's candidates.
    static constexpr int kTrialCodings = 4;

    const primitives::BlockCostKernels<uint8_t>& costs_ = primitives::BlockCost<uint8_t>();
    const PictureTools& tools_;
    std::array<CachedPrediction, kCachedPredictions> cache_;
    int cached_ = 0;
    std::array<TrialCoding, kTrialCodings> trials_;
    int tried_ = 0;  // Trials completed in the current macroblock.
    SearchCosts searchCosts_;
    SearchCosts blockCosts_;  // The search of an 8x8 block prices its vectors by their distance alone.
    MacroblockSite site_;     // With `trial_` as the current macroblock.
    Macroblock trial_;
    Planes source_;
    MacroblockSamples samples_;
    CodedBlock block_;
    CodedMacroblock coded_;
    bool hadCoefficients_ = false;  // The latest best inter candidate; the search expects the same of the next.
    int ExitThreshold() const;

    std::vector<int> decidedCosts_;       // By macroblock in raster order; negative for an intra one.
    std::vector<int> decidedBlockCosts_;  // Four for each, by luma block; negative for an intra block.
};

}  // namespace qre::vc1

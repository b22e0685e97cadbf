/*
 * Chooses how each macroblock of a picture is predicted: skipped, by one vector, four vectors, two
 * field vectors, global motion, or intra. EstimateMotion goes through them in raster order, and
 * DecideMacroblock compares the choices, either by search costs with fixed biases or, when a trial
 * coder is present, by coding each one. The motion field is both result and working memory: later
 * macroblocks predict from records decided earlier, and the current record is overwritten during
 * the trials. After a picture, AdaptFcode reads the field to fit the vector range.
 */
#include "core/mpeg4/encoder/motion_estimation.h"

namespace qre::mpeg4 {
namespace {

// Multiples of the quantiser.
constexpr int kLumaSkipThreshold = 10;
constexpr int kChromaSkipThreshold = 20;
// Four vectors are tried only when the single vector costs more than this.
constexpr int kFourVectorThreshold = 120;
constexpr int kGlobalMotionBias = 25;

// A vector of the macroblock `across` and `down` from the current one, or of the current one if that other exists.
struct Candidate {
    int across;
    int down;
    int block;
    // Set where the neighbouring block lies in the same macroblock. Its vector comes from the
    // current record, which SearchFourVectors fills block by block, but the candidate still counts
    // only if the outer neighbour lies within the picture.
    bool own = false;
};

// clang-format off
// By the block that is searched; the whole macroblock goes with block 0.
constexpr Candidate kCandidates[4][7] = {
    {{0, 0, 0}, {-1, 0, 1}, {0, -1, 2}, {1, 0, 0}, {0, 1, 0}, {-1, -1, 3}, {1, -1, 2}},
    {{0, 0, 1}, {-1, 0, 0, true}, {0, -1, 3}, {1, 0, 0}, {0, 1, 1}, {-1, -1, 3}, {1, -1, 2}},
    {{0, 0, 2}, {-1, 0, 3}, {0, -1, 0, true}, {1, 0, 2}, {0, 1, 0}, {-1, -1, 3}, {1, -1, 2}},
    {{0, 0, 3}, {-1, 0, 2, true}, {0, -1, 1, true}, {1, 0, 2}, {0, 1, 1}, {-1, -1, 3}, {1, -1, 2}},
};
// By quantiser: how much better than its prediction a macroblock's mean must be.
constexpr std::array<int, 32> kIntraBias = {
    0, 10, 29, 54, 85, 121, 160, 204, 251, 301, 354, 411, 470, 532, 597, 665,
    735, 807, 882, 959, 1038, 1120, 1204, 1290, 1378, 1468, 1560, 1654, 1750, 1848, 1947, 2049};
// clang-format on

int Deviation8x8(Samples block) {
    // Starting at half of 64 rounds the mean to the nearest integer.
    int sum = 32;
    for (int i = 0; i < 64; ++i) sum += *block.At(i % 8, i / 8).origin;
    int deviation = 0;
    for (int i = 0; i < 64; ++i) deviation += std::abs(*block.At(i % 8, i / 8).origin - sum / 64);
    return deviation;
}

}  // namespace

// Returns false as soon as more than `intraLimit` macroblocks are intra; the records and costs
// after that point are then left as they were. `costs` may be empty, or else needs an entry for
// each macroblock.
bool MotionEstimator::EstimateMotion(int intraLimit, std::span<int> costs) {
    int intraCount = 0;
    for (at_ = {}; at_.index < field_.Count(); at_.Advance(field_.mbWidth)) {
        const auto [motion, cost] = DecideMacroblock();
        // The trials leave their last attempt in this record, so the decision has to be stored
        // after them.
        field_.records[at_.index] = motion;
        if (!costs.empty()) costs[at_.index] = cost;
        if (motion.mode == MotionMode::Intra && ++intraCount > intraLimit) return false;
    }
    return true;
}

// Compares with no displacement. DecideMacroblock must have set both sides first, and with a warp
// the reference is the warped prediction. Blocks 0 to 3 are luma, 4 and 5 chroma.
int MotionEstimator::BlockSad(int block) const {
    const Samples a = source_.Block(block);
    const Samples b = reference_.Block(block);
    return costs_.sad[primitives::BlockShape(8, 8)](a.origin, a.stride, b.origin, b.stride);
}

// A macroblock skipped in a P picture is also skipped at the same place in the B pictures before
// it, so with B pictures this is allowed only under global motion. At quantiser 4 each luma block
// must stay below 40 and each chroma block below 80.
bool MotionEstimator::CanSkip(const std::array<int, 4>& lumaSads) const {
    return (settings_.params.bFrames == 0 || warp_ != nullptr) &&
           std::ranges::max(lumaSads) < kLumaSkipThreshold * settings_.quant &&
           std::max(BlockSad(4), BlockSad(5)) < kChromaSkipThreshold * settings_.quant;
}

MotionEstimator::Choice MotionEstimator::DecideMacroblock() {
    const MPEG4CoreParams& params = settings_.params;
    source_ = settings_.source.Macroblock(at_.column, at_.row);
    reference_ = settings_.reference.Macroblock(at_.column, at_.row);
    Motion skipped{.notCoded = true};
    if (warp_ != nullptr) {
        // From here on the zero-vector measurements of this macroblock compare with the warped
        // prediction, not with the reference picture.
        reference_ = warped_.View();
        warp_->Predict(settings_.reference, at_, reference_);
        // Carries the mean vector of the warp, so that neighbours have something to predict from.
        // The assignment replaces the whole value, hence the flag is set again.
        skipped = Motion::Whole(warp_->MeanVector(at_), MotionMode::Global);
        skipped.notCoded = true;
    }
    const std::array sads = {BlockSad(0), BlockSad(1), BlockSad(2), BlockSad(3)};
    if (CanSkip(sads)) return {skipped, 0};
    const int sad = sads[0] + sads[1] + sads[2] + sads[3];

    const bool triesFields = params.interlaced != 0 && params.interlacedMeMode != MPEG4CoreParams::kFramePrediction;
    const bool triesFrame = params.interlaced == 0 || params.interlacedMeMode != MPEG4CoreParams::kFieldPrediction;
    Choice whole;
    if (triesFrame) {
        search_.SelectMacroblock(at_);
        // With a warp, `sad` belongs to the warped prediction and says nothing about the zero
        // vector, so that is measured afresh.
        const Match match = Search(0, warp_ != nullptr ? search_.ZeroSad() : sad);
        whole = {Motion::Whole(match.vector), match.cost};
    }
    const bool triesFour = params.fourMv != 0 && whole.cost > kFourVectorThreshold * settings_.quant;
    Choice four = triesFour ? SearchFourVectors(sads) : Choice{};
    Choice fields = triesFields ? SearchFields(triesFrame ? &whole : nullptr) : Choice{};

    // An untried choice keeps kUntried, and the comparisons below rely on that being above any
    // real cost.
    for (Choice* choice : {&whole, &four, &fields}) {
        if (choice->cost == kUntried) continue;
        if (choice != &whole) choice->cost += search_.ChromaCost(choice->motion);
        // The trial replaces the search cost altogether. It also overwrites the current record, so
        // all searches have to be done before this loop.
        if (trial_ != nullptr) choice->cost = TrialCost(choice->motion);
    }
    // On a tie the single vector wins over either split.
    const Choice& split = four.cost < fields.cost ? four : fields;
    Choice best = split.cost < whole.cost ? split : whole;
    if (warp_ != nullptr) {
        Choice global{Motion::Whole(skipped.mv[0], MotionMode::Global),
                      sad + (CountsChroma() ? BlockSad(4) + BlockSad(5) : 0)};
        if (trial_ != nullptr) global.cost = TrialCost(global.motion);
        // Without a trial, global motion is favoured because it sends no vector. At quantiser 4
        // the bias is 101, so a global cost of 600 still wins against 499. A trial has counted the
        // bits already and needs no bias.
        if (best.cost >= global.cost - (trial_ != nullptr ? 0 : 1 + kGlobalMotionBias * settings_.quant)) best = global;
    }
    const Motion intra{.mode = MotionMode::Intra};
    const bool intraWins = trial_ != nullptr ? TrialCost(intra) < best.cost : PrefersIntra(best.cost);
    // The cost stays that of the best inter choice even when intra wins.
    return intraWins ? Choice{intra, best.cost} : best;
}

Match MotionEstimator::Search(int block, int zeroSad) {
    // Room for the prediction and the seven entries of a table row.
    std::array<MotionVector, 8> candidates = {field_.Predict(at_, block)};
    size_t count = 1;
    for (const Candidate& candidate : kCandidates[block]) {
        const int column = at_.column + candidate.across;
        const int row = at_.row + candidate.down;
        if (column < 0 || column >= field_.mbWidth || row < 0 || row >= field_.mbHeight) continue;
        // Macroblocks to the right and below are not decided yet in this pass, so their records
        // offer whatever the field held before.
        candidates[count++] =
            field_.records[candidate.own ? at_.index : row * field_.mbWidth + column].mv[candidate.block];
    }
    return search_.SearchCandidates(std::span(candidates).first(count), zeroSad);
}

MotionEstimator::Choice MotionEstimator::SearchFourVectors(const std::array<int, 4>& zeroSads) {
    auto& vectors = field_.records[at_.index].mv;
    int cost = 0;
    for (int block = 0; block < 4; ++block) {
        search_.SelectBlock(at_, block);
        const Match match = Search(block, zeroSads[block]);
        // Stored at once, because the prediction and candidates of the next block read it.
        vectors[block] = match.vector;
        cost += match.cost;
    }
    return {{.mode = MotionMode::FourVectors, .mv = vectors}, cost};
}

MotionEstimator::Choice MotionEstimator::SearchFields(const Choice* whole) {
    const MotionVector predictor = field_.Predict(at_);
    // A field has half the lines, so a vertical distance is halved: 7 becomes 3.
    const std::array candidates = {MotionVector(predictor.x, predictor.y / 2),
                                   whole != nullptr ? whole->motion.mv[0] : MotionVector()};
    std::array<Match, 2> matches;
    for (int field = 0; field < 2; ++field) {
        search_.SelectField(at_, field);
        matches[field] = search_.SearchCandidates(candidates, search_.ZeroSad());
    }
    return {Motion::Fields({matches[0].vector, matches[1].vector}, {0, 1}), matches[0].cost + matches[1].cost};
}

// Counts the bits of the vector differences. It stores `motion` in the current record, because the
// predictions for blocks 1 to 3 depend on the vectors of the blocks before them. Global and intra
// modes send no vector and leave the record alone.
int MotionEstimator::VectorBits(const Motion& motion) {
    if (motion.mode >= MotionMode::Global) return 0;
    field_.records[at_.index] = motion;
    const MotionVector first = field_.Predict(at_);
    if (motion.mode == MotionMode::Field) {
        constexpr int kFieldFlagBits = 3;
        const MotionVector predictor(first.x, first.y / 2);
        return kFieldFlagBits + search_.DifferenceBits(motion.fieldMv[0] - predictor) +
               search_.DifferenceBits(motion.fieldMv[1] - predictor);
    }
    int bits = search_.DifferenceBits(motion.mv[0] - first);
    for (int block = 1; motion.mode == MotionMode::FourVectors && block < 4; ++block) {
        bits += search_.DifferenceBits(motion.mv[block] - field_.Predict(at_, block));
    }
    return bits;
}

// Eight times the sum of the bits and of the squared error in units of the quantiser.
int MotionEstimator::TrialCost(const Motion& motion) {
    // Starts as a copy of the warped prediction, so global motion needs no prediction step below.
    MacroblockBuffer buffer = warped_;
    const MacroblockSamples result = buffer.View();
    const bool intra = motion.mode == MotionMode::Intra;
    BitWriter counter;
    if (intra) {
        trial_->CodeIntraMacroblock(at_, settings_.quant, source_, result);
        counter.WriteFlag(trial_->AcPrediction());
        if (settings_.params.data_partitioned != 0) trial_->WriteIntraDcs(counter);
        trial_->WriteIntraBlocks(counter);
    } else {
        if (motion.mode != MotionMode::Global) search_.Predictor().Predict(motion, at_, result);
        trial_->CodeInterTexture(at_, settings_.quant, source_, result);
        trial_->WriteInterBlocks(counter);
    }

    // The low two bits are chroma and join the macroblock type; the upper four are luma. Inter
    // macroblocks use the luma part inverted: a pattern of 45 gives 1 and 11, and 11 is looked up
    // as 4.
    const int pattern = trial_->Pattern();
    const int interType = motion.mode == MotionMode::FourVectors ? h263::kInter4V : h263::kInter;
    const int bits = static_cast<int>(counter.Position()) + VectorBits(motion) +
                     h263::kInterMcbpcCodes[4 * (intra ? int{h263::kIntra} : interType) + pattern % 4].length +
                     h263::kCbpyCodes[intra ? pattern / 4 : 15 - pattern / 4].length;
    int64_t error = 0;
    for (int block = 0; block < kBlockCount; ++block) {
        const Samples a = source_.Block(block);
        const Samples b = result.Block(block);
        error += costs_.ssd[primitives::BlockShape(8, 8)](a.origin, a.stride, b.origin, b.stride);
    }
    // With 30 bits, an error of 800 and quantiser 4 this is 240 + 400 = 640.
    return 8 * bits + static_cast<int>(8 * error / settings_.quant / settings_.quant);
}

// Intra wins if the block varies less around its own mean than the inter cost minus a bias. At
// quantiser 4 the bias is 85, so an inter cost of 1000 needs an activity below 915. Costs up to
// the bias stay inter without measuring.
bool MotionEstimator::PrefersIntra(int interCost) const {
    const int bias = kIntraBias[settings_.quant];
    if (interCost <= bias) return false;
    int activity = costs_.deviation16x16(source_.planes[0].origin, source_.planes[0].stride);
    if (CountsChroma()) activity += Deviation8x8(source_.planes[1]) + Deviation8x8(source_.planes[2]);
    if (settings_.params.short_video_header == 0) {
        // An intra neighbour to the left or above makes intra cheaper, since its coefficients can
        // be predicted from there; the short header has no such prediction. Each takes off a
        // quarter of the bias, 21 in the example.
        if (at_.column > 0 && field_.records[at_.index - 1].mode == MotionMode::Intra) activity -= bias / 4;
        if (at_.row > 0 && field_.records[at_.index - field_.mbWidth].mode == MotionMode::Intra) activity -= bias / 4;
    }
    return activity < interCost - bias;
}

SearchRange AdaptFcode(const SearchRange& range, const MotionField& field, int mvPrecision) {
    const int margin = mvPrecision == 2 || mvPrecision == 4 ? 2 * mvPrecision : 2;
    const auto exceeds = [&](MotionVector vector, int fcode) {
        // The range of the fcode less a margin of two samples. In half samples fcode 1 reaches 32,
        // so a component counts as near the limit from 28 up or below -28.
        const int limit = (16 << fcode) - margin;
        return std::min(vector.x, vector.y) < -limit || std::max(vector.x, vector.y) >= limit;
    };
    int moving = 0;
    int nearLimit = 0;
    bool needsRange = false;
    for (const Motion& motion : field.records) {
        // Still and global macroblocks say nothing about the range needed.
        if (motion.mode == MotionMode::Global || motion.mv[0] == MotionVector()) continue;
        ++moving;
        if (exceeds(motion.mv[0], range.fcode)) ++nearLimit;
        needsRange = needsRange || exceeds(motion.mv[0], range.fcode - 1);
    }

    const int smallest = mvPrecision == 4 ? 2 : 1;
    int fcode = range.fcode;
    // One moving vector in a hundred near the limit is enough to widen the range: 3 of 300. With
    // no moving vectors the right side is 1, so the range does not grow.
    if (100 * nearLimit >= std::max(moving, 1)) {
        fcode = std::min(fcode + 1, smallest + 2);
    } else if (!needsRange) {
        // Narrows by one step at a time, and only if every vector would fit the smaller range.
        fcode = std::max(fcode - 1, smallest);
    }
    // 15, 31 or 63 samples for the three steps from the smallest fcode. Quarter samples start at
    // fcode 2, which covers the same distance as fcode 1 does in half samples.
    const int samples = (16 << (fcode - smallest)) - 1;
    return {samples, samples, fcode};
}

}  // namespace qre::mpeg4

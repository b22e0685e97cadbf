/*
 * Picks a macroblock's mode by comparing candidates on the summed variances of their four luma
 * residual blocks. `IsSkippable` is a separate early test of one given motion. `Decide` starts
 * from intra coding, then tries searched vectors, one for each half, and averages of both
 * directions, as far as the picture type allows. Candidates pass through `Consider`, which keeps
 * the leader in `best_` and `bestCost_`; the order in which they are offered matters, because ties
 * go to the earlier one and a good early match ends the work.
 */
#include "core/mpeg2video/encoder/mode_decision.h"

#include <algorithm>
#include <climits>

#include "primitives/block_cost.h"

namespace qre::mpeg2 {
namespace {

// A second vector must gain a sixteenth.
constexpr int kWholeWeight = 16;
constexpr int kHalvesWeight = 17;

}  // namespace

// Luma is predicted and tested first, so that a poor match costs no chroma work. `prediction` is
// therefore complete only when the result is true.
bool ModeDecision::IsSkippable(const Motion& motion, const Planes& prediction) const {
    const int scale = job_.quantiser.scale;
    const auto negligible = [&](Moments moments) { return job_.IsNegligible(moments, scale); };
    if (!job_.predictor.Predict(motion, context_.x, context_.y, prediction, Components::Luma)) return false;
    if (!std::ranges::all_of(MeasureLuma(kernels_, context_.source, prediction, false), negligible)) return false;

    job_.predictor.Predict(motion, context_.x, context_.y, prediction, Components::Chroma);
    const bool bySad = job_.type == PictureCodingType::P;
    const auto sad = primitives::BlockCost<uint8_t>().sad[primitives::BlockShape(8, 8)];
    for (int block = 4; block < (bySad ? 6 : job_.setup.geometry.BlockCount()); ++block) {
        const BlockView a = context_.source.Block(block, false);
        const BlockView b = prediction.Block(block, false);
        // In P pictures the limit is on the sum of absolute differences: at a scale of 10 a block
        // must stay below 80, an average of 1.25 per sample.
        const bool close = bySad ? sad(a.samples, a.stride, b.samples, b.stride) < 8 * scale
                                 : negligible(kernels_.moments(a.samples, a.stride, b.samples, b.stride));
        if (!close) return false;
    }
    return true;
}

Mode ModeDecision::Decide() {
    if (job_.type == PictureCodingType::I) return {{}, job_.HasDctType() && FieldAdvantage(zeros_.View()) > 0};
    // `best_` still holds the previous macroblock's choice; the reset makes the intra candidate
    // replace it.
    bestCost_ = INT_MAX;
    ConsiderIntra(false);
    if (job_.type == PictureCodingType::P) {
        DecideP();
    } else {
        DecideB();
    }
    return best_.mode;
}

void ModeDecision::DecideP() {
    const Candidate whole = SearchWhole(0);
    Consider(whole);
    // This test has to come before the halves, whose match may hold nothing but a cost.
    if (!AllowsHalves() || IsGoodEnough()) return;
    if (job_.HasDctType()) ConsiderIntra(true);
    // A zero vector for the whole macroblock is taken as a sign of no motion, and the costly
    // search of the halves is left out.
    if (whole.match.vector != Vector{}) Consider(SearchHalves(0));
}

void ModeDecision::DecideB() {
    // The direction tried first can end the decision. With an `ipDistance` of 3, position 1 starts
    // with direction 0 and position 2 with direction 1; a tie starts with direction 0.
    const int near = 2 * job_.position > job_.setup.params.ipDistance ? 1 : 0;
    std::array<Motion, 2> wholes;
    std::array<Motion, 2> halves;
    for (const int s : {near, 1 - near}) {
        const Candidate whole = SearchWhole(s);
        wholes[s] = whole.mode.motion;
        Consider(whole);
        // The direction is compared because the leader may still be a candidate of the first pass,
        // which must not end the second.
        if (best_.mode.motion.directions == DirectionFlag(s) && IsGoodEnough()) return;
        if (s == near && job_.HasDctType()) ConsiderIntra(true);
        if (!AllowsHalves()) continue;
        const Candidate pair = SearchHalves(s);
        halves[s] = pair.mode.motion;
        Consider(pair);
    }
    // The averages reuse the vectors already found for each direction, so they cost a prediction
    // and a measurement but no further search.
    Consider(Interpolate(wholes[0], wholes[1]));
    if (AllowsHalves()) Consider(Interpolate(halves[0], halves[1]));
}

void ModeDecision::Consider(const Candidate& candidate) {
    // A whole match of cost 160 weighs 2560. Halves of cost 150 weigh 2550 and win; at 151 they
    // weigh 2567 and lose.
    const int cost =
        candidate.match.cost * (candidate.mode.motion.type == MotionType::Whole ? kWholeWeight : kHalvesWeight);
    if (cost >= bestCost_) return;
    bestCost_ = cost;
    best_ = candidate;
}

// An intra macroblock is cheapest where it can predict its DC from another.
void ModeDecision::ConsiderIntra(bool fieldDct) {
    // Measured against a prediction of zeros, the residual is the source itself, so the cost is
    // the variance of the picture's own samples.
    Candidate intra{{{}, fieldDct}, Measure(zeros_.View(), fieldDct)};
    if (context_.x == 0) intra.match.cost += 1;
    if (context_.previousDirections != 0) intra.match.cost += 2;
    Consider(intra);
}

bool ModeDecision::IsGoodEnough() const {
    const int scale = job_.quantiser.scale;
    return !best_.mode.IsIntra() && std::ranges::max(best_.match.variances) <= scale &&
           std::ranges::all_of(best_.match.means, [&](int mean) { return std::abs(mean) < scale; });
}

// Searches for the whole macroblock or for its half `r`, in every field that it may be predicted from.
Match ModeDecision::Search(int s, MotionType type, int r, int& fieldSelect) const {
    const Predictor& predictor = job_.predictor;
    const bool halves = type == MotionType::Halves;
    const bool inFields = halves || !predictor.IsFramePicture();
    const int fieldShift = halves && predictor.IsFramePicture() ? 1 : 0;
    const int x = context_.x;
    const int y = fieldShift != 0 ? context_.y / 2 : context_.y + 8 * r;
    const int height = halves ? 8 : 16;
    const int rangeX = job_.ranges[s][0];
    const int rangeY = job_.ranges[s][1] >> fieldShift;
    const int lines = 16 * job_.Rows() >> fieldShift;
    // The limits are in half samples and keep the block inside the picture. At x = 16 with a range
    // of 24, the lowest x is -32, cut by the left edge, and the highest is 47 unless the right
    // edge is nearer.
    SearchArea area{
        .source = context_.source.Block(2 * r, fieldShift != 0),
        .reference = {},
        .height = height,
        .lowest = {-2 * std::min(x, rangeX), -2 * std::min(y, rangeY)},
        .highest = {std::min(2 * rangeX - 1, 2 * (16 * job_.Columns() - 16 - x)),
                    std::min(2 * rangeY - 1, 2 * (lines - height - y))},
        .candidates = {},
    };
    const SearchPattern pattern = PatternOf(job_.setup.params.searchMethod, x / 16, context_.y / 16);

    Match best;
    const int firstParity = predictor.Parity() ^ job_.afterIntraField;
    // Field prediction tries both parities, except when `afterIntraField` is set, which leaves one
    // attempt at the opposite parity.
    for (int attempt = 0; attempt < (inFields && !job_.afterIntraField ? 2 : 1); ++attempt) {
        const int parity = firstParity ^ attempt;
        const Planes& reference = inFields ? predictor.ReferenceField(s, parity) : predictor.ReferenceFrame(s);
        area.reference = {reference.samples[0] + y * reference.strides[0] + x, reference.strides[0]};
        const int set = halves ? r : attempt;
        area.candidates = {context_.predictors[set][s], context_.info->vectors[set][s],
                           context_.above != nullptr ? context_.above->vectors[set][s] : Vector{}};
        // The candidates' vertical parts are brought to field lines. They are merely starting
        // points, so the rounding cannot make a result wrong.
        for (Vector& candidate : area.candidates) candidate.y >>= fieldShift;
        const Match match = SearchMotion(area, pattern);
        // On a tie the first parity stays, and `fieldSelect` with it.
        if (attempt > 0 && match.cost >= best.cost) break;
        best = match;
        fieldSelect = parity;
    }
    return best;
}

ModeDecision::Candidate ModeDecision::SearchWhole(int s) {
    Candidate candidate;
    Motion& motion = candidate.mode.motion;
    motion.directions = DirectionFlag(s);
    candidate.match = Search(s, MotionType::Whole, 0, motion.fieldSelect[0][s]);
    motion.vectors[0][s] = candidate.match.vector;
    // The search measured blocks of consecutive lines, which are those of the frame DCT, so its
    // statistics already suit the candidate's initial type.
    if (job_.HasDctType()) ChooseDctType(candidate, true);
    return candidate;
}

ModeDecision::Candidate ModeDecision::SearchHalves(int s) {
    Candidate candidate;
    Motion& motion = candidate.mode.motion;
    motion.directions = DirectionFlag(s);
    motion.type = MotionType::Halves;
    for (const int r : {0, 1}) {
        const Match half = Search(s, MotionType::Halves, r, motion.fieldSelect[r][s]);
        motion.vectors[r][s] = half.vector;
        // Only the costs are combined; variances and means are not filled in here, so
        // `IsGoodEnough` must not be asked about this candidate.
        candidate.match.cost += half.cost;
    }
    // In a frame picture each half was measured on the lines of one field, so the cost belongs to
    // the field DCT.
    candidate.mode.fieldDct = job_.HasDctType();
    if (job_.HasDctType()) ChooseDctType(candidate, true);
    return candidate;
}

ModeDecision::Candidate ModeDecision::Interpolate(const Motion& forward, const Motion& backward) {
    // Everything is taken from `forward`, including the motion type, and then the backward column
    // is replaced. Both motions must therefore be of the same type.
    Candidate candidate{{forward}, {}};
    Motion& motion = candidate.mode.motion;
    motion.directions = kForward | kBackward;
    for (const int r : {0, 1}) {
        motion.vectors[r][1] = backward.vectors[r][1];
        motion.fieldSelect[r][1] = backward.fieldSelect[r][1];
    }
    ChooseDctType(candidate, false);
    return candidate;
}

// Changes to the other DCT type if that is smoother. `measured`: the candidate has the statistics of its present type.
void ModeDecision::ChooseDctType(Candidate& candidate, bool measured) {
    Mode& mode = candidate.mode;
    job_.predictor.Predict(mode.motion, context_.x, context_.y, prediction_.View(), Components::Luma);
    const int advantage = job_.HasDctType() ? FieldAdvantage(prediction_.View()) : 0;
    const bool change = mode.fieldDct ? advantage < 0 : advantage > 0;
    if (change) mode.fieldDct = !mode.fieldDct;
    if (measured && !change) return;
    // `Measure` returns a match without a vector, yet `DecideP` reads the vector afterwards, so it
    // is carried over.
    const Vector vector = candidate.match.vector;
    candidate.match = Measure(prediction_.View(), mode.fieldDct);
    candidate.match.vector = vector;
}

// Block sums stand in for the means, which makes `IsGoodEnough` stricter.
Match ModeDecision::Measure(const Planes& prediction, bool fieldDct) const {
    const LumaMoments moments = MeasureLuma(kernels_, context_.source, prediction, fieldDct);
    Match match;
    for (int block = 0; block < 4; ++block) {
        match.variances[block] = Variance(moments[block]);
        // The search stores an eighth of the sum. At a scale of 8 a searched block passes
        // `IsGoodEnough` with a sum below 64 either way, a block measured here with one below 8.
        match.means[block] = moments[block].sum;
        match.cost += match.variances[block];
    }
    return match;
}

// How much less the residual's lines differ within the fields' blocks than within the frame's.
int ModeDecision::FieldAdvantage(const Planes& prediction) const {
    const Planes& source = context_.source;
    const auto residual = [&](int x, int y) {
        return source.samples[0][y * source.strides[0] + x] - prediction.samples[0][y * prediction.strides[0] + x];
    };
    int advantage = 0;
    for (int y = 0; y < 14; ++y) {
        const int frameLine = y < 7 ? y : y + 1;
        for (int x = 0; x < 16; ++x) {
            advantage += std::abs(residual(x, frameLine) - residual(x, frameLine + 1));
            advantage -= std::abs(residual(x, y) - residual(x, y + 2));
        }
    }
    return advantage;
}

}  // namespace qre::mpeg2

/*
 * Chooses for each macroblock of a picture whether to skip it, predict it with one or four
 * vectors, or code it as intra. DecideModes visits the macroblocks in raster order, because vector
 * prediction and the intra choice look at neighbours already decided. For each one Decide tests
 * for stillness, searches for motion, tries four vectors where allowed and compares the result
 * with intra. The outcome goes into the job's motion field, which also supplies the predictors
 * during the search.
 */
#include "core/h263/encoder/mode_decision.h"

#include <climits>

#include "core/h263/picture_header.h"

namespace qre::h263 {
namespace {

// Thresholds of SAD; the factors count in quantisers.
constexpr int kSkipLumaFactor = 10;
constexpr int kSkipChromaFactor = 20;
constexpr int kIntraFactor = 32;
constexpr int kIntraNeighbourBonus = 100;
constexpr int kPredictorMargin = 16;
// Both the gain that four vectors must bring and the SAD below which they aren't tried, since so
// small a SAD leaves no room for that gain.
constexpr int kFourVectorMargin = 200;

// The range of one component, for the macroblock `at` of `count`.
std::pair<int, int> ComponentRange(const EncoderSetup& setup, int at, int count, int predictor, int limit) {
    // With these limits at least one line of samples still overlaps the picture: the first
    // macroblock can move 15 samples out, and the last one too.
    const int before = 16 * at + 15;
    const int after = 16 * (count - at) - 1;
    const bool mayLeave = setup.AdvancedPrediction != 0;
    switch (setup.UMVMode) {
        // Without advanced prediction, a macroblock at the border may not point outside the
        // picture.
        case 0: return {mayLeave || at > 0 ? -16 : 0, mayLeave || at < count - 1 ? 15 : 0};
        case 1:  // D.2: the range follows the predictor.
            if (predictor < -31) return {-std::min(before + 1, 31), 0};
            if (predictor > 32) return {0, std::min(after, 31)};
            // The predictor is in half samples, the range in whole ones. A predictor of 0 gives
            // -16 to 15, and one of 10 gives -11 to 20, as far as the picture's borders allow.
            return {-std::min(before + 1, (32 - predictor) >> 1), std::min(after, (predictor + 31) >> 1)};
        case 2: return {-std::min(before, limit), std::min(after, limit - 1)};
        default: return {-before, after};
    }
}

// 16 samples up to a side of `base`, and twice as many for each doubling of the side.
int RangeLimit(int side, int base, int most) {
    int limit = 16;
    // With a base of 352, a side of 352 keeps 16, 704 gives 32 and 1408 gives 64, until `most` is
    // reached.
    for (; side > base && limit < most; base *= 2) limit *= 2;
    return limit;
}

// Decides one macroblock. `info_` refers to its record in the job's motion field, so whatever is
// written there at once affects the predictors of its later blocks.
class MacroblockDecision {
public:
    MacroblockDecision(const PictureJob& job, const primitives::BlockCostKernels<uint8_t>& costs, Vector mb)
        : job_(job), costs_(costs), mb_(mb), topRow_(job.TopRow(mb.y)), info_(job.motion[mb]) {}

    void Decide() {
        // The cleared record is already the result for a skipped macroblock: not coded, with zero
        // vectors.
        info_ = {};
        const int stillSad = MatcherOf(0, 16).Sad();
        if (IsStill(stillSad)) return;
        const Match match = SearchMacroblock(stillSad);
        info_ = {.vectors = Spread(match.vector), .coded = true};
        int sad = match.sad;
        if (job_.setup.AdvancedPrediction != 0 && sad > kFourVectorMargin) {
            const int blocksSad = SearchBlocks(match.vector);
            // The sum is compared first, then the vectors are tested as they stand in the record.
            // If either test fails, the single vector must be put back, because SearchBlocks has
            // overwritten it.
            if (blocksSad <= sad - kFourVectorMargin && VectorsCanBeSent()) {
                sad = blocksSad;
            } else {
                info_.vectors = Spread(match.vector);
            }
        }
        job_.SadOf(mb_) = sad;
        // Replaces the whole record, so an intra macroblock leaves no vectors behind for its
        // neighbours.
        if (PrefersIntra(sad)) info_ = {.coded = true, .withoutMotion = true};
    }

private:
    BlockMatcher MatcherOf(int block, int size) const {
        return {costs_, job_.frames.source.Block(mb_, block), job_.frames.reference.Block(mb_, block), size};
    }

    Vector PredictorOf(int block) const { return job_.motion.Predictor(mb_, block, topRow_); }

    Window WindowOf(Vector predictor) const {
        const Frame& frame = job_.frames.source;
        const auto [left, right] =
            ComponentRange(job_.setup, mb_.x, frame.Columns(), predictor.x, RangeLimit(frame.Size().x, 352, 128));
        const auto [top, bottom] =
            ComponentRange(job_.setup, mb_.y, frame.Rows(), predictor.y, RangeLimit(frame.Size().y, 288, 64));
        return {{left, top}, {right, bottom}};
    }

    bool IsStill(int lumaSad) const {
        // The luma total rules out most moving macroblocks cheaply. After that each block must
        // pass alone, so that a change in one corner isn't hidden: at quantiser 8 the total must
        // be below 320, a luma block below 80 and a chroma block below 160.
        if (lumaSad >= kLumaBlocks * kSkipLumaFactor * job_.quant) return false;
        for (int block = 0; block < kBlocks; ++block) {
            const int factor = block < kLumaBlocks ? kSkipLumaFactor : kSkipChromaFactor;
            if (MatcherOf(block, 8).Sad() >= factor * job_.quant) return false;
        }
        return true;
    }

    // The result is in half samples.
    Match SearchMacroblock(int stillSad) const {
        const BlockMatcher matcher = MatcherOf(0, 16);
        const Vector predictor = PredictorOf(0);
        const Window window = WindowOf(predictor);
        Match start{{}, stillSad};
        // Starts from the predictor only if it beats standing still by more than the margin. The
        // predictor is halved because the search works in whole samples.
        if (const Vector guess = predictor / 2; guess != Vector{} && window.Contains(guess)) {
            if (const int sad = matcher.Sad(guess); sad + kPredictorMargin < stillSad) start = {guess, sad};
        }
        const Window near = window.Around(start.vector, {job_.setup.SearchRangeX, job_.setup.SearchRangeY});
        Match best = RefineHalfPel(0, 16, job_.setup.Search(matcher, start, near), near);
        // Adjusts the SAD only when the search ended where it began. Decide then uses the adjusted
        // value against four vectors and intra.
        if (best.vector == start.vector * 2) best.sad += kStartBonus;
        return best;
    }

    // From whole samples to halves.
    Match RefineHalfPel(int block, int size, Match whole, const Window& window) const {
        constexpr Vector kSteps[] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
        Match best{whole.vector * 2, whole.sad};
        // A SAD of zero can't be improved, so the refinement is left out.
        if (job_.setup.MVPrecision < 2 || best.sad <= 0) return best;
        const BlockMatcher matcher = MatcherOf(block, size);
        alignas(32) std::array<uint8_t, 256> buffer;
        const Samples prediction{buffer.data(), 16};
        for (const Vector step : kSteps) {
            // Tests the next whole sample, not the half one, so at a right limit of 15 the
            // position 15.5 is not tried.
            if (!window.Contains(whole.vector + step)) continue;
            const Vector vector = whole.vector * 2 + step;
            job_.frames.reference.Predict(prediction, 0, BlockPlace(mb_, block), size, vector, job_.rounding);
            // Only a smaller SAD replaces the best, so on a tie the whole-sample vector stays.
            if (const int sad = matcher.Sad(prediction); sad < best.sad) best = {vector, sad};
        }
        return best;
    }

    // Leaves the four vectors in the macroblock's record, and returns their SAD.
    int SearchBlocks(Vector macroblockVector) {
        std::array<Match, kLumaBlocks> matches;
        std::array<Window, kLumaBlocks> windows;
        for (int block = 0; block < kLumaBlocks; ++block) {
            const Vector predictor = PredictorOf(block);
            windows[block] = WindowOf(predictor);
            // Block 0 starts at the macroblock's vector, the others at their predictor, which
            // already reflects the blocks before them.
            const Vector centre = windows[block].Nearest((block == 0 ? macroblockVector : predictor) / 2);
            const BlockMatcher matcher = MatcherOf(block, 8);
            matches[block].sad = INT_MAX;
            // Tries the 3x3 whole-sample positions around the centre. The starting SAD of INT_MAX
            // lets the first valid one win.
            for (int i = 0; i < 9; ++i)
                matcher.Try(centre + Vector{i % 3 - 1, i / 3 - 1}, windows[block], matches[block]);
            // Stored at once, since the predictor of the next block depends on it.
            info_.vectors[block] = matches[block].vector * 2;
        }
        int sad = 0;
        for (int block = 0; block < kLumaBlocks; ++block) {
            // Refinement keeps the windows of the first pass, though the refined vectors may shift
            // the predictors they came from. VectorsCanBeSent checks for that afterwards.
            const Match refined = RefineHalfPel(block, 8, matches[block], windows[block]);
            info_.vectors[block] = refined.vector;
            sad += refined.sad;
        }
        return sad;
    }

    // Refining a block moves the predictors of the next ones, and under D.2 their range with them.
    bool VectorsCanBeSent() const {
        if (job_.setup.Coding() != VectorCoding::LongRange) return true;
        for (int block = 0; block < kLumaBlocks; ++block) {
            const Vector predictor = PredictorOf(block);
            // Repeats the round trip of coding: the difference is wrapped into the baseline range,
            // added to the predictor and wrapped again. A vector that doesn't come back the same
            // can't be expressed.
            const Vector difference = Wrap(info_.vectors[block] - predictor, VectorCoding::Baseline);
            if (Wrap(predictor + difference, VectorCoding::LongRange) != info_.vectors[block]) return false;
        }
        return true;
    }

    bool PrefersIntra(int sad) const {
        // Intra must win by 32 quantisers. At quantiser 8 a SAD of 1000 leaves 744, so a deviation
        // of 800 stays inter, but one intra neighbour lowers it to 700 and turns the choice.
        const int gain = sad - kIntraFactor * job_.quant;
        if (gain <= 0) return false;
        const Samples luma = job_.frames.source.Block(mb_, 0);
        int cost = costs_.deviation16x16(luma.data, luma.stride);
        if (mb_.x > 0 && job_.motion[mb_ - Vector{1, 0}].withoutMotion) cost -= kIntraNeighbourBonus;
        if (mb_.y > 0 && job_.motion[mb_ - Vector{0, 1}].withoutMotion) cost -= kIntraNeighbourBonus;
        return cost < gain;
    }

    const PictureJob& job_;
    const primitives::BlockCostKernels<uint8_t>& costs_;
    Vector mb_;
    int topRow_;
    MacroblockInfo& info_;
};

}  // namespace

int PictureJob::TopRow(int row) const {
    // With GOB headers, prediction must not reach above the group: with two rows per group, row 5
    // gets 4. Without them the whole picture is one group.
    return setup.GOBHeaders != 0 ? row - row % RowsPerGob(setup.Height) : 0;
}

bool DecideModes(const PictureJob& job) {
    const Frame& frame = job.frames.source;
    const auto& costs = primitives::BlockCost<uint8_t>();
    // The share is rounded to the nearest count: 10 percent of 99 macroblocks is 1040 / 100 = 10.
    int intraLeft = (frame.Columns() * frame.Rows() * job.setup.IntraMBPercent + 50) / 100;
    for (int y = 0; y < frame.Rows(); ++y) {
        for (int x = 0; x < frame.Columns(); ++x) {
            MacroblockDecision(job, costs, {x, y}).Decide();
            // Gives up at the first intra macroblock beyond the allowance, the eleventh for an
            // allowance of 10. The records after it are then left undecided.
            if (job.motion[{x, y}].withoutMotion && --intraLeft < 0) return false;
        }
    }
    return true;
}

}  // namespace qre::h263

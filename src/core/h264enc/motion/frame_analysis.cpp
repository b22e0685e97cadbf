#include "core/h264enc/motion/frame_analysis.h"

#include "platform/parallel.h"

namespace qre::h264::enc {
namespace {

// The shares of the macroblocks that, preferring intra prediction, make an I picture of any frame and a P picture of a
// B frame; and the ratio of inter to intra cost above which the latter happens too.
constexpr double kIntraShareOfCut = 0.75;
constexpr double kIntraShareAgainstB = 0.33;
constexpr double kCostRatioAgainstB = 0.55;
constexpr int kIntraBits = 3;

// A scene cut is a change of content, so it is judged by costs at one quantiser, whatever the rate control has
// reached: at a coarse one the vectors' bits outweigh what they predict, and every frame of grain would look like a
// cut. Grain that no vector predicts also makes most macroblocks prefer intra prediction when measured against a
// source that is not yet coded; a cut must also leave the frame as a whole far dearer to predict than to code alone.
constexpr int kQpOfCut = 26;
constexpr double kCostRatioOfCut = 1.5;

// By QP: a search that gets this low has found enough.
constexpr std::array<int, 52> kGoodEnough = {38,  38,  38,  38,  38,  38,  38,  38,  38,  46,  46,  46,  50,
                                             50,  50,  50,  60,  60,  60,  68,  68,  68,  68,  68,  68,  71,
                                             95,  95,  95,  107, 153, 176, 176, 176, 202, 209, 209, 284, 294,
                                             314, 359, 371, 383, 383, 396, 452, 516, 533, 628, 739, 841, 1020};

struct Totals {
    int64_t interCost = 0;
    int64_t intraCost = 0;
    int intraCount = 0;
    // At kQpOfCut.
    int64_t interCostOfCut = 0;
    int64_t intraCostOfCut = 0;
    int intraCountOfCut = 0;

    Totals& operator+=(const Totals& other) {
        interCost += other.interCost;
        intraCost += other.intraCost;
        intraCount += other.intraCount;
        interCostOfCut += other.interCostOfCut;
        intraCostOfCut += other.intraCostOfCut;
        intraCountOfCut += other.intraCountOfCut;
        return *this;
    }
};

// Of one frame or field.
template <class Sample>
class Analyser {
public:
    Analyser(const StreamContext& stream, FrameWithPlanes<Sample>& frame, const FrameWithPlanes<Sample>& reference,
             int parity, int qp)
        : format_(parity == kWholeFrame ? stream.format : stream.format.Field()),
          source_(frame.Source(parity)),
          target_(reference.isCoded ? reference.Reconstruction(parity).View() : reference.Source(parity)),
          isTargetCoded_(reference.isCoded),
          vectors_(PictureShare(frame.analysedVectors, parity)),
          targetVectors_(PictureShare(reference.analysedVectors, parity)),
          targetMacroblocks_(PictureShare(reference.macroblocks, parity)),
          addresses_{{}, format_.width / 16, stream.structure == CodingStructure::AdaptiveFrame},
          lambda_(MotionLambda(qp)),
          lambdaOfCut_(MotionLambda(kQpOfCut + stream.QpBdOffset())),
          settings_{.method = SearchMethod::DiamondDescent,
                    .rangeX = stream.params.me_range_search_x,
                    .rangeY = stream.params.me_range_search_y,
                    .goodEnough = stream.sps.qpprime_y_zero_transform_bypass_flag ? 0 : ByQp(kGoodEnough, qp)} {}

    // Macroblocks of other slices are not looked at, so slices can run side by side.
    Totals AnalyseSlice(int first, int end) const {
        Totals totals;
        for (int index = first; index < end; ++index) AnalyseMacroblock(index, first, totals);
        return totals;
    }

private:
    void AnalyseMacroblock(int index, int first, Totals& totals) const {
        const int width = addresses_.width;
        const int x = index % width;
        const int y = index / width;
        const auto before = [&](int distance, bool inPicture) {
            return inPicture && index - distance >= first ? &vectors_[index - distance] : nullptr;
        };
        const std::array neighbours = {before(1, x > 0), before(width, true), before(width - 1, x + 1 < width),
                                       before(width + 1, x > 0)};

        const H264EncMEParams<Sample> block = {.source = source_.luma + 16 * (y * source_.stride + x),
                                               .sourceStride = source_.stride,
                                               .reference = target_.luma + 16 * (y * target_.stride + x),
                                               .referenceStride = target_.stride,
                                               .predictor = Predict(neighbours[0], neighbours[1], neighbours[2]),
                                               .lambda = lambda_,
                                               .limits = VectorLimits(x, y, format_, isTargetCoded_ ? 1 : 16)};
        PrefetchAhead(block.source, block.sourceStride, x);
        PrefetchAhead(block.reference, block.referenceStride, x);
        MotionSearch search(block, settings_, kernels_);
        PrefetchRecordAhead(targetMacroblocks_, index);
        search.AddStartCandidate(isTargetCoded_ ? targetMacroblocks_[addresses_.AddressOf(x, y)].motion.vectors[0][0]
                                                : targetVectors_[index]);
        for (const H264EncMV* vector : neighbours) {
            if (vector != nullptr) search.AddStartCandidate(*vector);
        }
        search.TryStartCandidates();
        search.SearchWholeSamples();

        const Cost deviation = kernels_.deviation16x16(block.source, block.sourceStride);
        const Cost intraCost = deviation + lambda_ * kIntraBits;
        const bool prefersIntra = intraCost < search.BestCost();
        const H264EncMV best = search.BestMV();
        vectors_[index] = prefersIntra ? H264EncMV{} : best;
        totals.interCost += search.BestCost();
        totals.intraCost += intraCost;
        totals.intraCount += prefersIntra;

        // The search moved in whole samples only, so its cost is the SAD and the vector's bits at `lambda_`.
        const int vectorBits =
            SignedCodeLength(best.x - block.predictor.x) + SignedCodeLength(best.y - block.predictor.y);
        const Cost interCostOfCut = search.BestCost() - (lambda_ - lambdaOfCut_) * vectorBits;
        const Cost intraCostOfCut = deviation + lambdaOfCut_ * kIntraBits;
        totals.interCostOfCut += interCostOfCut;
        totals.intraCostOfCut += intraCostOfCut;
        totals.intraCountOfCut += intraCostOfCut < interCostOfCut;
    }

    static H264EncMV Predict(const H264EncMV* a, const H264EncMV* b, const H264EncMV* c) {
        const auto valueOf = [](const H264EncMV* vector) { return vector != nullptr ? *vector : H264EncMV{}; };
        if ((a != nullptr) + (b != nullptr) + (c != nullptr) == 1) return valueOf(a) + valueOf(b) + valueOf(c);
        return Median(valueOf(a), valueOf(b), valueOf(c));
    }

    PictureFormat format_;
    PictureView<Sample> source_;
    PictureView<Sample> target_;
    bool isTargetCoded_;
    std::span<H264EncMV> vectors_;
    std::span<const H264EncMV> targetVectors_;
    std::span<const H264EncMBInfo> targetMacroblocks_;
    MacroblockMap addresses_;
    int lambda_;
    int lambdaOfCut_;
    SearchSettings settings_;
    const primitives::BlockCostKernels<Sample>& kernels_ = primitives::BlockCost<Sample>();
};

}  // namespace

template <class Sample>
FrameType AnalyzeFrameMotion(const StreamContext& stream, FrameWithPlanes<Sample>& frame,
                             const FrameWithPlanes<Sample>& reference, int qp) {
    const SliceLayout& slices = stream.slices;
    std::vector<Totals> sliceTotals(slices.sliceCount);
    Totals sum;
    for (const int parity : stream.Parities()) {
        const Analyser<Sample> analyser(stream, frame, reference, parity, qp + stream.QpBdOffset());
        const auto analyseSlice = [&](int slice) {
            sliceTotals[slice] = analyser.AnalyseSlice(slices.First(slice), slices.End(slice));
        };
        platform::ParallelFor(slices.sliceCount, analyseSlice, stream.params.numThreads);
        for (const Totals& totals : sliceTotals) sum += totals;
    }
    const auto shareOf = [](double share, auto whole) {
        return static_cast<int64_t>(share * static_cast<double>(whole));
    };
    // However small the picture, it takes at least one macroblock.
    const auto reaches = [&](int count, double share) {
        return count >= std::max<int64_t>(1, shareOf(share, frame.macroblocks.size()));
    };
    if (reaches(sum.intraCountOfCut, kIntraShareOfCut) &&
        sum.interCostOfCut > shareOf(kCostRatioOfCut, sum.intraCostOfCut)) {
        return FrameType::I;
    }
    return reaches(sum.intraCount, kIntraShareAgainstB) || sum.interCost > shareOf(kCostRatioAgainstB, sum.intraCost)
               ? FrameType::P
               : frame.type;
}

template FrameType AnalyzeFrameMotion(const StreamContext&, FrameWithPlanes<uint8_t>&, const FrameWithPlanes<uint8_t>&,
                                      int);
template FrameType AnalyzeFrameMotion(const StreamContext&, FrameWithPlanes<uint16_t>&,
                                      const FrameWithPlanes<uint16_t>&, int);

}  // namespace qre::h264::enc

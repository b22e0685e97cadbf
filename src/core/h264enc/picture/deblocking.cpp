/*
 * Smooths the block edges of a reconstructed picture in place, as H.264 8.7 lays down. For each
 * macroblock it derives a strength for every quarter of every edge from coding modes, coefficients
 * and motion, takes thresholds from the QPs on both sides, and hands the samples to the kernels,
 * vertical edges before horizontal ones. Macroblocks depend on the filtered samples of those to
 * the left and above, so the order matters. `DeblockPicture` runs rows in parallel and makes each
 * trail the one above; `RowDeblocker` leaves that order to its caller.
 */
#include "core/h264enc/picture/deblocking.h"

#include <atomic>

#include "platform/aligned_vector.h"
#include "platform/parallel.h"
#include "primitives/h264/deblock.h"

namespace qre::h264::enc {
namespace {

using primitives::h264::EdgeDirection;
using primitives::h264::EdgeStrengths;
using primitives::h264::EdgeThresholds;
using primitives::h264::kHorizontalEdge;
using primitives::h264::kVerticalEdge;
using primitives::h264::UniformStrengths;

// Strengths are packed one per byte, the first quarter of the edge in the lowest. Strength 4 is
// given to whole edges, so comparing the packed value with this one is enough to choose the
// kernel.
constexpr EdgeStrengths kStrongest = UniformStrengths(4);
constexpr EdgeStrengths kInnerIntra = UniformStrengths(3);

// For one pair of QPs. Both chroma planes share one entry.
struct Thresholds {
    EdgeThresholds luma;
    EdgeThresholds chroma;
};

// 8.7.2.1 between a frame and a field macroblock, neither of them intra: `blocks` gives the raster blocks of `current`
// and of `other` that meet at each quarter of the edge.
template <class Blocks>
EdgeStrengths MixedStrengths(const H264EncMBInfo& current, const H264EncMBInfo& other, Blocks blocks) {
    EdgeStrengths strengths = UniformStrengths(1);
    for (int i = 0; i < 4; ++i) {
        const auto [own, facing] = blocks(i);
        // Adds 1 to the byte of a quarter if either block has coefficients. If only quarter 2 has
        // any, 0x01010101 becomes 0x01020101. A byte reaches 2 at most, so nothing carries into
        // the next.
        strengths += ((current.codedLuma >> own | other.codedLuma >> facing) & 1) << 8 * i;
    }
    return strengths;
}

EdgeStrengths MixedTopStrengths(const H264EncMBInfo& current, const H264EncMBInfo& above) {
    // A horizontal edge between frame and field macroblocks stops at 3 even for intra, unlike the
    // vertical one in `FilterMixedLeftEdge`.
    if (current.IsIntra() || above.IsIntra()) return kInnerIntra;
    return MixedStrengths(current, above, [](int i) { return std::pair{i, 12 + i}; });
}

// Filters single macroblocks and holds no progress of its own, so threads can share one. It keeps
// references to the picture and the sample view, which must outlive it.
template <class Sample>
class Deblocker {
public:
    Deblocker(const PictureContext& picture, const PictureView<Sample>& samples)
        : picture_(picture), format_(picture.stream.format), samples_(samples) {
        const int lowestQp = -picture.stream.QpBdOffset();
        // Inner edges, and outer ones between equal QPs, find their thresholds here. High bit
        // depths have negative QPs, which the bias turns into indices; none may lie below -24.
        for (int qp = lowestQp; qp <= kMaxQp; ++qp) thresholdsByQp_[qp + kQpBias] = ThresholdsBetween(qp, qp);
    }

    /// `x` and `y` count pairs in an adaptive frame.
    void DeblockAt(int x, int y) const {
        if (!picture_.map.mbaff) {
            DeblockMacroblock(x, y);
            return;
        }
        // The upper one first: if the lower is a frame macroblock, its top edge borders on the
        // upper one's samples.
        DeblockMacroblockOfPair(x, y, 0);
        DeblockMacroblockOfPair(x, y, 1);
    }

private:
    static constexpr int kQpBias = 24;

    Thresholds ThresholdsBetween(int qp, int otherQp) const {
        const auto chromaQp = [this](int lumaQp) { return ChromaQp(lumaQp, 0, picture_.stream.QpBdOffsetC()); };
        const auto of = [this](int sum) {
            return primitives::h264::ThresholdsFor((sum + 1) >> 1, picture_.header.filterOffsetA,
                                                   picture_.header.filterOffsetB);
        };
        // Each side's luma QP is mapped to chroma before averaging, because the mapping is not
        // linear. Averages round up: 27 and 30 give 29.
        return {of(qp + otherQp), of(chromaQp(qp) + chromaQp(otherQp))};
    }

    Thresholds ThresholdsBetween(const H264EncMBInfo& a, const H264EncMBInfo& b) const {
        return a.qp == b.qp ? thresholdsByQp_[a.qp + kQpBias] : ThresholdsBetween(a.qp, b.qp);
    }

    // The macroblock `distance` before `address`, if the edge to it is filtered.
    const H264EncMBInfo* Neighbour(int address, int distance, bool inPicture) const {
        // Must come before the map is touched, since at the picture's border the address would
        // belong to another row or to none.
        if (!inPicture) return nullptr;
        const SliceLayout& slices = picture_.stream.slices;
        const bool isCutOff = picture_.header.deblocking == DeblockingMode::WithinSlice &&
                              slices.SliceOf(address) != slices.SliceOf(address - distance);
        // In an adaptive frame this is the upper macroblock of the neighbouring pair, and the
        // callers index on from it.
        return isCutOff ? nullptr : &picture_.map.macroblocks[address - distance];
    }

    void DeblockMacroblock(int x, int y) const {
        const int address = y * picture_.map.width + x;
        const H264EncMBInfo& current = picture_.map.macroblocks[address];
        const H264EncMBInfo* left = Neighbour(address, 1, x > 0);
        const H264EncMBInfo* above = Neighbour(address, picture_.map.width, y > 0);
        // Strengths rest on macroblock data and not on samples, so both directions can be derived
        // before anything is filtered.
        const auto strengths = GetStrengths(current, left, above);
        const PictureView<Sample> at = samples_.AtMacroblock(x, y, format_.chromaFormat);
        FilterEdges<kVerticalEdge>(at, current, left, strengths[kVerticalEdge]);
        FilterEdges<kHorizontalEdge>(at, current, above, strengths[kHorizontalEdge]);
    }

    void DeblockMacroblockOfPair(int x, int y, int isBottom) const;
    primitives::h264::MacroblockStrengths GetStrengths(const H264EncMBInfo& current, const H264EncMBInfo* left,
                                                       const H264EncMBInfo* above) const;
    template <EdgeDirection kDirection>
    void FilterEdges(const PictureView<Sample>& at, const H264EncMBInfo& current, const H264EncMBInfo* outer,
                     const std::array<EdgeStrengths, 4>& strengths) const;
    template <EdgeDirection kDirection>
    void FilterChromaEdge(const PictureView<Sample>& at, int edge, EdgeStrengths strengths,
                          EdgeThresholds thresholds) const;
    void FilterMixedLeftEdge(const PictureView<Sample>& at, const H264EncMBInfo& current, const H264EncMBInfo* leftPair,
                             int isBottom) const;

    const PictureContext& picture_;
    const PictureFormat& format_;
    const PictureView<Sample>& samples_;
    const primitives::h264::DeblockKernels<Sample>& kernels_ = primitives::h264::Deblock<Sample>();
    std::array<Thresholds, kQpBias + kMaxQp + 1> thresholdsByQp_{};
};

// 8.7.2.1, with neighbours that are frame or field macroblocks as the current one is.
template <class Sample>
inline primitives::h264::MacroblockStrengths Deblocker<Sample>::GetStrengths(const H264EncMBInfo& current,
                                                                             const H264EncMBInfo* left,
                                                                             const H264EncMBInfo* above) const {
    const bool isField = picture_.syntax.IsFieldCoded(current);
    // The current macroblock stands in for a missing neighbour, so that the kernel has motion to
    // read. The strengths this gives for edge 0 go unused, because `FilterEdges` skips that edge
    // without an outer macroblock.
    const H264EncMBInfo& leftOrOwn = left != nullptr ? *left : current;
    const H264EncMBInfo& aboveOrOwn = above != nullptr ? *above : current;
    primitives::h264::MacroblockStrengths strengths;
    if (current.IsIntra()) {
        for (auto& direction : strengths) direction.fill(kInnerIntra);
    } else {
        const uint32_t own = current.codedLuma;
        // Bit b is set if raster block b or the block to its left has coefficients. The masks keep
        // column 3 from spilling into the next row and bring in the left macroblock's column 3 as
        // column 0. If only block 5 is coded, bits 5 and 6 are set.
        const uint32_t atVerticalEdges = own | (own << 1 & 0xEEEE) | (leftOrOwn.codedLuma >> 3 & 0x1111);
        // The same with the block above: block 5 alone sets bits 5 and 9, and the bottom row of
        // the macroblock above arrives in bits 0 to 3. What `own << 4` pushes past bit 15 is lost
        // when the mask moves to the upper half of the argument.
        const uint32_t atHorizontalEdges = own | own << 4 | aboveOrOwn.codedLuma >> 12;
        // The 2 or 4 is the vertical vector difference, in quarter samples, from which an edge
        // counts as a motion break. Field rows lie twice as far apart, hence half the number.
        kernels_.interStrengths(current.motion, leftOrOwn.motion, aboveOrOwn.motion,
                                atVerticalEdges | atHorizontalEdges << 16, isField ? 2 : 4, strengths);
    }
    // Comes last because it overrides edge 0 from both branches above. An intra macroblock on
    // either side is enough; on horizontal edges field coding holds the strength at 3.
    if (current.IsIntra() || leftOrOwn.IsIntra()) strengths[kVerticalEdge][0] = kStrongest;
    if (current.IsIntra() || aboveOrOwn.IsIntra()) strengths[kHorizontalEdge][0] = isField ? kInnerIntra : kStrongest;
    return strengths;
}

// The edge to `outer`, unless that is null, and the inner edges.
template <class Sample>
template <EdgeDirection kDirection>
[[gnu::always_inline]] inline void Deblocker<Sample>::FilterEdges(const PictureView<Sample>& at,
                                                                  const H264EncMBInfo& current,
                                                                  const H264EncMBInfo* outer,
                                                                  const std::array<EdgeStrengths, 4>& strengths) const {
    const auto filterEdge = [&](int edge, Thresholds thresholds) {
        if (strengths[edge] == 0) return;
        // With the 8x8 transform, luma edges 1 and 3 lie inside a transform block. The test leaves
        // chroma alone, whose transform stays 4x4: in 4:2:2 those edges are real chroma edges.
        if (thresholds.luma.Active() && (edge % 2 == 0 || !current.transform8x8)) {
            kernels_.luma[kDirection][strengths[edge] == kStrongest](
                at.luma + 4 * edge * (kDirection == kVerticalEdge ? 1 : at.stride), at.stride, strengths[edge],
                thresholds.luma, format_.lumaDepth);
        }
        if (thresholds.chroma.Active()) FilterChromaEdge<kDirection>(at, edge, strengths[edge], thresholds.chroma);
    };
    if (outer != nullptr) filterEdge(0, ThresholdsBetween(current, *outer));
    // Also ends the calls for mixed top edges, which pass a strength for edge 0 only.
    if ((strengths[1] | strengths[2] | strengths[3]) == 0) return;
    const Thresholds inner = thresholdsByQp_[current.qp + kQpBias];
#pragma GCC unroll 3
    for (int edge = 1; edge < 4; ++edge) filterEdge(edge, inner);
}

// The chroma edge that lies where luma edge `edge` does, if there is one.
template <class Sample>
template <EdgeDirection kDirection>
inline void Deblocker<Sample>::FilterChromaEdge(const PictureView<Sample>& at, int edge, EdgeStrengths strengths,
                                                EdgeThresholds thresholds) const {
    const auto kernel = kernels_.chroma[kDirection][strengths == kStrongest];
    const auto filter = [&](ptrdiff_t offset, EdgeStrengths part) {
        kernel({at.chroma[0] + offset, at.chroma[1] + offset}, at.chromaStride, part, thresholds, thresholds,
               format_.chromaDepth);
    };
    if (format_.chromaFormat == kChroma420) {
        // Chroma has half the samples each way, so luma edge 2, at sample 8, is chroma sample 4,
        // and odd edges have no counterpart.
        if (edge % 2 == 0) filter(2 * edge * (kDirection == kVerticalEdge ? 1 : at.chromaStride), strengths);
    } else if (format_.chromaFormat == kChroma422 && kDirection == kHorizontalEdge) {
        // 4:2:2 keeps all 16 rows, so each of the four edges has its own at the same row.
        filter(4 * edge * at.chromaStride, strengths);
    } else if (format_.chromaFormat == kChroma422 && edge % 2 == 0) {
        // Two pieces of 8 rows, in which each strength counts twice.
        const auto doubled = [](EdgeStrengths two) { return (two & 0xFF) * 0x0101 + (two & 0xFF00) * 0x010100; };
        // The two lower strengths go to the upper 8 rows, the other two to the lower 8. Strengths
        // 1 and 2, packed as 0x0201, become 0x02020101. An edge of strength 4 throughout stays so
        // in both pieces and keeps its kernel.
        filter(2 * edge, doubled(strengths));
        filter(2 * edge + 8 * at.chromaStride, doubled(strengths >> 16));
    }
}

// Neighbours of the same kind, frame or field, go the ordinary way through `GetStrengths` and
// `FilterEdges`. A mixed left or top edge is filtered on its own first, and the null passed for
// that neighbour keeps the ordinary pass from filtering it again.
template <class Sample>
void Deblocker<Sample>::DeblockMacroblockOfPair(int x, int y, int isBottom) const {
    const int pairAddress = 2 * (y * picture_.map.width + x);
    const H264EncMBInfo& current = picture_.map.macroblocks[pairAddress + isBottom];
    // `y` counts pairs, hence the doubled row. A field macroblock then takes every other row of
    // the pair, a frame macroblock its upper or lower 16.
    const PictureView<Sample> pair = samples_.AtMacroblock(x, 2 * y, format_.chromaFormat);
    const PictureView<Sample> at =
        current.field ? pair.Field(isBottom) : pair.AtMacroblock(0, isBottom, format_.chromaFormat);
    const H264EncMBInfo* leftPair = Neighbour(pairAddress, 2, x > 0);
    const H264EncMBInfo* abovePair = Neighbour(pairAddress, 2 * picture_.map.width, y > 0);
    // Only a lower frame macroblock has its top edge inside the pair. The lower field macroblock
    // starts at the pair's second row and so borders on the pair above.
    const bool isInnerTop = isBottom && !current.field;
    const bool isLeftMixed = leftPair != nullptr && leftPair->field != current.field;
    const bool isTopMixed = !isInnerTop && abovePair != nullptr && abovePair->field != current.field;

    const H264EncMBInfo* left = leftPair != nullptr && !isLeftMixed ? leftPair + isBottom : nullptr;
    const H264EncMBInfo* above = isInnerTop ? &current - 1 : nullptr;
    // Field macroblocks meet the one of their own parity above; an upper frame macroblock meets
    // the lower one, which is nearest.
    if (!isInnerTop && abovePair != nullptr && !isTopMixed) above = abovePair + (current.field ? isBottom : 1);
    const auto strengths = GetStrengths(current, left, above);

    if (isLeftMixed) FilterMixedLeftEdge(at, current, leftPair, isBottom);
    FilterEdges<kVerticalEdge>(at, current, left, strengths[kVerticalEdge]);
    // A frame macroblock meets each field above it with its own rows of that parity.
    for (int parity = current.field; isTopMixed && parity < 2; ++parity) {
        // A field macroblock enters the loop at 1 and runs once, against the lower frame
        // macroblock above. A frame macroblock runs twice, with one field macroblock each time.
        const H264EncMBInfo& other = abovePair[parity];
        FilterEdges<kHorizontalEdge>(current.field ? at : at.Field(parity), current, &other,
                                     {MixedTopStrengths(current, other)});
    }
    FilterEdges<kHorizontalEdge>(at, current, above, strengths[kHorizontalEdge]);
}

// Each macroblock of the left pair meets half of the rows: every other one of a frame macroblock, the upper or lower
// ones of a field macroblock.
template <class Sample>
void Deblocker<Sample>::FilterMixedLeftEdge(const PictureView<Sample>& at, const H264EncMBInfo& current,
                                            const H264EncMBInfo* leftPair, int isBottom) const {
    for (int half = 0; half < 2; ++half) {
        const H264EncMBInfo& other = leftPair[half];
        const auto blocks = [&](int i) {
            // Pairs of own block and left block. In a field macroblock two quarters share one of
            // its blocks, and each meets a different block on the left; in a frame macroblock it
            // is the other way round. For a lower frame macroblock, quarter 3 pairs block 12 with
            // block 15.
            return current.field ? std::pair{4 * (i / 2 + 2 * half), 4 * i + 3}
                                 : std::pair{4 * i, 4 * (i / 2 + 2 * isBottom) + 3};
        };
        const EdgeStrengths strengths =
            current.IsIntra() || other.IsIntra() ? kStrongest : MixedStrengths(current, other, blocks);
        const Thresholds thresholds = ThresholdsBetween(current, other);
        const auto filter = [&](Sample* plane, ptrdiff_t stride, int rows, bool isChroma) {
            // For a field macroblock the second half starts 8 luma rows down. For a frame
            // macroblock it starts one row down, and both halves step over every other row.
            primitives::h264::FilterPartialEdge(plane + half * stride * (current.field ? rows : 1),
                                                current.field ? stride : 2 * stride, rows, isChroma, strengths,
                                                isChroma ? thresholds.chroma : thresholds.luma,
                                                isChroma ? format_.chromaDepth : format_.lumaDepth);
        };
        filter(at.luma, at.stride, 8, false);
        for (Sample* plane : at.chroma) filter(plane, at.chromaStride, format_.ChromaRows() / 2, true);
    }
}

// Counts the finished columns of one row. Each counter has a cache line to itself, so that threads
// storing progress for different rows do not slow each other down.
struct alignas(platform::kCacheLineSize) RowProgress {
    std::atomic<int> columns = 0;
};

}  // namespace

template <class Sample>
void DeblockPicture(const PictureContext& picture, const PictureView<Sample>& samples) {
    constexpr int kRun = 8;
    if (picture.header.deblocking == DeblockingMode::Off) return;
    const Deblocker<Sample> deblocker(picture, samples);
    const int width = picture.map.width;
    // An adaptive frame has two macroblocks per column in each row of pairs, so the count is
    // halved.
    std::vector<RowProgress> rows(picture.map.macroblocks.size() / width / (picture.map.mbaff ? 2 : 1));

    // A macroblock's top edge needs the one above it in its final state, which it has after its right neighbour's turn.
    const auto deblockRow = [&](int y) {
        for (int x = 0; x < width;) {
            const int end = std::min(x + kRun, width);
            // Waits until the row above is one column further than this run will go, or finished.
            // With 20 columns the first run ends at 8 and needs 9, which the row above reports on
            // storing 16. `wait` returns at once if the counter has moved since it was read, so no
            // wake-up is lost.
            for (int done = 0; y > 0 && (done = rows[y - 1].columns.load()) < std::min(end + 1, width);)
                rows[y - 1].columns.wait(done);
            for (; x < end; ++x) deblocker.DeblockAt(x, y);
            // Published only after the whole run is filtered, since the row below reads and
            // changes these samples once it sees the count.
            rows[y].columns.store(end);
            // One wake-up is enough, as only the row below waits on this counter.
            rows[y].columns.notify_one();
        }
    };
    // Rows have to be started from the top down: on a single thread, a row begun before the one
    // above it would wait for ever.
    platform::ParallelFor(static_cast<int>(rows.size()), deblockRow, picture.stream.params.numThreads);
}

template <class Sample>
struct RowDeblocker<Sample>::Filter {
    bool isOff;
    int width;
    Deblocker<Sample> deblocker;
};

// The filter refers to the picture and the samples for as long as it lives, so both must outlive
// this object.
template <class Sample>
RowDeblocker<Sample>::RowDeblocker(const PictureContext& picture, const PictureView<Sample>& samples)
    : filter_(std::make_unique<const Filter>(Filter{.isOff = picture.header.deblocking == DeblockingMode::Off,
                                                    .width = picture.map.width,
                                                    .deblocker = Deblocker<Sample>(picture, samples)})) {}

// Defined here, where `Filter` is complete, as the owning pointer needs that to delete it.
template <class Sample>
RowDeblocker<Sample>::~RowDeblocker() = default;

// Nothing here waits for other rows. The caller has to go from the top down, or keep the row above
// at least one column ahead.
template <class Sample>
void RowDeblocker<Sample>::DeblockRow(int y) const {
    if (filter_->isOff) return;
    for (int x = 0; x < filter_->width; ++x) filter_->deblocker.DeblockAt(x, y);
}

// The templates are defined in this source file, so other units can link only these two sample
// types.
template class RowDeblocker<uint8_t>;
template class RowDeblocker<uint16_t>;
template void DeblockPicture(const PictureContext&, const PictureView<uint8_t>&);
template void DeblockPicture(const PictureContext&, const PictureView<uint16_t>&);

}  // namespace qre::h264::enc

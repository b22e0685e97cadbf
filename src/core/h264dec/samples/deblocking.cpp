#include "core/h264dec/samples/deblocking.h"

#include "primitives/h264/deblock.h"

namespace qre::h264 {
namespace {

using namespace primitives::h264;

constexpr int kIntraEdgeStrength = 4;
constexpr int kIntraStrength = 3;

// A macroblock and its motion; both null beyond an edge that is not filtered.
struct Side {
    const Macroblock* record = nullptr;
    const MacroblockMotion* motion = nullptr;
};

bool HasCoefficients(const Macroblock& record, int x, int y) {
    return (record.codedBlocks >> (4 * y + x) & 1) != 0;
}

// 8.7.2.1 between a frame and a field macroblock, whose motion is never compared. `coded(i)` says whether a block on
// either side of quarter i has coefficients.
template <class Coded>
EdgeStrengths MixedStrengths(const Macroblock& current, const Macroblock& other, int intraStrength, Coded coded) {
    if (current.IsIntra() || other.IsIntra()) return UniformStrengths(intraStrength);
    EdgeStrengths strengths = 0;
    for (int i = 0; i < 4; ++i) strengths |= (coded(i) ? 2U : 1U) << 8 * i;
    return strengths;
}

EdgeStrengths MixedTopStrengths(const Macroblock& current, const Macroblock& top) {
    return MixedStrengths(current, top, kIntraStrength,
                          [&](int x) { return HasCoefficients(current, x, 0) || HasCoefficients(top, x, 3); });
}

// The strengths of the first (0) or second (1) half of an edge, spread over a whole one.
EdgeStrengths HalfOf(EdgeStrengths strengths, int half) {
    strengths >>= 16 * half;
    return (strengths & 0xFF) * 0x0101 + (strengths >> 8 & 0xFF) * 0x01010000;
}

// Puts back, when it ends, the samples of a lossless macroblock that lie within reach of an edge's filter.
template <class Sample>
class KeptSamples {
public:
    // The edge is `length` luma samples long; `side` is -1 for the macroblock before it and 0 for the one after.
    KeptSamples(const PlaneSet<Sample>& edge, const PictureFormat& format, EdgeDirection direction, int length,
                int side) {
        constexpr int kReach = 3;
        const bool vertical = direction == kVerticalEdge;
        for (int plane = 0; plane < format.PlaneCount(); ++plane) {
            const ptrdiff_t across = vertical ? 1 : edge.Stride(plane);
            const ptrdiff_t along = vertical ? edge.Stride(plane) : 1;
            for (int i = 0; i < kReach * (length >> (vertical ? format.ShiftY(plane) : format.ShiftX(plane))); ++i) {
                if (plane > 0 && i % kReach != 0) continue;
                Sample* place = edge.planes[plane] + i / kReach * along + (side ^ i % kReach) * across;
                kept_[count_++] = {place, *place};
            }
        }
    }
    ~KeptSamples() {
        for (const auto& [place, value] : std::span(kept_).first(count_)) *place = value;
    }
    KeptSamples(const KeptSamples&) = delete;
    KeptSamples& operator=(const KeptSamples&) = delete;

private:
    std::array<std::pair<Sample*, Sample>, 5 * kMacroblockSize> kept_;
    size_t count_ = 0;
};

template <class Sample>
class Deblocker {
public:
    Deblocker(const H264DecoderFrameInfo& info, int row, const MacroblockRow& records, const MacroblockRow* above)
        : info_(info),
          format_(info.Format()),
          records_(records.macroblocks.data()),
          motion_(&info.picture->Motion().macroblocks[info.MotionIndex(0, row, 0)]),
          recordsAbove_(above != nullptr ? above->macroblocks.data() : nullptr),
          motionAbove_(above != nullptr ? motion_ - info.RowSpan() * format_.widthInMbs : nullptr),
          planes_(info.picture->Planes<Sample>(info.fields)
                      .Moved(0, row * info.MacroblocksPerUnit() * kMacroblockSize, format_)) {}

    void DeblockRow() {
        if (info_.IsMbaff()) {
            for (int index = 0; index < 2 * format_.widthInMbs; ++index) DeblockInPair(index / 2, index % 2);
            return;
        }
        for (int x = 0; x < format_.widthInMbs; ++x) {
            if (!Select(x)) continue;
            const Side left = x > 0 ? Beside(x - 1) : Side{};
            const Side top = Above(x);
            const MacroblockStrengths strengths = GetStrengths(left, top);
            if (IsAllZero(strengths)) continue;
            const PlaneSet<Sample> planes = planes_.Moved(x * kMacroblockSize, 0, format_);
            FilterEdges<kVerticalEdge>(planes, left.record, strengths[kVerticalEdge]);
            FilterEdges<kHorizontalEdge>(planes, top.record, strengths[kHorizontalEdge]);
        }
    }

private:
    // Makes a macroblock of this row the current one; false if it is not to be filtered.
    bool Select(int index) {
        current_ = {records_ + index, motion_ + index};
        header_ = &current_.record->slice->header;
        return header_->deblocking != DeblockingMode::Off && !current_.record->IsMissing();
    }

    Side IfFiltered(const Macroblock* record, const MacroblockMotion* motion) const {
        const bool cutOff =
            header_->deblocking == DeblockingMode::WithinSlice && record->slice != current_.record->slice;
        return cutOff || record->IsMissing() ? Side{} : Side{record, motion};
    }
    Side Beside(int index) const { return IfFiltered(records_ + index, motion_ + index); }
    Side Above(int index) const {
        return recordsAbove_ != nullptr ? IfFiltered(recordsAbove_ + index, motionAbove_ + index) : Side{};
    }

    static bool IsAllZero(const MacroblockStrengths& strengths) {
        const auto words = std::bit_cast<std::array<uint64_t, 4>>(strengths);
        return (words[0] | words[1] | words[2] | words[3]) == 0;
    }

    // 8.7.2.1, for neighbours of the same frame or field kind.
    [[gnu::always_inline]] MacroblockStrengths GetStrengths(Side left, Side top) const {
        constexpr unsigned kFirstColumn = 0x1111;
        const Macroblock& record = *current_.record;
        MacroblockStrengths strengths;
        if (record.IsIntra()) {
            for (auto& edges : strengths) edges.fill(UniformStrengths(kIntraStrength));
        } else {
            const Side before = left.record != nullptr ? left : current_;
            const Side over = top.record != nullptr ? top : current_;
            const unsigned own = record.codedBlocks;
            const unsigned across = own | (own << 1 & ~kFirstColumn) | (before.record->codedBlocks >> 3 & kFirstColumn);
            const unsigned down = own | own << 4 | over.record->codedBlocks >> 12;
            kernels_.interStrengths(*current_.motion, *before.motion, *over.motion, (across & 0xFFFF) | down << 16,
                                    record.field ? 2 : 4, strengths);
        }
        const auto settle = [&](EdgeStrengths& edge, Side other, int intraStrength) {
            if (other.record == nullptr) {
                edge = 0;
            } else if (record.IsIntra() || other.record->IsIntra()) {
                edge = UniformStrengths(intraStrength);
            }
        };
        settle(strengths[kVerticalEdge][0], left, kIntraEdgeStrength);
        settle(strengths[kHorizontalEdge][0], top, record.field ? kIntraStrength : kIntraEdgeStrength);
        return strengths;
    }

    // 8.7.2.2: between the current macroblock and `other`, which may be the same.
    [[gnu::always_inline]] EdgeThresholds ThresholdsWith(const Macroblock& other, int plane) const {
        return ThresholdsFor((current_.record->qp[plane] + other.qp[plane] + 1) >> 1, header_->filterOffsetA,
                             header_->filterOffsetB);
    }

    template <EdgeDirection kDirection>
    [[gnu::always_inline]] void FilterEdges(const PlaneSet<Sample>& planes, const Macroblock* neighbour,
                                            const std::array<EdgeStrengths, 4>& strengths) const {
        if (strengths[0] != 0) FilterOuterEdge<kDirection>(planes, *neighbour, strengths[0]);
        const Macroblock& record = *current_.record;
        if ((strengths[1] | strengths[2] | strengths[3]) == 0 || record.bypass) return;

        const ptrdiff_t lumaStep = kDirection == kVerticalEdge ? 4 : 4 * planes.lumaStride;
        const EdgeThresholds luma = ThresholdsWith(record, 0);
        const int edgeStep = record.transform8x8 ? 2 : 1;
        for (int edge = edgeStep; edge < 4 && luma.Active(); edge += edgeStep) {
            if (strengths[edge] == 0) continue;
            kernels_.luma[kDirection][0](planes.planes[0] + edge * lumaStep, planes.lumaStride, strengths[edge], luma,
                                         format_.lumaDepth);
        }
        // The edges of the 4x4 chroma blocks take the strengths of the luma edges at the same place in the picture.
        const int shift = kDirection == kVerticalEdge ? format_.ShiftX(1) : format_.ShiftY(1);
        for (int edge = 1; edge << shift < 4 && format_.HasChroma(); ++edge) {
            if (strengths[edge << shift] != 0)
                FilterChroma<kDirection>(planes, 4 * edge, record, strengths[edge << shift]);
        }
    }

    template <EdgeDirection kDirection>
    [[gnu::always_inline]] void FilterOuterEdge(const PlaneSet<Sample>& planes, const Macroblock& other,
                                                EdgeStrengths strengths) const {
        KeepingLossless(planes, kDirection, kMacroblockSize, other, [&] {
            const EdgeThresholds luma = ThresholdsWith(other, 0);
            if (luma.Active()) {
                kernels_.luma[kDirection][IsStrong(strengths)](planes.planes[0], planes.lumaStride, strengths, luma,
                                                               format_.lumaDepth);
            }
            if (format_.HasChroma()) FilterChroma<kDirection>(planes, 0, other, strengths);
        });
    }

    static bool IsStrong(EdgeStrengths strengths) { return strengths == UniformStrengths(kIntraEdgeStrength); }

    // The edge lies `inwards` chroma samples inside the macroblock.
    template <EdgeDirection kDirection>
    [[gnu::always_inline]] void FilterChroma(const PlaneSet<Sample>& planes, int inwards, const Macroblock& other,
                                             EdgeStrengths strengths) const {
        constexpr bool kVertical = kDirection == kVerticalEdge;
        const EdgeThresholds cb = ThresholdsWith(other, 1);
        const EdgeThresholds cr = ThresholdsWith(other, 2);
        if (!cb.Active() && !cr.Active()) return;
        const auto filter = [&](int along, EdgeStrengths part) {
            const ptrdiff_t at =
                kVertical ? along * planes.chromaStride + inwards : inwards * planes.chromaStride + along;
            kernels_.chroma[kDirection][IsStrong(strengths)]({planes.planes[1] + at, planes.planes[2] + at},
                                                             planes.chromaStride, part, cb, cr, format_.chromaDepth);
        };
        if ((kVertical ? format_.ShiftY(1) : format_.ShiftX(1)) != 0) return filter(0, strengths);
        filter(0, HalfOf(strengths, 0));
        filter(8, HalfOf(strengths, 1));
    }

    // Runs `filter` on the edge to `other`; the samples of a lossless macroblock stay as they are.
    template <class Filter>
    [[gnu::always_inline]] void KeepingLossless(const PlaneSet<Sample>& edge, EdgeDirection direction, int length,
                                                const Macroblock& other, Filter filter) const {
        if (!current_.record->bypass && !other.bypass) [[likely]]
            return filter();
        if (current_.record->bypass && other.bypass) return;
        const KeptSamples<Sample> kept(edge, format_, direction, length, other.bypass ? -1 : 0);
        filter();
    }

    void DeblockInPair(int x, int lower) {
        const int width = format_.widthInMbs;
        if (!Select(lower * width + x)) return;
        const bool field = current_.record->field;
        const PlaneSet<Sample> pair = planes_.Moved(x * kMacroblockSize, 0, format_);
        const PlaneSet<Sample> planes = field ? pair.Field(lower) : pair.Moved(0, lower * kMacroblockSize, format_);

        const Side left = x > 0 ? Beside(lower * width + x - 1) : Side{};
        Side top = field || lower == 0 ? Above(width + x) : Beside(x);
        if (field && lower == 0 && top.record != nullptr && top.record->field) top = Above(x);
        const bool mixedLeft = left.record != nullptr && left.record->field != field;
        const bool mixedTop = top.record != nullptr && top.record->field != field;
        MacroblockStrengths strengths = GetStrengths(mixedLeft ? Side{} : left, mixedTop ? Side{} : top);

        if (mixedLeft) FilterMixedLeftEdge(planes, x, lower);
        FilterEdges<kVerticalEdge>(planes, left.record, strengths[kVerticalEdge]);
        if (mixedTop && field) strengths[kHorizontalEdge][0] = MixedTopStrengths(*current_.record, *top.record);
        // A frame macroblock meets each of the fields above it with the rows of the same parity.
        for (int parity = 0; parity < 2 && mixedTop && !field; ++parity) {
            const Macroblock& other = recordsAbove_[parity * width + x];
            FilterOuterEdge<kHorizontalEdge>(planes.Field(parity), other, MixedTopStrengths(*current_.record, other));
        }
        FilterEdges<kHorizontalEdge>(planes, top.record, strengths[kHorizontalEdge]);
    }

    // Half of the rows meet each macroblock of the pair to the left: alternate rows of a frame macroblock, and the
    // upper and the lower half of a field macroblock.
    void FilterMixedLeftEdge(const PlaneSet<Sample>& planes, int x, int lower) const {
        constexpr int kRows = kMacroblockSize / 2;
        const Macroblock& record = *current_.record;
        for (int half = 0; half < 2; ++half) {
            const Macroblock& other = records_[half * format_.widthInMbs + x - 1];
            const EdgeStrengths strengths = MixedStrengths(record, other, kIntraEdgeStrength, [&](int i) {
                return HasCoefficients(record, 0, record.field ? 2 * half + i / 2 : i) ||
                       HasCoefficients(other, 3, record.field ? i : 2 * lower + i / 2);
            });
            const PlaneSet<Sample> edge = record.field ? planes.Moved(0, half * kRows, format_) : planes.Field(half);
            KeepingLossless(edge, kVerticalEdge, kRows, other, [&] {
                for (int plane = 0; plane < format_.PlaneCount(); ++plane) {
                    FilterPartialEdge(edge.planes[plane], edge.Stride(plane), kRows >> format_.ShiftY(plane), plane > 0,
                                      strengths, ThresholdsWith(other, plane), format_.Depth(plane));
                }
            });
        }
    }

    const H264DecoderFrameInfo& info_;
    const PictureFormat format_;
    const DeblockKernels<Sample>& kernels_ = Deblock<Sample>();
    const Macroblock* records_;
    const MacroblockMotion* motion_;
    const Macroblock* recordsAbove_;
    const MacroblockMotion* motionAbove_;
    const PlaneSet<Sample> planes_;

    Side current_;
    const H264SliceHeader* header_ = nullptr;
};

}  // namespace

template <class Sample>
void DeblockRow(const H264DecoderFrameInfo& info, int row, const MacroblockRow& records, const MacroblockRow* above) {
    Deblocker<Sample>(info, row, records, above).DeblockRow();
}

template void DeblockRow<uint8_t>(const H264DecoderFrameInfo&, int, const MacroblockRow&, const MacroblockRow*);
template void DeblockRow<uint16_t>(const H264DecoderFrameInfo&, int, const MacroblockRow&, const MacroblockRow*);

}  // namespace qre::h264

// H.264 7.3.5.1 and 7.3.5.2: the reference indices and motion vectors of an inter macroblock.
#pragma once

#include "core/h264dec/parsing/direct_prediction.h"
#include "core/h264dec/parsing/motion_prediction.h"

namespace qre::h264 {

/// The lists that a partition is predicted from, a bit each. A direct one sends nothing for either.
enum PredictionLists : uint8_t { kDirect, kList0, kList1, kBothLists };

/// An mb_type or a sub_mb_type. All partitions of a quadrant have the first `lists`.
struct InterType {
    // In a macroblock type, `Quarters` means that a sub_mb_type follows for each quadrant; in a
    // sub_mb_type it means four 4x4 blocks.
    Partition partition;
    // A type that names one entry leaves the second at zero, which is `kDirect`, so `Uses` finds
    // no list in it.
    std::array<PredictionLists, 2> lists;
};

// clang-format off
namespace inter_types {
using enum Partition;
/// Table 7-13. Without its last row it is also Table 7-17.
inline constexpr InterType kP[] = {
    {Whole, {kList0}}, {UpperAndLower, {kList0, kList0}}, {LeftAndRight, {kList0, kList0}},
    {Quarters, {kList0}}, {Quarters, {kList0}},
};
/// Table 7-14.
inline constexpr InterType kB[] = {
    {Whole, {kDirect}}, {Whole, {kList0}}, {Whole, {kList1}}, {Whole, {kBothLists}},
    {UpperAndLower, {kList0, kList0}},         {LeftAndRight, {kList0, kList0}},
    {UpperAndLower, {kList1, kList1}},         {LeftAndRight, {kList1, kList1}},
    {UpperAndLower, {kList0, kList1}},         {LeftAndRight, {kList0, kList1}},
    {UpperAndLower, {kList1, kList0}},         {LeftAndRight, {kList1, kList0}},
    {UpperAndLower, {kList0, kBothLists}},     {LeftAndRight, {kList0, kBothLists}},
    {UpperAndLower, {kList1, kBothLists}},     {LeftAndRight, {kList1, kBothLists}},
    {UpperAndLower, {kBothLists, kList0}},     {LeftAndRight, {kBothLists, kList0}},
    {UpperAndLower, {kBothLists, kList1}},     {LeftAndRight, {kBothLists, kList1}},
    {UpperAndLower, {kBothLists, kBothLists}}, {LeftAndRight, {kBothLists, kBothLists}},
    {Quarters, {kBothLists}},
};
/// Table 7-18.
inline constexpr InterType kSubB[] = {
    {Whole, {kDirect}}, {Whole, {kList0}}, {Whole, {kList1}}, {Whole, {kBothLists}},
    {UpperAndLower, {kList0}},     {LeftAndRight, {kList0}},
    {UpperAndLower, {kList1}},     {LeftAndRight, {kList1}},
    {UpperAndLower, {kBothLists}}, {LeftAndRight, {kBothLists}},
    {Quarters, {kList0}}, {Quarters, {kList1}}, {Quarters, {kBothLists}},
};
}  // namespace inter_types
// clang-format on

/// Positions and sizes count 4x4 blocks.
template <class Reader>
class MotionDecoder {
public:
    // Keeps references to both arguments, so they must outlive the decoder. Results go out through
    // the pointers in `site`.
    MotionDecoder(Reader& reader, const MacroblockSite& site) : reader_(reader), site_(site) {}

    /// Returns whether the partitions leave room for the 8x8 transform.
    bool Decode(SliceType sliceType, int mbType) {
        // Needs no test of the slice type: in a B slice, type 4 is a two-part type and never gets
        // to `DecodeQuadrants`.
        constexpr int kP8x8Ref0 = 4;
        // The index is not checked here. `mbType` must lie below `FirstIntraMbType`: 5 entries for
        // P, 23 for B.
        const InterType type = sliceType == SliceType::P ? inter_types::kP[mbType] : inter_types::kB[mbType];
        // Among macroblock types only the first of `kB` matches. The last one, `Quarters`, lists
        // `kBothLists` although its quadrants choose for themselves, which keeps it from being
        // taken for direct.
        if (type.lists[0] == kDirect) {
            ComputeDirectMotion(site_, kAllQuadrants);
            return site_.record->slice->sps->direct_8x8_inference_flag;
        }
        site_.around.current->flags |= MacroblockContext::kNotDirect;
        site_.record->partition = type.partition;
        switch (type.partition) {
            case Partition::Whole: DecodePartitions<4, 4>(type); return true;
            case Partition::UpperAndLower: DecodePartitions<4, 2>(type); return true;
            case Partition::LeftAndRight: DecodePartitions<2, 4>(type); return true;
            default: return DecodeQuadrants(sliceType, mbType == kP8x8Ref0);
        }
    }

private:
    // `kBothLists` is 3 and has both bits set, `kList1` is 2 and has only that of list 1, and
    // `kDirect` is 0 and has none.
    static bool Uses(PredictionLists lists, int list) { return (lists >> list & 1) != 0; }

    template <int kWidth, int kHeight>
    [[gnu::always_inline]] void DecodeReference(int list, int x, int y, bool isFirst = false) {
        const auto count = static_cast<int>((*site_.references)[list].size());
        // An index is sent only where there is a choice. With a single reference, or a type that
        // implies the first, nothing is read and the index is 0.
        const int refIdx = count > 1 && !isFirst ? reader_.ReadRefIdx(list, x, y, count) : 0;
        SetReference<kWidth, kHeight>(*site_.motion, *site_.references, list, x, y, refIdx);
    }

    template <int kWidth, int kHeight>
    [[gnu::always_inline]] void DecodeVector(int list, int x, int y) {
        const MotionVector difference = reader_.ReadVectorDifference(list, x, y);
        // Comes from what `DecodeReference` stored, so the references of a list must be complete
        // before its first vector.
        const int refIdx = site_.motion->refIdx[list][QuadrantAt(x, y)];
        const MotionVector predicted = GetMotionVectorPredictor<kWidth, kHeight>(site_.around, list, x, y, refIdx);
        // The sum wraps to 16 bits: 32767 + 1 becomes -32768.
        const MotionVector vector = {static_cast<int16_t>(predicted.x + difference.x),
                                     static_cast<int16_t>(predicted.y + difference.y)};
        // Has to be stored before the next partition is decoded, since that one may be predicted
        // from this vector.
        FillBlocks<kWidth, kHeight>(site_.motion->vectors[list], x, y, vector);
        if constexpr (Reader::kIsCabac) {
            // Only the size is kept, capped to fit a byte: -300 is stored as 255.
            const auto magnitude = [](int value) { return static_cast<uint8_t>(std::min(std::abs(value), UINT8_MAX)); };
            FillBlocks<kWidth, kHeight>(
                site_.around.current->differences[list], x, y,
                MacroblockContext::Difference{magnitude(difference.x), magnitude(difference.y)});
        }
    }

    template <int kWidth, int kHeight>
    void DecodePartitions(const InterType& type) {
        constexpr bool kHalves = kWidth != kHeight;
        // The stream sends all references of both lists before the first vector. The vectors need
        // that order too, as the prediction compares the index of a neighbouring partition with
        // their own.
        for (int list = 0; list < 2; ++list) {
            if (Uses(type.lists[0], list)) DecodeReference<kWidth, kHeight>(list, 0, 0);
            // The remainders give the place of the second half: a 4x2 partition goes to (0, 2) and
            // a 2x4 one to (2, 0).
            if (kHalves && Uses(type.lists[1], list)) DecodeReference<kWidth, kHeight>(list, kWidth % 4, kHeight % 4);
        }
        for (int list = 0; list < 2; ++list) {
            if (Uses(type.lists[0], list)) DecodeVector<kWidth, kHeight>(list, 0, 0);
            if (kHalves && Uses(type.lists[1], list)) DecodeVector<kWidth, kHeight>(list, kWidth % 4, kHeight % 4);
        }
    }

    template <int kWidth, int kHeight>
    void DecodeSubPartitions(int list, int left, int top) {
        // Goes row by row, the order in which the vectors are sent. An 8x4 split visits `top` and
        // then `top + 1`, each time at `left` only.
        for (int y = top; y < top + 2; y += kHeight) {
            for (int x = left; x < left + 2; x += kWidth) DecodeVector<kWidth, kHeight>(list, x, y);
        }
    }

    void DecodeQuadrantVectors(Partition partition, int list, int x, int y) {
        switch (partition) {
            case Partition::Whole: return DecodeSubPartitions<2, 2>(list, x, y);
            case Partition::UpperAndLower: return DecodeSubPartitions<2, 1>(list, x, y);
            case Partition::LeftAndRight: return DecodeSubPartitions<1, 2>(list, x, y);
            case Partition::Quarters: return DecodeSubPartitions<1, 1>(list, x, y);
        }
    }

    bool DecodeQuadrants(SliceType sliceType, bool firstReferenceOnly) {
        auto& partitions = site_.record->subPartitions;
        std::array<unsigned, 2> users{};  // The quadrants that send motion for each list.
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            const int subMbType = reader_.ReadSubMbType(sliceType);
            const InterType type =
                sliceType == SliceType::P ? inter_types::kP[subMbType] : inter_types::kSubB[subMbType];
            partitions[quadrant] = type.partition;
            // One entry is enough, because every part of a quadrant uses the same lists.
            for (int list = 0; list < 2; ++list) users[list] |= unsigned{Uses(type.lists[0], list)} << quadrant;
        }
        // A quadrant that uses neither list is direct. This cannot occur in a P slice, where each
        // type uses list 0.
        if (const unsigned direct = kAllQuadrants & ~(users[0] | users[1]); direct != 0) {
            if (direct == kAllQuadrants && !site_.record->slice->sps->direct_8x8_inference_flag) {
                // When all quadrants are direct, `ComputeDirectMotion` may store uniform motion at
                // once without touching `subPartitions`. They would stay `Whole`, and the result
                // below would wrongly allow the 8x8 transform.
                partitions.fill(Partition::Quarters);
            }
            // Runs ahead of the coded quadrants because their vectors may be predicted from the
            // direct ones next to them.
            ComputeDirectMotion(site_, direct);
        }

        const auto forEachUser = [&](auto decode) {
            for (int list = 0; list < 2; ++list) {
                // Each step clears the lowest set bit. A mask of 0b1010 visits quadrants 1 and 3,
                // at (2, 0) and (2, 2).
                for (unsigned rest = users[list]; rest != 0; rest &= rest - 1) {
                    const int quadrant = std::countr_zero(rest);
                    decode(partitions[quadrant], list, quadrant % 2 * 2, quadrant & 2);
                }
            }
        };
        // Two separate passes, so that every reference of both lists is read and stored before any
        // vector.
        forEachUser([&](Partition, int list, int x, int y) { DecodeReference<2, 2>(list, x, y, firstReferenceOnly); });
        forEachUser([&](Partition partition, int list, int x, int y) { DecodeQuadrantVectors(partition, list, x, y); });
        // The 8x8 transform needs four undivided quadrants. Direct ones still count as `Whole`
        // under direct_8x8_inference_flag, but have become `Quarters` without it.
        return std::ranges::count(partitions, Partition::Whole) == std::ssize(partitions);
    }

    Reader& reader_;
    const MacroblockSite& site_;
};

}  // namespace qre::h264

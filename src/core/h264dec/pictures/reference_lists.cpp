/*
 * Works out, once per slice, the tables that its macroblocks look up for implicit weights and
 * temporal direct prediction. They depend only on the order counts, ids and long-term marks in the
 * lists. For MBAFF frames, `FieldLists` derives the lists from which the tables for field
 * macroblocks are built in the same way.
 */
#include "core/h264dec/pictures/reference_lists.h"

#include "primitives/h264/inter_prediction.h"

namespace qre::h264 {
namespace {

int OrderDistance(int to, int from) {
    return static_cast<int>(std::clamp<int64_t>(int64_t{to} - from, INT8_MIN, INT8_MAX));
}

// DistScaleFactor, in 256ths; nothing where the distance between the references has no meaning.
std::optional<int> DistanceScale(int currentOrder, const Reference& first, const Reference& second) {
    const int td = OrderDistance(second.Order(), first.Order());
    if (td == 0 || first.longTerm) return std::nullopt;
    // For references at 0 and 8 and a current order of 4, td is 8, tx is 2048 and the result is
    // 128, or half. A td of 0 has been ruled out, so the division is sound.
    const int tx = (16384 + std::abs(td / 2)) / td;
    return std::clamp((OrderDistance(currentOrder, first.Order()) * tx + 32) >> 6, -1024, 1023);
}

int SecondWeight(int currentOrder, const Reference& first, const Reference& second) {
    const auto scale = DistanceScale(currentOrder, first, second);
    // Direct scaling ignores a long-term second reference, but weighting does not. The scale of
    // 128 above gives a weight of 32.
    const bool usable = scale && !second.longTerm && (*scale >> 2) >= -64 && (*scale >> 2) <= 128;
    return usable ? *scale >> 2 : primitives::h264::kEqualWeight;
}

}  // namespace

ReferenceLists::ReferenceLists(Lists lists, int currentOrder, bool implicitWeights, bool temporalDirect)
    : lists_(std::move(lists)) {
    if (implicitWeights) {
        for (const Reference& first : lists_[0]) {
            for (const Reference& second : lists_[1]) {
                // Row by row for list 0, as `ImplicitWeight` computes its index.
                implicitWeights_.push_back(static_cast<int16_t>(SecondWeight(currentOrder, first, second)));
            }
        }
    }
    if (!temporalDirect) return;

    constexpr int kUnscaled = 256;
    directScales_.resize(lists_[0].size());
    indexInList0_.resize(2 * kFrameIdCount);
    // Backwards, so that the lowest index is written last and wins when a frame appears more than
    // once. Ids not in the list keep 0.
    for (int index = static_cast<int>(lists_[0].size()) - 1; index >= 0; --index) {
        const Reference& first = lists_[0][index];
        directScales_[index] =
            static_cast<int16_t>(DistanceScale(currentOrder, first, lists_[1][0]).value_or(kUnscaled));
        // A frame also answers for its two fields.
        std::fill_n(&indexInList0_[first.id], first.fields == kBothFields ? 2 : 1, index);
    }
}

ReferenceLists::Lists ReferenceLists::FieldLists(int parity) const {
    Lists fieldLists;
    for (size_t list = 0; list < lists_.size(); ++list) {
        for (const Reference& frame : lists_[list]) {
            // Entry i becomes 2i with the same parity and 2i + 1 with the opposite one. Both keep
            // the orders of the frame, from which `Order()` picks by `fields`. Adding the parity
            // to the id relies on the entries being frames, whose ids are even.
            for (const int fieldParity : {parity, 1 - parity}) {
                Reference& field = fieldLists[list].emplace_back(frame);
                field.fields = FieldOfParity(fieldParity);
                field.id = static_cast<int8_t>(frame.id + fieldParity);
            }
        }
    }
    return fieldLists;
}

}  // namespace qre::h264

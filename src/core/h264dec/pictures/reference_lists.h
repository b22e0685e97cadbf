// The reference picture lists of a slice as its macroblocks use them: a snapshot, which later marking does not change.
#pragma once

#include "core/h264dec/pictures/decoder_frame.h"

namespace qre::h264 {

/// A reference frame or field.
struct Reference {
    const PictureBuffer* picture = nullptr;
    Fields fields = kBothFields;
    int8_t id = 0;  ///< Twice the id of the frame, plus 1 for its bottom field.
    bool longTerm = false;
    FieldOrder order{};
    H264PredWeightTable::Entry weights;

    int Order() const { return OrderOf(order, fields); }
};

class ReferenceLists {
public:
    using Lists = std::array<std::vector<Reference>, 2>;

    ReferenceLists() = default;
    /// `currentOrder` is the order count of the frame or field that is predicted.
    ReferenceLists(Lists lists, int currentOrder, bool implicitWeights, bool temporalDirect);

    /// 8.4.2.1: the lists of the field macroblocks of one parity in an MBAFF frame.
    Lists FieldLists(int parity) const;

    const std::vector<Reference>& operator[](int list) const { return lists_[list]; }

    /// 8.4.2.3.1: w1, if the slice has implicit weights.
    int ImplicitWeight(int refIdx0, int refIdx1) const {
        return implicitWeights_[refIdx0 * lists_[1].size() + refIdx1];
    }

    /// 8.4.1.2.3, if the slice has temporal direct prediction: DistScaleFactor, and the lowest index in list 0 of a
    /// frame or field, or 0.
    int DirectScale(int refIdx0) const { return directScales_[refIdx0]; }
    int IndexInList0(int id) const { return indexInList0_[id]; }

private:
    Lists lists_;
    std::vector<int16_t> implicitWeights_;
    std::vector<int16_t> directScales_;
    std::vector<int8_t> indexInList0_;
};

}  // namespace qre::h264

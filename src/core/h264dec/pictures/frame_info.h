// A coded frame or field with all its slices: the unit that the task broker decodes.
#pragma once

#include "core/h264dec/pictures/slice.h"

namespace qre::h264 {

/// Fields of a picture that another one reads.
struct Dependency {
    PicturePtr picture;
    Fields fields = kBothFields;

    bool operator==(const Dependency&) const = default;
};

struct H264DecoderFrameInfo {
    PicturePtr picture;
    Fields fields = kBothFields;
    /// Never empty. While it is decoded, in rising order of their first macroblocks.
    std::vector<std::unique_ptr<H264Slice>> slices;
    bool deblock = true;

    std::vector<Dependency> references;  ///< All that the slices' lists name.
    std::vector<Dependency> colocated;   ///< Those whose motion direct prediction reads.
    Dependency concealmentSource;        ///< For slices without a list; its picture may be null.

    const PictureFormat& Format() const { return picture->Format(); }
    bool IsField() const { return fields != kBothFields; }
    bool IsMbaff() const { return picture->Structure() == FrameStructure::Mbaff; }

    /// A picture is decoded in rows of units. A unit is a macroblock or, in an MBAFF frame, a pair of them.
    int MacroblocksPerUnit() const { return IsMbaff() ? 2 : 1; }
    /// The macroblock rows of the frame that a row of units spans.
    int RowSpan() const { return picture->Structure() == FrameStructure::Frame ? 1 : 2; }
    int RowCount() const { return Format().heightInMbs / RowSpan(); }
    /// The place in the `MotionField` of the upper (0) or lower (1) macroblock of a unit.
    int MotionIndex(int x, int row, int lower) const {
        return (row * RowSpan() + ParityOf(fields) + lower) * Format().widthInMbs + x;
    }
};

}  // namespace qre::h264

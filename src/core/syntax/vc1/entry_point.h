// The entry-point header of the advanced profile (SMPTE 421M 6.2), and all that a picture takes from the layers above.
#pragma once

#include "core/syntax/vc1/sequence_header.h"

namespace qre::vc1 {

/// FCM.
enum class FrameCoding : uint8_t { Progressive, InterlacedFrame, FieldPair };

inline constexpr int kNoRangeMapping = -1;

struct EntryPoint {
    bool brokenLink = false;  ///< The B pictures after the first I picture lack their forward reference.
    bool closed = false;
    bool panScan = false;
    bool referenceDistance = false;  ///< REFDIST_FLAG.
    CodingTools tools;
    int width = 0;  ///< The coded size.
    int height = 0;
    bool extendedDifferentials = false;  ///< EXTENDED_DMV.
    int lumaRangeMapping = kNoRangeMapping;
    int chromaRangeMapping = kNoRangeMapping;
};

/// The headers in force.
struct StreamParameters {
    SequenceHeader sequence;
    EntryPoint entry;

    StreamParameters() = default;
    /// With the entry point that the sequence header implies, which is all that the simple and main profiles have.
    explicit StreamParameters(const SequenceHeader& header);

    bool IsAdvanced() const { return sequence.profile == Profile::Advanced; }
    /// Macroblocks across a picture, and down a frame or one field.
    int Columns() const { return (entry.width + 15) / 16; }
    int Rows(FrameCoding coding) const {
        return coding == FrameCoding::FieldPair ? (entry.height + 31) / 32 : (entry.height + 15) / 16;
    }
};

/// Reads from just after the start code. InvalidStream when it is cut short or exceeds the sequence's size.
[[nodiscard]] Status ReadEntryPoint(BitReader& bits, const SequenceHeader& sequence, EntryPoint& out);

}  // namespace qre::vc1

// Writes VC-1 streams of random but valid syntax, for the tools that no encoder at hand uses.
#pragma once

#include <string_view>
#include <vector>

#include "core/syntax/vc1/entry_point.h"
#include "support/files.h"

namespace qre::vc1 {

struct StreamRecipe {
    FrameCoding coding = FrameCoding::Progressive;
    CodingTools tools{};
    bool intensity = false;  ///< P pictures may use intensity compensation.
    bool slices = false;     ///< Now and then with a repeated picture header.
    bool userData = false;   ///< Between the slices.
    bool entrySize = false;  ///< The entry point gives the size, and the sequence header a larger one.
    bool segmented = false;  ///< Progressive frames in an interlaced sequence (PSF), with pan-scan windows.
    int rangeMapping = kNoRangeMapping;
    int width = 92;
    int height = 90;
    unsigned seed = 1;
};

/// An advanced-profile stream, one sample for each letter of `plan`: H is the sequence header with an entry point, I, P
/// and B are frames, b is a BI frame and S a skipped one. K is a P frame whose macroblocks are all skipped, and Q a P
/// frame with the invalid PQINDEX 0, written as if 0 were valid; both leave the rest of the stream as S would, and K
/// needs frame pictures.
std::vector<test::Bytes> WriteStream(const StreamRecipe& recipe, std::string_view plan);

}  // namespace qre::vc1

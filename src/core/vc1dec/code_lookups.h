// The look-ups for the codes that a picture's header selects. All but the AC codes are complete, so they cannot fail.
#pragma once

#include "bitstream/vlc.h"
#include "core/syntax/vc1/coding_sets.h"
#include "core/syntax/vc1/picture_header.h"

namespace qre::vc1 {

struct Coefficient {
    int run = 0;
    int level = 0;  ///< The magnitude.
    bool negative = false;
    bool last = false;
};

/// A coding set with its look-up, whose symbols pack LAST, level and run.
struct AcLookup {
    static constexpr int kRunMask = 63;
    static constexpr int kLevelShift = 6;
    static constexpr int kLevelMask = 63;
    static constexpr int kLastShift = 12;
    static constexpr int kEscape = -1;

    explicit AcLookup(const CodingSet& codingSet);

    static Coefficient Unpack(int symbol, bool negative) {
        return {symbol & kRunMask, symbol >> kLevelShift & kLevelMask, negative, symbol >= 1 << kLastShift};
    }

    const CodingSet& set;
    Vlc codes;
};

struct CodeLookups {
    explicit CodeLookups(const PictureHeader& picture);

    /// Builds the look-ups of all tables, after which nothing here allocates.
    static void Prepare();

    const Vlc* pattern;            ///< CBPCY.
    const Vlc* mode;               ///< MBMODE.
    const Vlc* vector;             ///< MVDATA.
    const Vlc* twoVectorPattern;   ///< 2MVBP.
    const Vlc* fourVectorPattern;  ///< 4MVBP.
    const Vlc* macroblockTransform;
    const Vlc* blockTransform;
    const Vlc* quadrantPattern;
    const Vlc* lumaDc;
    const Vlc* chromaDc;
    const AcLookup* intraLumaAc;
    const AcLookup* otherAc;
};

}  // namespace qre::vc1

// The table of sample aspect ratios that H.263, MPEG-4 Visual and VC-1 index with a 4-bit code.
#pragma once

#include <array>
#include <cstdint>

namespace qre {

/// A ratio of width to height; 0:0 when it is not known.
struct AspectRatio {
    uint32_t x = 0;
    uint32_t y = 0;

    bool operator==(const AspectRatio&) const = default;
};

/// The code after which both terms of the ratio are sent.
inline constexpr uint32_t kExtendedAspectCode = 15;

/// SMPTE 421M, Table 7. H.263 and ISO/IEC 14496-2 define the codes 1 to 5, with the same values.
inline constexpr std::array<AspectRatio, 15> kSampleAspectRatios = {{{0, 0},
                                                                     {1, 1},
                                                                     {12, 11},
                                                                     {10, 11},
                                                                     {16, 11},
                                                                     {40, 33},
                                                                     {24, 11},
                                                                     {20, 11},
                                                                     {32, 11},
                                                                     {80, 33},
                                                                     {18, 11},
                                                                     {15, 11},
                                                                     {64, 33},
                                                                     {160, 99},
                                                                     {0, 0}}};

/// The last code that H.263 and ISO/IEC 14496-2 define.
inline constexpr uint32_t kLastH263AspectCode = 5;

}  // namespace qre

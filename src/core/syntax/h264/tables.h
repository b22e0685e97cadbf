// The tables of ITU-T H.264 that are independent of the entropy coder. Matrices are in raster order.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace qre::h264 {

inline constexpr int kMaxQp = 51;

/// The level_idc that stands for level 1b here; A.3.1 and A.3.2 signal it by profile.
inline constexpr int kLevel1b = 9;

/// One row of Table A-1. Bit rates and buffer sizes are in units of 1000 bits (VCL, Baseline and Main).
struct LevelLimits {
    int levelIdc;  ///< `kLevel1b` for level 1b.
    int maxMacroblocksPerSecond;
    int maxFrameMacroblocks;
    int maxDpbMacroblocks;
    int maxBitRate;
    int maxCpbSize;
    int maxVerticalMotion;  ///< In luma samples.
    int minCompressionRatio;
    int maxVectorsPerTwoMacroblocks;  ///< 0 for no limit.
    /// Table A-4, for Main and the High profiles: a picture of a period of t seconds holds at most
    /// MaxMBPS * t / SliceRate slices (A.3.3). 0 for no limit.
    int sliceRate;
};

struct SampleAspectRatio {
    int width;
    int height;
};

// clang-format off
/// 8.5.6: the raster position of each coefficient of a 4x4 block, in frame [0] and field [1] macroblocks.
inline constexpr std::array<std::array<uint8_t, 16>, 2> kScan4x4 = {{
    {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15},
    {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15},
}};

/// 8.5.7: the same for 8x8 blocks.
inline constexpr std::array<std::array<uint8_t, 64>, 2> kScan8x8 = {{
    {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14,
     21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60,
     61, 54, 47, 55, 62, 63},
    {0, 8, 16, 1, 9, 24, 32, 17, 2, 25, 40, 48, 56, 33, 10, 3, 18, 41, 49, 57, 26, 11, 4, 19, 34, 42, 50, 58, 27, 12,
     5, 20, 35, 43, 51, 59, 28, 13, 6, 21, 36, 44, 52, 60, 29, 14, 22, 37, 45, 53, 61, 30, 7, 15, 38, 46, 54, 62, 23,
     31, 39, 47, 55, 63},
}};

/// 8.5.11.1: the order of the chroma DC coefficients in 4:2:0.
inline constexpr std::array<uint8_t, 4> kScanChromaDc420 = {
    0, 1, 2, 3,
};

/// 8.5.11.1: the same in 4:2:2, where the matrix is 2 wide and 4 high.
inline constexpr std::array<uint8_t, 8> kScanChromaDc422 = {
    0, 2, 1, 4, 6, 3, 5, 7,
};

/// 6.4.3: luma4x4BlkIdx to the raster index of the block. The mapping is its own inverse.
inline constexpr std::array<uint8_t, 16> kBlockOrder = {
    0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15,
};

/// Table 7-3: the default scaling lists for intra [0] and inter [1] blocks.
inline constexpr std::array<std::array<uint8_t, 16>, 2> kDefaultScaling4x4 = {{
    {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42},
    {10, 14, 20, 24, 14, 20, 24, 27, 20, 24, 27, 30, 24, 27, 30, 34},
}};

/// Table 7-4.
inline constexpr std::array<std::array<uint8_t, 64>, 2> kDefaultScaling8x8 = {{
    {6, 10, 13, 16, 18, 23, 25, 27, 10, 11, 16, 18, 23, 25, 27, 29, 13, 16, 18, 23, 25, 27, 29, 31, 16, 18, 23, 25,
     27, 29, 31, 33, 18, 23, 25, 27, 29, 31, 33, 36, 23, 25, 27, 29, 31, 33, 36, 38, 25, 27, 29, 31, 33, 36, 38, 40,
     27, 29, 31, 33, 36, 38, 40, 42},
    {9, 13, 15, 17, 19, 21, 22, 24, 13, 13, 17, 19, 21, 22, 24, 25, 15, 17, 19, 21, 22, 24, 25, 27, 17, 19, 21, 22,
     24, 25, 27, 28, 19, 21, 22, 24, 25, 27, 28, 30, 21, 22, 24, 25, 27, 28, 30, 32, 22, 24, 25, 27, 28, 30, 32, 33,
     24, 25, 27, 28, 30, 32, 33, 35},
}};

/// 8.5.9: normAdjust4x4 by qP % 6.
inline constexpr std::array<std::array<uint8_t, 16>, 6> kNormAdjust4x4 = {{
    {10, 13, 10, 13, 13, 16, 13, 16, 10, 13, 10, 13, 13, 16, 13, 16},
    {11, 14, 11, 14, 14, 18, 14, 18, 11, 14, 11, 14, 14, 18, 14, 18},
    {13, 16, 13, 16, 16, 20, 16, 20, 13, 16, 13, 16, 16, 20, 16, 20},
    {14, 18, 14, 18, 18, 23, 18, 23, 14, 18, 14, 18, 18, 23, 18, 23},
    {16, 20, 16, 20, 20, 25, 20, 25, 16, 20, 16, 20, 20, 25, 20, 25},
    {18, 23, 18, 23, 23, 29, 23, 29, 18, 23, 18, 23, 23, 29, 23, 29},
}};

/// 8.5.9: normAdjust8x8 by qP % 6.
inline constexpr std::array<std::array<uint8_t, 64>, 6> kNormAdjust8x8 = {{
    {20, 19, 25, 19, 20, 19, 25, 19, 19, 18, 24, 18, 19, 18, 24, 18, 25, 24, 32, 24, 25, 24, 32, 24, 19, 18, 24, 18,
     19, 18, 24, 18, 20, 19, 25, 19, 20, 19, 25, 19, 19, 18, 24, 18, 19, 18, 24, 18, 25, 24, 32, 24, 25, 24, 32, 24,
     19, 18, 24, 18, 19, 18, 24, 18},
    {22, 21, 28, 21, 22, 21, 28, 21, 21, 19, 26, 19, 21, 19, 26, 19, 28, 26, 35, 26, 28, 26, 35, 26, 21, 19, 26, 19,
     21, 19, 26, 19, 22, 21, 28, 21, 22, 21, 28, 21, 21, 19, 26, 19, 21, 19, 26, 19, 28, 26, 35, 26, 28, 26, 35, 26,
     21, 19, 26, 19, 21, 19, 26, 19},
    {26, 24, 33, 24, 26, 24, 33, 24, 24, 23, 31, 23, 24, 23, 31, 23, 33, 31, 42, 31, 33, 31, 42, 31, 24, 23, 31, 23,
     24, 23, 31, 23, 26, 24, 33, 24, 26, 24, 33, 24, 24, 23, 31, 23, 24, 23, 31, 23, 33, 31, 42, 31, 33, 31, 42, 31,
     24, 23, 31, 23, 24, 23, 31, 23},
    {28, 26, 35, 26, 28, 26, 35, 26, 26, 25, 33, 25, 26, 25, 33, 25, 35, 33, 45, 33, 35, 33, 45, 33, 26, 25, 33, 25,
     26, 25, 33, 25, 28, 26, 35, 26, 28, 26, 35, 26, 26, 25, 33, 25, 26, 25, 33, 25, 35, 33, 45, 33, 35, 33, 45, 33,
     26, 25, 33, 25, 26, 25, 33, 25},
    {32, 30, 40, 30, 32, 30, 40, 30, 30, 28, 38, 28, 30, 28, 38, 28, 40, 38, 51, 38, 40, 38, 51, 38, 30, 28, 38, 28,
     30, 28, 38, 28, 32, 30, 40, 30, 32, 30, 40, 30, 30, 28, 38, 28, 30, 28, 38, 28, 40, 38, 51, 38, 40, 38, 51, 38,
     30, 28, 38, 28, 30, 28, 38, 28},
    {36, 34, 46, 34, 36, 34, 46, 34, 34, 32, 43, 32, 34, 32, 43, 32, 46, 43, 58, 43, 46, 43, 58, 43, 34, 32, 43, 32,
     34, 32, 43, 32, 36, 34, 46, 34, 36, 34, 46, 34, 34, 32, 43, 32, 34, 32, 43, 32, 46, 43, 58, 43, 46, 43, 58, 43,
     34, 32, 43, 32, 34, 32, 43, 32},
}};

/// Table 8-15: QPC by qPI.
inline constexpr std::array<uint8_t, 52> kChromaQp = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
    26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39,
};

/// Table 9-4: coded_block_pattern with chroma by codeNum, for intra [0] and inter [1] macroblocks.
inline constexpr std::array<std::array<uint8_t, 48>, 2> kCodedBlockPattern = {{
    {47, 31, 15, 0, 23, 27, 29, 30, 7, 11, 13, 14, 39, 43, 45, 46, 16, 3, 5, 10, 12, 19, 21, 26, 28, 35, 37, 42, 44,
     1, 2, 4, 8, 17, 18, 20, 24, 6, 9, 22, 25, 32, 33, 34, 36, 40, 38, 41},
    {0, 16, 1, 2, 4, 8, 32, 3, 5, 10, 12, 15, 47, 7, 11, 13, 14, 6, 9, 31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43,
     45, 46, 17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41},
}};

/// Table 9-4: coded_block_pattern without chroma by codeNum, for intra [0] and inter [1] macroblocks.
inline constexpr std::array<std::array<uint8_t, 16>, 2> kCodedBlockPatternMonochrome = {{
    {15, 0, 7, 11, 13, 14, 3, 5, 10, 12, 1, 2, 4, 8, 6, 9},
    {0, 1, 2, 4, 8, 3, 5, 10, 12, 15, 7, 11, 13, 14, 6, 9},
}};

/// Tables.
inline constexpr std::array<LevelLimits, 20> kLevelLimits = {{
    {10, 1485, 99, 396, 64, 175, 64, 2, 0, 0},
    {9, 1485, 99, 396, 128, 350, 64, 2, 0, 0},
    {11, 3000, 396, 900, 192, 500, 128, 2, 0, 0},
    {12, 6000, 396, 2376, 384, 1000, 128, 2, 0, 0},
    {13, 11880, 396, 2376, 768, 2000, 128, 2, 0, 0},
    {20, 11880, 396, 2376, 2000, 2000, 128, 2, 0, 0},
    {21, 19800, 792, 4752, 4000, 4000, 256, 2, 0, 0},
    {22, 20250, 1620, 8100, 4000, 4000, 256, 2, 0, 0},
    {30, 40500, 1620, 8100, 10000, 10000, 256, 2, 32, 22},
    {31, 108000, 3600, 18000, 14000, 14000, 512, 4, 16, 60},
    {32, 216000, 5120, 20480, 20000, 20000, 512, 4, 16, 60},
    {40, 245760, 8192, 32768, 20000, 25000, 512, 4, 16, 60},
    {41, 245760, 8192, 32768, 50000, 62500, 512, 2, 16, 24},
    {42, 522240, 8704, 34816, 50000, 62500, 512, 2, 16, 24},
    {50, 589824, 22080, 110400, 135000, 135000, 512, 2, 16, 24},
    {51, 983040, 36864, 184320, 240000, 240000, 512, 2, 16, 24},
    {52, 2073600, 36864, 184320, 240000, 240000, 512, 2, 16, 24},
    {60, 4177920, 139264, 696320, 240000, 240000, 8192, 2, 16, 24},
    {61, 8355840, 139264, 696320, 480000, 480000, 8192, 2, 16, 24},
    {62, 16711680, 139264, 696320, 800000, 800000, 8192, 2, 16, 24},
}};

/// Table E-1 by aspect_ratio_idc; entry 0 is "unspecified".
inline constexpr std::array<SampleAspectRatio, 17> kSampleAspectRatios = {{
    {0, 0}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
    {64, 33}, {160, 99}, {4, 3}, {3, 2}, {2, 1},
}};
// clang-format on

/// 8.5.8: QPC for a luma quantiser QPY and a chroma_qp_index_offset. It is negative only above 8 bits.
constexpr int ChromaQp(int lumaQp, int offset, int qpBdOffsetC = 0) {
    const int index = std::clamp(lumaQp + offset, -qpBdOffsetC, kMaxQp);
    return index < 0 ? index : kChromaQp[index];
}

/// Table A-2: the bits of a unit of MaxBR and MaxCPB at the VCL, by profile_idc.
constexpr int CpbBrVclFactor(int profileIdc) {
    switch (profileIdc) {
        case 100: return 1250;
        case 110: return 3000;
        case 122:
        case 244:
        case 44: return 4000;
        default: return 1000;
    }
}

/// The limits of a level, or null if Table A-1 does not have it.
constexpr const LevelLimits* FindLevel(int levelIdc) {
    for (const LevelLimits& level : kLevelLimits) {
        if (level.levelIdc == levelIdc) return &level;
    }
    return nullptr;
}

}  // namespace qre::h264

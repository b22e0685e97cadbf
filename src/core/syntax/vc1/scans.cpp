/*
 * Holds the coefficient scans and picks among them: for inter blocks by profile and frame coding,
 * for intra blocks by picture, AC prediction and prediction direction. The spans handed out view
 * constant tables with static lifetime, so nothing is copied and they stay valid throughout the
 * program.
 */
#include "core/syntax/vc1/scans.h"

namespace qre::vc1 {
namespace {

// clang-format off
constexpr uint8_t kIntraNormalScan[] = {
    0, 8, 1, 2, 9, 16, 24, 17, 10, 3, 4, 11, 18, 25, 32, 40, 33, 48, 26, 19, 12, 5, 6, 13, 20, 27, 34, 41, 56, 49, 57,
    42, 35, 28, 21, 14, 7, 15, 22, 29, 36, 43, 50, 58, 51, 59, 44, 37, 30, 23, 31, 38, 45, 52, 60, 53, 61, 46, 39, 47,
    54, 62, 55, 63,
};
// Runs along the first row early, starting 0, 1; the vertical scan below starts down the first
// column with 0, 8, 16.
constexpr uint8_t kIntraHorizontalScan[] = {
    0, 1, 8, 2, 3, 9, 16, 24, 17, 10, 4, 5, 11, 18, 25, 32, 40, 48, 33, 26, 19, 12, 6, 7, 13, 20, 27, 34, 41, 56, 49,
    57, 42, 35, 28, 21, 14, 15, 22, 29, 36, 43, 50, 58, 51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54,
    61, 62, 55, 63,
};
constexpr uint8_t kIntraVerticalScan[] = {
    0, 8, 16, 1, 24, 32, 40, 9, 2, 3, 10, 17, 25, 48, 56, 41, 33, 26, 18, 11, 4, 5, 12, 19, 27, 34, 49, 57, 50, 42, 35,
    28, 20, 13, 6, 7, 14, 21, 29, 36, 43, 51, 58, 59, 52, 44, 37, 30, 22, 15, 23, 31, 38, 45, 60, 53, 46, 39, 47, 54,
    61, 62, 55, 63,
};
constexpr uint8_t kProgressive8x8Scan[] = {
    0, 8, 1, 2, 9, 16, 24, 17, 10, 3, 4, 11, 18, 25, 32, 40, 48, 56, 41, 33, 26, 19, 12, 5, 6, 13, 20, 27, 34, 49, 57,
    58, 50, 42, 35, 28, 21, 14, 7, 15, 22, 29, 36, 43, 51, 59, 60, 52, 44, 37, 30, 23, 31, 38, 45, 53, 61, 62, 54, 46,
    39, 47, 55, 63,
};
constexpr uint8_t kSimpleMain8x4Scan[] = {
    0, 1, 2, 8, 3, 9, 10, 16, 4, 11, 17, 24, 18, 12, 5, 19, 25, 13, 20, 26, 27, 6, 21, 28, 14, 22, 29, 7, 30, 15, 23,
    31,
};
// Four columns and eight rows, but rows are still 8 apart, so the last entry is 59 = 8 * 7 + 3.
// The 8x4 scans end at 31 = 8 * 3 + 7.
constexpr uint8_t kSimpleMain4x8Scan[] = {
    0, 8, 1, 16, 9, 24, 17, 2, 32, 10, 25, 40, 18, 48, 33, 26, 56, 41, 34, 3, 49, 57, 11, 42, 19, 50, 27, 58, 35, 43,
    51, 59,
};
constexpr uint8_t kProgressive8x4Scan[] = {
    0, 8, 1, 16, 2, 9, 10, 3, 24, 17, 4, 11, 18, 12, 5, 19, 25, 13, 20, 26, 27, 6, 21, 28, 14, 22, 29, 7, 30, 15, 23,
    31,
};
constexpr uint8_t kProgressive4x8Scan[] = {
    0, 1, 8, 2, 9, 16, 17, 24, 10, 32, 25, 18, 40, 3, 33, 26, 48, 11, 56, 41, 34, 49, 57, 42, 19, 50, 27, 58, 35, 43,
    51, 59,
};
constexpr uint8_t kProgressive4x4Scan[] = {
    0, 8, 16, 1, 9, 24, 17, 2, 10, 18, 25, 3, 11, 26, 19, 27,
};
// Goes down the first column sooner: position 56 is the 11th entry here and the 18th in the
// progressive scan.
constexpr uint8_t kInterlaced8x8Scan[] = {
    0, 8, 1, 16, 24, 9, 2, 32, 40, 48, 56, 17, 10, 3, 25, 18, 11, 4, 33, 41, 49, 57, 26, 34, 42, 50, 58, 19, 12, 5, 27,
    20, 13, 6, 35, 28, 21, 14, 7, 15, 22, 29, 36, 43, 51, 59, 60, 52, 44, 37, 30, 23, 31, 38, 45, 53, 61, 62, 54, 46,
    39, 47, 55, 63,
};
constexpr uint8_t kInterlaced8x4Scan[] = {
    0, 8, 16, 24, 1, 9, 2, 17, 25, 10, 3, 18, 26, 4, 11, 19, 12, 5, 13, 20, 27, 6, 21, 28, 14, 22, 29, 7, 30, 15, 23,
    31,
};
constexpr uint8_t kInterlaced4x8Scan[] = {
    0, 1, 2, 8, 16, 9, 24, 17, 10, 3, 32, 40, 48, 56, 25, 18, 33, 26, 41, 34, 49, 57, 11, 42, 19, 50, 27, 58, 35, 43,
    51, 59,
};
constexpr uint8_t kInterlaced4x4Scan[] = {
    0, 8, 16, 24, 1, 9, 17, 2, 25, 10, 18, 3, 26, 11, 19, 27,
};
// clang-format on

}  // namespace

// The order within the braces must match TransformType, which indexes the result. Interlaced
// coding is tested first and overrides the profile; simple and main differ from advanced only in
// the 8x4 and 4x8 scans.
InterScans InterScansOf(Profile profile, FrameCoding coding) {
    if (coding != FrameCoding::Progressive) {
        return {kInterlaced8x8Scan, kInterlaced8x4Scan, kInterlaced4x8Scan, kInterlaced4x4Scan};
    }
    if (profile == Profile::Advanced) {
        return {kProgressive8x8Scan, kProgressive8x4Scan, kProgressive4x8Scan, kProgressive4x4Scan};
    }
    return {kProgressive8x8Scan, kSimpleMain8x4Scan, kSimpleMain4x8Scan, kProgressive4x4Scan};
}

Scan IntraScanOf(const PictureHeader& picture, bool acPrediction, IntraDirection direction) {
    // Anything but Top, None included, selects the vertical scan. Only interlaced frames treat
    // None separately, by falling back to the interlaced scan.
    const Scan directional = direction == IntraDirection::Top ? kIntraHorizontalScan : kIntraVerticalScan;
    if (picture.coding == FrameCoding::InterlacedFrame) {
        return acPrediction && direction != IntraDirection::None ? directional : kInterlaced8x8Scan;
    }
    if (picture.IsIntra()) return acPrediction ? directional : kIntraNormalScan;
    // Intra blocks of P and B pictures, interlaced frames aside, ignore AC prediction and take the
    // 8x8 scan of the inter blocks.
    return picture.IsField() ? kInterlaced8x8Scan : kProgressive8x8Scan;
}

}  // namespace qre::vc1

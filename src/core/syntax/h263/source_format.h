// The standard picture sizes of H.263, which the short header of MPEG-4 Visual uses too.
#pragma once

#include <array>
#include <cstdint>

namespace qre::h263 {

struct PictureSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

/// H.263 Table 1, by source format: sub-QCIF, QCIF, CIF, 4CIF and 16CIF are 1 to 5.
inline constexpr std::array<PictureSize, 6> kSourceFormatSizes = {
    {{0, 0}, {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}}};

/// The source format that announces CPFMT in OPPTYPE, and the one that announces PLUSPTYPE.
inline constexpr uint32_t kCustomSourceFormat = 6;
inline constexpr uint32_t kExtendedSourceFormat = 7;

/// 5.1.5: CPFMT's PHI runs from 1 to 288, so a custom picture is at most 1152 lines high.
inline constexpr int kLargestCustomHeight = 1152;

}  // namespace qre::h263

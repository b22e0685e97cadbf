// The layout and the prediction of an H.261 picture, for its decoder and its encoder.
#pragma once

#include "core/syntax/h26x/frame.h"

namespace qre::h261 {

using namespace h26x;

inline constexpr Vector kQcif{176, 144};
inline constexpr Vector kCif{352, 288};
inline constexpr double kPictureClock = 30000.0 / 1001;

/// 4.2.2.1: GBSC is 16 bits of value 1; followed by a GN of 0 it is the picture start code.
inline constexpr int kStartCodeLength = 16;
inline constexpr uint32_t kPictureStartCode = 16;
inline constexpr int kPictureStartCodeLength = 20;
/// The source format's bit in PTYPE.
inline constexpr uint32_t kCifBit = 4;

inline constexpr int kGobColumns = 11;
inline constexpr int kGobMacroblocks = 33;

/// Figure 6: CIF has the GOBs 1 to 12, and QCIF 1, 3 and 5.
inline bool HasGob(Vector size, int number) {
    return number >= 1 && (size == kCif ? number <= 12 : number <= 5 && number % 2 == 1);
}

/// The column and row of a GOB's macroblock, counted from 0.
inline Vector MacroblockPlace(int gob, int index) {
    return {(gob - 1) % 2 * kGobColumns + index % kGobColumns, (gob - 1) / 2 * 3 + index / kGobColumns};
}

/// 3.2.2 and 3.2.3: predicts a macroblock with a `vector` in whole samples that stays inside the picture.
void PredictMacroblock(const Frame& reference, Frame& target, Vector mb, Vector vector, bool filtered);

}  // namespace qre::h261

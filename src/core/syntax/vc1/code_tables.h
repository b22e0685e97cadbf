// The variable-length codes of SMPTE 421M clause 11, other than the AC coding sets. A symbol is its code's index.
#pragma once

#include <array>

#include "bitstream/vlc.h"
#include "core/syntax/vc1/macroblock.h"

namespace qre::vc1 {

template <size_t kSymbols>
using CodeTable = std::array<CodeWord, kSymbols>;
/// The alternatives among which the picture header chooses.
template <size_t kTables, size_t kSymbols>
using CodeTables = std::array<CodeTable<kSymbols>, kTables>;

/// IMODE, by `BitplaneMode`.
extern const CodeTable<7> kBitplaneModeCodes;
/// Norm-6 and Diff-6: bit i of the symbol is the tile's i-th element in raster order.
extern const CodeTable<64> kBitplaneTileCodes;

/// CBPCY of I and BI pictures, of progressive P and B pictures, and of interlaced ones (which have no code for 0).
extern const CodeTable<64> kIntraPatternCodes;
extern const CodeTables<4, 64> kProgressivePatternCodes;
extern const CodeTables<8, 64> kInterlacedPatternCodes;

/// What MBMODE says of a macroblock.
struct MacroblockMode {
    MotionType motion = MotionType::Intra;
    bool hasDifferential = false;  ///< Of a lone vector; several vectors come with a pattern instead.
    bool hasPattern = false;       ///< CBPCY follows.
    bool fieldTransform = false;
};

/// MBMODE of interlaced frames, by 4MVSWITCH and MBMODETAB; the symbol indexes `kFrameModes`.
extern const std::array<CodeTables<4, 15>, 2> kFrameModeCodes;
inline constexpr std::array<MacroblockMode, 15> kFrameModes = {{
    {MotionType::OneVector, true, true, false},
    {MotionType::OneVector, true, true, true},
    {MotionType::OneVector, true, false, false},
    {MotionType::OneVector, false, true, false},
    {MotionType::OneVector, false, true, true},
    {MotionType::TwoFieldVectors, false, true, false},
    {MotionType::TwoFieldVectors, false, true, true},
    {MotionType::TwoFieldVectors, false, false, true},
    {MotionType::FourVectors, false, true, false},
    {MotionType::FourVectors, false, true, true},
    {MotionType::FourVectors, false, false, false},
    {MotionType::FourFieldVectors, false, true, false},
    {MotionType::FourFieldVectors, false, true, true},
    {MotionType::FourFieldVectors, false, false, true},
    {MotionType::Intra},
}};

/// MBMODE of fields, for one-vector and for mixed pictures and by MBMODETAB; the symbol indexes `kFieldModes`.
extern const std::array<CodeTables<8, 8>, 2> kFieldModeCodes;
inline constexpr std::array<MacroblockMode, 8> kFieldModes = {{
    {MotionType::Intra, false, false},
    {MotionType::Intra, false, true},
    {MotionType::OneVector, false, false},
    {MotionType::OneVector, true, false},
    {MotionType::OneVector, false, true},
    {MotionType::OneVector, true, true},
    {MotionType::FourVectors, false, false},
    {MotionType::FourVectors, false, true},
}};

/// A range of magnitudes of a vector differential's component, which is sent as 2 * (magnitude - `offset`) + sign.
struct VectorClass {
    int bits = 0;
    int offset = 0;
};

/// Progressive MVDATA. The symbol is `kVectorKinds` * more + kind - 1, where "more" announces coefficients and a kind
/// below the escape is 6 * the class of y + the class of x.
extern const CodeTables<4, 73> kProgressiveVectorCodes;
inline constexpr int kEscapeVectorKind = 35;
inline constexpr int kIntraVectorKind = 36;
inline constexpr int kVectorKinds = 37;
inline constexpr int kProgressiveVectorClasses = 6;

constexpr VectorClass ProgressiveVectorClass(int index, bool halfSample) {
    if (index == 0) return {};
    const int widestBits = halfSample ? 7 : 8;
    return {index == kProgressiveVectorClasses - 1 ? widestBits : index + 1, (1 << index) - 1};
}

/// Interlaced MVDATA. The symbol is 9 * row + the class of x - 1, and the last one is the escape. With one reference
/// the row is the class of y; with two it is twice that, plus 1 for the non-dominant field.
extern const CodeTables<4, 72> kOneReferenceVectorCodes;
extern const CodeTables<8, 126> kTwoReferenceVectorCodes;
inline constexpr int kOneReferenceVectorEscape = 71;
inline constexpr int kTwoReferenceVectorEscape = 125;
inline constexpr int kInterlacedVectorClasses = 9;

/// `extended` by DMVRANGE.
constexpr VectorClass InterlacedVectorClass(int index, bool extended) {
    if (index == 0) return {};
    return extended ? VectorClass{index + 1, (1 << index) - 1} : VectorClass{index, 1 << (index - 1)};
}

/// 2MVBP and 4MVBP: which differentials are sent, the first in the highest bit.
extern const CodeTables<4, 4> kTwoVectorPatternCodes;
extern const CodeTables<4, 16> kFourVectorPatternCodes;

/// What TTMB or TTBLK says of a block. The quadrants of a 4x4 block are sent apart.
struct TransformChoice {
    TransformType type = TransformType::k8x8;
    uint8_t quadrants = 0;
};

inline constexpr std::array<TransformChoice, 8> kTransformChoices = {{
    {TransformType::k8x8, kAllQuadrants},
    {TransformType::k8x4, kBottomQuadrants},
    {TransformType::k8x4, kTopQuadrants},
    {TransformType::k8x4, kAllQuadrants},
    {TransformType::k4x8, kRightQuadrants},
    {TransformType::k4x8, kLeftQuadrants},
    {TransformType::k4x8, kAllQuadrants},
    {TransformType::k4x4, 0},
}};

/// The choice among the next three families.
constexpr int TransformTableOf(int pquant) {
    return pquant < 5 ? 0 : (pquant < 13 ? 1 : 2);
}

/// TTMB: an index into `kTransformChoices`, plus `kWholeMacroblockTransform` if the type holds for all coded blocks.
extern const CodeTables<3, 16> kMacroblockTransformCodes;
inline constexpr int kWholeMacroblockTransform = 8;
/// TTBLK: an index into `kTransformChoices`.
extern const CodeTables<3, 8> kBlockTransformCodes;
/// SUBBLKPAT of a 4x4 block: its coded quadrants.
extern const CodeTables<3, 16> kQuadrantPatternCodes;

/// The DC differential's magnitude, by TRANSDCTAB, for luma and for chroma.
extern const std::array<CodeTables<2, 120>, 2> kDcCodes;
inline constexpr int kDcEscape = 119;

}  // namespace qre::vc1

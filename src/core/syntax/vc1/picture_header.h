// The picture layer of every profile (SMPTE 421M 7.1.1 and 9.1.1).
#pragma once

#include <array>
#include <optional>

#include "core/syntax/vc1/bitplane.h"
#include "core/syntax/vc1/entry_point.h"
#include "core/syntax/vc1/macroblock.h"

namespace qre::vc1 {

enum class PictureType : uint8_t { I, P, B, BI, Skipped };

/// MVMODE. Interlaced frames are `Mixed` when 4MVSWITCH is set.
enum class VectorMode : uint8_t { HalfSampleBilinear, OneVector, Mixed, HalfSample };

/// The values of QUANTIZER.
enum QuantizerMode : uint32_t { kImplicitQuantizer, kExplicitQuantizer, kNonUniformQuantizer, kUniformQuantizer };

/// CONDOVER, or what stands for it.
enum class OverlapMode : uint8_t { None, All, PerMacroblock };

/// A row of the MVRANGE table: the widths of an escaped differential's components.
struct VectorRange {
    int bitsX = 0;
    int bitsY = 0;

    /// Vectors run from the negated limit up to just below it.
    constexpr int LimitX() const { return 1 << (bitsX - 1); }
    constexpr int LimitY() const { return 1 << (bitsY - 1); }
};
inline constexpr std::array<VectorRange, 4> kVectorRanges = {{{9, 8}, {10, 9}, {12, 10}, {13, 11}}};

/// VOPDQUANT: how the quantiser varies within the picture.
struct QuantizerVariation {
    enum class Mode : uint8_t {
        None,
        Edges,     ///< Macroblocks along `edges` use the alternative.
        TwoLevel,  ///< Each macroblock chooses between the picture's quantiser and the alternative.
        Free,      ///< Each macroblock sends its own.
    };
    enum Edge : uint8_t { kLeft = 1, kTop = 2, kRight = 4, kBottom = 8, kAllEdges = 15 };

    Mode mode = Mode::None;
    uint8_t edges = 0;
    Quantizer alternative;  ///< ALTPQUANT.
};

struct IntensityCompensation {
    int scale = 0;  ///< LUMSCALE.
    int shift = 0;  ///< LUMSHIFT.
};

/// BFRACTION's scale factors, in 256ths, by its codes (SMPTE 421M table 40).
inline constexpr std::array<uint8_t, 21> kBFractionScaleFactors = {128, 85, 170, 64,  192, 51,  102, 153, 204, 43, 215,
                                                                   37,  74, 111, 148, 185, 222, 32,  96,  160, 224};

/// The header of a frame, or of one field together with that of its pair.
struct PictureHeader {
    PictureType type = PictureType::I;
    FrameCoding coding = FrameCoding::Progressive;
    std::array<PictureType, 2> fieldTypes{};
    bool topFieldFirst = true;
    bool secondField = false;
    bool rangeReduced = false;  ///< RANGEREDFRM.
    int rounding = 0;           ///< RNDCTRL; in the simple and main profiles, the caller's to keep track of.
    int referenceDistance = 0;  ///< REFDIST; for B fields the caller supplies their anchor's.
    int scaleFactor = 128;      ///< BFRACTION, in 256ths.

    int pqIndex = 1;
    Quantizer quantizer;
    bool uniformQuantizer = true;
    QuantizerVariation variation;
    OverlapMode overlap = OverlapMode::None;
    /// Of all inter blocks; none if macroblocks choose (TTMBF 0).
    std::optional<TransformType> transform = TransformType::k8x8;

    VectorMode vectorMode = VectorMode::OneVector;
    VectorRange range = kVectorRanges[0];
    bool extendedX = false;  ///< DMVRANGE.
    bool extendedY = false;
    bool twoReferences = false;      ///< NUMREF.
    bool oppositeReference = false;  ///< A lone reference field has the other parity (REFFIELD 0).
    /// For the top and for the bottom field of the reference.
    std::array<std::optional<IntensityCompensation>, 2> intensity;

    int modeTable = 0;         ///< MBMODETAB.
    int vectorTable = 0;       ///< MVTAB.
    int patternTable = 0;      ///< CBPTAB.
    int twoVectorTable = 0;    ///< 2MVBPTAB.
    int fourVectorTable = 0;   ///< 4MVBPTAB.
    int acTable = 0;           ///< TRANSACFRM.
    int intraLumaAcTable = 0;  ///< TRANSACFRM2 where there is one, else TRANSACFRM.
    int dcTable = 0;           ///< TRANSDCTAB.

    bool IsIntra() const { return type == PictureType::I || type == PictureType::BI; }
    bool IsReference() const { return type != PictureType::B && type != PictureType::BI; }
    bool IsField() const { return coding == FrameCoding::FieldPair; }
    bool IsBottomField() const { return IsField() && secondField == topFieldFirst; }
    bool IsHalfSample() const {
        return vectorMode == VectorMode::HalfSample || vectorMode == VectorMode::HalfSampleBilinear;
    }
    /// Whether BMVTYPE's shortest code means backward: BFRACTION is at least a half.
    bool PrefersBackward() const { return scaleFactor >= 128; }
};

/// Reads the part that a frame's fields share, which settles its type. `out` then describes the first field.
[[nodiscard]] Status ReadFrameHeader(BitReader& bits, const StreamParameters& stream, PictureHeader& out);

/// The header of the second field, before `ReadPictureHeader`, from what `ReadFrameHeader` gave.
PictureHeader SecondFieldOf(PictureHeader frame);

/// Reads the rest for a frame that is not skipped, or for one field, up to the first macroblock. Unsupported for a
/// picture of reduced resolution.
[[nodiscard]] Status ReadPictureHeader(BitReader& bits, const StreamParameters& stream, PictureHeader& header,
                                       Bitplanes& planes);

/// Counts the bits before the first `stop`, up to `limit`: the form of most short codes.
inline int ReadUnary(BitReader& bits, bool stop, int limit) {
    int count = 0;
    while (count < limit && bits.ReadFlag() != stop) ++count;
    return count;
}

}  // namespace qre::vc1

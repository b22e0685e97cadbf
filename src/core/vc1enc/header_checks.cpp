/*
 * Holds the fields of a VC-1 stream and of its pictures to their ranges and to the coding tools
 * switched on for the stream. Two helpers make most repairs, one lowering a field to a maximum and
 * the other replacing it when a condition holds. Warnings and errors share one `message`, so a
 * later text overwrites an earlier one. The sequence check can fail, and stops at the first field
 * it cannot repair. The picture check cannot fail: it repairs the fields common to all types,
 * derives the quantizer, then branches by picture type. It reads tools that the sequence check
 * limits, so that check belongs first.
 */
#include "core/vc1enc/header_checks.h"

#include <algorithm>

#include "core/base/os/vm_string.h"

namespace qre::vc1 {
namespace {

constexpr uint32_t kLargestFrameRateHint = 7;  // FRMRTQ_POSTPROC, 3 bits.
constexpr uint32_t kLargestBitRateHint = 31;   // BITRTQ_POSTPROC, 5 bits.
constexpr uint32_t kLargestDquant = 2;         // DQUANT.
constexpr uint32_t kLargestQuantizer = 3;      // QUANTIZER.
constexpr uint32_t kLargestLevel = 4;          // Of the advanced profile.
constexpr int kLargestRangeMapping = 7;        // RANGE_MAPY and RANGE_MAPUV.

// A field above its largest value is set to it, with the warning.
void Limit(uint32_t& field, uint32_t largest, const char* format, std::u16string& message) {
    if (field <= largest) return;
    // Formatted before the field is overwritten, so the text shows the rejected value: a DQUANT of
    // 5 is reported as 5 and leaves as 2.
    message = vm_string_sprintf(format, static_cast<int>(field));
    field = largest;
}

// A field that breaks its rule is set to `value`, with the warning.
template <class Field, class Value>
void Correct(bool broken, Field& field, Value value, std::u16string_view warning, std::u16string& message) {
    // An unbroken rule leaves `message` alone, so the warning of an earlier repair survives the
    // checks that pass after it.
    if (!broken) return;
    message = warning;
    // The cast lets callers pass a plain 0 or another convertible value for fields of different
    // types.
    field = static_cast<Field>(value);
}

constexpr int kLargestAcTable = 2;        // TRANSACFRM and TRANSACFRM2.
constexpr int kLargestDcTable = 1;        // TRANSDCTAB.
constexpr int kLargestHalfStepIndex = 8;  // HALFQP is sent up to this PQINDEX.
constexpr int kLargestUniformIndex = 8;   // The implicit quantiser is uniform up to this PQINDEX.
constexpr int kLargestIntensity = 63;     // LUMSCALE and LUMSHIFT, 6 bits.
constexpr int kLargestCheckedTable = 4;   // Of MVTAB and CBPTAB.
constexpr int kLargestReferenceDistance = 16;

void CheckIntraPicture(PictureHeader& picture, std::u16string& message) {
    Correct(picture.intraLumaAcTable < 0 || picture.intraLumaAcTable > kLargestAcTable, picture.intraLumaAcTable, 0,
            u"Warning. pic. header parameter: DecTypeAC2\n", message);
    Correct(picture.rounding < 0 || picture.rounding > 1, picture.rounding, 0,
            u"Warning. pic. header parameter: m_uiRoundControl>1\n", message);
    // The modes are compared by their order in the enumeration, so a value past `PerMacroblock`
    // counts as outside it.
    Correct(picture.overlap > OverlapMode::PerMacroblock, picture.overlap, OverlapMode::None,
            u"Warning. pic. header parameter: CondOverlap\n", message);
}

// MVRANGE and DMVRANGE, which P and B pictures share.
void CheckVectorRanges(const StreamParameters& stream, PictureHeader& picture, std::u16string& message) {
    // Both extents must match the same row; a pair mixed from two rows is unknown.
    const auto* range = std::ranges::find_if(kVectorRanges, [&](const VectorRange& row) {
        return row.bitsX == picture.range.bitsX && row.bitsY == picture.range.bitsY;
    });
    const bool unknown = range == kVectorRanges.end();
    // The first row is the default range and the only one accepted without `extendedMv`. An
    // unknown pair falls back to it even when the tool is on.
    Correct(unknown || (range != kVectorRanges.begin() && !stream.sequence.tools.extendedMv), picture.range,
            kVectorRanges[0], u"Warning. pic. header parameter: MVRangeIndex\n", message);
    // Nothing to repair unless this is a field with an extended flag set and an entry point that
    // does not allow it. In frames the flags are left as they are.
    if (!picture.IsField() || !(picture.extendedX || picture.extendedY) || stream.entry.extendedDifferentials) return;
    message = u"Warning. pic. header parameter: DMVRangeIndex\n";
    picture.extendedX = picture.extendedY = false;
}

// The code tables that a P picture's header can name: a frame and a field with one reference have four of each
// kind, and a field with two references eight.
void CheckCodeTables(PictureHeader& picture, std::u16string& message) {
    const int vectorTables = picture.IsField() && picture.twoReferences ? 8 : 4;
    // Here the number of references plays no part: every field has eight, which matches the 3 bits
    // the header writer spends on CBPTAB in a field against 2 in a frame.
    const int patternTables = picture.IsField() ? 8 : 4;
    // Highest index accepted: min(4, 8 - 1) = 4 with eight tables, min(4, 4 - 1) = 3 with four.
    const int largestVector = std::min(kLargestCheckedTable, vectorTables - 1);
    const int largestPattern = std::min(kLargestCheckedTable, patternTables - 1);
    // An index outside the range becomes the largest one, even when it was negative.
    Correct(picture.vectorTable < 0 || picture.vectorTable > largestVector, picture.vectorTable, largestVector,
            vm_string_sprintf("Warning. pic. header parameter: MVTab=%d\n", largestVector), message);
    Correct(picture.patternTable < 0 || picture.patternTable > largestPattern, picture.patternTable, largestPattern,
            vm_string_sprintf("Warning. pic. header parameter: CBPTab=%d\n", largestPattern), message);
}

void CheckPredictedPicture(const StreamParameters& stream, PictureHeader& picture, std::u16string& message) {
    CheckVectorRanges(stream, picture, message);
    // Taken by reference so that repairs reach the picture. Entries without compensation are
    // skipped and stay empty.
    for (std::optional<IntensityCompensation>& intensity : picture.intensity) {
        if (!intensity) continue;
        const auto outside = [](int value) { return value < 0 || value > kLargestIntensity; };
        // Values on either side of the range become 63: a scale of -1 does, as does one of 64.
        Correct(outside(intensity->scale), intensity->scale, kLargestIntensity,
                u"Warning. pic. header parameter: IntensityLumaScale=63\n", message);
        Correct(outside(intensity->shift), intensity->shift, kLargestIntensity,
                u"Warning. pic. header parameter: IntensityLumaShift=63\n", message);
    }
    CheckCodeTables(picture, message);
    QuantizerVariation& variation = picture.variation;
    // Without DQUANT a picture has one quantizer, so the alternative must be the default value.
    // With it, the alternative must lie in 1 to `kMaxQuant`, and otherwise copies the picture's
    // own quantizer, half step included. That copy needs `DeriveQuantizer` to have run already.
    if (stream.sequence.tools.dquant == 0) {
        Correct(variation.alternative != Quantizer{}, variation.alternative, Quantizer{},
                u"Warning. pic. header parameter: AltPQuant=0\n", message);
    } else {
        Correct(variation.alternative.quant == 0 || variation.alternative.quant > kMaxQuant, variation.alternative,
                picture.quantizer, u"Warning. pic. header parameter: AltPQuant=Quant\n", message);
    }
    Correct(stream.sequence.tools.dquant == 0 && variation.mode != QuantizerVariation::Mode::None, variation.mode,
            QuantizerVariation::Mode::None, u"Warning. pic. header parameter: QuantMode = VC1_ENC_QUANT_SINGLE\n",
            message);
}

void CheckBidirectionalPicture(const StreamParameters& stream, PictureHeader& picture, std::u16string& message) {
    CheckVectorRanges(stream, picture, message);
    // BFRACTION is kept as its scale factor: one outside (0, 1) has a numerator that is 0 or not below its
    // denominator, and one inside but not in the table a denominator that no code has.
    if (picture.scaleFactor <= 0 || picture.scaleFactor >= 256) {
        message = u"Warning. pic. header parameter: m_uiBFraction.num\n";
        // Falling back to a table entry matters because the header writer searches the same table
        // for the code's index; a factor it could not find would give an index past the end.
        picture.scaleFactor = kBFractionScaleFactors[0];
    } else if (std::ranges::find(kBFractionScaleFactors, picture.scaleFactor) == kBFractionScaleFactors.end()) {
        message = u"Warning. pic. header parameter: m_uiBFraction.denom\n";
        picture.scaleFactor = kBFractionScaleFactors[0];
    }
}

// Without VSTRANSFORM every inter block has the 8x8 transform, which TTMBF does not name.
void CheckTransform(const StreamParameters& stream, PictureHeader& picture, std::u16string& message) {
    // `transform` is optional, and an empty one also compares unequal to 8x8, so it is filled in
    // here with the warning.
    Correct(!stream.sequence.tools.variableSizeTransform && picture.transform != TransformType::k8x8, picture.transform,
            TransformType::k8x8, u"Warning. pic. header parameter: VSTransform = false\n", message);
}

}  // namespace

Status CheckSequenceHeader(StreamParameters& stream, std::u16string& message) {
    SequenceHeader& sequence = stream.sequence;
    EntryPoint& entry = stream.entry;
    // Tested apart from the parity check below, which 0 would pass. The advanced header stores
    // `width / 2 - 1`, which would wrap for 0.
    if (sequence.width == 0 || sequence.height == 0) {
        message = vm_string_sprintf("Error: seq. header parameter: %d x %d\n", static_cast<int>(sequence.width),
                                    static_cast<int>(sequence.height));
        return Status::NotInitialized;
    }
    Limit(sequence.frameRateHint, kLargestFrameRateHint, "Warning: seq. header parameter: FrameRateQ (%d)> 7\n",
          message);
    Limit(sequence.bitRateHint, kLargestBitRateHint, "Warning: seq. header parameter: BitRateQ  (%d)> 31\n", message);
    Limit(sequence.tools.dquant, kLargestDquant, "Warning: seq. header parameter: m_uiDQuant (%d) >2 \n", message);
    Limit(sequence.tools.quantizer, kLargestQuantizer, "Warning: seq. header parameter: Quantazer (%d) > 7\n", message);
    if (sequence.level > kLargestLevel) {
        message = u"Error: seq. header parameter: level\n";
        return Status::NotInitialized;
    }
    // The advanced header stores half the size less one, 1920 as 959, so an odd size could not be
    // expressed.
    if (sequence.width % 2 != 0 || sequence.height % 2 != 0) {
        message = u"Error: seq. header parameter: picture size\n";
        return Status::NotInitialized;
    }
    // When both flags are set, the closed entry point wins and the broken link is dropped.
    if (entry.closed && entry.brokenLink) {
        message = u"Warning: seq. header parameter: BrokenLink && ClosedEnryPoint\n";
        entry.brokenLink = false;
    }
    if (entry.lumaRangeMapping > kLargestRangeMapping) {
        message = u"Error: seq. header parameter: RangeMapY > 7\n";
        return Status::NotInitialized;
    }
    if (entry.chromaRangeMapping > kLargestRangeMapping) {
        message = u"Error: seq. header parameter: RangeMapUV > 7\n";
        return Status::NotInitialized;
    }
    // Also returned after repairs, so only `message` tells the caller that a field was changed.
    return Status::Ok;
}

void DeriveQuantizer(PictureHeader& picture, uint32_t mode) {
    switch (mode) {
        case kImplicitQuantizer:
            // Index 8 is still uniform and 9 is not. The half step is not touched in any mode.
            picture.uniformQuantizer = picture.pqIndex <= kLargestUniformIndex;
            picture.quantizer.quant = static_cast<uint8_t>(ImplicitPquant(picture.pqIndex));
            break;
        case kNonUniformQuantizer:
        case kUniformQuantizer:
            picture.uniformQuantizer = mode == kUniformQuantizer;
            // With the quantizer type fixed for the whole sequence, PQUANT is the index itself.
            picture.quantizer.quant = static_cast<uint8_t>(picture.pqIndex);
            break;
        default: break;
    }
}

void CheckPictureHeader(const StreamParameters& stream, PictureHeader& picture, std::u16string& message) {
    Correct(picture.acTable < 0 || picture.acTable > kLargestAcTable, picture.acTable, 0,
            u"Warning. pic. header parameter: DecTypeAC1\n", message);
    Correct(picture.dcTable < 0 || picture.dcTable > kLargestDcTable, picture.dcTable, 0,
            u"Warning. pic. header parameter: DecTypeAC2\n", message);
    // Any index outside the range becomes 1, one above `kMaxQuant` included. This comes before the
    // half-step test and the derivation, which both read it.
    Correct(picture.pqIndex <= 0 || picture.pqIndex > kMaxQuant, picture.pqIndex, 1,
            u"Warning. pic. header parameter: m_uiQuantIndex\n", message);
    // The header writer sends the half-step bit only for indices up to 8, so at index 9 a set flag
    // would never reach the decoder.
    Correct(picture.quantizer.halfStep && picture.pqIndex > kLargestHalfStepIndex, picture.quantizer.halfStep, false,
            u"Warning. pic. header parameter: m_bHalfQuant\n", message);
    // Concerns B frames only; B fields may keep the mixed mode, for which the header writer has a
    // code.
    Correct(picture.type == PictureType::B && !picture.IsField() && picture.vectorMode == VectorMode::Mixed,
            picture.vectorMode, VectorMode::HalfSampleBilinear, u"Warning. pic. header parameter: m_uiMVMode\n",
            message);
    // Must follow the repair of PQINDEX and precede the switch, where the P check may copy the
    // derived quantizer.
    DeriveQuantizer(picture, stream.sequence.tools.quantizer);
    // Cleared without a warning, since the distance has meaning only in interlaced streams whose
    // entry point enables it.
    if (!stream.sequence.interlace || !stream.entry.referenceDistance) picture.referenceDistance = 0;

    switch (picture.type) {
        case PictureType::I:
        case PictureType::BI:
            // No BI frame is made, and a BI field is coded as an I field.
            CheckIntraPicture(picture, message);
            break;
        case PictureType::P:
            CheckPredictedPicture(stream, picture, message);
            CheckTransform(stream, picture, message);
            if (picture.IsField()) {
                // A distance of 16 is kept and 17 becomes 0.
                Correct(picture.referenceDistance > kLargestReferenceDistance, picture.referenceDistance, 0,
                        u"Warning. pic. header parameter: m_nReferenceFrameDist > 16\n", message);
            }
            break;
        case PictureType::B:
            CheckBidirectionalPicture(stream, picture, message);
            CheckTransform(stream, picture, message);
            break;
        // Skipped pictures get only the common checks above.
        case PictureType::Skipped: break;
    }
}

}  // namespace qre::vc1

// The Huffman codebooks of AAC scale factors and spectra (ISO/IEC 14496-3, 4.6.3 and 4.A.1).
#pragma once

#include <span>

#include "bitstream/vlc.h"

namespace qre::aac {

/// The values of sect_cb with a meaning of their own; 1 to `kEscapeCodebook` name a spectrum codebook.
inline constexpr int kZeroCodebook = 0;
inline constexpr int kEscapeCodebook = 11;
inline constexpr int kNoiseCodebook = 13;
inline constexpr int kInvertedIntensityCodebook = 14;
inline constexpr int kIntensityCodebook = 15;

/// In the escape codebook this magnitude announces an escape sequence.
inline constexpr int kEscapeMagnitude = 16;

/// The scale factor at which a band is not scaled.
inline constexpr int kUnityScaleFactor = 100;

/// A scale-factor difference d has the word at index d + `kMaxScaleFactorDifference`.
inline constexpr int kMaxScaleFactorDifference = 60;
std::span<const CodeWord> ScaleFactorCodebook();

/// A word's index has the values of its lines as digits, the lowest line first: magnitudes from 0 to `largest`, or in a
/// signed book the values plus `largest`. A word of an unsigned book is followed by the signs of its non-zero lines.
struct SpectrumCodebook {
    std::span<const CodeWord> words;
    int dimension = 0;  ///< lines for each word
    int largest = 0;
    bool isSigned = false;
};

/// `codebook` is 1 to `kEscapeCodebook`.
const SpectrumCodebook& SpectrumCodebookOf(int codebook);

}  // namespace qre::aac

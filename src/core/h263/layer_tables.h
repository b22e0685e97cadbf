// The macroblock types of PB frames and of the B, EI and EP pictures of H.263 Annex O.
#pragma once

#include <array>
#include <cstdint>

#include "bitstream/vlc.h"

namespace qre::h263 {

/// Where a macroblock is predicted from. The upward prediction of EI and EP pictures counts as backward.
enum class Prediction : uint8_t { Intra, Direct, Forward, Backward, Bidirectional, Stuffing };

// One row of the tables below: a code word as value and length, and what it says about the
// macroblock. The length matters because leading zeros count: {0x1, 4} is 0001, while {0x1, 5} is
// 00001. Within a table no word may begin another.
struct LayerMacroblockType {
    CodeWord word;
    // Stuffing names no macroblock. Each table ends with it, as the nine bits 0000 0000 1.
    Prediction prediction = Prediction::Stuffing;
    // In kBTypes this separates 100, forward prediction alone, from 101, forward prediction with a
    // pattern. The rows of kEiTypes all set it.
    bool hasPattern = false;
    // Set only in rows that also set hasPattern, since a new quantizer matters only where
    // coefficients can follow.
    bool hasDquant = false;
    // Ranges over 0..3, as the type code carries CBPC itself there: 011 is upward prediction with
    // CBPC 3. The rows of the B and EP tables leave it at 0.
    uint8_t cbpc = 0;  ///< In EI pictures.
};

struct PbMode {
    CodeWord word;
    // The default also serves macroblocks of pictures without a B part; ReadBaseMacroblock looks
    // at it only if there is one.
    Prediction prediction = Prediction::Bidirectional;
    // Six pattern bits for the B blocks then follow, ahead of CBPY. Without them the B pattern is
    // 0.
    bool hasPattern = false;
    // The same word can differ between the tables: 10 announces a vector without a pattern in
    // kPbModes, but a pattern without a vector in kImprovedPbModes.
    bool hasVector = false;
};

// clang-format off
/// Table O.1.
inline constexpr std::array<LayerMacroblockType, 14> kBTypes = {{
    {{0x3, 2}, Prediction::Direct, true, false}, {{0x1, 4}, Prediction::Direct, true, true},
    {{0x4, 3}, Prediction::Forward, false, false}, {{0x5, 3}, Prediction::Forward, true, false},
    {{0x6, 5}, Prediction::Forward, true, true}, {{0x2, 3}, Prediction::Backward, false, false},
    {{0x3, 3}, Prediction::Backward, true, false}, {{0x7, 5}, Prediction::Backward, true, true},
    {{0x4, 5}, Prediction::Bidirectional, false, false}, {{0x5, 5}, Prediction::Bidirectional, true, false},
    {{0x1, 5}, Prediction::Bidirectional, true, true}, {{0x1, 6}, Prediction::Intra, true, false},
    {{0x1, 7}, Prediction::Intra, true, true}, {{0x1, 9}, Prediction::Stuffing, false, false},
}};

/// Table O.2.
inline constexpr std::array<LayerMacroblockType, 11> kEpTypes = {{
    {{0x1, 1}, Prediction::Forward, true, false}, {{0x1, 3}, Prediction::Forward, true, true},
    {{0x2, 3}, Prediction::Backward, false, false}, {{0x3, 3}, Prediction::Backward, true, false},
    {{0x1, 5}, Prediction::Backward, true, true}, {{0x2, 5}, Prediction::Bidirectional, false, false},
    {{0x3, 5}, Prediction::Bidirectional, true, false}, {{0x1, 6}, Prediction::Bidirectional, true, true},
    {{0x1, 7}, Prediction::Intra, true, false}, {{0x1, 8}, Prediction::Intra, true, true},
    {{0x1, 9}, Prediction::Stuffing, false, false},
}};

/// Table O.3.
inline constexpr std::array<LayerMacroblockType, 17> kEiTypes = {{
    {{0x1, 1}, Prediction::Backward, true, false, 0}, {{0x1, 3}, Prediction::Backward, true, false, 1},
    {{0x2, 3}, Prediction::Backward, true, false, 2}, {{0x3, 3}, Prediction::Backward, true, false, 3},
    {{0x1, 4}, Prediction::Backward, true, true, 0}, {{0x1, 7}, Prediction::Backward, true, true, 1},
    {{0x2, 7}, Prediction::Backward, true, true, 2}, {{0x3, 7}, Prediction::Backward, true, true, 3},
    {{0x1, 8}, Prediction::Intra, true, false, 0}, {{0x9, 8}, Prediction::Intra, true, false, 1},
    {{0xA, 8}, Prediction::Intra, true, false, 2}, {{0xB, 8}, Prediction::Intra, true, false, 3},
    {{0xC, 8}, Prediction::Intra, true, true, 0}, {{0xD, 8}, Prediction::Intra, true, true, 1},
    {{0xE, 8}, Prediction::Intra, true, true, 2}, {{0xF, 8}, Prediction::Intra, true, true, 3},
    {{0x1, 9}, Prediction::Stuffing, true, false, 0},
}};

/// Table O.4, by CBPC.
inline constexpr std::array<CodeWord, 4> kLayerCbpcCodes = {{
    {0x0, 1}, {0x2, 2}, {0x7, 3}, {0x6, 3},
}};

/// Table 11: MODB.
inline constexpr std::array<PbMode, 3> kPbModes = {{
    {{0x0, 1}, Prediction::Bidirectional, false, false}, {{0x2, 2}, Prediction::Bidirectional, false, true},
    {{0x3, 2}, Prediction::Bidirectional, true, true},
}};

/// Table M.1: MODB.
inline constexpr std::array<PbMode, 6> kImprovedPbModes = {{
    {{0x0, 1}, Prediction::Bidirectional, false, false}, {{0x2, 2}, Prediction::Bidirectional, true, false},
    {{0x6, 3}, Prediction::Forward, false, true}, {{0xE, 4}, Prediction::Forward, true, true},
    {{0x1E, 5}, Prediction::Backward, false, false}, {{0x1F, 5}, Prediction::Backward, true, false},
}};

// clang-format on

}  // namespace qre::h263

// The program_config_element (ISO/IEC 14496-3, 4.4.1.1), which lists the elements of a stream that no channel
// configuration describes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"

namespace qre::aac {

struct ProgramConfig {
    struct ChannelElement {
        bool isPair = false;
        int tag = 0;
    };
    struct CouplingElement {
        bool independentlySwitched = false;
        int tag = 0;
    };

    int tag = 0;
    int profile = 0;  ///< object_type: the audio object type minus 1
    int samplingFrequencyIndex = 0;
    std::optional<int> monoMixdownElement;
    std::optional<int> stereoMixdownElement;
    std::optional<int> matrixMixdown;  ///< matrix_mixdown_idx, then pseudo_surround_enable in the lowest bit
    std::vector<ChannelElement> front;
    std::vector<ChannelElement> side;
    std::vector<ChannelElement> back;
    std::vector<int> lfeTags;
    std::vector<int> dataTags;
    std::vector<CouplingElement> coupling;
    std::string comment;

    int ChannelCount() const;
};

/// The element aligns itself to a byte of the reader's data, which must therefore begin with the raw_data_block or
/// the AudioSpecificConfig. False when the data end early.
[[nodiscard]] bool DecodeProgramConfigElement(BitReader& bits, ProgramConfig& program);

/// The lists must fit their count fields.
void EncodeProgramConfigElement(BitWriter& bits, const ProgramConfig& program);

}  // namespace qre::aac

// Where a frame keeps the SBR data of one element.
#pragma once

#include <cstdint>

#include "bitstream/bit_reader.h"

namespace qre::aac::sbr {

struct Payload {
    BitReader bits;    ///< just past extension_type
    uint64_t end = 0;  ///< the position at which the fill element ends
    bool hasCrc = false;
};

}  // namespace qre::aac::sbr

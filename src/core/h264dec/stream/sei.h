// H.264 D.1: the supplemental enhancement information that the decoder acts on.
#pragma once

#include "core/syntax/h264/sps.h"

namespace qre::h264 {

/// What the latest messages of each kind have said.
struct SeiState {
    std::optional<int> picStruct;
    bool recoveryPoint = false;
    std::vector<uint8_t> userData;  ///< The itu_t_t35_payload_bytes of registered user data.
};

/// Reads the messages of an SEI unit, up to the first that does not fit in it.
void ReadSei(NalUnit unit, const H264SeqParamSet& sps, SeiState& state);

}  // namespace qre::h264

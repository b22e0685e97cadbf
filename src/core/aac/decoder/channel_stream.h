// individual_channel_stream (ISO/IEC 14496-3, Table 4.50): all that a frame says about one channel.
#pragma once

#include "core/aac/decoder/ics_info.h"
#include "core/aac/decoder/tools/gain_control.h"
#include "core/aac/decoder/tools/long_term_prediction.h"
#include "core/aac/decoder/tools/main_prediction.h"
#include "core/aac/decoder/tools/spectrum.h"
#include "core/aac/decoder/tools/tns.h"

namespace qre::aac {

struct ChannelStream {
    IcsInfo info;
    int globalGain = 0;
    CodedSpectrum coded;
    MainPredictionData prediction;
    LtpData ltp;
    TnsFilterSet tns;
    GainControlData gainControl;
};

/// Reads ics_info with its prediction data. `second` is the other channel of a pair with a common window, or null.
[[nodiscard]] bool DecodeWindowInfo(BitReader& bits, const StreamFormat& format, ChannelStream& first,
                                    ChannelStream* second);

/// With `commonWindow`, `DecodeWindowInfo` has been called already. The caller checks the reader for an overrun.
[[nodiscard]] bool DecodeIndividualChannelStream(BitReader& bits, const StreamFormat& format, bool commonWindow,
                                                 ChannelStream& stream);

}  // namespace qre::aac

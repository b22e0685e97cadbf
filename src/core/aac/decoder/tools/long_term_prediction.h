// Long-term prediction (ISO/IEC 14496-3, 4.6.7): a frame is predicted from the channel's own earlier output.
#pragma once

#include <bitset>

#include "core/aac/common/ltp_history.h"
#include "core/aac/decoder/tools/tns.h"

namespace qre::aac {

struct LtpData {
    int lag = 0;
    float gain = 0;
    std::bitset<kMaxLtpBands> used;  ///< by band; none when the frame has no data
};

/// Reads ltp_data_present and, when it is set, ltp_data. Only BSAC, which does not predict, can have data for short
/// windows, so those are passed over.
LtpData DecodeLtpData(BitReader& bits, const IcsInfo& info);

/// The history of one channel.
class LongTermPredictor {
public:
    /// Adds the prediction to a spectrum whose TNS filters have yet to run.
    void Predict(const LtpData& data, const IcsInfo& info, const TnsFilterSet& tns, const FilterBank& filterBank,
                 const Windowing& windowing, Frame& spectrum) const;

    /// Takes in a frame of the filter bank's output and the overlap that it left.
    void Update(const float* samples, const Frame& overlap) { history_.Update(samples, overlap); }

private:
    LtpHistory history_;
};

}  // namespace qre::aac

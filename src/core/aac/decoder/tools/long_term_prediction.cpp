/*
 * Reads a channel's prediction data and adds to its spectrum an estimate made from past samples,
 * transformed with the given windowing and scaled by the decoded gain.
 */
#include "core/aac/decoder/tools/long_term_prediction.h"

#include <algorithm>

namespace qre::aac {

LtpData DecodeLtpData(BitReader& bits, const IcsInfo& info) {
    LtpData data;
    if (!bits.ReadFlag()) return data;
    data.lag = bits.Read(11);
    data.gain = kLtpGains[bits.Read(3)];
    if (!info.IsShort()) {
        for (int band = 0; band < std::min(info.maxSfb, kMaxLtpBands); ++band) data.used[band] = bits.ReadFlag();
        return data;
    }

    // These bits are only passed over: data.used stays empty, so Predict leaves short windows
    // unchanged.
    for (int window = 0; window < kShortWindows; ++window) {
        const bool used = bits.ReadFlag();
        if (used && bits.ReadFlag()) bits.Skip(4);  // ltp_short_lag
    }
    return data;
}

void LongTermPredictor::Predict(const LtpData& data, const IcsInfo& info, const TnsFilterSet& tns,
                                const FilterBank& filterBank, const Windowing& windowing, Frame& spectrum) const {
    if (data.used.none()) return;
    const float* block = history_.BlockAt(data.lag);
    Frame estimate;
    filterBank.Forward(block, block + kFrameLength, windowing, estimate.data());
    // The spectrum has yet to go through TNS synthesis, so the estimate is filtered to match
    // before the two are added.
    ApplyTnsAnalysisFilter(tns, estimate);
    info.ForEachBand([&](const Band& band) {
        if (band.slot >= kMaxLtpBands || !data.used[band.slot]) return;
        for (int k = band.start; k < band.start + band.width; ++k) spectrum[k] += data.gain * estimate[k];
    });
}

}  // namespace qre::aac

#include "core/aac/decoder/tools/long_term_prediction.h"

#include <algorithm>
#include <cmath>

namespace qre::aac {
namespace {

float RoundToPcm(float sample) {
    const float limited = std::min(32767.0F, std::max(-32768.0F, sample));
    return static_cast<float>(static_cast<int>(limited + std::copysign(0.5F, limited)));
}

}  // namespace

LtpData DecodeLtpData(BitReader& bits, const IcsInfo& info) {
    LtpData data;
    if (!bits.ReadFlag()) return data;
    data.lag = bits.Read(11);
    data.gain = kLtpGains[bits.Read(3)];
    if (!info.IsShort()) {
        for (int band = 0; band < std::min(info.maxSfb, kMaxLtpBands); ++band) data.used[band] = bits.ReadFlag();
        return data;
    }

    for (int window = 0; window < kShortWindows; ++window) {
        const bool used = bits.ReadFlag();
        if (used && bits.ReadFlag()) bits.Skip(4);  // ltp_short_lag
    }
    return data;
}

void LongTermPredictor::Predict(const LtpData& data, const IcsInfo& info, const TnsFilterSet& tns,
                                const FilterBank& filterBank, const Windowing& windowing, Frame& spectrum) const {
    if (data.used.none()) return;
    const float* block = &history_[2 * kFrameLength - data.lag];
    Frame estimate;
    filterBank.Forward(block, block + kFrameLength, windowing, estimate.data());
    ApplyTnsAnalysisFilter(tns, estimate);
    info.ForEachBand([&](const Band& band) {
        if (band.slot >= kMaxLtpBands || !data.used[band.slot]) return;
        for (int k = band.start; k < band.start + band.width; ++k) spectrum[k] += data.gain * estimate[k];
    });
}

void LongTermPredictor::Update(const float* samples, const Frame& overlap) {
    std::copy_n(&history_[kFrameLength], kFrameLength, history_.data());
    std::transform(samples, samples + kFrameLength, &history_[kFrameLength], RoundToPcm);
    std::ranges::transform(overlap, &history_[2 * kFrameLength], RoundToPcm);
}

}  // namespace qre::aac

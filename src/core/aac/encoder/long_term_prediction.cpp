/*
 * Predicts a long block from the channel's own decoded past and keeps that past in step with a
 * decoder. Predict finds lag and gain by correlation, transforms the lagged block into prediction_
 * and leaves the residual in the spectrum where that pays. Once the lines are quantised,
 * DecodeResiduals rebuilds them and UpdateLtpHistory adds prediction_ back before the inverse
 * transform. The update for a frame therefore has to come before the next Predict, which
 * overwrites prediction_ and searches the history.
 */
#include "core/aac/encoder/long_term_prediction.h"

#include <cmath>

#include "core/aac/encoder/analysis/grouping.h"
#include "core/aac/encoder/analysis/mid_side.h"
#include "core/syntax/aac/codebooks.h"
#include "primitives/audio/power_quantizer.h"

namespace qre::aac::encoder {
namespace {

constexpr int kBlockLength = 2 * kFrameLength;
// ltp_data_present, ltp_lag and ltp_coef.
constexpr int kLtpHeaderBits = 15;

double Square(double value) {
    return value * value;
}

// Climbs while the gain reaches the midpoint to the next entry, which finds the nearest one as
// long as kLtpGains ascends. A gain below the first midpoint gives 0, and a very large one the
// last index.
int NearestGainIndex(double gain) {
    int index = 0;
    while (index + 1 < std::ssize(kLtpGains) && gain >= (kLtpGains[index] + kLtpGains[index + 1]) / 2) ++index;
    return index;
}

}  // namespace

// Entry m is the sum of block[k] x history[m + k].
LtpChannel::Bins LtpChannel::Correlate(const Frame& first, const Frame& second) const {
    // The zeros left in the upper half stop the circular correlation from wrapping: with m up to
    // kBlockLength and k below it, m + k stays under kCorrelationSize.
    Signal signal{};
    std::ranges::copy(second, std::ranges::copy(first, signal.begin()).out);
    Bins real;
    Bins imaginary;
    fft_.Forward(signal.data(), real.data(), imaginary.data());
    Bins pastReal;
    Bins pastImaginary;
    fft_.Forward(history_.BlockAt(kBlockLength), pastReal.data(), pastImaginary.data());

    // The Hartley transform, real less imaginary part, is its own inverse: so a forward transform leads back.
    for (int k = 0; k < std::ssize(real); ++k) {
        // Real and imaginary part of the past's spectrum times the conjugate of the block's. The
        // conjugate makes this a correlation and not a convolution.
        const float even = pastReal[k] * real[k] + pastImaginary[k] * imaginary[k];
        const float odd = pastImaginary[k] * real[k] - pastReal[k] * imaginary[k];
        signal[k] = even - odd;
        // The mirrored bin holds the conjugate, hence the plus. At k = 0 and at the middle bin
        // both writes hit the same slot, but there the imaginary part of a real signal's transform
        // is zero, so they agree.
        signal[(kCorrelationSize - k) % kCorrelationSize] = even + odd;
    }
    fft_.Forward(signal.data(), real.data(), imaginary.data());
    for (size_t m = 0; m < real.size(); ++m) real[m] = (real[m] - imaginary[m]) / kCorrelationSize;
    return real;
}

std::optional<LtpParameters> LtpChannel::SearchLtpParameters(const Frame& first, const Frame& second) const {
    const Bins correlations = Correlate(first, second);
    double energy = 0;
    for (const float sample : std::span(history_.BlockAt(0), kBlockLength)) energy += Square(sample);

    int bestLag = 0;
    // Entry m belongs to lag kBlockLength - m, because the correlation starts at the block that
    // lies kBlockLength back. Lag 0 is thus the last entry.
    double bestCorrelation = correlations[kBlockLength];
    double bestEnergy = energy;
    for (int lag = 1; lag < kBlockLength; ++lag) {
        const float* block = history_.BlockAt(lag);
        // One step further back gains the sample at the new start and loses the one just past the
        // new end, so the energy need not be summed afresh for each lag.
        energy += Square(block[0]) - Square(block[kBlockLength]);
        const double correlation = correlations[kBlockLength - lag];
        // Compares correlation squared over energy by cross-multiplying. The best value keeps its
        // sign: after -3 with energy 2, a correlation of 1 with energy 4 gives 2 against -36 and
        // wins. On a tie the shorter lag stays.
        if (correlation < 0 || Square(correlation) * bestEnergy <= bestCorrelation * std::abs(bestCorrelation) * energy)
            continue;
        bestLag = lag;
        bestCorrelation = correlation;
        bestEnergy = energy;
    }
    if (bestCorrelation < 0) return std::nullopt;
    return LtpParameters{.lag = bestLag,
                         .gainIndex = NearestGainIndex(bestEnergy > 0 ? bestCorrelation / bestEnergy : 0)};
}

void LtpChannel::Predict(const Frame& first, const Frame& second, float marginRate, Frame& spectrum,
                         AACChannelStream& stream) {
    std::optional<LtpParameters> ltp = SearchLtpParameters(first, second);
    if (!ltp) return;
    const float* block = history_.BlockAt(ltp->lag);
    filterBank_->Forward(block, block + kFrameLength, stream.windowing, prediction_.data());
    Frame residual;
    for (int k = 0; k < kFrameLength; ++k) {
        prediction_[k] *= kLtpGains[ltp->gainIndex];
        residual[k] = spectrum[k] - prediction_[k];
    }

    double margin = 0;
    for (int band = 0; band < stream.LtpBandCount(); ++band) {
        const double before = primitives::Energy(stream.BandOf(spectrum, band));
        const double after = primitives::Energy(stream.BandOf(residual, band));
        // The strict comparison leaves out bands that are silent in both, and so keeps `before`
        // above zero for the logarithm.
        ltp->used[band] = after < before;
        if (ltp->used[band]) margin += (std::log10(before) - std::log10(after)) * stream.Width(band);
    }
    // Each band costs one flag beside the header. With 40 bands the gain must be worth more than
    // 55 bits, which at a marginRate of 0.35 is a margin above 19.25. Otherwise the spectrum and
    // stream.ltp stay as they were.
    if (margin / marginRate <= stream.LtpBandCount() + kLtpHeaderBits) return;

    for (int band = 0; band < stream.LtpBandCount(); ++band) {
        if (ltp->used[band]) std::ranges::copy(stream.BandOf(residual, band), &spectrum[stream.offsets[band]]);
    }
    stream.ltp = ltp;
}

void LtpChannel::UpdateLtpHistory(const AACChannelStream& stream, std::span<const uint16_t> windowOffsets,
                                  const Frame& residual) {
    Frame spectrum{};
    ForEachWindowBand(windowOffsets, stream, [&](const WindowBand& part) {
        std::copy_n(&residual[part.streamStart], part.width, &spectrum[part.windowStart]);
        // In bands without prediction the residual already is the whole line.
        if (!stream.ltp || part.band >= kMaxLtpBands || !stream.ltp->used[part.band]) return;
        for (int k = part.windowStart; k < part.windowStart + part.width; ++k) spectrum[k] += prediction_[k];
    });
    Frame samples;
    // Has to run before the update, which takes both the samples written here and overlap_.
    filterBank_->Inverse(spectrum.data(), stream.windowing, overlap_.data(), samples.data());
    history_.Update(samples.data(), overlap_);
}

std::array<Frame, 2> DecodeResiduals(const AACChannelPair& element) {
    std::array<Frame, 2> residuals{};
    for (int channel = 0; channel < element.ChannelCount(); ++channel) {
        const AACChannelStream& stream = element.streams[channel];
        for (int band = 0; band < stream.BandCount(); ++band) {
            const float stepSize = primitives::StepSize(stream.scaleFactors[band] - kUnityScaleFactor);
            std::ranges::transform(
                stream.BandOf(stream.spectrum, band), &residuals[channel][stream.offsets[band]], [&](int value) {
                    // Undoes the power of 3/4 applied before quantising and restores the sign: -8
                    // with a step size of 1 becomes -16.
                    return primitives::RaiseToFourThirds(std::abs(value)) * (value < 0 ? -stepSize : stepSize);
                });
        }
    }
    const AACChannelStream& first = element.streams[0];
    for (int band = 0; band < first.BandCount(); ++band) {
        // Needs both channels dequantised, so it waits for the loop above. The first stream's band
        // layout serves both.
        if (element.msUsed[band]) ToLeftRight(first.BandOf(residuals[0], band), first.BandOf(residuals[1], band));
    }
    return residuals;
}

}  // namespace qre::aac::encoder

// The psychoacoustic model of layers I and II: model 2 of ISO/IEC 11172-3, Annex D, with the unpredictability of the
// lowest 128 lines only and a quadratic tonality index.
#pragma once

#include "core/mpegaudio/encoder/frame_encoder.h"
#include "core/mpegaudio/encoder/layer12_model_tables.h"
#include "core/syntax/perceptual/spreading.h"
#include "primitives/audio/fft.h"

namespace qre::mpegaudio {

using SubbandRatios = std::array<float, kSubbands>;

/// Follows one channel.
class Layer12Model {
public:
    static constexpr int kBlockSize = 1024;

    explicit Layer12Model(const EncoderSetup& setup);

    /// Each subband's ratio of signal energy to masking threshold in the next block.
    SubbandRatios AnalyzePsychoBlock(const float* samples);

private:
    static constexpr int kLines = kBlockSize / 2;
    static constexpr int kPredictedLines = 128;
    using LineValues = std::array<float, kLines>;

    struct Transform {
        std::array<float, kLines + 1> real{};
        std::array<float, kLines + 1> imaginary{};
        std::array<float, kPredictedLines> magnitude{};
    };

    LineValues Unpredictability() const;
    LineValues Thresholds(const LineValues& energies) const;

    std::span<const Partition> partitions_;
    perceptual::SpreadingMatrix spreading_;
    primitives::RealFft fft_{kBlockSize};
    int signalLines_;
    std::array<float, kBlockSize> window_{};
    LineValues quiet_{};
    std::array<Transform, 3> transforms_{};  // a ring
    size_t newest_ = 0;
};

}  // namespace qre::mpegaudio

// Long-term prediction (ISO/IEC 14496-3, 4.6.7): a block is predicted from what a decoder has put out before it.
#pragma once

#include "core/aac/common/ltp_history.h"
#include "core/aac/encoder/channel_stream.h"
#include "primitives/audio/fft.h"

namespace qre::aac::encoder {

/// The state of one channel.
class LtpChannel {
public:
    /// `filterBank` must outlive the object.
    explicit LtpChannel(const FilterBank& filterBank) : filterBank_(&filterBank) {}

    /// Predicts the long block made of `first` and `second`. If that saves more than its side information costs, sets
    /// `stream.ltp` and leaves only the residual in the bands of `spectrum` that gain. `marginRate` turns a ratio of
    /// energies into bits.
    void Predict(const Frame& first, const Frame& second, float marginRate, Frame& spectrum, AACChannelStream& stream);

    /// Finishes decoding the block from its `residual`, as `DecodeResiduals` gives it, and adds it to the history.
    void UpdateLtpHistory(const AACChannelStream& stream, std::span<const uint16_t> windowOffsets,
                          const Frame& residual);

private:
    static constexpr int kCorrelationSize = 4 * kFrameLength;
    using Signal = std::array<float, kCorrelationSize>;
    using Bins = std::array<float, kCorrelationSize / 2 + 1>;

    Bins Correlate(const Frame& first, const Frame& second) const;
    std::optional<LtpParameters> SearchLtpParameters(const Frame& first, const Frame& second) const;

    const FilterBank* filterBank_;
    primitives::RealFft fft_{kCorrelationSize};
    LtpHistory history_;
    Frame overlap_{};
    Frame prediction_{};
};

/// The lines of an element's channels as a decoder will have them, before prediction, in the streams' order.
std::array<Frame, 2> DecodeResiduals(const AACChannelPair& element);

}  // namespace qre::aac::encoder

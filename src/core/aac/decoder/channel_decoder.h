// One channel on its way from a channel stream to samples, with all that it remembers between frames.
#pragma once

#include <memory>

#include "core/aac/decoder/channel_stream.h"

namespace qre::aac {

/// The steps are called in the order of their declaration, with the stereo and coupling tools in between.
class ChannelDecoder {
public:
    /// Both arguments must outlive the channel.
    ChannelDecoder(const StreamFormat& format, const FilterBank& filterBank);

    /// Each predictor runs only in its own object type.
    void PredictMain(const ChannelStream& stream);
    void PredictLongTerm(const ChannelStream& stream);
    void InverseFilterBank(const ChannelStream& stream);
    /// Keeps the finished samples for long-term prediction.
    void Remember();

    alignas(platform::kCacheLineSize) Frame spectrum{};
    /// A frame, with room for SBR to double it.
    std::array<float, 2 * kFrameLength> samples{};

private:
    Windowing WindowingOf(const IcsInfo& info) const { return {info.sequence, info.shape, previousShape_}; }

    Frame overlap_{};
    const StreamFormat& format_;
    const FilterBank& filterBank_;
    WindowShape previousShape_ = WindowShape::Sine;
    std::unique_ptr<MainPredictor> mainPredictor_;
    std::unique_ptr<LongTermPredictor> longTermPredictor_;
    std::unique_ptr<SsrFilterBank> ssrFilterBank_;
};

}  // namespace qre::aac

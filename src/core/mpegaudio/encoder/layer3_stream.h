// Formats layer III frames and lays their main data through the bit reservoir.
#pragma once

#include <deque>

#include "core/mpegaudio/encoder/layer3_setup.h"

namespace qre::mpegaudio {

/// By granule and channel.
using Layer3Frame = std::array<std::array<GranuleWork, 2>, 2>;

/// A frame is complete only when later frames have filled its unused room, or can no longer reach it.
class Layer3Stream {
public:
    explicit Layer3Stream(const Layer3Setup& setup) : setup_(&setup) {}

    /// The bytes of earlier frames that the next one may use.
    int MainDataBegin() const { return static_cast<int>(room_ - mainData_.size()); }

    /// With a variable bit rate, it takes the lowest one that holds the frame.
    void WriteFrameLayer3(const Layer3Frame& frame, bool midSide);

    /// Moves the oldest frame to `out` and returns its size; 0 unless it is complete or the stream is `ending`.
    size_t TakeFrame(std::span<uint8_t> out, bool ending);

private:
    struct PendingFrame {
        std::array<uint8_t, 40> start{};  // header, CRC word and side information
        size_t room = 0;                  // for main data
    };

    void WriteSideInfo(const Layer3Frame& frame, BitWriter& bits) const;
    void WriteMainData(const GranuleWork& granule, BitWriter& bits) const;

    const Layer3Setup* setup_;
    std::deque<PendingFrame> pending_;
    size_t room_ = 0;                // of all pending frames
    std::vector<uint8_t> mainData_;  // what fills that room so far
};

}  // namespace qre::mpegaudio

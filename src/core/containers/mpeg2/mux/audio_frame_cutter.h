// Finds the frames in pieces of MPEG or AC-3 audio, because a pack must bear the time of the first that starts in it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/containers/mpeg2/mux/linear_buffer.h"
#include "core/containers/mpeg2/mux/track_plan.h"

namespace qre::mpeg2systems {

struct AudioFrame {
    size_t size = 0;  ///< 0 where no frame of known size begins.
    double duration = 0;
};

/// The frame that `bytes` begin with.
AudioFrame MeasureAudioFrame(CodingType type, std::span<const uint8_t> bytes);

/// Queues each frame as a sample of its own. A piece's time is that of the first frame that starts in it, and the
/// others follow from that. Bytes that belong to no frame are kept too.
class AudioFrameCutter {
public:
    explicit AudioFrameCutter(const TrackPlan& plan) : type_(plan.codingType), byteRate_(plan.bitRate / 8.0) {}

    void Put(std::span<const uint8_t> piece, double time, MPEG2MuxerLinearBuffer& buffer);
    /// Queues the few bytes that were held back as the possible start of a header.
    void Finish(MPEG2MuxerLinearBuffer& buffer);

private:
    void Queue(std::span<const uint8_t> bytes, double time, bool timesPacket, MPEG2MuxerLinearBuffer& buffer) const;

    CodingType type_;
    double byteRate_;
    std::vector<uint8_t> held_;
    size_t restOfFrame_ = 0;
    double nextFrameTime_ = -1.0;
};

}  // namespace qre::mpeg2systems

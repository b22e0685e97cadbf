// The samples of one track that wait to be cut into packets.
#pragma once

#include <cstdint>
#include <deque>
#include <span>

#include "core/containers/mpeg2/byte_queue.h"
#include "core/containers/mpeg2/mux/packet_bytes.h"

namespace qre {

/// One queued sample, or what is left of it.
struct MPEG2MuxerSampleInfo {
    /// The bits of `frameType` and of the frame-type mask.
    enum FrameTypeBit : uint8_t { kIntra = 1, kPredicted = 2, kBidirectional = 4, kOther = 8 };

    mpeg2systems::PesTimes times;
    double duration = 0;
    double orderingTime = 0;  ///< When its first remaining byte is due; tracks are interleaved by this.
    size_t size = 0;
    bool startsAccessUnit = false;  ///< The access unit that `times` belong to is still ahead.
    size_t accessUnitOffset = 0;
    uint8_t frameType = kOther;
};

/// Queued bytes that may span several samples, with the times of the first access unit that starts in them.
struct MPEG2MuxerChunk {
    std::span<const uint8_t> bytes;
    mpeg2systems::PesTimes times;
    size_t accessUnitOffset = 0;
};

/// A sample's bytes go in first, and count as queued once its record has followed.
class MPEG2MuxerLinearBuffer {
public:
    /// A chunk ends before a sample whose frame type is in `frameTypeMask`.
    explicit MPEG2MuxerLinearBuffer(uint8_t frameTypeMask) : frameTypeMask_(frameTypeMask) {}

    void AddBytes(std::span<const uint8_t> bytes) { bytes_.Append(bytes); }
    /// Queues the next `sample.size` added bytes and gives them their ordering time.
    void AddSample(MPEG2MuxerSampleInfo sample);
    void EndStream() { ended_ = true; }

    bool Ended() const { return ended_; }
    bool Empty() const { return samples_.empty(); }
    /// When the last sample added is over; negative before the first.
    double NextTime() const { return nextTime_; }
    size_t QueuedBytes() const { return queuedBytes_; }
    /// The oldest sample and its bytes; the buffer must not be empty.
    const MPEG2MuxerSampleInfo& Head() const { return samples_.front(); }
    std::span<const uint8_t> HeadBytes() const { return bytes_.Bytes().first(Head().size); }

    /// Whether `size` bytes are queued, or fewer that nothing more will join.
    bool HasChunk(size_t size) const;
    /// Up to `size` bytes from the head, valid until bytes are added.
    MPEG2MuxerChunk GetChunk(size_t size) const;
    /// Drops the first `size` queued bytes.
    void ReleaseChunk(size_t size);

private:
    ByteQueue bytes_;
    std::deque<MPEG2MuxerSampleInfo> samples_;
    size_t queuedBytes_ = 0;
    double nextTime_ = -1.0;
    uint8_t frameTypeMask_;
    bool ended_ = false;
};

}  // namespace qre

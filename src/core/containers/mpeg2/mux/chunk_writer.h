// The base of the multiplexer's track writers: takes a track's samples and works out their times.
#pragma once

#include <deque>
#include <optional>
#include <span>

#include "core/containers/mpeg2/mux/decoding_clock.h"
#include "core/containers/mpeg2/mux/linear_buffer.h"
#include "core/containers/mpeg2/mux/linear_pcm.h"
#include "core/containers/mpeg2/mux/track_plan.h"

namespace qre {

/// By itself it writes the samples unchanged, as an elementary stream.
class MPEG2ChunkWriter {
public:
    explicit MPEG2ChunkWriter(const mpeg2systems::TrackPlan& plan, uint8_t frameTypeMask = 0);
    virtual ~MPEG2ChunkWriter() = default;

    /// Queues a copy of a sample. `secondTime` counts as a video sample's decoding time if it lies before the
    /// presentation time. `InvalidParameter` when a multiplexed track does not begin with a time.
    [[nodiscard]] Status PutSample(std::span<const uint8_t> bytes, double presentationTime, double secondTime);
    /// After this, short packets are written.
    virtual void PutEndOfStream();

    /// Whether `size` more bytes must wait until another track has caught up.
    bool IsFull(size_t size) const;
    /// Queues the oldest picture that is held for its decoding time; false if there is none. `early` when the pictures
    /// that follow it are not all known yet, as when another track's buffer is full.
    bool ReleaseHeldPicture(bool early = false);

    /// The ordering time of the oldest queued byte; without one, `EndOfStream` or `NotEnoughData`.
    [[nodiscard]] Status GetStatus(double& orderingTime) const;
    bool IsVideo() const { return mpeg2systems::IsVideoCoding(plan_.codingType); }
    /// Whether the track has ended and all its bytes have been written.
    bool IsFinished() const { return buffer_.Empty() && buffer_.Ended(); }
    /// Puts the system header, where the form has one, into the next chunk.
    virtual void RequestSystemHeader() {}
    /// Whether the queued bytes suffice for `WriteChunk`.
    virtual bool HasChunk() const { return !buffer_.Empty(); }
    /// Appends the track's next piece of output, which is due at the system time `referenceTime`.
    virtual void WriteChunk(mpeg2systems::PacketBytes& out, double referenceTime);

protected:
    virtual void PutAudio(std::span<const uint8_t> bytes, double time);

    const mpeg2systems::TrackPlan plan_;
    MPEG2MuxerLinearBuffer buffer_;

private:
    void PutPicture(std::span<const uint8_t> bytes, mpeg2systems::PesTimes times);
    double AnchorDecodingTime(double presentationTime, double duration) const;
    bool ReleaseFirstAnchor();

    bool started_ = false;
    double lastAnchorTime_ = -1.0;
    bool firstAnchorSeen_ = false;
    bool lowDelay_ = false;  // MPEG-4 Visual without B-VOPs, whose VOPs need no decoding times.
    std::optional<mpeg2systems::DecodingClock> decodingClock_;
    std::deque<MPEG2MuxerSampleInfo> heldPictures_;
    std::optional<mpeg2systems::PcmPacker> pcmPacker_;
};

}  // namespace qre

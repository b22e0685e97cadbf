// Copied sound of a program or transport stream comes in PES payloads, which need not begin or end with a frame: the
// copy is cut into whole frames, so that a copy that stops early ends with a whole one and each frame takes its own
// turn beside the pictures. The frames of a piece then move on together, as the piece came.
#pragma once

#include <deque>
#include <vector>

#include "codecs/media/media_sample.h"
#include "codecs/media/stream_classes.h"

namespace dazud::kestrune {

/// Cuts pieces of ADTS AAC, MPEG audio or AC-3 into their frames. Bytes that no header explains are passed on as they
/// come, so that what is cut holds every byte of the pieces.
class SoundFrames {
public:
    explicit SoundFrames(codecs::StreamType type) : type_(type) {}

    /// True for the formats whose frame headers give their length.
    static bool cuts(codecs::StreamType type);

    /// Appends the whole frames that `piece` completes to `frames`, each with its own times; the start of a frame that
    /// a later piece ends is held.
    void put(const codecs::MediaSample& piece, std::deque<RefPtr<codecs::MediaSample>>& frames);
    /// At the end of the input: what is held, as it is; null when nothing is.
    RefPtr<codecs::MediaSample> takeRest();
    /// A copy that stops early leaves out the frame that it has not had whole.
    void dropRest() { held_.clear(); }

private:
    struct Frame {
        size_t bytes = 0;
        double seconds = 0;
    };
    Frame measure(std::span<const uint8_t> bytes) const;
    /// Whether the header that opens `bytes` is of the stream of the last frame cut, as far as the format tells.
    bool ofTheStream(std::span<const uint8_t> bytes) const;
    RefPtr<codecs::MediaSample> makeFrame(std::span<const uint8_t> bytes, double start, double seconds) const;

    codecs::StreamType type_;
    std::vector<uint8_t> held_;
    double heldTime_ = codecs::kNoTime;  ///< Of the first frame held.
    double nextTime_ = codecs::kNoTime;  ///< Where the frame after the last one cut begins.
    Frame last_;                         ///< The last one cut.
    size_t passedOver_ = 0;              ///< Bytes in which no frame began, since the last one cut.
    std::vector<uint8_t> lastHeader_;    ///< That of the last one cut.
    uint32_t flags_ = 0;
    bool synchronised_ = false;  ///< The last piece ended where a frame did, or in one that it began.
};

/// The frames of one piece, taken one at a time, as one sample again: it starts with the first frame's time.
class GatheredFrames {
public:
    void add(const codecs::MediaSample& frame);
    bool empty() const { return bytes_.empty(); }
    /// What was added, and nothing after; null when nothing was.
    RefPtr<codecs::MediaSample> take();

private:
    std::vector<uint8_t> bytes_;
    double start_ = codecs::kNoTime;
    double end_ = codecs::kNoTime;
    uint32_t flags_ = 0;
};

}  // namespace dazud::kestrune

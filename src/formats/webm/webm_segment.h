// The layout of a WebM file: headers, clusters of blocks in time order with a cue point each, and the cues.
#pragma once

#include <kestrune/cxx/stream.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "codecs/media/stream_info.h"
#include "formats/vorbis/vorbis_stream.h"
#include "formats/webm/ebml_writer.h"

namespace dazud::WebmMux {

/// The output has refused a write or a seek.
struct WebmMuxException {};

struct Frame {
    uint32_t timeCode = 0;  ///< Milliseconds.
    double end = 0;         ///< Where the frame has been shown or played, in milliseconds; at least `timeCode`.
    bool key = false;
    std::vector<uint8_t> bytes;
};

/// A VP8 or Vorbis input.
struct Track {
    bool isVideo() const { return description->streamType() == codecs::StreamType::VP8; }
    bool isLiveVideo() const { return isVideo() && !ended; }

    RefPtr<codecs::StreamInfo> description;
    std::vector<std::vector<uint8_t>> vorbisHeaders;
    /// The set-up that tells each Vorbis packet's block size, once the headers are in; none if libvorbis refuses them.
    std::unique_ptr<codecs::VorbisHeaders> vorbisSetup;
    long lastBlockSize = 0;
    std::deque<Frame> queue;
    uint32_t lastTimeCode = 0;
    double lastStart = -1;  ///< Of the frame before, in milliseconds; negative before the first.
    bool ended = false;
    /// Of the FrameRate element in the file, while the track's blocks may yet break the rate that it gives.
    std::optional<int64_t> frameRatePosition;
    std::optional<uint32_t> writtenTimeCode;  ///< Of the last block written.
    uint32_t shortestStep = UINT32_MAX;       ///< Between the time codes of successive blocks.
    uint32_t longestStep = 0;
};

/// The caller fills the tracks' queues. Every operation may throw `WebmMuxException`.
class WebmSegment {
public:
    /// Writes the EBML header at the start of `output`.
    WebmSegment(RefPtr<Stream> output, std::vector<Track> inputs);

    /// Writes the queued frames whose order is certain.
    void writeReady();
    /// Writes all that is queued and completes the file.
    void finish();

    std::vector<Track> tracks;

private:
    struct Cluster {
        int64_t position = 0;
        uint32_t timeCode = 0;
        uint32_t blockCount = 0;
        bool hasCuePoint = false;
    };

    Track* nextTrack();
    std::optional<bool> wantsNewCluster(const Track& track) const;
    void writeFrame(Track& track, bool atKeyFrame);
    void writeHeaders();
    void closeCluster();
    void append(std::span<const uint8_t> bytes);
    void overwrite(int64_t position, const EbmlWriter& elements);

    RefPtr<Stream> output_;
    int64_t end_ = 0;
    std::optional<int64_t> segmentData_;  // Known once the headers are written.
    int64_t infoPosition_ = 0;
    int64_t durationPosition_ = 0;
    int64_t tracksPosition_ = 0;
    std::optional<Cluster> cluster_;
    EbmlWriter cuePoints_;
    double duration_ = 0;             // Milliseconds: the end of the frame that ends last.
    std::optional<uint32_t> origin_;  // The time code of the first frame, from which the segment's time counts.
};

}  // namespace dazud::WebmMux

// What the MP4 writer remembers of each sample, and the time tables that it makes of that.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "formats/mp4/sample_entry.h"

namespace dazud::codecs::mp4 {

/// Ticks a second, for the movie and for every track.
inline constexpr uint32_t kTimeScale = 48000;

/// A sample that has been written, as a chunk of its own.
struct SampleRecord {
    uint64_t offset = 0;    ///< From the start of the media data.
    int64_t timestamp = 0;  ///< Of presentation, in ticks.
    uint32_t size = 0;
    bool sync = false;
};

struct TrackRecord {
    SampleEntry entry;
    std::vector<SampleRecord> samples;  ///< In decoding order.
    bool reordered = false;             ///< Presentation order may differ from that.
};

/// An entry of "stts" or "ctts".
struct Run {
    uint32_t count = 0;
    uint32_t value = 0;
};

struct TimeTables {
    std::vector<Run> decodingDeltas;
    std::vector<Run> compositionOffsets;  ///< Empty when they are all 0.
    uint64_t duration = 0;                ///< Of the media, from the first decoding time.
    /// Where the presentation starts in the media, when an edit list must say so: the first sample in decoding order is
    /// a sync sample, and another is shown before it. It then starts at the earliest composition time.
    std::optional<uint32_t> presentationStart;
    uint64_t presentationDuration = 0;  ///< Of the track in the movie, the edit list's segment included.
};

/// A late start becomes a composition offset, and reordering delays the whole track. An edit list is written only for
/// a track that starts at a sync sample and shows another before it, and makes it start at its earliest sample.
/// Nothing when a gap between two samples, or the start time, is too long for a table entry (over 12 hours).
std::optional<TimeTables> buildTimeTables(const TrackRecord& track);

/// How long a picture lasts when nothing else tells, in seconds.
double framePeriod(const qre::VideoStreamInfo& video);

}  // namespace dazud::codecs::mp4

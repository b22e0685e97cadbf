// What the MP4 writer remembers of each sample, and the time tables that it makes of that.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/mp4/sample_entry.h"

namespace dazud::codecs::mp4 {

/// Ticks a second of the movie's own clock, in which edit lists and track durations are counted.
inline constexpr uint32_t kMovieTimeScale = 48000;

/// The largest value of a time table's entry, and so the longest gap between two samples of a track.
inline constexpr int64_t kMaxTableTicks = INT32_MAX;

/// Ticks a second of a track's media, chosen so that its samples last a whole number of ticks: the sample rate for
/// sound; for pictures the numerator of the rate in lowest terms, doubled until it reaches 10000 (12800 for 25 Hz,
/// 30000 for 30000/1001), and 90000, the MPEG systems clock, when the rate is not known.
uint32_t mediaTimeScale(const SampleEntry& entry);

/// A sample that has been written, as a chunk of its own.
struct SampleRecord {
    uint64_t offset = 0;    ///< From the start of the media data.
    int64_t timestamp = 0;  ///< Of presentation, in ticks of the track's time scale, on the input's time line.
    uint32_t size = 0;
    bool sync = false;
    bool recoveryPoint = false;  ///< Decoding can start here, though it is not a sync sample by its format.
};

struct TrackRecord {
    SampleEntry entry;
    std::vector<SampleRecord> samples;  ///< In decoding order.
    bool reordered = false;             ///< Presentation order may differ from that.
    uint32_t timeScale = kMovieTimeScale;
    bool syncSamplesFound = false;        ///< The samples' `sync` was looked for; otherwise every sample is one.
    std::array<char, 3> language{};       ///< ISO 639-2/T in lower case; all zero where unknown.
    std::optional<bool> playedByDefault;  ///< As the source marked the track, if it did.
    /// The presentation time, in ticks, before which the samples are decoded and not shown; none where all are shown.
    std::optional<int64_t> shownFrom;
    /// How long the last sample of sound lasts, in ticks, where its input said; 0 where it did not.
    int64_t lastSoundDuration = 0;
};

/// An entry of "stts" or "ctts".
struct Run {
    uint32_t count = 0;
    uint32_t value = 0;
};

/// A track's media, in ticks of its time scale. It is decoded from time 0.
struct TimeTables {
    std::vector<Run> decodingDeltas;
    std::vector<Run> compositionOffsets;  ///< Empty when they are all 0.
    uint64_t duration = 0;                ///< Of the media: the sum of its decoding deltas.
    int64_t firstShown = 0;               ///< The earliest presentation timestamp, as recorded.
    /// The earliest composition time, where the presentation starts: the delay of reordering, by which composition
    /// offsets keep every picture from being shown before it is decoded.
    uint32_t presentationStart = 0;
    uint64_t shownDuration = 0;  ///< From the earliest composition time to the end.
};

/// Nothing when a gap between two samples, or the delay of reordering, is too long for a table entry.
std::optional<TimeTables> buildTimeTables(const TrackRecord& track);

/// Where a track lies in the movie, in ticks of the movie's time scale. ISO/IEC 14496-12, 8.6.6: an empty edit of
/// `delay` before a segment that shows the media from `TimeTables::presentationStart` for `duration`.
struct TrackPlacement {
    uint64_t delay = 0;
    uint64_t duration = 0;

    /// The track's length in the movie.
    uint64_t end() const { return delay + duration; }
};

/// The tracks keep the distances between their starts; the movie starts with the earliest of them.
std::vector<TrackPlacement> placeTracks(std::span<const TrackRecord> tracks, std::span<const TimeTables> times);

/// How long a picture lasts when nothing else tells, in seconds.
double framePeriod(const qre::VideoStreamInfo& video);

}  // namespace dazud::codecs::mp4

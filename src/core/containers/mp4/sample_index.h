// Turns the sample tables of an MP4 track into its index.
#pragma once

#include <algorithm>

#include "core/containers/index/track_index.h"
#include "core/containers/mp4/movie.h"

namespace qre::mp4 {

/// How many more samples a file may claim. A count costs a file four bytes however large it is, so this keeps the
/// indexes in proportion to the file: no sample can do without a byte of its own, in a table or in the media data.
class SampleBudget {
public:
    explicit SampleBudget(uint64_t fileSize) : fileSize_(fileSize), left_(fileSize) {}

    /// False when the file cannot hold `count` more samples.
    bool Take(uint32_t count);
    uint64_t FileSize() const { return fileSize_; }

private:
    uint64_t fileSize_;
    uint64_t left_;
};

/// The index of a track while it grows. The media's times count from 0, and are shown from `origin` on.
class TrackTimeline {
public:
    explicit TrackTimeline(const Timing& timing, double origin = 0) : timing_(timing), origin_(origin) {}

    /// Appends `entry` at the end of the time line, which grows by `duration` ticks. Only a sample with a composition
    /// offset gets a decoding time of its own.
    void Append(IndexEntry entry, uint32_t duration, std::optional<int32_t> compositionOffset = {});
    /// Passes over a sample that is left out: the time line grows by `duration` ticks all the same.
    void LeaveOut(uint32_t duration) { ticks_ += duration; }
    /// Moves the end of the time line on to `ticks`, where samples that were passed over leave a gap; never back.
    void MoveTo(double ticks) { ticks_ = std::max(ticks_, ticks); }
    /// The end of the last sample that was appended, in seconds: samples left out after it do not count.
    double SamplesEnd() const { return timing_.Seconds(samplesEndTicks_); }
    /// The same, in the times that the samples are given, which are shown from the origin on.
    double SamplesEndTime() const { return origin_ + SamplesEnd(); }

    /// The end of the last sample, in seconds.
    double End() const { return timing_.Seconds(ticks_); }
    /// The end of the last sample, in ticks.
    double Ticks() const { return ticks_; }
    /// The duration of the first sample that has one, in ticks.
    uint32_t FirstDuration() const { return firstDuration_; }
    /// The longest duration of a sample, in ticks.
    uint32_t LongestDuration() const { return longestDuration_; }

    TrackIndex index;

private:
    Timing timing_;
    double samplesEndTicks_ = 0;
    double origin_ = 0;  // In seconds.
    double ticks_ = 0;   // Exact up to 2^53, and without a wrap beyond.
    uint32_t firstDuration_ = 0;
    uint32_t longestDuration_ = 0;
};

/// A sample that the tables of a track place, wholly or in part, beyond the end of the file.
struct SampleOutsideFile {
    uint32_t number = 0;  ///< Counted from 1, as the tables count; 0 while there is none.
    uint64_t position = 0;
    uint64_t size = 0;
};

/// Where the tracks lie on the time line of their samples, in seconds.
struct TrackPlacement {
    /// By track: where its media time 0 lies. Each track's edit list moves it so that the track starts where the list
    /// says, and all of them move together so that no time falls before 0.
    std::vector<double> origins;
    /// Where the movie's time 0 lies, which is where its presentation begins: how far they all moved. What comes before
    /// it (the sound's priming, pictures that only serve to decode others) is decoded but not shown.
    double presentationStart = 0;
    /// Where the first sample of any track is shown, when every track starts late, as the edit lists of a source
    /// whose clock starts late delay them all; else 0.
    double firstShown = 0;
};

/// A delay beyond the movie's duration, or a media time beyond the track's, is not followed, unless the file is
/// fragmented.
TrackPlacement PlaceTracks(const Movie& movie, uint64_t fileSize);

/// ISO/IEC 14496-12, 8.4.2.3: the media header's duration is the sum of the samples' durations. One that departs from
/// the sum of those of `timeline` by more than the longest of them is damage, and gives way to it: the track's rate and
/// the last picture's hold would follow the damaged field. A track of fragments is left as it is, since its header
/// counts only the samples of the movie box.
void CheckMediaDuration(Track& track, const TrackTimeline& timeline);

/// The same rule for the composition offsets of a track's fragments, once they are all indexed: a sample shown further
/// beyond the track's decoding times than they span (and more than 10 s) is shown in the gap that its neighbours leave.
void PlaceFarShownSamples(TrackTimeline& timeline);

/// Appends the samples that the tables give a size, a position and a time, but for those that reach past the end of the
/// file, of which `outside` says the first (of PCM, the whole frames that lie in the file are kept). `Failed` when the
/// track has samples but none of them has all three; `InvalidStream` when all of those that do lie past the end.
Status IndexSampleTables(const Track& track, SampleBudget& budget, TrackTimeline& timeline, SampleOutsideFile& outside);

}  // namespace qre::mp4

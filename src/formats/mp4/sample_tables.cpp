#include "formats/mp4/sample_tables.h"

#include <algorithm>

namespace dazud::codecs::mp4 {
namespace {

// Readers take the entries of both tables for signed numbers.
[[nodiscard]] bool extendRuns(std::vector<Run>& runs, int64_t value) {
    if (value > INT32_MAX) return false;
    if (runs.empty() || runs.back().value != value) runs.push_back({0, static_cast<uint32_t>(value)});
    ++runs.back().count;
    return true;
}

// From the first presentation time to the last, plus an estimate for the last sample.
uint64_t trackDuration(const TrackRecord& track, const std::vector<int64_t>& sortedTimes) {
    const size_t count = sortedTimes.size();
    if (count == 0) return 0;
    int64_t lastDuration = 0;
    if (track.reordered) {
        if (count > 1) lastDuration = sortedTimes[count - 1] - sortedTimes[count - 2];
    } else if (track.entry.isAudio()) {
        if (count > 2) lastDuration = sortedTimes[1] - sortedTimes[0];
    } else {
        lastDuration = static_cast<int64_t>(std::min<double>(framePeriod(track.entry.video) * kTimeScale, INT32_MAX));
    }
    return sortedTimes.back() - sortedTimes.front() + lastDuration;
}

// Moves the sorted presentation times so that no sample is decoded after it is presented, and the first at 0 or before.
void turnIntoDecodingTimes(const TrackRecord& track, std::vector<int64_t>& times) {
    if (times.empty()) return;
    int64_t shift = track.reordered ? 0 : -times.front();
    for (size_t i = 0; i < times.size(); ++i) shift = std::min(shift, track.samples[i].timestamp - times[i]);
    for (int64_t& time : times) time += shift;
    times.front() = std::min<int64_t>(times.front(), 0);
}

}  // namespace

double framePeriod(const qre::VideoStreamInfo& video) {
    constexpr double kDefaultFrameRate = 30;
    return 1.0 / (video.frameRate > 0 ? video.frameRate : kDefaultFrameRate);
}

std::optional<TimeTables> buildTimeTables(const TrackRecord& track) {
    const std::vector<SampleRecord>& samples = track.samples;
    std::vector<int64_t> times(samples.size());
    std::ranges::transform(samples, times.begin(), &SampleRecord::timestamp);
    if (track.reordered) std::ranges::sort(times);
    TimeTables tables;
    tables.duration = trackDuration(track, times);
    const int64_t firstShown = times.empty() ? 0 : times.front();
    const uint64_t shownLength = tables.duration;
    turnIntoDecodingTimes(track, times);
    // Without an edit list the track is shown from time 0, and the first decoding time is 0: it lasts until its last
    // sample ends, the composition offset of its earliest one included.
    if (!times.empty()) tables.duration += firstShown - times.front();
    tables.presentationDuration = tables.duration;
    // ISO/IEC 14496-12, 8.6.6: players start a track without an edit list at its first sample, and may drop what is
    // shown before that one. The edit starts the presentation at the earliest composition time instead, when the track
    // starts at a sync sample: ahead of any other first sample, what is shown earlier refers to pictures before the
    // stream began, and readers look for a sync sample at the start of the edit.
    if (!times.empty() && samples.front().sync && firstShown < samples.front().timestamp) {
        if (firstShown - times.front() > INT32_MAX) return std::nullopt;
        tables.presentationStart = static_cast<uint32_t>(firstShown - times.front());
        tables.presentationDuration = shownLength;
    }

    std::vector<Run>& deltas = tables.decodingDeltas;
    std::vector<Run>& offsets = tables.compositionOffsets;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i > 0 && !extendRuns(deltas, times[i] - times[i - 1])) return std::nullopt;
        if (!extendRuns(offsets, samples[i].timestamp - times[i])) return std::nullopt;
    }
    // No two samples may share a decoding time. The last one is taken to last as long as the one before it.
    for (Run& run : deltas) run.value = std::max(run.value, 1U);
    deltas.push_back({samples.empty() ? 0U : 1U, deltas.empty() ? 0 : deltas.back().value});
    if (offsets.size() == 1 && offsets.front().value == 0) offsets.clear();
    return tables;
}

}  // namespace dazud::codecs::mp4

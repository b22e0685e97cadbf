#include "formats/mp4/sample_tables.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace dazud::codecs::mp4 {
namespace {

constexpr uint32_t kSystemClock = 90000;
// Pictures whose times do not follow their rate keep them to a tenth of a millisecond.
constexpr int64_t kMinVideoTimeScale = 10000;
// Beyond this a rate is taken for unknown.
constexpr int64_t kMaxTimeScale = 1000000;

// Readers take the entries of both tables for signed numbers.
[[nodiscard]] bool extendRuns(std::vector<Run>& runs, int64_t value) {
    if (value > kMaxTableTicks || value < 0) return false;
    if (runs.empty() || runs.back().value != value) runs.push_back({0, static_cast<uint32_t>(value)});
    ++runs.back().count;
    return true;
}

// How long the last sample lasts: as long as the last step between pictures that are reordered, the frame period of
// pictures that are not, and the first step of sound.
int64_t lastSampleDuration(const TrackRecord& track, const std::vector<int64_t>& sortedTimes) {
    const size_t count = sortedTimes.size();
    if (track.reordered) return count > 1 ? sortedTimes[count - 1] - sortedTimes[count - 2] : 0;
    if (track.entry.isAudio() && track.lastSoundDuration > 0) return track.lastSoundDuration;
    if (track.entry.isAudio()) return count > 2 ? sortedTimes[1] - sortedTimes[0] : 0;
    return std::llround(std::min<double>(framePeriod(track.entry.video) * track.timeScale, kMaxTableTicks));
}

// A rate of `numerator` / `denominator` frames a second, for the two denominators that rates have.
std::optional<std::pair<int64_t, int64_t>> rationalRate(double frameRate) {
    constexpr double kTolerance = 1e-4;  // Hz: a rate written with two decimals, as 29.97, still finds 30000/1001.
    for (const int64_t denominator : {1, 1001}) {
        const double numerator = std::round(frameRate * static_cast<double>(denominator));
        if (numerator >= 1 && numerator <= kMaxTimeScale &&
            std::abs(numerator / static_cast<double>(denominator) - frameRate) < kTolerance) {
            return std::pair{static_cast<int64_t>(numerator), denominator};
        }
    }
    return std::nullopt;
}

// The samples that a decoder gives before the first one coded, in ticks of the track's time scale.
int64_t primingTicks(const TrackRecord& track) {
    const qre::AudioStreamInfo& audio = track.entry.audio;
    if (!track.entry.isAudio() || audio.encoderDelay <= 0 || audio.sampleFrequency <= 0) return 0;
    return std::llround(static_cast<double>(audio.encoderDelay) * track.timeScale / audio.sampleFrequency);
}

}  // namespace

uint32_t mediaTimeScale(const SampleEntry& entry) {
    if (entry.isAudio()) {
        const int rate = entry.audio.sampleFrequency;
        return rate > 0 && rate <= kMaxTimeScale ? static_cast<uint32_t>(rate) : kMovieTimeScale;
    }
    const auto rate = rationalRate(entry.video.frameRate);
    if (!rate) return kSystemClock;
    // A frame lasts denominator / numerator seconds, a whole number of ticks of any multiple of this.
    const auto [numerator, denominator] = *rate;
    int64_t scale = numerator / std::gcd(numerator, denominator);
    while (scale < kMinVideoTimeScale) scale *= 2;
    return static_cast<uint32_t>(scale);
}

double framePeriod(const qre::VideoStreamInfo& video) {
    constexpr double kDefaultFrameRate = 30;
    return 1.0 / (video.frameRate > 0 ? video.frameRate : kDefaultFrameRate);
}

std::optional<TimeTables> buildTimeTables(const TrackRecord& track) {
    const std::vector<SampleRecord>& samples = track.samples;
    TimeTables tables;
    if (samples.empty()) {
        tables.decodingDeltas.push_back({0, 0});
        return tables;
    }
    // Decoding times: the presentation times in their order, moved back just so far that no sample is shown before
    // it is decoded. That move is the delay of reordering; the media then starts at 0.
    std::vector<int64_t> times(samples.size());
    std::ranges::transform(samples, times.begin(), &SampleRecord::timestamp);
    if (track.reordered) std::ranges::sort(times);
    tables.firstShown = times.front();
    const int64_t lastDuration = lastSampleDuration(track, times);
    // From the first presentation time to the last, and the last sample's own time.
    tables.shownDuration = times.back() - times.front() + lastDuration;
    int64_t shift = 0;
    for (size_t i = 0; i < samples.size(); ++i) shift = std::min(shift, samples[i].timestamp - times[i]);
    if (-shift > kMaxTableTicks) return std::nullopt;
    tables.presentationStart = static_cast<uint32_t>(-shift);
    // ISO/IEC 14496-12, 8.6.6: the presentation begins after an encoder's priming, which the samples' times do not
    // count, as the edit lists of other writers and the readers that follow them have it; and then where the source's
    // edit lists began it, which the samples' times do count.
    const auto shown = static_cast<int64_t>(tables.shownDuration);
    const int64_t hidden = track.shownFrom ? std::clamp<int64_t>(*track.shownFrom - times.front(), 0, shown) : 0;
    const int64_t cut = std::min(primingTicks(track) + hidden, shown);
    if (cut > kMaxTableTicks) return std::nullopt;
    tables.presentationStart += static_cast<uint32_t>(cut);
    tables.shownDuration -= static_cast<uint64_t>(cut);
    tables.firstShown += hidden;
    const int64_t firstDecoded = times.front() + shift;
    for (int64_t& time : times) time += shift - firstDecoded;

    std::vector<Run>& deltas = tables.decodingDeltas;
    std::vector<Run>& offsets = tables.compositionOffsets;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i > 0 && !extendRuns(deltas, times[i] - times[i - 1])) return std::nullopt;
        if (!extendRuns(offsets, samples[i].timestamp - firstDecoded - times[i])) return std::nullopt;
    }
    // No two samples may share a decoding time. The last picture lasts as long as the track's estimate for it, so
    // that the media ends where the presentation does; the last frame of sound as long as its input said, else as the
    // one before it; a sample alone, as long as the track's estimate for it.
    for (Run& run : deltas) run.value = std::max(run.value, 1U);
    const auto alone = static_cast<uint32_t>(std::min<uint64_t>(tables.shownDuration, kMaxTableTicks));
    const auto lastPicture = static_cast<uint32_t>(std::clamp<int64_t>(lastDuration, 1, kMaxTableTicks));
    const bool soundOfUnknownEnd = track.entry.isAudio() && track.lastSoundDuration <= 0;
    deltas.push_back({1U, deltas.empty() ? alone : soundOfUnknownEnd ? deltas.back().value : lastPicture});
    // ISO/IEC 14496-12, 8.4.2.3: the media lasts as long as its samples do; the delay of reordering is the edit
    // list's and the composition offsets' to account for.
    for (const Run& run : deltas) tables.duration += uint64_t{run.count} * run.value;
    if (offsets.size() == 1 && offsets.front().value == 0) offsets.clear();
    return tables;
}

std::vector<TrackPlacement> placeTracks(std::span<const TrackRecord> tracks, std::span<const TimeTables> times) {
    // The start of a track in seconds, as the input's times had it.
    const auto startOf = [&](size_t track) {
        return static_cast<double>(times[track].firstShown) / tracks[track].timeScale;
    };
    std::optional<double> movieStart;
    for (size_t track = 0; track < tracks.size(); ++track) {
        if (!tracks[track].samples.empty()) movieStart = std::min(movieStart.value_or(startOf(track)), startOf(track));
    }
    std::vector<TrackPlacement> placements(tracks.size());
    for (size_t track = 0; track < tracks.size(); ++track) {
        if (tracks[track].samples.empty()) continue;
        const double scale = static_cast<double>(kMovieTimeScale) / tracks[track].timeScale;
        placements[track].delay = std::llround((startOf(track) - *movieStart) * kMovieTimeScale);
        placements[track].duration = std::llround(static_cast<double>(times[track].shownDuration) * scale);
    }
    return placements;
}

}  // namespace dazud::codecs::mp4

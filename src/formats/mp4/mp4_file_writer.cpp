/*
 * Interleaves the converted samples of several tracks by time and records where they lie for the
 * movie box. After open, push queues samples for their track, and advance writes from the track
 * that is furthest behind until that track has nothing queued. Once all tracks have ended and
 * their queues are empty, the movie box is built and the layout finished. A failure met while
 * writing is kept in outcome_ and returned from then on.
 */
#include "formats/mp4/mp4_file_writer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "formats/mp4/movie_box.h"

namespace dazud::codecs {
namespace {

using qre::Failed;
using qre::Status;

// A queue is full when it exceeds both.
constexpr size_t kMaxQueuedSamples = 100;
constexpr double kMaxQueuedSeconds = 20.0;

// Far beyond any real time, and far below what would overflow a count of ticks.
constexpr double kMaxSeconds = 1e12;

constexpr std::u16string_view kGapTooLong =
    u"Two samples of a track lie further apart than an MP4 time table can say: 2^31 ticks of its time scale, about 6.6 "
    u"hours for pictures and 12.4 hours for sound at 48 kHz. Cut the input before the gap, or write a transport "
    u"stream.";
constexpr std::u16string_view kMovieBoxTooLarge =
    u"The tables of the samples do not fit in an MP4 movie box of 4 GB. Write the input as several files.";

bool isFull(const mp4::SampleQueue& queue) {
    // The count is tested first, which also keeps front and back from being called on an empty
    // queue. At 25 pictures a second a queue is full at 502 samples, 20.04 seconds from first to
    // last.
    return queue.size() > kMaxQueuedSamples && queue.back().time - queue.front().time > kMaxQueuedSeconds;
}

}  // namespace

Status MP4Muxer::open(const qre::MuxerParams& params, mp4::LayoutSettings settings, double presentationStart) {
    if (!params.dataWriter) return Status::NullArgument;
    presentationStart_ = std::isfinite(presentationStart) ? std::clamp(presentationStart, 0.0, kMaxSeconds) : 0;
    if (!layout_.emplace(*params.dataWriter, std::move(settings)).feasible()) return Status::InitFailed;

    inputs_ = std::vector<Input>(params.tracks.size());
    tracks_.resize(params.tracks.size());
    for (size_t track = 0; track < params.tracks.size(); ++track) {
        const qre::TrackParams& description = params.tracks[track];
        inputs_[track].converter = mp4::createSampleConverter(description);
        if (!inputs_[track].converter) return Status::Unsupported;
        mp4::SampleEntry& entry = tracks_[track].entry;
        if (description.Audio()) entry.audio = *description.Audio();
        if (description.Video()) entry.video = *description.Video();
        inputs_[track].converter->describe(entry);
        tracks_[track].syncSamplesFound = inputs_[track].converter->findsSyncSamples();
        tracks_[track].language = description.language;
        tracks_[track].playedByDefault = description.playedByDefault;
    }
    outcome_ = Status::Ok;
    return outcome_;
}

Status MP4Muxer::push(std::span<const uint8_t> sample, double time, size_t track, double duration) {
    if (Failed(outcome_)) return outcome_;
    Input& input = inputs_[track];
    // The sample has not been converted yet, so the caller can offer it again. The queue shrinks
    // when the tracks that hold it back receive samples or end.
    if (isFull(input.queue)) return Status::NoBufferSpace;

    const mp4::SampleEntry& entry = tracks_[track].entry;
    const size_t queued = input.queue.size();
    const Status converted = sample.empty() ? Status::Ok : input.converter->convert(sample, time, input.queue);
    // A sample of sound that stays one sample lasts as its input says, as the last of a stream may be shorter than
    // the others, and one of MPEG-4 ALS may hold the whole stream.
    const bool whole = input.queue.size() == queued + 1 && entry.isAudio() && duration > 0 && duration < kMaxSeconds;
    if (whole) {
        input.queue.back().duration = duration;
        input.queue.back().durationGiven = true;
    }
    // Runs after the duration is set, as the next time builds on it. A negative or NaN time is
    // replaced by the end of the sample before: after sound at 1.0 lasting 0.02, it becomes 1.02.
    for (size_t index = queued; index < input.queue.size(); ++index) {
        mp4::PreparedSample& added = input.queue[index];
        if (!(added.time >= 0)) added.time = input.nextTime;
        input.nextTime = added.time + (entry.isAudio() ? added.duration : mp4::framePeriod(entry.video));
    }
    // A failed conversion is returned but not kept in outcome_, so later calls go on.
    return Failed(converted) ? converted : advance();
}

Status MP4Muxer::endOfStream(size_t track) {
    inputs_[track].ended = true;
    return advance();
}

Status MP4Muxer::close() {
    for (Input& input : inputs_) input.ended = true;
    return advance();
}

// Writes all that can be written.
Status MP4Muxer::advance() {
    if (Failed(outcome_) || finished_) return outcome_;
    if (!std::exchange(headWritten_, true)) outcome_ = layout_->writeHead();
    if (!Failed(outcome_)) outcome_ = writeQueuedSamples();
    if (!Failed(outcome_) && !nextTrack()) outcome_ = finish();
    return outcome_;
}

// The track that is furthest behind, of those that have more to write.
std::optional<size_t> MP4Muxer::nextTrack() const {
    std::optional<size_t> next;
    for (size_t track = 0; track < inputs_.size(); ++track) {
        const Input& input = inputs_[track];
        if (input.ended && input.queue.empty()) continue;
        // A track that has not ended counts even with an empty queue, which makes the writing wait
        // for it: with pictures written up to 2.0 and sound up to 1.5, nothing goes out until
        // sound arrives or ends. On a tie the lower index wins.
        if (!next || input.lastWrittenTime < inputs_[*next].lastWrittenTime) next = track;
    }
    return next;
}

Status MP4Muxer::writeQueuedSamples() {
    for (auto track = nextTrack(); track && !inputs_[*track].queue.empty(); track = nextTrack()) {
        Input& input = inputs_[*track];
        if (const Status status = writeSample(*track, input.queue.front()); Failed(status)) return status;
        // Pictures come in decoding order, so times may step back: after 0, 0.12 and 0.04 the
        // track still stands at 0.12.
        input.lastWrittenTime = std::max(input.lastWrittenTime, input.queue.front().time);
        input.queue.pop_front();
    }
    return Status::Ok;
}

Status MP4Muxer::writeSample(size_t track, const mp4::PreparedSample& sample) {
    // Checked before the conversion to ticks: 1e12 seconds at 48000 ticks a second are 4.8e16,
    // which an int64_t holds.
    if (sample.time > kMaxSeconds) return Status::InvalidParameter;
    mp4::TrackRecord& record = tracks_[track];
    if (record.samples.empty()) {
        // The converter has seen the stream by now, and knows its rate.
        inputs_[track].converter->describe(record.entry);
        // Set at the first sample and then left alone, since the timestamps already recorded count
        // in it.
        record.timeScale = mp4::mediaTimeScale(record.entry);
        if (presentationStart_ > 0) record.shownFrom = std::llround(presentationStart_ * record.timeScale);
    }
    int64_t timestamp = std::llround(sample.time * record.timeScale);
    // The B pictures shown before the group's first I picture cannot be decoded: the track is shown from it.
    if (record.samples.empty() && sample.opensGroup) {
        record.shownFrom = std::max(record.shownFrom.value_or(timestamp), timestamp);
    }
    const int64_t previous = record.samples.empty() ? timestamp : record.samples.back().timestamp;
    // Sound is never out of order, whatever its times say.
    if (record.entry.isAudio()) timestamp = std::max(timestamp, previous);
    // Found before the media data grows any further.
    if (std::abs(timestamp - previous) > mp4::kMaxTableTicks) {
        failureHint_ = kGapTooLong;
        return Status::Unsupported;
    }
    record.reordered |= timestamp < previous || sample.syncClass == mp4::SyncClass::Bidirectional;
    if (record.entry.isAudio()) {
        // Overwritten by each sample of sound, so the last one's duration remains, or 0 if its
        // input gave none.
        record.lastSoundDuration = sample.durationGiven ? std::llround(sample.duration * record.timeScale) : 0;
    }
    // The offset is the size of the media data before this sample is appended, so the record must
    // come first. buildMovieBox adds the place where the media data starts.
    record.samples.push_back({.offset = layout_->mediaDataSize(),
                              .timestamp = timestamp,
                              .size = static_cast<uint32_t>(sample.bytes.size()),
                              .sync = sample.syncClass == mp4::SyncClass::Sync,
                              .recoveryPoint = sample.syncClass == mp4::SyncClass::RecoveryPoint});
    return layout_->appendMediaData(sample.bytes);
}

Status MP4Muxer::finish() {
    // Parameter sets may have come after the first sample, so the entries are described once more
    // before the box is built.
    for (size_t track = 0; track < tracks_.size(); ++track) inputs_[track].converter->describe(tracks_[track].entry);
    const auto movieBox = mp4::buildMovieBox(tracks_, layout_->fastStart());
    if (!movieBox || movieBox->size() > UINT32_MAX) {
        failureHint_ = movieBox ? kMovieBoxTooLarge : kGapTooLong;
        return Status::Unsupported;
    }
    // Set before the layout finishes, so that a further close does not build the box again.
    finished_ = true;
    return layout_->finish(*movieBox);
}

}  // namespace dazud::codecs

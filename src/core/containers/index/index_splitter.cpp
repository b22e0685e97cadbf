#include "core/containers/index/index_splitter.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace qre {
namespace {

// When the last picture of a track in decoding order ends: the last one shown among those that reordering may have
// put after it, lasting as long as a picture does.
double TrackEnd(TrackIndex& index) {
    constexpr size_t kMostReordered = 16;
    const size_t count = index.GetTotalEntries();
    double end = index.GetEntryByIndex(count - 1)->Time();
    for (size_t i = count > kMostReordered ? count - kMostReordered : 0; i < count; ++i) {
        const IndexEntry* entry = index.GetEntryByIndex(i);
        end = std::max({end, entry->Time(), entry->presentationTime});
    }
    const double period = index.GetEntryByIndex(count - 1)->Time() - index.GetEntryByIndex(count - 2)->Time();
    return end + period;
}

// Positions `index` on the key frame at or before `time`; null when there is none. A time after the last sample's
// still has the last key frame before it while the track's last picture is shown; after that the track has ended,
// and the index is moved past its end.
const IndexEntry* SeekKeyFrame(TrackIndex& index, double time) {
    const IndexEntry* entry = index.GetEntryByTime(time);
    const size_t count = index.GetTotalEntries();
    if (entry == nullptr && count == 1) entry = index.GetLastEntry();
    if (entry == nullptr && count > 1) {
        entry = time < TrackEnd(index) ? index.GetLastEntry() : nullptr;
        if (entry == nullptr) index.GetEntryByIndex(count);
    }
    return entry == nullptr || entry->keyFrame ? entry : index.GetPrevKeyEntry();
}

// Positions `index` on the last key frame that is shown at or before `time`; null when there is none. The index is in
// decoding order, and a picture is shown no earlier than it is decoded, so the search starts from the decoding time.
const IndexEntry* SeekKeyFrameShownBy(TrackIndex& index, double time) {
    constexpr double kRoundingSlack = 1e-9;
    const IndexEntry* entry = SeekKeyFrame(index, time);
    while (entry != nullptr && entry->presentationTime > time + kRoundingSlack) {
        const IndexEntry* earlier = index.GetPrevKeyEntry();
        // None is shown so early: the first key frame stays.
        if (earlier == nullptr) return SeekKeyFrame(index, time);
        entry = earlier;
    }
    return entry;
}

// Positions `index` on the sample that is playing at `time`: the last one that starts at or before it, while it lasts
// (until `samplesEnd` where the container says, else as long as the one before it). None when the track has ended by
// then.
void SeekSamplePlayingAt(TrackIndex& index, double time, double samplesEnd) {
    constexpr double kRoundingSlack = 1e-9;
    if (index.GetEntryByTime(time) != nullptr) return;
    if (samplesEnd >= 0 && index.GetTotalEntries() > 0) {
        if (time < samplesEnd - kRoundingSlack) {
            index.GetLastEntry();
        } else {
            index.GetEntryByIndex(index.GetTotalEntries());
        }
        return;
    }
    if (index.GetTotalEntries() < 2) return;
    const double last = index.GetLastEntry()->Time();
    const double duration = last - index.GetPrevEntry()->Time();
    if (time < last + duration - kRoundingSlack) {
        index.GetLastEntry();
    } else {
        index.GetEntryByIndex(index.GetTotalEntries());
    }
}

}  // namespace

Status IndexSplitter::Attach(const SplitterParams& params, SystemStreamType type) {
    sourceSize_ = params.dataReader->GetSize();
    readFailure_.clear();
    if (sourceSize_ == 0) return Status::Unsupported;
    reader_ = params.dataReader;
    info_.flags = params.flags;
    info_.systemStreamType = type;
    return Status::Ok;
}

std::string IndexSplitter::UnknownSizeFailure(const char* name) {
    return std::string(
               "The size of the input is unknown: the application's stream has no size function, or it "
               "answers 0 or less. ") +
           name + " is read only from a stream that gives its size.";
}

void IndexSplitter::AddTrack(std::unique_ptr<TrackInfo> description, TrackIndex index, Status endStatus,
                             double samplesEnd) {
    Track& track = tracks_.emplace_back();
    track.description = description.get();
    track.index = std::move(index);
    track.index.GetFirstEntry();
    track.endStatus = endStatus;
    if (IsAudio(track.description->type) && std::isfinite(samplesEnd)) track.samplesEnd = samplesEnd;
    info_.tracks.push_back(std::move(description));
}

Status IndexSplitter::Close() {
    if (reader_ == nullptr) return Status::NotInitialized;
    reader_ = nullptr;
    stopped_ = true;
    tracks_.clear();
    readFailure_.clear();
    info_ = {};
    return Status::Ok;
}

const IndexEntry* IndexSplitter::NextDeliverable(Track& track) const {
    const bool trickPlay = info_.rate != 1.0;
    if (track.exhausted || (trickPlay && !IsVideo(track.description->type))) return nullptr;

    const IndexEntry* entry = track.index.GetEntry();
    while (entry != nullptr && (entry->size == 0 || (trickPlay && !entry->keyFrame))) {
        entry = info_.rate > 0 ? track.index.GetNextEntry() : track.index.GetPrevEntry();
    }
    if (entry == nullptr || entry->position > sourceSize_ || entry->size > sourceSize_ - entry->position)
        return nullptr;
    return entry;
}

void IndexSplitter::Advance(Track& track) const {
    const double steps = std::abs(info_.rate);
    for (uint64_t step = 0; static_cast<double>(step) < steps && !track.exhausted; ++step) {
        track.exhausted = (info_.rate > 0 ? track.index.GetNextEntry() : track.index.GetPrevEntry()) == nullptr;
    }
}

Status IndexSplitter::CheckNextData(MediaData* out, uint32_t trackNumber) {
    if (out == nullptr) return Status::NullArgument;
    if (trackNumber >= tracks_.size() || !tracks_[trackNumber].description->enabled) return Status::Failed;
    if (stopped_ || info_.rate == 0.0) return Status::NotEnoughData;
    Track& track = tracks_[trackNumber];
    const IndexEntry* entry = NextDeliverable(track);
    if (entry == nullptr) return track.endStatus;

    if (track.storage.size() < entry->size) track.storage.resize(entry->size);
    const auto sample = std::span(track.storage).first(entry->size);
    const Status status = ReadDataAt(*reader_, entry->position, sample);
    // The source's size vouched for these bytes, so their absence is no end of the track: the source has shrunk.
    if (status == Status::EndOfStream) {
        readFailure_ = "The input is shorter than the " + std::to_string(sourceSize_) +
                       " bytes that it had when it was opened: the sample of " + std::to_string(entry->size) +
                       " bytes at byte " + std::to_string(entry->position) +
                       " is no longer there in full. It was cut short while it was read.";
        return Status::InvalidStream;
    }
    if (Failed(status)) return status;
    out->SetData(PostProcessSample(trackNumber, sample));
    out->SetTime(entry->presentationTime, entry->decodeTime);
    if (track.samplesEnd >= 0 && entry->presentationTime >= 0) {
        const IndexEntry* next = track.index.PeekNextEntry();
        const double end = next ? next->Time() : track.samplesEnd;
        if (end > entry->presentationTime) out->SetTime(entry->presentationTime, end);
    }
    out->frameType = entry->keyFrame && IsVideo(track.description->type) ? FrameType::I : FrameType::None;
    return Status::Ok;
}

Status IndexSplitter::GetNextData(MediaData* out, uint32_t track) {
    const Status status = CheckNextData(out, track);
    if (status == Status::Ok) Advance(tracks_[track]);
    return status;
}

IndexSplitter::Track* IndexSplitter::FirstEnabledTrack(TrackType kinds) {
    const auto found = std::ranges::find_if(tracks_, [kinds](const Track& track) {
        return track.description->enabled && HasAny(track.description->type, kinds);
    });
    return found == tracks_.end() ? nullptr : &*found;
}

Status IndexSplitter::SetTimePosition(double seconds) {
    stopped_ = true;
    double target = seconds;
    Track* master = FirstEnabledTrack(TrackType::AnyVideo);
    if (master != nullptr) {
        // The time lies on the time line on which the container has placed every track, so a video track that
        // starts late (behind the sound's priming, or an edit) is not counted from its own first sample: that would
        // move the position past a key frame just after it. The other tracks begin with the sample that is playing
        // when the key frame is shown.
        if (const IndexEntry* key = SeekKeyFrameShownBy(master->index, target)) {
            target = key->presentationTime >= 0 ? key->presentationTime : key->Time();
        }
    }
    for (Track& track : tracks_) {
        if (!track.description->enabled) continue;
        track.exhausted = false;
        if (seconds <= 0) {
            track.index.GetFirstEntry();
        } else if (&track != master) {
            SeekSamplePlayingAt(track.index, target, track.samplesEnd);
        }
    }
    return Status::Ok;
}

Status IndexSplitter::GetTimePosition(double& seconds) {
    const Track* track = FirstEnabledTrack(TrackType::AnyVideo);
    if (track == nullptr) track = FirstEnabledTrack(TrackType::AnyAudio);
    const IndexEntry* entry = track != nullptr ? track->index.GetEntry() : nullptr;
    seconds = entry != nullptr ? entry->Time() : kUnknownTime;
    return Status::Ok;
}

Status IndexSplitter::GetInfo(const SplitterInfo*& info) {
    info = reader_ != nullptr ? &info_ : nullptr;
    return Status::Ok;
}

Status IndexSplitter::SetRate(double rate) {
    if (reader_ == nullptr) return Status::NotInitialized;
    if (std::isnan(rate)) return Status::InvalidParameter;
    const bool reversed = (std::trunc(rate) < 0) != (info_.rate < 0);
    for (Track& track : tracks_) track.exhausted &= !reversed;
    info_.rate = std::trunc(rate);
    return Stop();
}

Status IndexSplitter::EnableTrack(uint32_t trackNumber, bool enable) {
    if (trackNumber >= tracks_.size()) return Status::Failed;
    TrackInfo& description = *info_.tracks[trackNumber];
    if (!IsVideo(description.type) && !IsAudio(description.type)) return Status::Failed;
    if (enable == description.enabled) return Status::Ok;
    if (enable && IsAudio(description.type) && info_.rate != 1.0) return Status::Ok;

    if (enable) {
        double now = kUnknownTime;
        if (const Status status = GetTimePosition(now); Failed(status)) return status;
        Track& track = tracks_[trackNumber];
        if (const IndexEntry* first = track.index.GetFirstEntry()) now += first->Time();
        if (IsVideo(description.type)) {
            SeekKeyFrame(track.index, now);
        } else {
            track.index.GetEntryByTime(now);
        }
        track.exhausted = false;
    }
    description.enabled = enable;
    return Status::Ok;
}

Status IndexSplitter::Run() {
    if (reader_ == nullptr) return Status::NotInitialized;
    stopped_ = false;
    return Status::Ok;
}

Status IndexSplitter::Stop() {
    stopped_ = true;
    return Status::Ok;
}

}  // namespace qre

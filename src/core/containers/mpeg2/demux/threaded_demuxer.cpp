/*
 * Reads frames from the inner demultiplexer into one queue per track, on a worker thread, and lets
 * callers wait on each queue. `Init` runs `Discover` on the calling thread and then `Run` starts
 * `WorkerLoop`; both read through `Step`, which passes frames to `Store`. Readers come in through
 * `WaitForFrame`, which can push the worker past its usual stock. `mutex_` guards the queues but
 * is released while the inner demultiplexer reads, so other callers use `HoldWorker` or `Stop`
 * before they change that demultiplexer.
 */
#include "core/containers/mpeg2/demux/threaded_demuxer.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <tuple>
#include <utility>

namespace qre {
namespace {

/// Seconds of the stream beyond the usual stock in which an announced track may still start.
constexpr double kLateTrackPatience = 60.0;

}  // namespace

// A `std::thread` destroyed while joinable ends the program, so the worker has to be joined here.
ThreadedDemuxer::~ThreadedDemuxer() {
    std::ignore = ThreadedDemuxer::Close();
}

Status ThreadedDemuxer::Init(SplitterParams* params) {
    if (initialized_) return Status::Failed;
    if (params == nullptr) return Status::NullArgument;

    const auto* own = DynamicCast<DemuxerParams>(params);
    flags_ = params->flags;
    selection_ = TrackSelection(flags_, own ? own->selectionRules : std::vector<SelectionRule>());
    if (!selection_.HasRules()) return Status::InitFailed;
    if (const Status status = demuxer_.Init(params); Failed(status)) return status;

    // Set before the tracks are sought, as `Run` and the `Close` after a failure both refuse to
    // work without it.
    initialized_ = true;
    seekable_ = params->dataReader->GetSize() > 0;
    programsChanged_ = own ? own->programsChanged : nullptr;
    Status status = Discover();
    if (status == Status::Ok && !(flags_ & kStopAfterDiscovery)) status = Run();
    if (Failed(status)) std::ignore = Close();
    return status;
}

Status ThreadedDemuxer::Discover() {
    // `discovered_` stays false here, so `GetInfo` leaves no track out for want of packets.
    if (flags_ & kSourceNotSeekable) return Status::Ok;

    Lock lock(mutex_);
    discovered_ = true;
    const auto searching = [this] { return ending_ == Status::Ok && !selection_.IsComplete(); };
    while (searching() && !throttled_) Step(lock, true);

    // Where the source can be read again, what comes before a late track is not kept.
    const double deadline = latestTime_ + kLateTrackPatience;
    size_t discarded = 0;
    // This goes on past the throttle that ended the first loop. Discarded bytes count towards the
    // limit too, so a seekable source is not read without bound although its queues stay short.
    while (searching() && demuxer_.AwaitsMediaTrack() && latestTime_ < deadline &&
           discarded + QueuedBytes() < kMaxQueuedBytes) {
        if (seekable_) {
            discarded += QueuedBytes();
            ClearQueues();
        }
        Step(lock, true);
    }
    // If frames were kept, a failure is not reported here: it stays in `ending_`, and readers meet
    // it once the stock is used up.
    if (Failed(ending_) && ending_ != Status::EndOfStream && (tracks_.empty() || discarded > 0)) return ending_;
    // With nothing discarded, the queues hold the beginning of the stream and reading simply goes
    // on from here.
    if (discarded == 0 || ending_ == Status::Warning) return Status::Ok;

    ClearQueues();
    return demuxer_.SeekToPosition(0);
}

Status ThreadedDemuxer::Close() {
    if (const Status status = Stop(); Failed(status)) return status;

    // Cleared before `ClearQueues`, which would otherwise keep a `Warning` in `ending_`.
    initialized_ = false;
    ClearQueues();
    tracks_.clear();
    newTracks_ = false;
    enablingChanged_ = false;
    return demuxer_.Close();
}

void ThreadedDemuxer::ClearQueues() {
    for (Track& track : tracks_) track.queue.Clear();
    throttled_ = false;
    // A `Warning` outlives a seek or a change of rate, because `Run` must still see it to find the
    // tracks anew.
    if (ending_ != Status::Warning || !initialized_) ending_ = Status::Ok;
}

Status ThreadedDemuxer::Run() {
    if (!initialized_) return Status::NotInitialized;

    Lock lock(mutex_);
    if (ending_ == Status::Warning) {
        // `Stop` locks `mutex_` itself and joins a worker that may need it to finish; `Discover`
        // locks it as well.
        lock.unlock();
        std::ignore = Stop();
        tracks_.clear();
        selection_.Reset();
        ending_ = Status::Ok;
        throttled_ = false;
        if (const Status status = Discover(); Failed(status)) return status;
        lock.lock();
    }
    // A worker that has reached the end of the stream is still joinable until `Stop`, and so
    // counts as started.
    if (worker_.joinable()) return Status::Ok;

    ApplyEnabledTracks(lock);
    try {
        worker_ = std::thread(&ThreadedDemuxer::WorkerLoop, this);
    } catch (const std::system_error&) {
        return Status::Failed;
    }
    // The new thread first waits for `mutex_`, which is held here, so it cannot find `running_`
    // still false and leave at once.
    running_ = true;
    return Status::Ok;
}

Status ThreadedDemuxer::Stop() {
    if (!initialized_) return Status::NotInitialized;

    {
        // Changed under the lock, so that the worker or a reader cannot miss the notification
        // between testing its condition and going to sleep. Queued frames stay and can still be
        // read.
        const Lock lock(mutex_);
        running_ = false;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    return Status::Ok;
}

void ThreadedDemuxer::WorkerLoop() {
    Lock lock(mutex_);
    while (ending_ == Status::Ok) {
        changed_.wait(lock, [this] { return !running_ || MayParse(); });
        if (!running_) return;
        Step(lock, false);
    }
}

bool ThreadedDemuxer::MayParse() const {
    if (holders_ > 0) return false;
    const auto starves = [](const Track& track) { return track.awaited && track.queue.Count() == 0; };
    // A video queue that reaches 4 MiB stops the worker, but if the reader of an empty sound queue
    // waits, reading goes on and the video queue grows, until all queues together hold 256 MiB.
    return !throttled_ || (std::ranges::any_of(tracks_, starves) && QueuedBytes() < kMaxQueuedBytes);
}

void ThreadedDemuxer::Step(Lock& lock, bool discovering) {
    try {
        Frame frame;
        int track = kNoTrack;
        parsing_ = true;
        lock.unlock();
        const Status status = demuxer_.ReadNextFrame(frame, track);
        lock.lock();
        ending_ = status;
        if (status == Status::Ok && track != kNoTrack) Store(std::move(frame), track, discovering);
    } catch (const std::exception& exception) {
        // The lock is free if `ReadNextFrame` threw, but already held if `Store` did.
        if (!lock) lock.lock();
        ending_ = dynamic_cast<const std::bad_alloc*>(&exception) ? Status::OutOfMemory : Status::Failed;
    }
    // Reached after an exception too; otherwise `HoldWorker` would wait for ever.
    parsing_ = false;
    if (ending_ == Status::Warning && programsChanged_) programsChanged_->Signal();

    const auto served = [](const Track& track) { return track.awaited && track.queue.Count() > 0; };
    // Waiters are woken only if this step can have changed what they wait for, not for every frame
    // stored.
    const bool unblocks = holders_ > 0 || ending_ != Status::Ok || QueuedBytes() >= kMaxQueuedBytes;
    if (unblocks || std::ranges::any_of(tracks_, served)) changed_.notify_all();
}

void ThreadedDemuxer::Store(Frame frame, int index, bool discovering) {
    // A deque that grows at its end keeps references to its elements valid; `WaitForFrame` holds
    // one while it sleeps.
    if (index >= std::ssize(tracks_)) tracks_.resize(index + 1);
    Track& track = tracks_[index];
    track.started = true;
    const Mpeg2TrackInfo& info = demuxer_.GetTrackInfo(index);
    track.nominalBytes = FrameQueue::NominalBytes(info.type);
    // The selection is asked once, at the first frame, and not at all if `EnableTrack` has decided
    // before.
    if (!std::exchange(track.decided, true)) {
        track.enabled = selection_.Accept(info, discovering);
        track.buffered = track.enabled;
        newTracks_ |= track.enabled;
        std::ignore = demuxer_.EnableTrack(index, track.enabled);
    }
    if (!track.buffered) return;

    if (frame.times.Known()) latestTime_ = frame.times.start;
    track.queue.Push(std::move(frame));
    throttled_ |= track.queue.Bytes() >= track.nominalBytes;
}

/// The worker rests from when a queue is full until all are half empty.
void ThreadedDemuxer::UpdateThrottle() {
    // Video resumes at 2 MiB and sound at 512 KiB. A track without frames has 0 for both sizes and
    // counts as low.
    const auto isLow = [](const Track& track) { return track.queue.Bytes() <= track.nominalBytes / 2; };
    if (!throttled_ || !std::ranges::all_of(tracks_, isLow)) return;

    throttled_ = false;
    changed_.notify_all();
}

size_t ThreadedDemuxer::QueuedBytes() const {
    size_t bytes = 0;
    for (const Track& track : tracks_) bytes += track.queue.Bytes();
    return bytes;
}

void ThreadedDemuxer::HoldWorker(Lock& lock) {
    // A raised count keeps `MayParse` false, so no new step begins once the current one is over.
    // The worker, woken at the end, still needs the lock that the caller holds.
    ++holders_;
    changed_.wait(lock, [this] { return !parsing_; });
    --holders_;
    changed_.notify_all();
}

Status ThreadedDemuxer::WaitForFrame(Lock& lock, const MediaData* out, uint32_t index) {
    if (!initialized_) return Status::NotInitialized;
    if (out == nullptr) return Status::NullArgument;
    ApplyEnabledTracks(lock);
    // A listed track that had no frame while the others were found is not selected, and nothing of it is kept.
    if (index >= tracks_.size() || !tracks_[index].decided) return Status::InvalidStream;
    if (!tracks_[index].enabled) return Status::Failed;

    Track& track = tracks_[index];
    const auto settled = [&] {
        return track.queue.Count() > 0 || ending_ != Status::Ok || !running_ || QueuedBytes() >= kMaxQueuedBytes;
    };
    if (!settled()) {
        // This lets `MayParse` override the throttle and makes `Step` report the frame when it
        // arrives.
        track.awaited = true;
        changed_.notify_all();
        changed_.wait(lock, settled);
        track.awaited = false;
    }
    // Stock goes first: frames queued before a stop, a failure or the end are delivered before the
    // status is.
    if (track.queue.Count() > 0) return Status::Ok;
    if (ending_ == Status::EndOfStream && !track.started) return Status::InvalidStream;
    if (ending_ != Status::Ok) return ending_ == Status::Warning ? Status::EndOfStream : ending_;
    return running_ ? Status::NoBufferSpace : Status::NotEnoughData;
}

Status ThreadedDemuxer::GetNextData(MediaData* out, uint32_t track) {
    Lock lock(mutex_);
    if (const Status status = WaitForFrame(lock, out, track); Failed(status)) return status;

    tracks_[track].queue.Take(*out);
    UpdateThrottle();
    return Status::Ok;
}

Status ThreadedDemuxer::CheckNextData(MediaData* out, uint32_t track) {
    Lock lock(mutex_);
    const Status status = WaitForFrame(lock, out, track);
    if (status == Status::Ok) tracks_[track].queue.Peek(*out);
    return status;
}

Status ThreadedDemuxer::SetTimePosition(double seconds) {
    // The worker uses the inner demultiplexer without the lock, so it must have been joined before
    // the position changes. Frames from the old position are then dropped.
    if (const Status status = Stop(); Failed(status)) return status;

    const Lock lock(mutex_);
    ClearQueues();
    return demuxer_.SetTimePosition(seconds);
}

double ThreadedDemuxer::PositionOrigin() const {
    const Lock lock(mutex_);
    return demuxer_.PositionOrigin();
}

Status ThreadedDemuxer::SetRate(double rate) {
    if (const Status status = Stop(); Failed(status)) return status;

    const Lock lock(mutex_);
    ClearQueues();
    return demuxer_.SetRate(rate);
}

void ThreadedDemuxer::UpdateLastTime(double time) {
    Lock lock(mutex_);
    HoldWorker(lock);
    demuxer_.UpdateLastTime(time);
}

Status ThreadedDemuxer::GetInfo(const SplitterInfo*& info) {
    Lock lock(mutex_);
    HoldWorker(lock);
    const SplitterInfo* inner = nullptr;
    if (const Status status = demuxer_.GetInfo(inner); Failed(status)) return status;

    // The flag is taken only after the inner call has succeeded, so a failed call does not lose
    // it.
    const uint32_t flags = flags_ | (std::exchange(newTracks_, false) ? kNewTracksAccepted : 0);
    info_ = {flags, inner->systemStreamType, inner->rate, inner->duration, {}};
    info_.end = inner->end;
    // A track that the tables list but of which no packet came, as the silent sound of a broadcast service, is not
    // there: it is left out where no other follows it, and else listed as of no kind, so that the others keep their
    // places. A track that is not read has no packet taken either, and is listed as what it is.
    size_t count = inner->tracks.size();
    const auto absent = [&](size_t index) {
        return discovered_ && inner->tracks[index]->unreadCoding.empty() &&
               !demuxer_.HasFrameConstructor(static_cast<int>(index));
    };
    while (count > 0 && absent(count - 1)) --count;
    // If tracks 1 and 3 of 0 to 3 are absent, `count` is 3 and track 1 is listed as `Unknown`.
    for (size_t index = 0; index < count; ++index) {
        const auto& found = static_cast<const Mpeg2TrackInfo&>(*inner->tracks[index]);
        auto track = std::make_unique<Mpeg2TrackInfo>(absent(index) ? Mpeg2TrackInfo(TrackType::Unknown, found.streamId)
                                                                    : found);
        track->enabled = index < tracks_.size() && tracks_[index].enabled;
        info_.tracks.push_back(std::move(track));
    }
    info = &info_;
    return Status::Ok;
}

Status ThreadedDemuxer::EnableTrack(uint32_t track, bool enable) {
    if (!initialized_) return Status::NotInitialized;

    Lock lock(mutex_);
    HoldWorker(lock);
    // A track without a frame constructor has nothing to deliver: it can be switched off, but not on.
    if (!demuxer_.HasFrameConstructor(static_cast<int>(track))) return enable ? Status::InvalidStream : Status::Ok;

    if (track >= tracks_.size()) tracks_.resize(track + 1);
    // Keeps `Store` from asking the selection at the first frame and overwriting the caller's
    // choice. `buffered` is left alone until `ApplyEnabledTracks`.
    tracks_[track].decided = true;
    tracks_[track].enabled = enable;
    enablingChanged_ = true;
    selection_.RefuseLateTracks();
    return Status::Ok;
}

void ThreadedDemuxer::ApplyEnabledTracks(Lock& lock) {
    if (!enablingChanged_) return;

    HoldWorker(lock);
    // Reset after the wait, which releases the lock: a change made meanwhile is covered by the
    // loop below.
    enablingChanged_ = false;
    for (uint32_t index = 0; index < tracks_.size(); ++index) {
        Track& track = tracks_[index];
        // Switching off an undecided track would forestall the selection, which judges it at its
        // first frame.
        if (!track.decided) continue;

        track.buffered = track.enabled;
        if (!track.enabled) track.queue.Clear();
        std::ignore = demuxer_.EnableTrack(index, track.enabled);
    }
    // Emptying a full queue may have been all that the worker was waiting for.
    UpdateThrottle();
}

}  // namespace qre

// Runs the MPEG-2 systems demultiplexer on a thread of its own, so that each track can be read by itself.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/containers/mpeg2/demux/demuxer.h"

namespace qre {

/// A bit of `SplitterParams::flags`: `Init` does not start the worker.
inline constexpr uint32_t kStopAfterDiscovery = 0x10000;
/// A bit of `SplitterInfo::flags`: tracks have been accepted since the last `GetInfo`.
inline constexpr uint32_t kNewTracksAccepted = 0x40000;

/// `Init` reads ahead to discover the tracks, and enables those that the selection rules want. The worker then keeps a
/// few megabytes of each in stock, and more only while a reader waits for another track. Different tracks may be read
/// from different threads.
class ThreadedDemuxer : public Splitter {
public:
    /// The most that is ever kept in stock. A read that would need more fails with `NoBufferSpace`.
    static constexpr size_t kMaxQueuedBytes = size_t{256} << 20;

    ~ThreadedDemuxer() override;

    /// `InitFailed` without selection rules.
    Status Init(SplitterParams* params) override;
    Status Close() override;
    /// These two wait for the worker; `NotEnoughData` means that it is stopped, and `InvalidStream` that the track
    /// has delivered nothing: it had no frame while the tracks were being found, or none before the end.
    Status GetNextData(MediaData* out, uint32_t track) override;
    Status CheckNextData(MediaData* out, uint32_t track) override;
    /// These two leave the worker stopped.
    Status SetTimePosition(double seconds) override;
    double PositionOrigin() const override;
    Status SetRate(double rate) override;
    /// The description is a copy, valid until the next call. Tracks that have had no frame are shown as disabled.
    Status GetInfo(const SplitterInfo*& info) override;
    /// Takes effect with the next read or `Run`, so a track that is switched off and on again loses nothing.
    /// `InvalidStream` for switching on a track that has nothing to deliver.
    Status EnableTrack(uint32_t track, bool enable) override;
    Status Run() override;
    Status Stop() override;
    std::string DescribeFailure() const override { return demuxer_.DescribeFailure(); }
    void UpdateLastTime(double time);

private:
    using Lock = std::unique_lock<std::mutex>;

    struct Track {
        FrameQueue queue;
        size_t nominalBytes = 0;
        bool decided = false;
        bool started = false;   // It has had a frame.
        bool enabled = false;   // As the caller sees it.
        bool buffered = false;  // As the worker does.
        bool awaited = false;
    };

    Status Discover();
    /// Reads one frame into its queue. The lock is released meanwhile.
    void Step(Lock& lock, bool discovering);
    void Store(Frame frame, int index, bool discovering);
    void WorkerLoop();
    bool MayParse() const;
    /// Waits until the worker is outside the inner demultiplexer, which stays the caller's until it unlocks.
    void HoldWorker(Lock& lock);
    void ApplyEnabledTracks(Lock& lock);
    Status WaitForFrame(Lock& lock, const MediaData* out, uint32_t track);
    void UpdateThrottle();
    size_t QueuedBytes() const;
    void ClearQueues();

    Demuxer demuxer_;
    bool initialized_ = false;
    uint32_t flags_ = 0;
    bool seekable_ = false;
    bool discovered_ = false;  // The source has been read for its tracks.
    platform::Event* programsChanged_ = nullptr;
    SplitterInfo info_;
    std::thread worker_;

    mutable std::mutex mutex_;  // Guards all below.
    std::condition_variable changed_;
    TrackSelection selection_;
    std::deque<Track> tracks_;
    Status ending_ = Status::Ok;  // Why there will be no more frames.
    double latestTime_ = kUnknownTime;
    bool running_ = false;
    bool parsing_ = false;
    bool throttled_ = false;
    int holders_ = 0;
    bool enablingChanged_ = false;
    bool newTracks_ = false;
};

}  // namespace qre

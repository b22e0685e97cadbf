// The demultiplexer of MPEG program and transport streams, and of the elementary streams and WAVE files that need no
// index. It finds its tracks as it reads.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/containers/base/splitter.h"
#include "core/containers/mpeg2/demux/frame_queue.h"
#include "core/containers/mpeg2/demux/reverse_reader.h"
#include "core/containers/mpeg2/demux/source_clock.h"
#include "core/containers/mpeg2/demux/time_line.h"
#include "core/containers/mpeg2/demux/track_selection.h"
#include "platform/event.h"

namespace qre {

/// A bit of `SplitterParams::flags`: the source is a transport stream, and each PES payload is a frame.
inline constexpr uint32_t kSplitRawPes = 0x8000;

struct DemuxerParams : SplitterParams {
    /// Seconds of audio that are gathered into one piece.
    double bufferingDuration = 0.05;
    /// Reading answers `Warning` when a transport stream's tables change, and then starts with new tracks.
    bool detectProgramChanges = false;
    /// The packets of the tracks are delivered whole too, as the tables' are, with `kNoTrack`.
    bool deliverPackets = false;
    /// False, with `deliverPackets`, delivers nothing but packets.
    bool queueFrames = true;

    // For `ThreadedDemuxer` only.
    std::vector<SelectionRule> selectionRules;
    platform::Event* programsChanged = nullptr;  ///< Borrowed.
};

/// For one thread at a time. What it hands out is valid until the next call; by `GetNextData`, until the track's next.
class Demuxer : public Splitter {
public:
    /// `InvalidStream` for a source that is not recognised.
    Status Init(SplitterParams* params) override;
    Status Close() override;
    /// These two only hand out what `GetNextDataAnyTrack` has queued.
    Status GetNextData(MediaData* out, uint32_t track) override;
    Status CheckNextData(MediaData* out, uint32_t track) override;
    /// `seconds` count from the first reading of the stream's clock.
    Status SetTimePosition(double seconds) override;
    double PositionOrigin() const override { return origin_.value_or(0); }
    /// The description is a copy, valid until the next call.
    Status GetInfo(const SplitterInfo*& info) override;
    /// Above 1 and below 0 only the main track, the first video if there is one, is delivered.
    Status SetRate(double rate) override;
    /// Fails for a track of which no packet has been read yet.
    Status EnableTrack(uint32_t track, bool enable) override;
    Status Run() override { return parser_ ? Status::Ok : Status::NotInitialized; }
    std::string DescribeFailure() const override { return failure_; }
    Status Stop() override { return Run(); }

    /// Reads on to the next frame of any track, or packet of `kNoTrack`, and shows it; it also stays queued.
    /// `NoBufferSpace` while a queue is full.
    Status GetNextDataAnyTrack(MediaData* out, int& track);
    /// Takes the oldest queued frame or packet, reading on if there is none.
    Status GetNextDataQueued(MediaData* out, int& track);
    /// Reads on to the next frame or packet and hands it over, past the queues.
    Status ReadNextFrame(Frame& frame, int& track);

    Status SeekToPosition(uint64_t position);
    /// Tells the time last shown; while that keeps rising, fast forward takes ever longer jumps.
    void UpdateLastTime(double time);

    /// Whether there are tracks, each has had a frame, and no more are to be expected.
    bool AllTracksStarted() const;
    /// Whether an audio or video track is known that has had no frame yet.
    bool AwaitsMediaTrack() const;
    size_t GetQueuedFrameCount(int track) const;
    /// Whether a packet of the track has been read, and the track can be delivered.
    bool HasFrameConstructor(int track) const { return ConstructorOf(track) != nullptr; }
    /// After a scan for the tracks: one that the tables list but of which no packet came, as the silent sound of a
    /// broadcast service, is not there from now on, as `ThreadedDemuxer` describes it.
    void LeaveOutAbsentTracks() { absentLeftOut_ = true; }
    int GetTrackByPid(uint32_t id) const { return parser_ ? parser_->GetTrackByPid(id) : kNoTrack; }
    /// `track` must have been reported by a read.
    const Mpeg2TrackInfo& GetTrackInfo(int track) const { return parser_->Tracks()[track]; }

private:
    struct Track {
        std::unique_ptr<FrameConstructor> constructor;
        FrameQueue queue;
    };

    Status CreateStreamParser(const SplitterParams& params);
    void CreateFrameConstructor(int track);
    FrameConstructor* ConstructorOf(int track) const;
    FrameQueue& QueueOf(int track) { return track == kNoTrack ? packets_ : tracks_[track].queue; }
    Status CheckQueuedFrame(const MediaData* out, uint32_t track) const;
    Status ReadForward(Frame& frame, int& track);
    Status Feed(const PacketRecord& packet);
    bool IsWanted(int track) const;
    bool TakeFinishedFrame(Frame& frame, int& track);
    void NoteFrame(const Frame& frame, int track);
    void JumpAhead(uint64_t framePosition);
    void ResetTrack(int track);
    void ResetTracks();
    void DropTracks();
    void ChooseMainTrack();
    struct KeyFrame {
        double time = kUnknownTime;
        uint64_t position = 0;  ///< Of the packet in which it begins.
        uint64_t scanned = 0;   ///< Where the reading began that found it.
        /// Where the other tracks begin, where that is not with the key frame: at the position, before the first,
        /// or after the last picture.
        double othersFrom = kUnknownTime;
        /// The key frame's track has ended before the position, where a later track goes on: none of its frames is
        /// delivered.
        bool trackEnded = false;
    };

    /// Where a copy that starts at `seconds` begins: the last key frame of the main video track at or before it; of a
    /// time before the first key frame, that frame.
    std::optional<KeyFrame> FindKeyFrame(double seconds);
    std::optional<double> FindOrigin();
    /// Reads from `back` seconds before `target` to a little after it, and gives the last key frame of the main track
    /// at or before it. `firstAfter` gets the first one after it that was read, where there is none before. Where the
    /// main track ends well before the target, what is returned is no key frame but where reading may begin,
    /// `trackEnded`.
    std::optional<KeyFrame> LastKeyFrameBefore(double target, double back,
                                               std::optional<KeyFrame>* firstAfter = nullptr);
    /// After a seek: whether `frame` comes before the start of its track. The first H.264 picture kept gets the
    /// parameter sets of those dropped when it lacks its own.
    bool DropsBeforeStart(Frame& frame, int track);
    bool StartsWithKeyFrame(Frame& frame, int track);
    struct CodedFrame {
        size_t bytes = 0;
        double seconds = 0;
    };
    /// The frame of sound at the start of `bytes`, if the track's format is one whose frames are read here.
    static std::optional<CodedFrame> ReadCodedFrame(const Mpeg2TrackInfo& track, std::span<const uint8_t> bytes);
    /// Where the first frame of sound that `ReadCodedFrame` reads begins, and that the next follows or the bytes
    /// end with; nothing if none does.
    static std::optional<size_t> FindCodedFrame(const Mpeg2TrackInfo& track, std::span<const uint8_t> bytes);
    double MainFrameRate() const;
    double EstimateDuration();
    void NoteWholeFrames();
    /// The units, with start codes; and whether the stream gives them only before its first slice.
    struct CarriedSets {
        std::vector<uint8_t> units;
        bool onlyAtStart = false;
    };
    CarriedSets ParameterSetsBefore(uint64_t end);
    double EstimateFromFrames(const BufferedReader::Extent& extent, bool ended) const;
    /// Measures how long each PID's PES packets run, from the first ones of the source to the last ones.
    void MeasurePesSpans();
    /// A track's own duration where its PES times tell it, else the source's.
    double TrackDuration(const Mpeg2TrackInfo& track) const;
    double LatestEnd(std::span<const std::pair<double, double>> spans) const;
    /// In seconds, the frames of sound that `bytes` hold from the first that begins in them, as far as they are
    /// whole; 0 if the track's frames are not read here.
    static double SoundSeconds(const Mpeg2TrackInfo& track, std::span<const uint8_t> bytes);
    /// In bits a second, a track's payload over its `duration`; 0 if unknown.
    double TrackBitRate(const Mpeg2TrackInfo& track, double duration) const;
    /// Of video whose headers give none, from the step between its PES times; 0 if unknown.
    double TimedFrameRate(const Mpeg2TrackInfo& track) const;

    DemuxerParams params_;
    std::optional<BufferedReader> reader_;
    std::unique_ptr<StreamParser> parser_;
    std::optional<TimeLine> timeLine_;
    std::string failure_;  // What `Init` found wrong.
    SourceClock clock_;
    struct PesSpan {
        double first = 0;                  // The first presentation time.
        double seconds = 0;                // From the first presentation time to the last.
        double step = 0;                   // The shortest rise between two PES packets' times, 0 if unknown.
        std::vector<uint8_t> lastPayload;  // From the last PES packet with a time on; empty if unknown.
        uint64_t sourceBytes = 0;          // Of payload in the whole source, where one window held it; else 0.
        double windowBitRate = 0;          // Of payload in the first window, where that is not the whole source.
    };
    std::map<uint32_t, PesSpan> pesSpans_;  // By PID.
    ReverseReader reverseReader_;
    SplitterInfo info_;
    bool absentLeftOut_ = false;

    std::deque<Track> tracks_;
    FrameQueue packets_;
    std::deque<int> queueOrder_;  // The track of each queued frame and packet.

    struct Progress {
        int currentTrack = kNoTrack;  // The one whose constructor may hold finished frames.
        Status ending = Status::Ok;   // What is answered once the constructors have been emptied.
        bool endReached = false;      // The source has been read to its end once; a seek keeps it.
        bool tracksOutdated = false;
        int outputCount = 0;
        int mainTrack = kNoTrack;
        uint64_t mainFrames = 0;
        uint64_t mainBytes = 0;
        /// The main track's frames read since reading began at the start, at a rate of 0 to 1, without a jump; none
        /// after any other seek.
        std::optional<uint64_t> framesFromStart = 0;
        /// Those frames, once the source was read so to its end: all that the stream gives.
        uint64_t wholeFrames = 0;
        double byteRate = -1.0;
        int jumpFactor = 1;
        double lastTime = kUnknownTime;
    };
    Progress progress_;

    /// Where the frames of a track of sound stand after the pieces dropped so far.
    struct SoundStart {
        size_t carried = 0;              // The bytes of the next piece that end a frame begun before it.
        double nextTime = kUnknownTime;  // The time of the next frame that begins.
    };
    /// After a seek: what comes before the key frame is dropped.
    struct StartFilter {
        KeyFrame key;
        int keyTrack = kNoTrack;              // The video track whose key frame it is, read or not.
        std::vector<bool> started;            // By track.
        std::vector<uint8_t> parameterSets;   // H.264's, from the frames dropped before the key frame.
        std::vector<uint8_t> sequenceHeader;  // MPEG-1/2 video's last, with its extensions, from those frames.
        std::vector<SoundStart> sound;        // By track.
    };
    std::optional<StartFilter> start_;
    std::optional<double> origin_;  // The earliest presentation time of any track, from the start of the source.
    double firstPicture_ = 0;       // That of the main track, once `origin_` is known.
};

}  // namespace qre

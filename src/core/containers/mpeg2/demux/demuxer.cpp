// The demultiplexer's life cycle, its tracks and reading forwards. Seeking and play rates are in demuxer_seeking.cpp.
#include "core/containers/mpeg2/demux/demuxer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/containers/mpeg2/frames/audio_frame_constructors.h"
#include "core/containers/mpeg2/frames/h264_frame_constructor.h"
#include "core/containers/mpeg2/parsers/ps_parser.h"
#include "core/containers/mpeg2/parsers/stream_detection.h"
#include "core/containers/mpeg2/parsers/ts_parser.h"
#include "core/containers/mpeg2/parsers/wave_parser.h"

namespace qre {
namespace {

// Only the transport parser is told about program changes. A type with no parser class of its own
// goes to the base `StreamParser`, which gets the type to tell such sources apart.
std::unique_ptr<StreamParser> MakeParser(BufferedReader& reader, SystemStreamType type, bool detectProgramChanges) {
    switch (type) {
        case SystemStreamType::Mpeg2Pes:
        case SystemStreamType::Mpeg2Program: return std::make_unique<Mpeg2PsParser>(reader, type);
        case SystemStreamType::Mpeg2Transport:
        case SystemStreamType::Mpeg2TransportTts:
            return std::make_unique<Mpeg2TsParser>(reader, type, detectProgramChanges);
        case SystemStreamType::Wave: return std::make_unique<WaveParser>(reader);
        default: return std::make_unique<StreamParser>(reader, type);
    }
}

/// Whether the source's chunks carry the times of PES headers.
bool HasTimeStamps(SystemStreamType type) {
    using enum SystemStreamType;
    // `Feed` runs a chunk's times through the clock only for these types; for the others they
    // reach the constructor as the parser gave them.
    return type == Mpeg1System || type == Mpeg2Program || type == Mpeg2Pes || type == Mpeg2Transport ||
           type == Mpeg2TransportTts;
}

// The system type is asked before the track's, so a bare MPEG audio or WAVE source gets the same
// constructor whatever its track says.
std::unique_ptr<FrameConstructor> MakeConstructor(Mpeg2TrackInfo& track, SystemStreamType system, double buffering) {
    if (system == SystemStreamType::MpegAudio || system == SystemStreamType::Wave) {
        return std::make_unique<PureAudioFrameConstructor>(track);
    }
    switch (track.type) {
        // Null keeps the track from being delivered. `Feed` asks again at the track's next packet,
        // so a type that becomes known later still gets its constructor.
        case TrackType::Unknown: return nullptr;
        case TrackType::Mpeg1Video:
        case TrackType::Mpeg2Video: return std::make_unique<Mpeg2FrameConstructor>(track, HasTimeStamps(system));
        case TrackType::Mpeg4Video:
            return std::make_unique<Mpeg4FrameConstructor>(track, system == SystemStreamType::Mpeg4Video);
        case TrackType::H261:
        case TrackType::H263: return std::make_unique<H26xFrameConstructor>(track);
        case TrackType::H264: return std::make_unique<H264FrameConstructor>(track, system == SystemStreamType::H264);
        case TrackType::Aac:
        case TrackType::Teletext:
        case TrackType::VbiData: return std::make_unique<TimeStampedAudioFrameConstructor>(track);
        case TrackType::MpegAudio:
        case TrackType::Ac3:
        case TrackType::Dts:
        case TrackType::Lpcm:
            return std::make_unique<BufferedAudioFrameConstructor>(track, buffering, track.storedBitsPerSample);
        // Unlike null, the base constructor makes the track count as present, so `EnableTrack` and
        // `HasFrameConstructor` accept it.
        default: return std::make_unique<FrameConstructor>();
    }
}

}  // namespace

// `parser_` marks the demuxer as open: a second call fails until `Close`, while a failed one drops
// the parser again, so that another may follow.
Status Demuxer::Init(SplitterParams* params) {
    if (parser_) return Status::Failed;
    if (params == nullptr || params->dataReader == nullptr) return Status::NullArgument;

    const auto* own = DynamicCast<DemuxerParams>(params);
    failure_.clear();
    absentLeftOut_ = false;
    // Of plain `SplitterParams` only the flags are kept here. The stream type and the data reader
    // are taken from `params` itself during this call.
    params_ = own ? *own : DemuxerParams();
    params_.flags = params->flags;
    reader_.emplace(*params->dataReader);
    Status status = CreateStreamParser(*params);
    // A read error can look like unrecognised data, so the reader's own state takes precedence
    // over what detection or the parser answered.
    if (reader_->HasFailed()) status = reader_->State();

    if (status == Status::Ok && parser_->GetSize() > 0 && !(params_.flags & kSplitRawPes)) {
        // Measuring reads elsewhere in the source, so the position that the parser's `Init` left
        // is kept and restored; otherwise the first read would begin where measuring ended.
        const uint64_t start = parser_->GetPosition();
        timeLine_ = TimeLine::MeasureTimeRange(*parser_);
        if (timeLine_) progress_.byteRate = timeLine_->ByteRate();
        MeasurePesSpans();
        status = reader_->Seek(start);
    }
    if (status != Status::Ok) {
        // The parser has to be asked before it is dropped. Where none was made, the text set by
        // `CreateStreamParser` stays.
        if (parser_) failure_ = parser_->DescribeFailure();
        timeLine_.reset();
        parser_.reset();
    }
    return status;
}

Status Demuxer::CreateStreamParser(const SplitterParams& params) {
    // Raw PES splitting takes the source for a transport stream without looking at the data or at
    // the type the caller expects.
    const SystemStreamType type = params.flags & kSplitRawPes
                                      ? SystemStreamType::Mpeg2Transport
                                      : DetectSystemStreamType(*reader_, params.systemStreamType);
    if (type == SystemStreamType::Unknown) {
        using enum SystemStreamType;
        const SystemStreamType expected = params.systemStreamType;
        const bool transport =
            expected == Mpeg2Transport || expected == Mpeg2TransportTts || expected == Mpeg2TransportTts0;
        failure_ = transport ? "No transport packet begins in the first " +
                                   std::to_string(Mpeg2TsParser::kLongestJunk) + " bytes."
                             : "The data begins with no MPEG system or elementary stream that is read.";
        return Status::InvalidStream;
    }

    parser_ = MakeParser(*reader_, type, params_.detectProgramChanges);
    return parser_->Init();
}

Status Demuxer::Close() {
    if (!parser_) return Status::NotInitialized;

    DropTracks();
    // `DropTracks` keeps the frame count and byte rate, which belong to this source alone, so
    // everything is reset here for the next one.
    progress_ = {};
    info_ = {};
    clock_.Restart(0.0);
    start_.reset();
    origin_.reset();
    timeLine_.reset();
    pesSpans_.clear();
    parser_.reset();
    return Status::Ok;
}

void Demuxer::DropTracks() {
    tracks_.clear();
    packets_.Clear();
    queueOrder_.clear();
    // These two values describe the source and not its tracks, so they outlive a change of tables.
    // The rest returns to its defaults, `ending` and `tracksOutdated` among them, which lets
    // reading go on.
    progress_ = {.wholeFrames = progress_.wholeFrames, .byteRate = progress_.byteRate};
}

void Demuxer::CreateFrameConstructor(int track) {
    // `tracks_` runs index for index with the parser's list, which can have grown since the last
    // constructor was made.
    tracks_.resize(parser_->Tracks().size());
    Mpeg2TrackInfo& info = parser_->Tracks()[track];
    // Without a sample size the sound cannot be unpacked, so all but the stream's number is
    // forgotten and `MakeConstructor` gives null. Raw PES splitting still gets its constructor.
    if (info.type == TrackType::Lpcm && info.storedBitsPerSample == 0) info = {TrackType::Unknown, info.streamId};

    auto& constructor = tracks_[track].constructor;
    const bool rawPes = params_.flags & kSplitRawPes;
    constructor = rawPes ? std::make_unique<PesFrameConstructor>()
                         : MakeConstructor(info, parser_->GetSystemStreamType(), params_.bufferingDuration);
    if (!constructor) return;

    constructor->SetRate(info_.rate);
    int& mainTrack = progress_.mainTrack;
    // The first audio or video track becomes the main one, and later only a video track replaces
    // one that is not video. With sound on track 0, then video on tracks 1 and 2, the main track
    // goes from 0 to 1 and stays there.
    const bool takesOver = mainTrack == kNoTrack ? rawPes || IsVideo(info.type) || IsAudio(info.type)
                                                 : IsVideo(info.type) && !IsVideo(GetTrackInfo(mainTrack).type);
    if (takesOver) mainTrack = track;
}

// Any index may be asked. One out of range, or of a track that the parser lists but that was never
// fed, gives null just like a track that cannot be delivered.
FrameConstructor* Demuxer::ConstructorOf(int track) const {
    return track >= 0 && track < std::ssize(tracks_) ? tracks_[track].constructor.get() : nullptr;
}

Status Demuxer::ReadNextFrame(Frame& frame, int& track) {
    if (!parser_) return Status::NotInitialized;
    // The old tracks go at the read after the `Warning`, not with it, so the caller can still take
    // their queued frames in between.
    if (progress_.tracksOutdated) DropTracks();
    if (info_.rate >= 0) return ReadForward(frame, track);

    track = progress_.mainTrack;
    // Reverse reading follows a video track that is already known. A main track is only ever one
    // with a constructor, so the dereference below holds.
    if (track == kNoTrack || !IsVideo(GetTrackInfo(track).type)) return Status::Failed;
    const Status status = reverseReader_.Step(*parser_, track, *ConstructorOf(track), frame);
    return reader_->HasFailed() ? reader_->State() : status;
}

// Finished frames are taken before another packet is read, as one packet can complete several. At
// an ending the status is kept in `ending`, the constructors are emptied, and only then is it
// answered.
Status Demuxer::ReadForward(Frame& frame, int& track) {
    while (!TakeFinishedFrame(frame, track)) {
        if (progress_.ending != Status::Ok) {
            progress_.tracksOutdated = progress_.ending == Status::Warning;
            return progress_.ending;
        }
        PacketRecord packet;
        Status status = parser_->GetNextData(packet);
        if (reader_->HasFailed()) return reader_->State();

        if (status == Status::EndOfStream || status == Status::Warning) {
            progress_.ending = status;
            progress_.endReached = progress_.endReached || status == Status::EndOfStream;
            // Counted now, since the flush may give no more frames of the main track; `NoteFrame`
            // raises the count for those that do come.
            NoteWholeFrames();
            // Flushing starts at track 0 and `TakeFinishedFrame` walks on from there. With frames
            // not queued there is nothing to flush.
            progress_.currentTrack = params_.queueFrames && !tracks_.empty() ? 0 : kNoTrack;
            continue;
        }
        if (status == Status::Ok && packet.track != kNoTrack) status = Feed(packet);
        if (status != Status::Ok) return status;

        // The packet goes out ahead of the frames it completed: those wait in the constructor, and
        // the next call takes them first.
        if (packet.track == kNoTrack || (params_.deliverPackets && IsWanted(packet.track))) {
            frame = {.bytes = {packet.whole.begin(), packet.whole.end()}, .position = packet.chunk.position};
            track = kNoTrack;
            break;
        }
    }
    return Status::Ok;
}

/// A disabled track is still parsed up to its first frame, which completes its description.
bool Demuxer::IsWanted(int track) const {
    const Mpeg2TrackInfo& info = GetTrackInfo(track);
    // `outputIndex` stays negative until `NoteFrame` sees the track's first frame, so a disabled
    // track gives that one frame and no more.
    if (!ConstructorOf(track) || (!info.enabled && info.outputIndex >= 0)) return false;
    return info_.rate <= 1.0 || track == progress_.mainTrack;
}

Status Demuxer::Feed(const PacketRecord& packet) {
    if (!ConstructorOf(packet.track)) CreateFrameConstructor(packet.track);
    // When only packets are delivered, a track is fed just until its first frame has been noted.
    const bool packetsOnly = params_.deliverPackets && !params_.queueFrames;
    if (!IsWanted(packet.track) || (packetsOnly && GetTrackInfo(packet.track).outputIndex >= 0)) return Status::Ok;

    progress_.currentTrack = packet.track;
    InputChunk chunk = packet.chunk;
    if (HasTimeStamps(parser_->GetSystemStreamType())) {
        const TrackType type = GetTrackInfo(packet.track).type;
        chunk.times = clock_.Map(packet.track, chunk.times, IsVideo(type) || IsAudio(type));
    }
    return ConstructorOf(packet.track)->PutInput(packet.payload, chunk);
}

/// Takes a frame of the track that was last fed or, at an ending, of each track in turn.
bool Demuxer::TakeFinishedFrame(Frame& frame, int& track) {
    // A reference, so that moving on is remembered between calls: `kNoTrack` records that no
    // constructor holds a finished frame.
    int& current = progress_.currentTrack;
    const bool flushing = progress_.ending != Status::Ok;
    while (current != kNoTrack) {
        FrameConstructor* constructor = ConstructorOf(current);
        // Runs before each frame taken during the flush, so `PutEndOfStream` must bear being
        // called repeatedly.
        if (constructor && flushing) constructor->PutEndOfStream();

        if (auto finished = constructor && IsWanted(current) ? constructor->NextFrame() : std::nullopt) {
            // A dropped frame is neither numbered nor counted, and the same constructor is asked
            // again.
            if (DropsBeforeStart(*finished, current)) continue;
            track = current;
            frame = std::move(*finished);
            NoteFrame(frame, track);
            // With packets only, the frame has served its purpose once noted, and the loop goes on
            // without handing it out.
            if (params_.queueFrames || !params_.deliverPackets) return true;
        } else {
            // While reading, an empty constructor ends the search; while flushing, the next track
            // follows. With three tracks it goes 0, 1, 2, `kNoTrack`.
            current = flushing && current + 1 < std::ssize(tracks_) ? current + 1 : kNoTrack;
        }
    }
    return false;
}

void Demuxer::NoteFrame(const Frame& frame, int track) {
    int& outputIndex = parser_->Tracks()[track].outputIndex;
    // Numbers follow the order of first frames, not the track's index: if track 2 gives a frame
    // before track 0, it gets 0 and track 0 gets 1.
    if (outputIndex < 0) outputIndex = progress_.outputCount++;
    if (track != progress_.mainTrack) return;

    ++progress_.mainFrames;
    progress_.mainBytes += frame.bytes.size();
    if (progress_.framesFromStart) ++*progress_.framesFromStart;
    NoteWholeFrames();
    if (progress_.ending == Status::Ok) JumpAhead(frame.position);
}

// The frames that the constructors give once the end is reached are counted too.
void Demuxer::NoteWholeFrames() {
    if (progress_.ending != Status::EndOfStream || !progress_.framesFromStart) return;
    // The maximum keeps a count already reached from being lowered by a later reading to the end.
    progress_.wholeFrames = std::max(progress_.wholeFrames, *progress_.framesFromStart);
}

Status Demuxer::GetNextDataAnyTrack(MediaData* out, int& track) {
    if (!parser_) return Status::NotInitialized;
    if (out == nullptr) return Status::NullArgument;
    // Only the queue that grew last is checked. Outdated tracks skip this, since the read below
    // empties their queues anyway.
    if (!queueOrder_.empty() && !progress_.tracksOutdated) {
        track = queueOrder_.back();
        const TrackType type = track == kNoTrack ? TrackType::Unknown : GetTrackInfo(track).type;
        if (QueueOf(track).Bytes() >= FrameQueue::NominalBytes(type)) return Status::NoBufferSpace;
    }
    Frame frame;
    if (const Status status = ReadNextFrame(frame, track); status != Status::Ok) return status;

    // Lent before the move, after which `frame` may no longer be read.
    FrameQueue::Lend(frame, *out);
    QueueOf(track).Push(std::move(frame));
    queueOrder_.push_back(track);
    return Status::Ok;
}

Status Demuxer::GetNextDataQueued(MediaData* out, int& track) {
    if (out == nullptr) return Status::NullArgument;
    if (queueOrder_.empty()) {
        if (const Status status = GetNextDataAnyTrack(out, track); status != Status::Ok) return status;
    }
    // `queueOrder_` has one entry for each queued item, so its front names the queue whose oldest
    // item is the oldest of all.
    track = queueOrder_.front();
    queueOrder_.pop_front();
    QueueOf(track).Take(*out);
    return Status::Ok;
}

Status Demuxer::CheckQueuedFrame(const MediaData* out, uint32_t track) const {
    if (out == nullptr) return Status::NullArgument;
    const int index = static_cast<int>(track);
    if (!ConstructorOf(index) || !GetTrackInfo(index).enabled) return Status::Failed;
    if (tracks_[track].queue.Count() > 0) return Status::Ok;

    // An ending alone is not enough: until the flush has passed the last track, this one may still
    // get frames.
    const bool ended = progress_.ending != Status::Ok && progress_.currentTrack == kNoTrack;
    return ended ? Status::EndOfStream : Status::NotEnoughData;
}

Status Demuxer::GetNextData(MediaData* out, uint32_t track) {
    if (const Status status = CheckQueuedFrame(out, track); Failed(status)) return status;

    tracks_[track].queue.Take(*out);
    // Removes the track's oldest entry, to match the frame just taken: from 0, 1, 0, 1, taking
    // track 1 leaves 0, 0, 1.
    queueOrder_.erase(std::ranges::find(queueOrder_, static_cast<int>(track)));
    return Status::Ok;
}

Status Demuxer::CheckNextData(MediaData* out, uint32_t track) {
    const Status status = CheckQueuedFrame(out, track);
    if (status == Status::Ok) tracks_[track].queue.Peek(*out);
    return status;
}

Status Demuxer::GetInfo(const SplitterInfo*& info) {
    if (!parser_) return Status::NotInitialized;

    if (info_.duration < 0) info_.duration = EstimateDuration();
    info_.systemStreamType = parser_->GetSystemStreamType();
    info_.tracks.clear();
    std::vector<std::pair<double, double>> spans;  // The first time and the duration of each track that has both.
    for (int index = 0; index < std::ssize(tracks_); ++index) {
        // Estimates are filled into a copy, so the parser's own description keeps only what the
        // stream states.
        auto track = std::make_unique<Mpeg2TrackInfo>(GetTrackInfo(index));
        if (track->audio) {
            track->audio->duration = TrackDuration(*track);
            // ADTS, for one, states no rate: the stream's payload tells it.
            if (track->audio->bitrate <= 0) {
                const double rate = TrackBitRate(*track, track->audio->duration);
                // Limited before the cast, because converting a double beyond the range of `int`
                // is undefined.
                track->audio->bitrate = static_cast<int>(std::min<double>(std::round(rate), INT32_MAX));
            }
        }
        if (track->video) {
            track->video->duration = TrackDuration(*track);
            // MPEG-4 Visual often codes no fixed rate: its pictures' times tell it.
            if (track->video->frameRate <= 0) track->video->frameRate = TimedFrameRate(*track);
        }
        if (info_.systemStreamType == SystemStreamType::Mpeg2Video && track->type == TrackType::Mpeg1Video) {
            // Corrects only the answer; the parser's own type stays as detected.
            info_.systemStreamType = SystemStreamType::Mpeg1Video;
        }
        const auto span = pesSpans_.find(track->streamId);
        const double duration = track->audio ? track->audio->duration : track->video ? track->video->duration : 0;
        // Only a track with a known first time and a duration can tell where it ends.
        if (span != pesSpans_.end() && span->second.first >= 0 && duration > 0)
            spans.emplace_back(span->second.first, duration);
        info_.tracks.push_back(std::move(track));
    }
    info_.end = LatestEnd(spans);
    // After those that are read, so that their numbers stay as they are.
    for (const Mpeg2TrackInfo& unread : parser_->UnreadTracks()) {
        info_.tracks.push_back(std::make_unique<Mpeg2TrackInfo>(unread));
    }
    // An absent track is left out where no other follows it, and else listed as of no kind, so that the others keep
    // their places.
    if (absentLeftOut_) {
        // Unread tracks lie beyond `tracks_` and never count as absent, so one at the end of the
        // list stops the trimming below.
        const auto absent = [&](size_t index) {
            return index < tracks_.size() && !HasFrameConstructor(static_cast<int>(index));
        };
        size_t count = info_.tracks.size();
        while (count > 0 && absent(count - 1)) --count;
        // With video, an absent track, sound and another absent track, `count` is 3: the last is
        // cut off, and the one at index 1 becomes `Unknown`.
        info_.tracks.resize(count);
        for (size_t index = 0; index < count; ++index) {
            if (!absent(index)) continue;
            const uint32_t id = static_cast<const Mpeg2TrackInfo&>(*info_.tracks[index]).streamId;
            info_.tracks[index] = std::make_unique<Mpeg2TrackInfo>(TrackType::Unknown, id);
        }
    }
    info = &info_;
    return Status::Ok;
}

Status Demuxer::EnableTrack(uint32_t track, bool enable) {
    const int index = static_cast<int>(track);
    if (!ConstructorOf(index)) return Status::Failed;

    const bool wasEnabled = std::exchange(parser_->Tracks()[track].enabled, enable);
    // Packets were passed over while the track was disabled, so a frame begun before the gap must
    // not be joined to data after it.
    if (enable && !wasEnabled) ResetTrack(index);
    if (progress_.mainTrack == kNoTrack || !GetTrackInfo(progress_.mainTrack).enabled) ChooseMainTrack();
    return Status::Ok;
}

void Demuxer::ResetTrack(int track) {
    if (FrameConstructor* constructor = ConstructorOf(track)) {
        constructor->Reset();
        constructor->SetRate(info_.rate);
    }
    tracks_[track].queue.Clear();
    // Goes together with clearing the queue: an entry left here would send `GetNextDataQueued` to
    // an empty queue.
    std::erase(queueOrder_, track);
}

void Demuxer::ChooseMainTrack() {
    constexpr auto kAnyType = static_cast<TrackType>(UINT32_MAX);
    progress_.mainTrack = kNoTrack;
    // Video is looked for first, then audio, then any kind, and the lowest index wins within each.
    // If no enabled track has a constructor, the main track stays `kNoTrack`.
    for (const TrackType kinds : {TrackType::AnyVideo, TrackType::AnyAudio, kAnyType}) {
        for (int track = 0; track < std::ssize(tracks_) && progress_.mainTrack == kNoTrack; ++track) {
            const Mpeg2TrackInfo& info = GetTrackInfo(track);
            if (ConstructorOf(track) && info.enabled && HasAny(info.type, kinds)) progress_.mainTrack = track;
        }
    }
}

bool Demuxer::AllTracksStarted() const {
    // A single track that never gives a frame, such as one without a constructor, keeps this
    // false.
    return !tracks_.empty() && progress_.outputCount == std::ssize(tracks_) && !parser_->ExpectsMoreTracks();
}

bool Demuxer::AwaitsMediaTrack() const {
    // Searches the parser's list rather than `tracks_`, so tracks that have had no packet yet
    // count too.
    return parser_ && std::ranges::any_of(parser_->Tracks(), [](const Mpeg2TrackInfo& track) {
               return track.outputIndex < 0 && (track.audio || track.video);
           });
}

size_t Demuxer::GetQueuedFrameCount(int track) const {
    // Packets queued under `kNoTrack` are not counted here; that index gives 0.
    return ConstructorOf(track) ? tracks_[track].queue.Count() : 0;
}

}  // namespace qre

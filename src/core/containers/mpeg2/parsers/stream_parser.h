// Walks a source packet by packet and says which track each payload belongs to.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/containers/base/splitter.h"
#include "core/containers/mpeg2/frames/frame_constructor.h"
#include "core/containers/mpeg2/parsers/buffered_reader.h"
#include "core/containers/mpeg2/parsers/mpeg2_track_info.h"

namespace qre {

/// The track of packets that have none, such as those of the program tables.
inline constexpr int kNoTrack = -1;

/// The views are valid until the parser is next used.
struct PacketRecord {
    int track = kNoTrack;
    InputChunk chunk;
    std::span<const uint8_t> payload;
    std::span<const uint8_t> whole;  ///< A transport packet with its headers; otherwise the payload.
};

/// A reading of the stream's clock, and the position of the packet that carries it.
struct TimeStamp {
    double time = kUnknownTime;
    uint64_t position = 0;
};

/// The earliest and the latest presentation time of the PES packets of one PID, in seconds, on one line across a
/// wrap of the clock, and the payload that they carry.
struct PesTimeRange {
    /// Of the payload kept from the last PES packet with a time on; beyond it none is kept.
    static constexpr size_t kMostLastPayloadBytes = size_t{256} << 10;

    double first = kUnknownTime;
    double last = kUnknownTime;
    /// The shortest rise from one PES packet's time to the next's: a frame's duration, where each holds one.
    double step = 0;
    /// The payload bytes from the first PES packet with a time on; of them, those before the last PES packet with a
    /// time. `opening` and `closing` are the times of those two packets, in the order of the source.
    uint64_t bytes = 0;
    uint64_t bytesBeforeClosing = 0;
    double opening = kUnknownTime;
    double closing = kUnknownTime;
    /// The payload from the last PES packet with a time to the end of the window, the frames that its time and the
    /// packets after it without one carry. Empty and `lastPayloadCut` where it would be longer than allowed.
    std::vector<uint8_t> lastPayload;
    bool lastPayloadCut = false;
};

/// Widens the ranges of one window of a source with the PES packets that begin in it, in the order of the source.
class PesTimeCollector {
public:
    explicit PesTimeCollector(std::map<uint32_t, PesTimeRange>& ranges) : ranges_(ranges) {}
    /// A PES packet of `id` begins, with its time if it has one, and with the start of its payload.
    void Begin(uint32_t id, double time, std::span<const uint8_t> payload);
    /// More payload of the PES packet that `id` last began.
    void Continue(uint32_t id, std::span<const uint8_t> payload);

private:
    std::map<uint32_t, PesTimeRange>& ranges_;
    std::map<uint32_t, double> previous_;  // By id, unwrapped.
};

/// By itself it parses an elementary stream: one track, in blocks of a fixed size.
class StreamParser {
public:
    static constexpr uint64_t kNoLimit = UINT64_MAX;

    /// `reader` is borrowed.
    StreamParser(BufferedReader& reader, SystemStreamType type) : reader_(reader), type_(type) {}
    virtual ~StreamParser() = default;

    /// Moves to the first packet.
    virtual Status Init() { return Status::Ok; }
    /// The next packet. `Warning`, without one, when the programs have changed: the next call drops all tracks.
    virtual Status GetNextData(PacketRecord& packet);
    /// Moves to the first packet at or after `position`. In a source of unknown size only 0 can be reached; other
    /// positions are ignored.
    virtual Status SetPosition(uint64_t position);
    /// The next clock reading before the position `limit`; a failure when there is none.
    virtual Status GetTimeStamp(TimeStamp& /*stamp*/, uint64_t /*limit*/) { return Status::Failed; }
    /// Widens `ranges`, by PID, with the PES packets that begin between `from` and `limit`, and leaves the parser
    /// anywhere. Only program and transport streams have any.
    virtual void CollectPesTimes(uint64_t /*from*/, uint64_t /*limit*/, std::map<uint32_t, PesTimeRange>& /*ranges*/) {}
    /// Whether tracks that nothing has announced are still likely to turn up.
    virtual bool ExpectsMoreTracks() const { return false; }
    /// What is wrong with the stream, after a failure that can say; else empty.
    const std::string& DescribeFailure() const { return failure_; }

    /// In order of discovery. References stay valid as tracks are added.
    std::deque<Mpeg2TrackInfo>& Tracks() { return tracks_; }
    /// The streams that the tables name but that are not read, disabled and of type `Unknown`, in order of discovery.
    /// They are not among `Tracks`.
    const std::vector<Mpeg2TrackInfo>& UnreadTracks() const { return unreadTracks_; }
    /// The index of the track with that PID, stream id or sub-stream id, or `kNoTrack`.
    int GetTrackByPid(uint32_t id) const;
    SystemStreamType GetSystemStreamType() const { return type_; }
    uint64_t GetPosition() const { return reader_.Position(); }
    uint64_t GetSize() const { return reader_.Size(); }
    /// Of a source of known size, the part that holds data.
    const BufferedReader::Extent& GetDataExtent() { return reader_.DataExtent(); }
    /// In seconds, for the formats that tell it without time stamps; else negative.
    double GetDuration() const { return duration_; }

protected:
    static constexpr size_t kBlockSize = 16384;

    /// The next `size` bytes, or what is left, as a packet of track 0.
    Status ReadBlock(PacketRecord& packet, size_t size);
    /// Takes the duration from the MPEG audio frames between here and the end of a source of known size.
    Status CountMpegAudioFrames();

    BufferedReader& reader_;
    SystemStreamType type_;
    std::deque<Mpeg2TrackInfo> tracks_;
    std::vector<Mpeg2TrackInfo> unreadTracks_;
    double duration_ = -1.0;
    std::string failure_;
};

}  // namespace qre

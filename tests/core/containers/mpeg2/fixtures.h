// What the tests of the MPEG-2 systems layer share: memory as source and sink, and whole streams in and out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/containers/mpeg2/demux/threaded_demuxer.h"
#include "core/containers/mpeg2/mux/mpeg2_muxer.h"
#include "support/compare.h"
#include "support/referee.h"

namespace test::mpeg2 {

using qre::Status;

class MemorySource : public qre::DataReader {
public:
    explicit MemorySource(Bytes contents) : bytes(std::move(contents)) {}

    Bytes bytes;
    bool seekable = true;
    size_t failsFrom = SIZE_MAX;

    Status ReadData(std::span<uint8_t> destination, size_t& count) override {
        const Status status = PeekData(destination, count, 0);
        position_ += count;
        return status;
    }
    Status PeekData(std::span<uint8_t> destination, size_t& count, size_t offset) override {
        const size_t from = std::min(position_ + offset, bytes.size());
        count = std::min(destination.size(), bytes.size() - from);
        std::copy_n(bytes.data() + from, count, destination.data());
        if (from + count > failsFrom) return Status::Failed;
        return count == destination.size() ? Status::Ok : Status::EndOfStream;
    }
    Status SetBytePosition(uint64_t position) override {
        position_ = position;
        return seekable ? Status::Ok : Status::Failed;
    }
    Status Reset() override { return SetBytePosition(0); }
    Status MovePosition(uint64_t count) override { return SetBytePosition(position_ + count); }
    Status SetPosition(double) override { return Status::NotImplemented; }
    uint64_t GetPosition() override { return position_; }
    uint64_t GetSize() override { return seekable ? bytes.size() : 0; }

private:
    size_t position_ = 0;
};

struct MemorySink : qre::DataWriter {
    Bytes bytes;
    size_t capacity = SIZE_MAX;

    Status Reset() override { return Status::NotImplemented; }
    Status PutData(ByteSpan data) override {
        if (bytes.size() + data.size() > capacity) return Status::Failed;
        bytes.insert(bytes.end(), data.begin(), data.end());
        return Status::Ok;
    }
};

struct Sample {
    Sample(Bytes data, double start) : bytes(std::move(data)), time(start) {}
    explicit Sample(const qre::MediaData& data)
        : bytes(data.Data().begin(), data.Data().end()), time(data.GetStartTime()), type(data.frameType) {}

    Bytes bytes;
    double time;
    qre::FrameType type = qre::FrameType::None;

    bool operator==(const Sample&) const = default;
};

struct Track {
    qre::TrackInfo info;
    std::vector<Sample> samples;

    Bytes Joined() const;
    std::vector<double> Times() const;
};

/// A threaded demultiplexer on a stream in memory.
struct OpenStream {
    explicit OpenStream(Bytes bytes) : source(std::move(bytes)) {}

    Status Open(uint32_t flags = qre::kSelectAllAudioAllVideo | qre::kStopAfterDiscovery);
    const qre::SplitterInfo& Info();
    /// Runs the demultiplexer and reads up to `limit` samples; `ending` says what stopped it.
    std::vector<Sample> Read(uint32_t track, size_t limit = SIZE_MAX);
    /// Every enabled track, one after the other.
    std::vector<Track> ReadAll();

    MemorySource source;
    qre::DemuxerParams params;
    qre::ThreadedDemuxer demuxer;
    Status ending = Status::Ok;
};

/// The audio and video tracks of a whole stream.
std::vector<Track> Demultiplex(Bytes stream);

qre::MPEG2MuxerParams MuxerParamsFor(qre::SystemStreamType type, const std::vector<Track>& tracks, MemorySink& sink);
/// Feeds the tracks in order of time, each sample 0.3 s later than it says.
Bytes Multiplex(qre::SystemStreamType type, const std::vector<Track>& tracks);

/// A clip with a small picture and 48 kHz stereo sound, as ffmpeg writes it with `options`.
Path Clip(const std::string& name, const std::string& options, int seconds = 2);
/// The payload of one stream as ffmpeg finds it, such as "a:0".
Bytes CopiedStream(const Path& file, const std::string& stream, const std::string& inputOptions = "");
/// The values of one field, such as "pts", for the packets of a stream; -1 where there is none.
std::vector<int64_t> PacketField(const Path& file, const std::string& stream, const std::string& field);
/// In ticks of 90 kHz.
int64_t Ticks(double seconds);
/// The pictures that ffmpeg decodes from a track as an elementary stream.
Bytes DecodeTrack(const Track& track);

}  // namespace test::mpeg2

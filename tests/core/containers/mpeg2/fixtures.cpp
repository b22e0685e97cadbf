/*
 * Drives the demuxer and muxer over streams in memory for the tests, and wraps the ffmpeg calls
 * that give the expected values. Open must come before Info, Read or ReadAll; Read starts the
 * demuxer and leaves in `ending` why it stopped. ReadAll calls Read for one enabled track after
 * another, and Demultiplex does the whole sequence for a buffer. Multiplex goes the other way,
 * feeding samples of several tracks to the muxer in time order.
 */
#include "fixtures.h"

#include <cmath>
#include <map>

namespace test::mpeg2 {

Bytes Track::Joined() const {
    Bytes joined;
    for (const Sample& sample : samples) joined.insert(joined.end(), sample.bytes.begin(), sample.bytes.end());
    return joined;
}

std::vector<double> Track::Times() const {
    std::vector<double> times;
    for (const Sample& sample : samples) times.push_back(sample.time);
    return times;
}

// Overwrites the flags and the reader but keeps other params set beforehand. params then points at
// this object's own source, so the object must stay where it is.
Status OpenStream::Open(uint32_t flags) {
    params.flags = flags;
    params.dataReader = &source;
    return demuxer.Init(&params);
}

const qre::SplitterInfo& OpenStream::Info() {
    const qre::SplitterInfo* info = nullptr;
    if (demuxer.GetInfo(info) != Status::Ok) throw std::runtime_error("no description");
    return *info;
}

std::vector<Sample> OpenStream::Read(uint32_t track, size_t limit) {
    std::vector<Sample> samples;
    qre::MediaData data;
    // Run is called at every Read, also when another track has just been read to its end.
    ending = demuxer.Run();
    // Stopping at the limit leaves `ending` at Ok; otherwise it holds the status that ended the
    // loop.
    while (ending == Status::Ok && samples.size() < limit) {
        ending = demuxer.GetNextData(&data, track);
        if (ending == Status::Ok) samples.emplace_back(data);
    }
    return samples;
}

std::vector<Track> OpenStream::ReadAll() {
    std::vector<Track> tracks;
    const auto& found = Info().tracks;
    for (uint32_t index = 0; index < found.size(); ++index) {
        if (!found[index]->enabled) continue;
        // Braces evaluate from left to right, so the description is copied before the track is
        // read.
        tracks.push_back({*found[index], Read(index)});
        EXPECT_EQ(ending, Status::EndOfStream);
    }
    // Puts video first and otherwise keeps the order. From here on a position in the result is no
    // longer the demuxer's track index.
    std::ranges::stable_partition(tracks, [](const Track& track) { return track.info.video.has_value(); });
    return tracks;
}

std::vector<Track> Demultiplex(Bytes stream) {
    OpenStream input(std::move(stream));
    EXPECT_EQ(input.Open(), Status::Ok);
    // Sends callers through a seek to the start as well, not just a plain read after Open.
    EXPECT_EQ(input.demuxer.SetTimePosition(0), Status::Ok);
    return input.ReadAll();
}

qre::MPEG2MuxerParams MuxerParamsFor(qre::SystemStreamType type, const std::vector<Track>& tracks, MemorySink& sink) {
    qre::MPEG2MuxerParams params;
    params.systemStreamType = type;
    params.dataWriter = &sink;
    // Copied by value, so resetting the stream IDs does not touch the caller's tracks. The order
    // is kept, because PutData addresses tracks by this index.
    for (Track track : tracks) {
        if (track.info.video) {
            track.info.video->streamId = 0;
            params.tracks.emplace_back().info = *track.info.video;
        } else {
            track.info.audio->streamId = 0;
            params.tracks.emplace_back().info = *track.info.audio;
        }
    }
    return params;
}

Bytes Multiplex(qre::SystemStreamType type, const std::vector<Track>& tracks) {
    MemorySink sink;
    qre::MPEG2Muxer muxer;
    auto params = MuxerParamsFor(type, tracks, sink);
    EXPECT_EQ(muxer.Init(&params), Status::Ok);

    std::multimap<double, std::pair<int, const Sample*>> schedule;
    for (int index = 0; index < std::ssize(tracks); ++index) {
        double due = 0;
        for (const Sample& sample : tracks[index].samples) {
            // The due time never goes back, so coding order survives the sorting. Times 0, 0.12,
            // 0.04, 0.08 become due at 0, 0.12, 0.12, 0.12, and a multimap keeps equal keys in the
            // order of insertion.
            due = std::max(due, sample.time);
            schedule.insert({due, {index, &sample}});
        }
    }
    for (const auto& [due, entry] : schedule) {
        qre::MediaData data{ByteSpan(entry.second->bytes)};
        // The muxer gets the sample's own time, not the due time, moved on by the clock delay.
        data.SetTime(entry.second->time + params.systemClockDelay);
        EXPECT_EQ(muxer.PutData(&data, entry.first), Status::Ok);
    }
    EXPECT_EQ(muxer.Close(), Status::Ok);
    return sink.bytes;
}

Path Clip(const std::string& name, const std::string& options, int seconds) {
    // Pictures come at 25 per second, so two seconds make 50. The options stand after both inputs
    // and thus apply to the output.
    return referee::Fixture(name, referee::VideoSource(176, 144, 25 * seconds) + " " +
                                      referee::AudioSource(48000, 2, seconds) + " " + options);
}

Bytes CopiedStream(const Path& file, const std::string& stream, const std::string& inputOptions) {
    // -copyinkf keeps packets that come before the first key frame, which a plain stream copy
    // would drop.
    return referee::Ffmpeg(inputOptions + " -i " + Quote(file) + " -map 0:" + stream + " -c copy -copyinkf -f data -");
}

std::vector<int64_t> PacketField(const Path& file, const std::string& stream, const std::string& field) {
    std::vector<int64_t> values;
    for (const auto& packet : referee::Probe(file, "-select_streams " + stream + " -show_entries packet=" + field)) {
        // A packet without the field adds nothing, while "N/A" adds -1 and so keeps its place.
        const auto value = packet.find(field);
        if (value != packet.end()) values.push_back(value->second == "N/A" ? -1 : std::stoll(value->second));
    }
    return values;
}

int64_t Ticks(double seconds) {
    // Rounds instead of cutting off, since a time such as 0.04 is not exact in binary and could
    // fall just below its 3600 ticks.
    return std::llround(seconds * 90000);
}

Bytes DecodeTrack(const Track& track) {
    const std::map<qre::TrackType, std::string> kFormats = {{qre::TrackType::Mpeg1Video, "mpegvideo"},
                                                            {qre::TrackType::Mpeg2Video, "mpegvideo"},
                                                            {qre::TrackType::Mpeg4Video, "m4v"},
                                                            {qre::TrackType::H264, "h264"},
                                                            {qre::TrackType::H263, "h263"},
                                                            {qre::TrackType::H261, "h261"}};
    // The format is named because a bare elementary stream has no container to tell it. A type
    // outside the map, such as audio, makes at() throw.
    return referee::DecodeVideo(TempFile("track.es", track.Joined()), "", "-f " + kFormats.at(track.info.type));
}

}  // namespace test::mpeg2

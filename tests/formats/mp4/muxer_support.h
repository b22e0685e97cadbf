// Drives the MP4 multiplexer with streams that ffmpeg has encoded.
#pragma once

#include "bitstream/byte_order.h"
#include "codecs/params/container_params.h"
#include "formats/mp4/mp4_muxer.h"
#include "support/fake_stream.h"
#include "support/read_packets.h"

namespace dazud::codecs {

struct MuxerInput {
    RefPtr<StreamInfo> info;
    test::StoredPackets packets;
};

inline RefPtr<StreamInfo> VideoInfo(StreamType type) {
    auto video = createVideoStreamInfo();
    video->setStreamType(type);
    video->setFrameWidth(96);
    video->setFrameHeight(64);
    video->setFrameRate(25);
    return video;
}

inline RefPtr<StreamInfo> AudioInfo(StreamType type) {
    auto audio = createAudioStreamInfo();
    audio->setStreamType(type);
    audio->setChannels(2);
    audio->setSampleRate(44100);
    audio->setBitsPerSample(16);
    return audio;
}

inline test::StoredPacket PacketOf(test::ByteSpan data, double time) {
    return {data.size(), "", time, false, {data.begin(), data.end()}};
}

/// The packets of a file's only stream with their data, as the referee's parsers cut, time and flag them.
inline test::StoredPackets LoadPackets(const test::Path& file) {
    test::StoredPackets packets = test::ProbePackets(file, "")[0];
    const test::Bytes data = test::referee::Ffmpeg("-i " + test::Quote(file) + " -map 0 -c copy -f data -");
    auto next = data.begin();
    for (test::StoredPacket& packet : packets) {
        packet.data.assign(next, next + static_cast<ptrdiff_t>(packet.size));
        next += static_cast<ptrdiff_t>(packet.size);
    }
    return packets;
}

inline bool Push(Muxer& muxer, const test::StoredPacket& packet, int input) {
    const auto sample = createMediaSample();
    sample->setBuffer(createMediaBuffer(packet.data));
    sample->setStartTime(packet.time);
    return muxer.push(sample.get(), input);
}

inline CodecError ErrorOf(const Muxer& muxer) {
    return CodecError{muxer.error()->code()};
}

/// A multiplexer after `open`, successful or not.
inline RefPtr<Muxer> OpenMuxer(const std::vector<MuxerInput>& inputs, Stream& output,
                               Mp4MuxerParams* params = nullptr) {
    auto muxer = createMp4Muxer();
    for (const MuxerInput& input : inputs) muxer->inputs()->add(input.info.get());
    muxer->open(&output, params, nullptr);
    return muxer;
}

/// Pushes and ends one input after the other, and gives the first error.
/// The multiplexer after it took every packet, or after the call that failed.
inline RefPtr<Muxer> MultiplexThrough(const std::vector<MuxerInput>& inputs, Stream& output,
                                      Mp4MuxerParams* params = nullptr) {
    auto muxer = OpenMuxer(inputs, output, params);
    if (!muxer->isOpen()) return muxer;
    for (int input = 0; input < std::ssize(inputs); ++input) {
        for (const test::StoredPacket& packet : inputs[input].packets) {
            if (!Push(*muxer, packet, input)) return muxer;
        }
        if (!muxer->endOfStream(input)) return muxer;
    }
    return muxer;
}

inline CodecError Multiplex(const std::vector<MuxerInput>& inputs, Stream& output, Mp4MuxerParams* params = nullptr) {
    const auto muxer = MultiplexThrough(inputs, output, params);
    return muxer->error()->failed() ? ErrorOf(*muxer) : CodecError::None;
}

inline test::Path WriteMp4(const std::vector<MuxerInput>& inputs, Mp4MuxerParams* params = nullptr) {
    const auto output = makeRef<test::FakeStream>();
    EXPECT_EQ(Multiplex(inputs, *output, params), CodecError::None);
    return test::TempFile("written.mp4", output->bytes);
}

/// 20 pictures of 96 x 64 in a transport stream, which holds a packet with a time for each.
inline test::Path EncodedVideo(const std::string& name, const std::string& options) {
    return test::referee::Fixture(name + ".ts", test::referee::VideoSource(96, 64, 20) + " -g 8 " + options);
}

inline test::Path EncodedAudio(const std::string& name, const std::string& options = "", int channels = 2) {
    return test::referee::Fixture(name, test::referee::AudioSource(44100, channels, 0.8) + " " + options);
}

/// The payload of the `index`th box of that type.
inline test::Bytes BoxPayload(const test::Bytes& file, std::string_view type, int index = 0) {
    const uint8_t* start = &file[test::OffsetOf(file, type, index) - 4];
    return {start + 8, start + qre::LoadBigEndian<uint32_t>(start)};
}

}  // namespace dazud::codecs

// Each format that the MP4 writer stores must decode in ffmpeg exactly as its source does.
#include <gmock/gmock.h>

#include "bitstream/start_code.h"
#include "codecs/containers/file_demuxers.h"
#include "formats/mp4/hevc_parameter_sets.h"
#include "muxer_support.h"

namespace dazud::codecs {
namespace {

using namespace test;

constexpr double kTick = 1.0 / 48000;
const std::string kX265 = "-c:v libx265 -x265-params log-level=none:pools=none:open-gop=0";

// The packets of a written track, with the referee's parsers off so that times and flags are the file's.
void ExpectSameTimes(const Path& written, const StoredPackets& source, bool keyFlags) {
    const StoredPackets packets = ProbePackets(written)[0];
    ASSERT_FALSE(packets.empty());
    const double delay = packets.front().time - source.front().time;
    EXPECT_NEAR(delay, 0, 0.081);
    EXPECT_TRUE(SamePackets(packets, source,
                            {.data = false, .keyFlags = keyFlags, .timeTolerance = kTick + 1e-6, .delay = delay}));
}

TEST(Mp4Formats, VideoDecodesAsItsSource) {
    const std::pair<StreamType, Path> cases[] = {
        {StreamType::H264, EncodedVideo("h264", "-c:v libx264 -bf 3 -slices 2")},
        {StreamType::HEVC, EncodedVideo("hevc", kX265)},
        {StreamType::MPEG2_Video, EncodedVideo("mpeg2", "-c:v mpeg2video -bf 2")},
        {StreamType::MPEG1_Video, EncodedVideo("mpeg1", "-c:v mpeg1video -bf 2")},
        {StreamType::MPEG4_Video, EncodedVideo("mpeg4", "-c:v mpeg4 -bf 2")},
        {StreamType::MJPEG, referee::Fixture("jpeg.avi", referee::VideoSource(96, 64, 3) + " -c:v mjpeg")},
    };
    for (const auto& [type, source] : cases) {
        SCOPED_TRACE(source);
        StoredPackets packets = LoadPackets(source);
        const double start = packets.front().time;
        for (StoredPacket& packet : packets) packet.time -= start;
        const Path written = WriteMp4({{VideoInfo(type), packets}});
        EXPECT_EQ(referee::Complaints(written), "");
        EXPECT_TRUE(referee::DecodeVideo(written) == referee::DecodeVideo(source));
        ExpectSameTimes(written, packets, true);
    }
}

TEST(Mp4Formats, ConfigurationRecordsAreTheReferees) {
    const std::tuple<StreamType, const char*, Path> cases[] = {
        {StreamType::H264, "avcC", EncodedVideo("h264_main", "-c:v libx264 -profile:v main")},
        {StreamType::H264, "avcC", EncodedVideo("h264_422", "-c:v libx264 -pix_fmt yuv422p10le")},
        {StreamType::HEVC, "hvcC",
         EncodedVideo("hevc_tools", kX265 + ":temporal-layers=1:scaling-list=default:info=0 -pix_fmt yuv422p10le")},
    };
    for (const auto& [type, box, source] : cases) {
        const Path copied = referee::Fixture("copy.mp4", "-i " + Quote(source) + " -c copy");
        Bytes expected = BoxPayload(ReadFile(copied), box);
        EXPECT_EQ(BoxPayload(ReadFile(WriteMp4({{VideoInfo(type), LoadPackets(source)}})), box), expected) << source;
    }
}

TEST(Mp4Formats, AnHevcSpsIsFollowedThroughItsHrdParameters) {
    const Path source = EncodedVideo("hevc_hrd", kX265 + ":hrd=1:vbv-bufsize=500:vbv-maxrate=500:temporal-layers=1");
    const Bytes unit = LoadPackets(source).at(0).data;
    const ByteSpan rest = qre::AfterStartCode(unit, 33 << 1).value().subspan(1);
    Bytes sps;
    qre::RemoveEmulationPrevention(rest.first(qre::FindStartCode(rest)), sps);
    qre::BitReader bits(sps);
    mp4::HevcConfigFields fields;
    mp4::parseHevcSps(bits, fields);
    EXPECT_EQ(bits.Read(2), 0b01U);  // sps_extension_present_flag and the stop bit
    EXPECT_EQ(bits.Read(32), 0U);
}

TEST(Mp4Formats, H264ParameterSetsStayInTheSamplesOnceTheyChange) {
    const Path first = EncodedVideo("h264", "-c:v libx264 -bf 3 -slices 2");
    const Path second = EncodedVideo("h264_baseline", "-c:v libx264 -profile:v baseline");
    StoredPackets packets;
    Bytes pictures;
    for (const Path& source : {first, second, first}) {
        const double offset = 0.04 * static_cast<double>(packets.size());
        for (const StoredPacket& packet : LoadPackets(source))
            packets.push_back(PacketOf(packet.data, packet.time + offset));
        std::ranges::copy(referee::DecodeVideo(source), std::back_inserter(pictures));
    }
    // A second track has parameter sets of its own.
    const Path written =
        WriteMp4({{VideoInfo(StreamType::H264), packets}, {VideoInfo(StreamType::H264), LoadPackets(second)}});
    EXPECT_TRUE(referee::DecodeVideo(written) == pictures);
    EXPECT_EQ(BoxPayload(ReadFile(written), "avcC", 1).at(1), 66);
    const StoredPackets stored = ProbePackets(written)[0];
    EXPECT_TRUE(stored.at(20).key && stored.at(40).key);
    EXPECT_GT(stored.at(40).size, stored.at(0).size);
}

TEST(Mp4Formats, AConfigurationMayComeAsTheFirstSample) {
    const std::pair<RefPtr<StreamInfo>, Path> cases[] = {
        {VideoInfo(StreamType::MPEG4_Video),
         referee::Fixture("mpeg4.mp4", referee::VideoSource(96, 64, 5) + " -c:v mpeg4")},
        {AudioInfo(StreamType::AAC), EncodedAudio("aac.mp4", "-use_editlist 0")},
    };
    for (const auto& [info, source] : cases) {
        SCOPED_TRACE(source);
        const auto demuxer = createMp4Demuxer();
        ASSERT_TRUE(demuxer->open(makeRef<FakeStream>(ReadFile(source)).get(), nullptr));
        StoredPackets packets = ReadPackets(*demuxer, 0);
        packets.insert(packets.begin(),
                       PacketOf(demuxer->splitterInfo()->streams()->at(0)->decoderConfig()->bytes(), kNoTime));
        const Path written = WriteMp4({{info, packets}});
        EXPECT_TRUE(SamePackets(ProbePackets(written)[0], ProbePackets(source)[0], {.timeTolerance = kTick}));
        const auto config = [](const Path& file) {
            return referee::Probe(file, "-show_streams -show_data_hash md5").at(0).at("extradata_hash");
        };
        EXPECT_EQ(config(written), config(source));
    }
}

// The stream in pieces of `size` bytes, each with the time of the first frame that begins in it, as in a PES packet.
StoredPackets Recut(const StoredPackets& frames, size_t size) {
    const Bytes stream = Joined(frames);
    StoredPackets pieces;
    for (size_t at = 0; at < stream.size(); at += size) {
        pieces.push_back(PacketOf(ByteSpan(stream).subspan(at, std::min(size, stream.size() - at)), kNoTime));
    }
    size_t position = 0;
    for (const StoredPacket& frame : frames) {
        if (pieces[position / size].time == kNoTime) pieces[position / size].time = frame.time;
        position += frame.data.size();
    }
    return pieces;
}

TEST(Mp4Formats, AudioIsStoredFrameByFrameHoweverItWasCut) {
    const std::pair<StreamType, Path> cases[] = {
        {StreamType::AAC, EncodedAudio("stereo.aac")},
        {StreamType::MPEG_Audio, EncodedAudio("layer2.mp2")},
        {StreamType::MPEG_Audio, EncodedAudio("layer3.mp3", "-q:a 5 -write_xing 0 -id3v2_version 0")},
    };
    for (const auto& [type, source] : cases) {
        SCOPED_TRACE(source);
        const StoredPackets frames = LoadPackets(source);
        const Path written = WriteMp4({{AudioInfo(type), frames}});
        // Left to itself, the referee would choose its layer II decoder by the container.
        const std::string decoder = type == StreamType::AAC ? "" : "-c:a mp3float";
        EXPECT_TRUE(referee::DecodeAudio(written, "", decoder) == referee::DecodeAudio(source, "", decoder));
        ExpectSameTimes(written, frames, false);

        const StoredPackets copied = ProbePackets(referee::Fixture("copy.mp4", "-i " + Quote(source) + " -c copy"))[0];
        for (const size_t size : {3, 2800}) {
            const Path recut = WriteMp4({{AudioInfo(type), Recut(frames, size)}});
            EXPECT_TRUE(SamePackets(ProbePackets(recut)[0], copied, {.timeTolerance = kTick})) << size;
        }
    }
}

// A file may keep each MP3 frame with its own main data, in more or fewer bytes than its header gives: each sample
// stays as it came, where cutting the stream anew by the headers would lose all but a few.
TEST(Mp4Formats, MpegAudioSamplesOfOtherLengthsThanTheirHeadersStayWhole) {
    const StoredPackets frames = LoadPackets(EncodedAudio("layer3.mp3", "-q:a 5 -write_xing 0 -id3v2_version 0"));
    // Bytes added, or taken away where negative: the shortest frame holds more than its header and side information.
    constexpr int kChanges[] = {-100, 60, 0, 1, -1, 3, -37};
    StoredPackets packed;
    for (size_t i = 0; i < frames.size(); ++i) {
        Bytes bytes = frames[i].data;
        // Its main data begins in it, as in such a file (ISO/IEC 11172-3, 2.4.1.7: main_data_begin is 0), after the
        // header and the CRC where there is one.
        const size_t sideInformation = (bytes[1] & 1) == 0 ? 6 : 4;
        bytes[sideInformation] = 0;
        bytes[sideInformation + 1] &= 0x7F;
        const int change = kChanges[i % std::size(kChanges)];
        bytes.resize(bytes.size() + change, 0x55);
        packed.push_back({bytes.size(), Md5(bytes), frames[i].time, true, bytes});
    }
    const Path written = WriteMp4({{AudioInfo(StreamType::MPEG_Audio), packed}});
    EXPECT_TRUE(SamePackets(ProbePackets(written)[0], packed, {.timeTolerance = kTick}));
}

// A piece of MPEG audio that opens with a frame cut short, as a program stream's may where its sound was cut, and goes
// on with whole frames: the cut frame is one sample and each whole frame another, of layer II as of layer III. Only a
// frame that the source packs with its own main data stays a sample of another length than its header gives.
TEST(Mp4Formats, MpegAudioAfterAFrameCutShortIsStoredFrameByFrame) {
    for (const char* name : {"layer2.mp2", "layer3.mp3"}) {
        SCOPED_TRACE(name);
        const StoredPackets frames = LoadPackets(
            EncodedAudio(name, std::string_view(name).ends_with("mp3") ? "-write_xing 0 -id3v2_version 0" : ""));
        ASSERT_GT(frames.size(), 12U);
        const size_t cut = frames[0].data.size() / 2;
        StoredPackets pieces = {{}};
        // The first frame cut short, and the next six whole, in one piece; the rest a frame a piece.
        StoredPacket& first = pieces[0];
        first.data.assign(frames[0].data.begin(), frames[0].data.begin() + static_cast<ptrdiff_t>(cut));
        first.time = frames[0].time;
        for (size_t i = 1; i <= 6; ++i)
            first.data.insert(first.data.end(), frames[i].data.begin(), frames[i].data.end());
        first.size = first.data.size();
        pieces.insert(pieces.end(), frames.begin() + 7, frames.end());
        const Path written = WriteMp4({{AudioInfo(StreamType::MPEG_Audio), pieces}});
        const StoredPackets stored = ProbePackets(written)[0];
        ASSERT_EQ(stored.size(), frames.size());
        EXPECT_EQ(stored[0].size, cut);
        for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(stored[i].size, frames[i].data.size()) << i;
    }
}

// Pieces of MPEG audio whose whole frames zeros follow, as a program stream's PES payload may end where it was
// damaged or padded: each frame is a sample of its own, as is a frame cut short that opens such a piece, and the zeros
// are in none.
TEST(Mp4Formats, MpegAudioFramesThatZerosFollowInAPieceAreStoredFrameByFrame) {
    for (const char* name : {"layer2.mp2", "layer3.mp3"}) {
        SCOPED_TRACE(name);
        const StoredPackets frames = LoadPackets(
            EncodedAudio(name, std::string_view(name).ends_with("mp3") ? "-write_xing 0 -id3v2_version 0" : ""));
        ASSERT_GT(frames.size(), 20U);
        // Each piece: the frames from `first` to `last`, then so many zeros; the first piece opens with the first half
        // of its frame.
        const struct {
            size_t first;
            size_t last;
            size_t zeros;
        } pieces[] = {{0, 5, 174}, {6, 6, 2}, {7, 9, 3000}, {10, 10, 1}, {11, 15, 600}};
        StoredPackets input;
        StoredPackets expected;
        for (const auto& piece : pieces) {
            StoredPacket& packed = input.emplace_back();
            packed.time = frames[piece.first].time;
            for (size_t i = piece.first; i <= piece.last; ++i) {
                ByteSpan frame = frames[i].data;
                if (i == 0) frame = frame.first(frame.size() / 2);
                packed.data.insert(packed.data.end(), frame.begin(), frame.end());
                expected.push_back({frame.size(), Md5(frame), frames[i].time});
            }
            packed.data.resize(packed.data.size() + piece.zeros, 0);
            packed.size = packed.data.size();
        }
        input.insert(input.end(), frames.begin() + 16, frames.end());
        expected.insert(expected.end(), frames.begin() + 16, frames.end());
        const Path written = WriteMp4({{AudioInfo(StreamType::MPEG_Audio), input}});
        EXPECT_TRUE(SamePackets(ProbePackets(written)[0], expected, {.keyFlags = false, .timeTolerance = kTick}));
    }
}

// Pieces of MPEG audio whose frames fill of any byte follows, or lies between, as a filled or damaged PES payload holds
// it: each whole frame is a sample of its own with its time, and the fill is in none.
TEST(Mp4Formats, MpegAudioFramesAmongFillOfAnyByteAreStoredFrameByFrame) {
    for (const char* name : {"layer2.mp2", "layer3.mp3"}) {
        SCOPED_TRACE(name);
        const StoredPackets frames = LoadPackets(
            EncodedAudio(name, std::string_view(name).ends_with("mp3") ? "-write_xing 0 -id3v2_version 0" : ""));
        ASSERT_GT(frames.size(), 16U);
        // Each piece: the frames from `first` to `last`, with so many bytes of fill after the frame `after`; fewer than
        // half a frame's between two frames, which take the place of none.
        const struct {
            size_t first;
            size_t last;
            size_t after;
            size_t fill;
        } pieces[] = {{0, 5, 5, 174}, {6, 9, 7, 100}, {10, 12, 12, 3000}, {13, 15, 13, 60}};
        for (const uint8_t byte : {0x01, 0x55, 0x7F, 0x80, 0xE4, 0xF0, 0xFE, 0xFF}) {
            SCOPED_TRACE(static_cast<int>(byte));
            StoredPackets input;
            for (const auto& piece : pieces) {
                StoredPacket& filled = input.emplace_back();
                filled.time = frames[piece.first].time;
                for (size_t i = piece.first; i <= piece.last; ++i) {
                    filled.data.insert(filled.data.end(), frames[i].data.begin(), frames[i].data.end());
                    if (i == piece.after) filled.data.resize(filled.data.size() + piece.fill, byte);
                }
                filled.size = filled.data.size();
            }
            input.insert(input.end(), frames.begin() + 16, frames.end());
            const Path written = WriteMp4({{AudioInfo(StreamType::MPEG_Audio), input}});
            EXPECT_TRUE(SamePackets(ProbePackets(written)[0], frames, {.keyFlags = false, .timeTolerance = kTick}));
        }
    }
}

TEST(Mp4Formats, AdtsMayCarryItsOwnChannelLayout) {
    const Path source = EncodedAudio("program.aac", "-aac_pce 1", 4);
    const Path written = WriteMp4({{AudioInfo(StreamType::AAC), LoadPackets(source)}});
    EXPECT_EQ(referee::Probe(written).at(0).at("channels"), "4");
    EXPECT_TRUE(referee::DecodeAudio(written) == referee::DecodeAudio(source));
}

TEST(Mp4Formats, AdtsMayBeginInsideAFrameButMustGoOn) {
    const StoredPackets frames = LoadPackets(EncodedAudio("stereo.aac"));
    const Bytes stream = Joined(frames);
    MuxerInput input = {AudioInfo(StreamType::AAC), {PacketOf(ByteSpan(stream).subspan(10), 0)}};
    EXPECT_EQ(ProbePackets(WriteMp4({input}))[0].size(), frames.size() - 1);

    input.packets.push_back(PacketOf(Bytes(300, 0x21), 1));
    EXPECT_EQ(Multiplex({input}, *makeRef<FakeStream>()), CodecError::Unsupported);
}

TEST(Mp4Formats, OthersAreRefused) {
    for (const auto& info : {AudioInfo(StreamType::AMRNB), AudioInfo(StreamType::AC3), AudioInfo(StreamType::LPCM),
                             VideoInfo(StreamType::H263), VideoInfo(StreamType::VP8)}) {
        EXPECT_EQ(Multiplex({{info, {}}}, *makeRef<FakeStream>()), CodecError::Unsupported);
    }
    EXPECT_EQ(Multiplex({{createDataStreamInfo(), {}}}, *makeRef<FakeStream>()), CodecError::InvalidParameter);
}

}  // namespace
}  // namespace dazud::codecs

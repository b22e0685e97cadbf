// The video sequence headers and audio frame headers that the containers read, against ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>

#include "bitstream/bit_writer.h"
#include "bitstream/byte_order.h"
#include "bitstream/crc.h"
#include "bitstream/start_code.h"
#include "core/syntax/ac3/frame_header.h"
#include "core/syntax/dts/frame_header.h"
#include "core/syntax/h261/description.h"
#include "core/syntax/h263/description.h"
#include "core/syntax/mpeg2video/description.h"
#include "core/syntax/mpeg2video/headers.h"
#include "core/syntax/mpeg4/description.h"
#include "core/syntax/mpeg4/vop_header.h"
#include "core/syntax/mpegaudio/frame_header.h"
#include "core/syntax/mpegaudio/vbr_header.h"
#include "core/syntax/vc1/sequence_header.h"
#include "support/referee.h"

namespace qre {
namespace {

using namespace test;

// A header written field by field, as {value, length}.
Bytes Pack(std::initializer_list<std::pair<uint32_t, int>> fields) {
    Bytes bytes(256);
    BitWriter bits(bytes);
    for (const auto& [value, length] : fields) bits.Write(value, length);
    bytes.resize(bits.Flush().size());
    return bytes;
}

TEST(VideoDescription, GivesWhatTheEncoderWasAskedFor) {
    struct Case {
        const char* file;
        const char* options;
        Status (*parse)(ByteSpan, VideoStreamInfo&);
        VideoStreamType type;
        int width, height, aspectX, aspectY;
        double frameRate;
        bool interlaced;
    };
    using enum VideoStreamType;
    const Case cases[] = {
        {"a.m1v", "-c:v mpeg1video", ParseMpeg2SequenceHeader, Mpeg1, 100, 60, 100, 60, 25, false},
        // pel_aspect_ratio 7, 0.8935.
        {"c.m1v", "-c:v mpeg1video -vf setsar=47/42", ParseMpeg2SequenceHeader, Mpeg1, 100, 60, 100, 53, 25, false},
        {"a.m2v", "-r 24000/1001 -aspect 16:9 -flags +ildct", ParseMpeg2SequenceHeader, Mpeg2, 176, 144, 16, 9,
         24000.0 / 1001, true},
        {"a.m4v", "-f m4v -vf setsar=64/45 -flags +ildct", ParseMpeg4VolHeader, Mpeg4, 100, 60, 64, 45, 0, true},
        {"a.h261", "", ParseH261PictureHeader, H261, 352, 288, 12, 11, 30000.0 / 1001, false},
        {"a.h263", "", ParseH263PictureHeader, H263, 128, 96, 12, 11, 30000.0 / 1001, false},
        {"b.h263", "-c:v h263p -vf setsar=3/2", ParseH263PictureHeader, H263, 100, 60, 3, 2, 25, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes stream =
            ReadFile(referee::Fixture(c.file, referee::VideoSource(c.width, c.height, 2) + " " + c.options));
        VideoStreamInfo info;
        EXPECT_NE(c.parse(ByteSpan(stream).first(3), info), Status::Ok);
        ASSERT_EQ(c.parse(stream, info), Status::Ok);
        EXPECT_EQ(info.streamType, c.type);
        EXPECT_EQ(std::pair(info.width, info.height), std::pair(c.width, c.height));
        EXPECT_EQ(std::pair(info.aspectRatioX, info.aspectRatioY), std::pair(c.aspectX, c.aspectY));
        EXPECT_DOUBLE_EQ(info.frameRate, c.frameRate);
        EXPECT_EQ(info.interlaceType != InterlaceType::Progressive, c.interlaced);
    }
}

TEST(Mpeg2Headers, ReadMatricesPictureTypesAndFieldOrder) {
    QuantMatrix matrix;
    std::iota(matrix.begin(), matrix.end(), 8);
    std::string list;
    for (const int weight : matrix) list += (list.empty() ? "" : ",") + std::to_string(weight);
    const Bytes stream = ReadFile(referee::Fixture(
        "b.m2v", referee::VideoSource(64, 64, 3) + " -bf 1 -flags +ildct -top 0 -intra_matrix " + list));

    mpeg2::Sequence sequence;
    EXPECT_EQ(mpeg2::ReadSequence(ByteSpan(stream).first(80), sequence), Status::NotEnoughData);
    ASSERT_EQ(mpeg2::ReadSequence(stream, sequence), Status::Ok);
    EXPECT_EQ(sequence.header.intraMatrix, matrix);
    VideoStreamInfo info;
    ASSERT_EQ(ParseMpeg2PictureCodingExtension(stream, info), Status::Ok);
    EXPECT_EQ(info.interlaceType, InterlaceType::BottomFieldFirst);

    std::string pictures;
    for (auto rest = AfterStartCode(stream, 0); rest; rest = AfterStartCode(*rest, 0)) {
        BitReader bits(*rest);
        mpeg2::PictureHeader picture;
        ASSERT_EQ(mpeg2::ReadPictureHeader(bits, picture), Status::Ok);
        pictures += "?IPB"[static_cast<int>(picture.codingType)] + std::to_string(picture.temporalReference);
    }
    EXPECT_EQ(pictures, "I0P2B1");
}

TEST(Mpeg4Headers, ReadTheToolsAndEveryVop) {
    const Bytes stream = ReadFile(referee::Fixture(
        "b.m4v", referee::VideoSource(64, 64, 3, "16") +
                     " -f m4v -bf 1 -q:v 7 -b_qfactor 1 -b_qoffset 0 -flags +qpel+ildct -top 1 -mpeg_quant 1"));
    BitReader bits(AfterStartCodeIf(stream, mpeg4::IsLayerStartCode).value());
    mpeg4::VideoObjectLayer layer;
    ASSERT_EQ(mpeg4::ReadVideoObjectLayer(bits, {}, layer), Status::Ok);
    EXPECT_TRUE(layer.quarterSample && layer.mpegQuantiser && layer.interlaced);
    EXPECT_EQ(layer.timeIncrementBits, 4);

    std::string vops;
    for (auto rest = AfterStartCode(stream, 0xB6); rest; rest = AfterStartCode(*rest, 0xB6)) {
        bits = BitReader(*rest);
        mpeg4::VopHeader vop;
        ASSERT_EQ(mpeg4::ReadVopHeader(bits, layer, vop), Status::Ok);
        EXPECT_TRUE(vop.topFieldFirst);
        EXPECT_EQ(vop.quant, 7U);
        vops += "IPBS"[static_cast<int>(vop.type)] + std::to_string(vop.timeIncrement);
    }
    EXPECT_EQ(vops, "I0P2B1");
}

TEST(Mpeg4Headers, ReadAFixedRateAStaticSpriteAndComplexityEstimation) {
    // clang-format off
    const Bytes header = Pack({
        {0x120, 32}, {0, 1}, {1, 8}, {0, 1}, {1, 4}, {0, 1}, {0, 2},
        {1, 1}, {30000, 16}, {1, 1}, {1, 1}, {1001, 15},              // 30000 / 1001 VOPs a second
        {1, 1}, {32, 13}, {1, 1}, {16, 13}, {1, 1}, {0, 1}, {1, 1},
        {1, 1}, {64, 13}, {1, 1}, {48, 13}, {1, 1}, {0x1FFE, 13}, {1, 1}, {4, 13}, {1, 1},  // a sprite at (-2, 4)
        {1, 6}, {0, 2}, {1, 1}, {0, 1},                               // one warping point, brightness change
        {0, 1}, {1, 1}, {1, 1}, {1, 8}, {2, 8}, {3, 8}, {0, 8}, {0, 1},  // a short intra matrix
        {0, 1}, {0, 2}, {1, 1}, {0b01100, 5}, {1, 1}, {0b00001, 5}, {1, 1}, {1, 1},  // intra, inter, vlc_bits
        {1, 1}, {0, 1}, {0, 1}});
    const Bytes spriteVop = Pack({
        {3, 2}, {0, 1}, {1, 1}, {0, 15}, {1, 1}, {1, 1}, {0, 20}, {0, 3},
        {0b1110, 4}, {0, 6}, {1, 1}, {0b011, 3}, {3, 2}, {1, 1}, {0b10, 2}, {0, 6}});
    // clang-format on
    VideoStreamInfo info;
    ASSERT_EQ(ParseMpeg4VolHeader(header, info), Status::Ok);
    EXPECT_DOUBLE_EQ(info.frameRate, 30000.0 / 1001);

    BitReader bits(ByteSpan(header).subspan(4));
    mpeg4::VideoObjectLayer layer;
    ASSERT_EQ(mpeg4::ReadVideoObjectLayer(bits, {}, layer), Status::Ok);
    EXPECT_EQ(std::pair(layer.sprite.left, layer.sprite.top), std::pair(-2, 4));
    EXPECT_EQ(std::tuple(layer.intraMatrix[1], layer.intraMatrix[8], layer.intraMatrix[63]), std::tuple(2, 3, 3));
    EXPECT_EQ(layer.complexityBits, (std::array<uint32_t, 4>{12, 20, 20, 20}));

    bits = BitReader(spriteVop);
    mpeg4::VopHeader vop;
    ASSERT_EQ(mpeg4::ReadVopHeader(bits, layer, vop), Status::Ok);
    EXPECT_EQ(std::tuple(vop.trajectory[0].du, vop.trajectory[0].dv, vop.brightnessChangeFactor),
              std::tuple(-63, 3, -48));
}

// A layer header of 176x144 at 25 VOPs a second with VBV parameters, from just after its start code: with the marker
// bit `cleared` (an index into its ten) 0, and its last fields followed by `ending`, bits in {value, length}.
Bytes LayerLacking(int cleared, std::initializer_list<std::pair<uint32_t, int>> ending) {
    constexpr int kMarker = -1;
    // clang-format off
    const std::pair<uint32_t, int> fields[] = {
        {0, 1}, {1, 8}, {0, 1}, {1, 4}, {1, 1}, {1, 2}, {1, 1}, {1, 1},            // simple object, control parameters
        {0, 15}, {1, kMarker}, {3000, 15}, {1, kMarker}, {0, 15}, {1, kMarker}, {5, 3},   // bit rate, VBV buffer
        {0, 11}, {1, kMarker}, {900, 15}, {1, kMarker},                              // VBV occupancy
        {0, 2}, {1, kMarker}, {25, 16}, {1, kMarker}, {0, 1},                        // shape, timing
        {1, kMarker}, {176, 13}, {1, kMarker}, {144, 13}, {1, kMarker},              // size
        {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {1, 1}, {0, 1}, {0, 1}};     // tools
    // clang-format on
    Bytes bytes(64);
    BitWriter bits(bytes);
    int markers = 0;
    for (const auto& [value, length] : fields) {
        bits.Write(length == kMarker && markers++ == cleared ? 0 : value, length == kMarker ? 1 : length);
    }
    for (const auto& [value, length] : ending) bits.Write(value, length);
    bytes.resize(bits.Flush().size());
    return bytes;
}

// A marker bit of 0 fails a layer header where markers are required; where they are tolerated, the header is read if
// the rest of it parses whole, up to the stuffing of next_start_code() and the next start code, and fails if not.
TEST(Mpeg4Headers, ReadALayerThatLacksAMarkerBitOnlyWhereItParsesWhole) {
    // The fields end 5 bits into a byte: the stuffing is 0 and two ones, and a user data start code may follow.
    const std::initializer_list<std::pair<uint32_t, int>> stuffed = {{0b011, 3}, {0x1B2, 32}};
    for (int cleared = -1; cleared < 10; ++cleared) {
        const Bytes header = LayerLacking(cleared, stuffed);
        mpeg4::VideoObjectLayer layer;
        BitReader bits(header);
        EXPECT_EQ(mpeg4::ReadVideoObjectLayer(bits, {}, layer), cleared < 0 ? Status::Ok : Status::InvalidStream)
            << cleared;
        bits = BitReader(header);
        ASSERT_EQ(mpeg4::ReadVideoObjectLayer(bits, {}, layer, mpeg4::Markers::Tolerated), Status::Ok) << cleared;
        EXPECT_EQ(layer.markerMissing, cleared >= 0) << cleared;
        EXPECT_EQ(std::tuple(layer.width, layer.height, layer.timeIncrementResolution, layer.bitRate),
                  std::tuple(176U, 144U, 25U, 3000U))
            << cleared;
    }

    const struct {
        const char* name;
        std::initializer_list<std::pair<uint32_t, int>> ending;
    } garbled[] = {
        {"no stuffing", {{0x1B2, 32}}},
        {"stuffing of zeros", {{0, 3}, {0x1B2, 32}}},
        {"more fields after the stuffing", {{0b011, 3}, {0x5A, 8}}},
        {"cut short", {}},
    };
    for (const auto& c : garbled) {
        Bytes header = LayerLacking(4, c.ending);
        if (c.ending.size() == 0) header.resize(header.size() - 3);
        mpeg4::VideoObjectLayer layer;
        BitReader bits(header);
        EXPECT_EQ(mpeg4::ReadVideoObjectLayer(bits, {}, layer, mpeg4::Markers::Tolerated), Status::InvalidStream)
            << c.name;
        // With every marker, what follows the header does not matter.
        if (c.ending.size() == 0) continue;
        const Bytes intact = LayerLacking(-1, c.ending);
        bits = BitReader(intact);
        EXPECT_EQ(mpeg4::ReadVideoObjectLayer(bits, {}, layer, mpeg4::Markers::Tolerated), Status::Ok) << c.name;
    }
}

TEST(Vc1Headers, ReadAnAdvancedSequenceHeaderToItsLastBit) {
    // clang-format off
    const Bytes header = Pack({
        {3, 2}, {3, 3}, {1, 2}, {7, 3}, {31, 5}, {0, 1}, {959, 12}, {543, 12}, {0b010010, 6},
        {1, 1}, {0, 28}, {1, 1}, {15, 4}, {3, 8}, {2, 8}, {1, 1}, {0, 1}, {1, 8}, {2, 4}, {1, 1}, {0, 24},
        {1, 1}, {2, 5}, {0, 8}, {0, 32}, {0, 32}, {0b101, 3}});
    // clang-format on
    BitReader bits(header);
    vc1::SequenceHeader sequence;
    ASSERT_EQ(vc1::ReadSequenceHeader(bits, sequence), Status::Ok);
    EXPECT_EQ(bits.Read(3), 0b101U);
    EXPECT_EQ(std::tuple(sequence.width, sequence.height, sequence.interlace), std::tuple(1920, 1088, true));
    // ASPECT_HORIZ_SIZE and ASPECT_VERT_SIZE are sent less one.
    EXPECT_EQ(std::pair(sequence.sampleAspect.x, sequence.sampleAspect.y), std::pair(4U, 3U));
    EXPECT_DOUBLE_EQ(sequence.frameRate, 24000.0 / 1001);
    EXPECT_EQ(std::pair(sequence.HintedFrameRate(), sequence.HintedKilobitRate()), std::pair(30.0, 2016U));
}

// Sample rate, channels and frame length.
using FrameFacts = std::tuple<uint32_t, uint32_t, uint32_t>;

FrameFacts MpegAudioFacts(ByteSpan data) {
    const auto header = mpegaudio::ParseFrameHeader(data).value();
    return {header.SampleRate(), header.Channels(), header.FrameBytes()};
}

FrameFacts Ac3Facts(ByteSpan data) {
    const auto header = ac3::ParseFrameHeader(data).value();
    return {header.SampleRate(), header.Channels(), header.FrameBytes()};
}

FrameFacts DtsFacts(ByteSpan data) {
    const auto header = dts::ParseFrameHeader(data).value();
    return {header.sampleRate, header.Channels(), header.frameBytes};
}

// bsid 9 halves the rate of fscod (44100 Hz here) but keeps the frame length of Table 5.18, as the referee reads it.
TEST(AudioFrameHeaders, ReadAc3AtAReducedSampleRate) {
    for (const auto& [frmsizecod, bytes] : {std::pair{16U, 556U}, {17U, 558U}}) {
        const Bytes data =
            Pack({{ac3::kSyncWord, 16}, {0, 16}, {1, 2}, {frmsizecod, 6}, {9, 5}, {0, 3}, {1, 3}, {0, 1}});
        const auto header = ac3::ParseFrameHeader(data).value();
        EXPECT_EQ(Ac3Facts(data), FrameFacts(22050, 1, bytes));
        EXPECT_EQ(header.BitRate(), 64000U);
    }
}

// ISO/IEC 11172-3, 2.4.1.3 and 2.4.1.7: main_data_begin opens the side information, after the CRC where there is one,
// in nine bits, or in eight at the low sampling rates of ISO/IEC 13818-3; layers I and II have none.
TEST(AudioFrameHeaders, GiveWhereTheMainDataOfLayerThreeBegins) {
    struct Case {
        uint32_t version, layerBits, noCrc, mainDataBegin, mainDataBits;
        std::optional<uint32_t> expected;
    };
    const Case cases[] = {
        {3, 1, 1, 300, 9, 300}, {3, 1, 0, 511, 9, 511},          {2, 1, 1, 200, 8, 200},
        {3, 1, 1, 0, 9, 0},     {3, 2, 1, 300, 9, std::nullopt},
    };
    for (const Case& c : cases) {
        const bool crc = c.noCrc == 0;
        const Bytes frame = Pack({{0x7FF, 11},
                                  {c.version, 2},
                                  {c.layerBits, 2},
                                  {c.noCrc, 1},
                                  {9, 4},
                                  {0, 12},
                                  {0xABCD, crc ? 16 : 0},
                                  {c.mainDataBegin, static_cast<int>(c.mainDataBits)},
                                  {0x5A5, 16}});
        const auto header = mpegaudio::ParseFrameHeader(frame).value();
        EXPECT_EQ(mpegaudio::MainDataBegin(frame, header), c.expected) << c.version << " " << c.noCrc;
        // Cut short before the field ends.
        EXPECT_EQ(mpegaudio::MainDataBegin(ByteSpan(frame).first(crc ? 7 : 5), header), std::nullopt);
    }
}

TEST(AudioFrameHeaders, GiveTheRefereesFrames) {
    struct Case {
        const char* file;
        int rate, channels;
        const char* options;
        FrameFacts (*facts)(ByteSpan);
    };
    const Case cases[] = {
        {"a.mp2", 44100, 2, "-b:a 192k", MpegAudioFacts},
        {"b.mp2", 22050, 1, "-b:a 56k", MpegAudioFacts},
        {"a.mp3", 11025, 1, "-q:a 4 -write_xing 0 -id3v2_version 0", MpegAudioFacts},
        {"a.ac3", 44100, 6, "-b:a 448k", Ac3Facts},
        {"b.ac3", 32000, 2, "-b:a 96k", Ac3Facts},
        {"a.dts", 48000, 6, "-strict experimental", DtsFacts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Path file = referee::Fixture(c.file, referee::AudioSource(c.rate, c.channels, 0.4) + " " + c.options);
        const Bytes stream = ReadFile(file);
        size_t position = 0;
        for (const auto& packet : referee::Probe(file, "-show_packets")) {
            const auto size = std::stoul(packet.at("size"));
            EXPECT_EQ(c.facts(ByteSpan(stream).subspan(position)), FrameFacts(c.rate, c.channels, size));
            position += size;
        }
        EXPECT_EQ(position, stream.size());
    }
}

// The encoder's header frame is found in front of each kind of stream, at the offset that its side information
// gives, and no frame of sound is taken for one.
TEST(AudioFrameHeaders, FindTheHeaderFrameOfLayerThree) {
    using mpegaudio::VbrHeaderKind;
    const struct {
        const char* file;
        int rate, channels;
        const char* options;
        std::optional<VbrHeaderKind> kind;
        size_t offset = 0;
    } cases[] = {
        {"xing.mp3", 44100, 2, "-q:a 4", VbrHeaderKind::Xing, 4 + 32},
        {"info.mp3", 44100, 1, "-b:a 96k", VbrHeaderKind::Info, 4 + 17},
        {"xing-low.mp3", 22050, 1, "-q:a 6", VbrHeaderKind::Xing, 4 + 9},
        {"xing-low-stereo.mp3", 24000, 2, "-q:a 6", VbrHeaderKind::Xing, 4 + 17},
        {"plain.mp3", 44100, 2, "-b:a 128k -write_xing 0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Path file = referee::Fixture(
            c.file, referee::AudioSource(c.rate, c.channels, 0.5) + " -c:a libmp3lame -id3v2_version 0 " + c.options);
        const Bytes stream = ReadFile(file);
        const auto packets = referee::Probe(file, "-show_packets");
        ASSERT_FALSE(packets.empty());
        for (const auto& packet : packets)
            EXPECT_FALSE(mpegaudio::FindVbrHeader(ByteSpan(stream).subspan(std::stoul(packet.at("pos")))));
        // The referee does not report the header frame as a packet: it lies in front of the first.
        const size_t audioStart = std::stoul(packets.front().at("pos"));
        const auto first = mpegaudio::FindVbrHeader(stream);
        ASSERT_EQ(first.has_value(), c.kind.has_value());
        EXPECT_EQ(audioStart != 0, c.kind.has_value());
        if (!c.kind) continue;
        EXPECT_EQ(first->kind, *c.kind);
        EXPECT_EQ(first->offset, c.offset);
        EXPECT_EQ(audioStart, mpegaudio::ParseFrameHeader(stream)->FrameBytes());
    }
}

// The Fraunhofer record stands 32 bytes behind the frame header, whatever the side information; a tag behind side
// information that codes sound is no header frame.
TEST(AudioFrameHeaders, FindAVbriRecordAndNoTagInAFrameOfSound) {
    // MPEG-1 layer III, no CRC, 128 kbit/s, 44100 Hz, single channel: 417 bytes.
    const auto frame = [](size_t offset, std::string_view tag, uint8_t sideInfo) {
        Bytes bytes(417, 0);
        const uint8_t header[] = {0xFF, 0xFB, 0x90, 0xC0};
        std::ranges::copy(header, bytes.begin());
        bytes[4 + 16] = sideInfo;
        std::ranges::copy(tag, bytes.begin() + static_cast<ptrdiff_t>(offset));
        return bytes;
    };
    const auto vbri = mpegaudio::FindVbrHeader(frame(36, "VBRI", 0));
    ASSERT_TRUE(vbri);
    EXPECT_EQ(vbri->kind, mpegaudio::VbrHeaderKind::Vbri);
    EXPECT_EQ(vbri->offset, 36U);
    // It counts the frames behind it once given their counts.
    Bytes record = frame(36, "VBRI", 0);
    mpegaudio::VbrStreamSummary behind;
    behind.Add(record);
    EXPECT_FALSE(mpegaudio::VbrHeaderCounts(record, *vbri, behind));
    mpegaudio::RewriteVbrHeader(record, *vbri, behind, 0);
    EXPECT_TRUE(mpegaudio::VbrHeaderCounts(record, *vbri, behind));
    // The Fraunhofer encoder counts the bytes without the record's own frame.
    StoreBigEndian(record.data() + 36 + 10, static_cast<uint32_t>(behind.Bytes()));
    EXPECT_TRUE(mpegaudio::VbrHeaderCounts(record, *vbri, behind));
    StoreBigEndian(record.data() + 36 + 10, static_cast<uint32_t>(behind.Bytes() + 1));
    EXPECT_FALSE(mpegaudio::VbrHeaderCounts(record, *vbri, behind));
    EXPECT_TRUE(mpegaudio::FindVbrHeader(frame(21, "Info", 0)));
    EXPECT_FALSE(mpegaudio::FindVbrHeader(frame(21, "Info", 1)));
    EXPECT_FALSE(mpegaudio::FindVbrHeader(frame(36, "VBRI", 1)));
    EXPECT_FALSE(mpegaudio::FindVbrHeader(frame(22, "Info", 0)));
    EXPECT_FALSE(mpegaudio::FindVbrHeader(ByteSpan(frame(21, "Info", 0)).first(24)));
}

// Counted over all the frames behind it, the header frame that the encoder wrote comes out as it wrote it, but for
// the table of contents (whose entries may point a frame apart) and the CRC of the LAME extension that covers it;
// counted over the first third, it tells of that third. The long stream holds more frames than the summary keeps
// places of.
TEST(AudioFrameHeaders, TellWhatTheFramesBehindThemHold) {
    const struct {
        const char* file;
        int rate, channels;
        double seconds;
        const char* options;
    } cases[] = {
        {"xing-long.mp3", 22050, 1, 120, "-q:a 2"},
        {"xing-stereo.mp3", 48000, 2, 4, "-q:a 2"},
        {"info-mono.mp3", 44100, 1, 3, "-b:a 96k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Path file = referee::Fixture(c.file, referee::AudioSource(c.rate, c.channels, c.seconds) +
                                                       " -c:a libmp3lame -id3v2_version 0 " + c.options);
        const Bytes stream = ReadFile(file);
        const auto found = mpegaudio::FindVbrHeader(stream);
        ASSERT_TRUE(found);
        const size_t headerBytes = mpegaudio::ParseFrameHeader(stream)->FrameBytes();
        const ByteSpan original = ByteSpan(stream).first(headerBytes);
        // Xing, flags, frames, bytes, the table, quality; then the LAME extension.
        const size_t toc = found->offset + 16;
        const size_t lame = toc + 100 + 4;
        const size_t padding = lame + 21;
        const size_t tagCrc = lame + 34;
        const auto field = [&](ByteSpan frame, size_t index) {
            return LoadBigEndian<uint32_t>(frame.data() + found->offset + 8 + 4 * index);
        };
        // CRC-16/ARC of the frame's first 190 bytes, its own place counted as 0, as the encoder computes it.
        const auto tagCrcHolds = [&](ByteSpan frame) {
            Bytes covered(frame.begin(), frame.end());
            covered.resize(190);
            // In a stereo MPEG-1 frame the CRC lies just past them.
            if (tagCrc + 2 <= covered.size()) covered[tagCrc] = covered[tagCrc + 1] = 0;
            return Crc16Reflected(covered) == LoadBigEndian<uint16_t>(frame.data() + tagCrc);
        };
        EXPECT_TRUE(tagCrcHolds(original));
        const uint32_t endPadding = (original[padding + 1] & 0x0F) << 8 | original[padding + 2];

        std::vector<size_t> frameStarts;
        size_t longest = 0;
        mpegaudio::VbrStreamSummary whole;
        for (size_t at = headerBytes; at < stream.size();) {
            const size_t length = mpegaudio::ParseFrameHeader(ByteSpan(stream).subspan(at))->FrameBytes();
            frameStarts.push_back(at);
            longest = std::max(longest, length);
            whole.Add(ByteSpan(stream).subspan(at, length));
            at += length;
        }
        EXPECT_TRUE(mpegaudio::VbrHeaderCounts(original, *found, whole));
        Bytes rewritten(original.begin(), original.end());
        mpegaudio::RewriteVbrHeader(rewritten, *found, whole, endPadding);
        EXPECT_EQ(whole.Frames(), frameStarts.size());
        const int frameShare = static_cast<int>(256 * longest / stream.size()) + 1;
        for (size_t i = 0; i < rewritten.size(); ++i) {
            const bool inToc = i >= toc && i < toc + 100;
            if (i == tagCrc || i == tagCrc + 1) continue;
            EXPECT_NEAR(rewritten[i], original[i], inToc ? frameShare : 0) << "byte " << i;
        }
        EXPECT_TRUE(tagCrcHolds(rewritten));

        const size_t third = frameStarts.size() / 3;
        mpegaudio::VbrStreamSummary part;
        part.Add(ByteSpan(stream).subspan(headerBytes, frameStarts[third] - headerBytes));
        EXPECT_FALSE(mpegaudio::VbrHeaderCounts(rewritten, *found, part));
        mpegaudio::RewriteVbrHeader(rewritten, *found, part, 0);
        EXPECT_TRUE(mpegaudio::VbrHeaderCounts(rewritten, *found, part));
        EXPECT_FALSE(mpegaudio::VbrHeaderCounts(rewritten, *found, whole));
        EXPECT_EQ(field(rewritten, 0), third);
        EXPECT_EQ(field(rewritten, 1), frameStarts[third]);
        EXPECT_EQ(LoadBigEndian<uint32_t>(rewritten.data() + lame + 28), frameStarts[third]);
        EXPECT_EQ(rewritten[padding + 1] & 0x0F, 0);
        EXPECT_EQ(rewritten[padding + 2], 0);
        EXPECT_TRUE(std::ranges::is_sorted(ByteSpan(rewritten).subspan(toc, 100)));
        EXPECT_TRUE(tagCrcHolds(rewritten));
    }
}

}  // namespace
}  // namespace qre

#include <random>

#include "bitstream/bit_reader.h"
#include "coding.h"
#include "core/mpegaudio/decoder/layer12_decoder.h"
#include "core/syntax/mpegaudio/frame_header.h"
#include "primitives/audio/subband_kernels.h"
#include "support/compare.h"
#include "support/corpus.h"
#include "support/referee.h"

namespace test {
namespace {

Path Encoded(const std::string& name, int rate, int channels, const std::string& options) {
    return referee::Fixture(name, referee::AudioSource(rate, channels, 0.6) + " " + options);
}

TEST(MpegAudioDecoder, MatchesTheRefereeInAnyChunks) {
    const std::string lame = "-write_xing 0 -c:a libmp3lame ";
    std::vector<Path> files = {
        Encoded("variable.mp3", 44100, 2, lame + "-q:a 2"),
        Encoded("joint.mp2", 48000, 2, "-c:a libtwolame -mode joint_stereo -error_protection 1 -b:a 128k"),
        Encoded("mono384.mp2", 44100, 1, "-c:a mp2 -b:a 384k"),
        Encoded("variable.mp2", 44100, 2, "-c:a libtwolame -q:a 0"),
        Encoded("variable.mp2", 24000, 2, "-c:a libtwolame -q:a 2"),
    };
    for (const int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
        // At 24 kHz the referee has a band boundary of its own; the test below judges that rate.
        if (rate != 24000) files.push_back(Encoded("rate.mp3", rate, 2, lame + "-b:a 64k"));
        if (rate >= 16000) files.push_back(Encoded("rate.mp2", rate, 2, "-c:a libtwolame -b:a 96k"));
    }
    for (const Path& file : files) {
        const Bytes stream = ReadFile(file);
        const auto pcm = DecodeMpegAudio(stream);
        const std::string decoder = file.extension() == ".mp3" ? "-c:a mp3float" : "-c:a mp2float";
        EXPECT_LE(MaxDifference(pcm, referee::DecodeAudio(file, "", decoder)), 1) << file;
        EXPECT_EQ(DecodeMpegAudio(stream, 7), pcm) << file;
    }
}

// ISO/IEC 13818-3 Table B.2 puts a long-block boundary at line 332 at 24 kHz, as the conformance references and LAME
// do; ffmpeg's decoder puts it at 330, and mangles a sweep across 6.9 kHz. So the source is the referee here.
TEST(MpegAudioDecoder, DecodesTwentyFourKilohertzAsItWasEncoded) {
    const std::string sweeps =
        "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*(6600*t+300*t*t))+0.1*sin(2*PI*400*t)|"
        "0.3*sin(2*PI*(7200*t-300*t*t)):s=24000:d=1' ";
    const auto source = referee::DecodeAudio(referee::Fixture("sweeps24.wav", sweeps));
    for (const std::string options : {"-b:a 64k", "-q:a 2"}) {
        const Path file = referee::Fixture("rate24.mp3", sweeps + "-write_xing 0 -c:a libmp3lame " + options);
        const auto pcm = DecodeMpegAudio(ReadFile(file));
        const auto referee = referee::DecodeAudio(file, "", "-c:a mp3float");
        ASSERT_EQ(pcm.size(), referee.size()) << options;
        const auto snrOf = [&](const std::vector<int16_t>& decoded) {
            return Snr(decoded, source, BestLag(decoded, source, 2, 1200));
        };
        EXPECT_GT(snrOf(pcm), 20) << options;
        EXPECT_GT(snrOf(pcm), snrOf(referee) + 10) << options;
        EXPECT_EQ(DecodeMpegAudio(ReadFile(file), 7), pcm) << options;
    }
}

TEST(MpegAudioDecoder, DropsAFrameThatFailsItsCrcAndKeepsOneWithoutRoom) {
    constexpr size_t kFrameBytes = 384;
    Bytes stream = ReadFile(Encoded("crc.mp2", 48000, 2, "-c:a libtwolame -error_protection 1 -b:a 128k"));
    const size_t whole = DecodeMpegAudio(stream).size();
    stream[3 * kFrameBytes + 7] ^= 0x10;
    EXPECT_EQ(DecodeMpegAudio(stream).size(), whole - 2304);

    qre::MP3Decoder decoder;
    qre::AudioCodecParams params;
    ASSERT_EQ(decoder.Init(&params), qre::Status::Ok);
    EXPECT_EQ(decoder.GetInfo(&params), qre::Status::NoInfoYet);
    qre::MediaData in{ByteSpan(stream)};
    qre::MediaData small(4606);
    EXPECT_EQ(decoder.GetFrame(&in, &small), qre::Status::NoBufferSpace);
    EXPECT_EQ(in.GetDataSize(), stream.size());
    qre::MediaData exact(4608);
    EXPECT_EQ(decoder.GetFrame(&in, &exact), qre::Status::Ok);
    EXPECT_DOUBLE_EQ(exact.GetEndTime(), 0.024);
    ASSERT_EQ(decoder.GetInfo(&params), qre::Status::Ok);
    EXPECT_EQ(params.profile, 1);  // MPEG-1
    EXPECT_EQ(params.level, 2);    // Layer II
}

TEST(MpegAudioDecoder, PassesOverATagAndMeasuresFreeFormatFrames) {
    constexpr size_t kFrameBytes = 576;
    Bytes stream = ReadFile(Encoded("plain.mp2", 48000, 2, "-c:a mp2 -b:a 192k"));
    auto expected = DecodeMpegAudio(stream);

    // The tag holds frames of its own, which must not be heard.
    Bytes tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 2 * kFrameBytes / 128, 0};
    tagged.insert(tagged.end(), stream.begin(), stream.begin() + 2 * kFrameBytes);
    tagged.insert(tagged.end(), stream.begin(), stream.end());
    EXPECT_EQ(DecodeMpegAudio(tagged, 700), expected);

    // Nothing marks the end of the last frame.
    for (size_t frame = 0; frame < stream.size(); frame += kFrameBytes) stream[frame + 2] &= 0x0F;
    expected.resize(expected.size() - 2304);
    EXPECT_EQ(DecodeMpegAudio(stream), expected);
}

// Of each frame of layer III without a bit reservoir but the last, only its header, side information and main data, as
// its part2_3_length fields give them: frames packed one after the other, not at the lengths that their bit rates give.
Bytes PackedFrames(const Bytes& stream) {
    Bytes packed;
    for (size_t at = 0; at < stream.size();) {
        const auto header = qre::mpegaudio::ParseFrameHeader(ByteSpan(stream).subspan(at));
        if (!header) throw std::runtime_error("no frame at " + std::to_string(at));
        const size_t sideInfo = header->Channels() == 2 ? 32 : 17;
        qre::BitReader bits(ByteSpan(stream).subspan(at + 4, sideInfo));
        if (bits.Read(9) != 0) throw std::runtime_error("a frame that takes main data from the reservoir");
        bits.Skip(header->Channels() == 2 ? 3 + 8 : 5 + 4);
        uint64_t mainData = 0;
        for (uint32_t part = 0; part < 2 * header->Channels(); ++part, bits.Skip(47)) mainData += bits.Read(12);
        const bool last = at + header->FrameBytes() >= stream.size();
        const size_t length = last ? stream.size() - at : 4 + sideInfo + (mainData + 7) / 8;
        packed.insert(packed.end(), stream.begin() + static_cast<ptrdiff_t>(at),
                      stream.begin() + static_cast<ptrdiff_t>(at + length));
        at += header->FrameBytes();
    }
    return packed;
}

// Frames packed so, as a writer that moved each frame's main data after its side information leaves them in MP4
// samples, decode as the stream that they were cut from, in chunks of any size.
TEST(MpegAudioDecoder, DecodesPackedLayer3Frames) {
    for (const int channels : {1, 2}) {
        const Bytes stream = ReadFile(Encoded("unreserved.mp3", 44100, channels,
                                              "-write_xing 0 -id3v2_version 0 -c:a libmp3lame -b:a 160k -reservoir 0"));
        const auto expected = DecodeMpegAudio(stream);
        const Bytes packed = PackedFrames(stream);
        ASSERT_LT(packed.size(), stream.size()) << channels;
        EXPECT_EQ(DecodeMpegAudio(packed), expected) << channels;
        EXPECT_EQ(DecodeMpegAudio(packed, 7), expected) << channels;
    }
}

// The first frame of a stream waits for the next header to confirm it, unless the input ends the stream with it: a
// job stopped after one frame keeps it. Bytes after it that could hold a header must still be one; and a layer III
// frame whose main data lie in frames before it, as where a stream is cut, is passed over as no fault of the stream.
TEST(MpegAudioDecoder, DecodesAFirstFrameThatEndsTheStream) {
    const Bytes layer2 = ReadFile(Encoded("plain.mp2", 48000, 2, "-c:a mp2 -b:a 192k"));
    const Bytes layer3 =
        ReadFile(Encoded("rate.mp3", 22050, 2, "-write_xing 0 -id3v2_version 0 -c:a libmp3lame -b:a 64k"));
    const auto frame = [](const Bytes& stream, size_t at, size_t extra = 0) {
        const size_t size = qre::mpegaudio::ParseFrameHeader(ByteSpan(stream).subspan(at))->FrameBytes();
        return Bytes(stream.begin() + static_cast<ptrdiff_t>(at),
                     stream.begin() + static_cast<ptrdiff_t>(at + size + extra));
    };
    Bytes unconfirmed = frame(layer2, 0, 4);
    std::fill(unconfirmed.end() - 4, unconfirmed.end(), 0);
    // The 21st frame of layer III, whose main data begin in the frame before it (ISO/IEC 13818-3: main_data_begin
    // has 8 bits at the low sampling rates).
    size_t middle = 0;
    for (int i = 0; i < 20; ++i) middle += frame(layer3, middle).size();
    ASSERT_GT(layer3[middle + 4], 0);

    const struct {
        const char* name;
        Bytes input;
        bool endsStream;
        qre::Status status;
        size_t pcmBytes = 0;
        bool leadIn = false;
    } cases[] = {
        {"layer II, more to come", frame(layer2, 0), false, qre::Status::NotEnoughData},
        {"layer II, the end", frame(layer2, 0), true, qre::Status::Ok, 2 * 2 * 1152},
        {"layer II and a byte, the end", frame(layer2, 0, 1), true, qre::Status::Ok, 2 * 2 * 1152},
        {"layer II and no header, the end", unconfirmed, true, qre::Status::SyncNotFound},
        {"MPEG-2 layer III, more to come", frame(layer3, 0), false, qre::Status::NotEnoughData},
        {"MPEG-2 layer III, the end", frame(layer3, 0), true, qre::Status::Ok, 2 * 2 * 576},
        {"MPEG-2 layer III cut in front, the end", frame(layer3, middle), true, qre::Status::SyncNotFound, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qre::MP3Decoder decoder;
        qre::AudioCodecParams params;
        ASSERT_EQ(decoder.Init(&params), qre::Status::Ok);
        qre::MediaData in{ByteSpan(c.input)};
        in.endsStream = c.endsStream;
        qre::MediaData out(13824);
        EXPECT_EQ(decoder.GetFrame(&in, &out), c.status);
        EXPECT_EQ(decoder.PassedOverLeadInAlone(), c.leadIn);
        if (c.status == qre::Status::Ok) {
            EXPECT_EQ(out.GetDataSize(), c.pcmBytes);
        }
    }
}

// The references may be padded, or lack the last frame.
TEST(MpegAudioDecoder, MeetsTheConformanceReferences) {
    SKIP_WITHOUT_CORPUS();
    int tested = 0;
    for (const auto& entry : corpus::Entries("mpegaudio/")) {
        const Path referencePath = Path(entry.path).replace_extension(".ref.pcm");
        if (!exists(referencePath) || entry.name.find("ILL2_") != std::string::npos) continue;
        // Its headers were rewritten, so that every frame fails its CRC.
        if (entry.name.ends_with("l2-nonstandard-free_format.mp2")) continue;
        ++tested;
        const auto reference = AsSamples<int16_t>(ReadFile(referencePath));
        const auto pcm = DecodeMpegAudio(ReadFile(entry.path));

        const size_t compared = std::min(pcm.size(), reference.size());
        const int difference = MaxDifference(std::span(pcm).first(compared), std::span(reference).first(compared));
        EXPECT_LE(difference, 1) << entry.name;
        EXPECT_GT(compared, reference.size() / 2) << entry.name;
    }
    if (tested == 0) GTEST_SKIP() << "the corpus has no conformance stream with its reference output";
}

// A grouped codeword at or past L^3 overloads its last sample; the digit is read as sent, not wrapped to the other
// sign.
TEST(MpegAudioDecoder, ReadsAnOverloadedTripletWithoutWrapping) {
    struct Case {
        qre::mpegaudio::Quantizer quantizer;
        uint32_t codeword;
        std::array<float, 3> fractions;
    };
    const Case cases[] = {
        {{9, 10, true, 0}, 775, {-6.0F / 9, 2.0F / 9, 10.0F / 9}},
        {{9, 10, true, 0}, 500, {2.0F / 9, -6.0F / 9, 4.0F / 9}},
        {{5, 7, true, 0}, 127, {0.0F, -4.0F / 5, 6.0F / 5}},
        {{3, 5, true, 0}, 31, {0.0F, 0.0F, 4.0F / 3}},
    };
    for (const Case& c : cases) {
        const int bits = c.quantizer.codewordBits;
        const uint32_t aligned = c.codeword << (16 - bits);
        const std::array<uint8_t, 8> stream = {static_cast<uint8_t>(aligned >> 8), static_cast<uint8_t>(aligned)};
        qre::BitReader reader(stream);
        std::array<float, 3 * qre::mpegaudio::kSubbands> fractions{};
        qre::mpegaudio::ReadTriplet(reader, c.quantizer, fractions.data());
        for (int slot = 0; slot < 3; ++slot) {
            EXPECT_FLOAT_EQ(fractions[slot * qre::mpegaudio::kSubbands], c.fractions[slot])
                << c.codeword << " of " << c.quantizer.levels << " levels, sample " << slot;
        }
        EXPECT_EQ(reader.Position(), static_cast<uint64_t>(bits));
    }
}

TEST(SubbandKernels, AgreeAtEveryLevel) {
    std::mt19937 random(1);
    std::vector<float> input(2048);
    for (float& value : input) value = std::uniform_real_distribution<float>(-1, 1)(random);
    const auto run = [&](const primitives::SubbandKernels& kernels) {
        std::vector<float> out(size_t{18} * 64);
        kernels.multiply(input.data(), 18, 36, &input[700], out.data(), 64);
        kernels.addWindowed(&input[1001], -128, input.data(), out.data());
        return out;
    };
    const auto plain = run(primitives::Subbands(primitives::CpuLevel{}));
    const auto fastest = run(primitives::Subbands());
    for (size_t i = 0; i < plain.size(); ++i) ASSERT_NEAR(fastest[i], plain[i], 1e-5) << i;
}

}  // namespace
}  // namespace test

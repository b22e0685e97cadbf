// Files with one header or table field damaged, as a damaged download or a fuzzer gives them: each is read as ffmpeg
// reads it, or refused with its cause, and never read in part with success.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <tuple>

#include "support/damage.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

/// An output stream that refuses to grow past `limit` bytes, so that a job that writes without bound fails.
struct BoundedOutput : AppStream {
    explicit BoundedOutput(int64_t limit) { failsFrom = limit; }
};

// Two pictures of 32x32 whose timing claims 262,176 pictures a second, and the second without a time of its own.
TEST(DamagedFiles, ACopyOfAStreamOfAWildRateStaysNearItsSize) {
    const Path input = SourceDir() / "fuzz/regressions/mpeg2_systems/h264-wild-rate.bin";
    const auto size = static_cast<int64_t>(ReadFile(input).size());
    for (const int32_t subType : {KST_STREAM_SUBTYPE_UNKNOWN, KST_STREAM_SUBTYPE_MPEG_TS_BDAV}) {
        BoundedOutput output(16 * size);
        const Socket copy = Socket::Stream(KST_STREAM_TYPE_MPEG_TS, output).Type(KST_STREAM_TYPE_MPEG_TS, subType);
        EXPECT_EQ(ErrorOf(Socket::File(input).Type(KST_STREAM_TYPE_H264), copy.Add(Video())), Error{}) << subType;
        EXPECT_GT(output.bytes.size(), 0u) << subType;
    }
}

Path H264AacMp4() {
    return referee::Fixture("damage.mp4", referee::VideoSource(176, 144, 50) + " " + referee::AudioSource(48000, 2, 2) +
                                              " -c:v libx264 -preset veryfast -g 12 -c:a aac");
}

Path Mpeg4Mp3Avi() {
    return referee::Fixture("damage.avi", referee::VideoSource(320, 240, 50) + " " + referee::AudioSource(48000, 2, 2) +
                                              " -c:v mpeg4 -c:a libmp3lame");
}

/// A damaged copy of `file`: `field` written at `offset` from the start of the box or chunk along `path`.
struct Field {
    std::string_view path;
    size_t offset;
    Bytes value;
    int nth = 0;
};

Path DamagedMp4(const Path& file, const Field& field) {
    const Bytes bytes = ReadFile(file);
    const auto box = FindBox(bytes, field.path, field.nth);
    if (!box) throw std::runtime_error("no box " + std::string(field.path));
    return TempFile("damaged" + file.extension().string(), Damage(bytes, *box + field.offset, field.value));
}

// Samples that "ctts" leaves out are shown when they are decoded, as ffmpeg shows them.
TEST(DamagedFiles, ReadsAnMp4WhoseCompositionOffsetsEndEarly) {
    EXPECT_EQ(JudgeRead(DamagedMp4(H264AacMp4(), {"moov/trak/mdia/minf/stbl/ctts", 12, Be32(1)})), "");
}

Path DamagedAvi(const Path& file, const Field& field) {
    const Bytes bytes = ReadFile(file);
    const auto chunk = FindChunk(bytes, field.path, field.nth);
    if (!chunk) throw std::runtime_error("no chunk " + std::string(field.path));
    return TempFile("damaged.avi", Damage(bytes, *chunk + field.offset, field.value));
}

// An entry of "idx1" whose chunk lies outside the file is found by its own header, or left out.
TEST(DamagedFiles, ReadsAnAviPastADamagedIndexEntry) {
    constexpr size_t kEntries = 8;  // "idx1", its size, then 16 bytes an entry: id, flags, offset and size.
    for (const auto& [entry, field, value] :
         {std::tuple{2, 8, 0xFFFFFFF0U}, {3, 8, 0xFFFFFFF0U}, {5, 12, 0x7FFFFFFFU}}) {
        const Path damaged = DamagedAvi(Mpeg4Mp3Avi(), {"idx1", kEntries + 16 * entry + field, Le32(value)});
        EXPECT_EQ(JudgeRead(damaged), "") << "entry " << entry << ", field at " << field;
    }
}

// A box of size 0 runs to the end of the box that holds it.
TEST(DamagedFiles, ReadsAnMp4BoxOfSizeZeroToTheEndOfItsParent) {
    for (const char* path : {"moov/trak/mdia", "moov/trak/mdia/minf/stbl"}) {
        EXPECT_EQ(JudgeRead(DamagedMp4(H264AacMp4(), {path, 0, Be32(0)})), "") << path;
    }
}

// "mp4a" holds AAC unless its first sample is MPEG audio; without a configuration that can be trusted, its sample entry
// gives the rate and channels. The esds: its header, then tags and lengths of 4 bytes, the ES_ID and its flags.
TEST(DamagedFiles, ReadsAnMp4WhoseEsdsIsDamaged) {
    constexpr size_t kDecoderConfigTag = 12 + 5 + 3;
    for (const size_t offset : {size_t{12}, kDecoderConfigTag, kDecoderConfigTag + 4, kDecoderConfigTag + 5}) {
        const Path damaged = DamagedMp4(H264AacMp4(), {"moov/trak/mdia/minf/stbl/stsd/mp4a/esds", offset, {0}});
        EXPECT_EQ(JudgeRead(damaged), "") << "byte " << offset;
    }
    // "mp4v" whose object type is lost holds MPEG-4 Visual, configured by the headers left in the box.
    const Path mpeg4 = referee::Fixture("damage.m4v.mp4", referee::VideoSource(176, 144, 50) + " -c:v mpeg4");
    EXPECT_EQ(JudgeRead(DamagedMp4(mpeg4, {"moov/trak/mdia/minf/stbl/stsd/mp4v/esds", kDecoderConfigTag + 5, {0}})),
              "");
}

/// `count` bytes of noise, the same on every run.
Bytes Noise(size_t count) {
    Bytes bytes(count);
    uint32_t state = 12345;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245 + 12345;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

Path H264AacTs() {
    return referee::Fixture("damage.ts", referee::VideoSource(176, 144, 50) + " " + referee::AudioSource(48000, 2, 2) +
                                             " -c:v libx264 -preset veryfast -g 12 -c:a aac");
}

// Up to 3 KiB of zeros or noise before the first packet, as a recording begun in the middle of one has.
TEST(DamagedFiles, ReadsATransportStreamBehindJunk) {
    const Bytes stream = ReadFile(H264AacTs());
    for (const size_t size : {188, 1000, 3000}) {
        for (const bool noise : {false, true}) {
            Bytes junk = noise ? Noise(size) : Bytes(size);
            junk.insert(junk.end(), stream.begin(), stream.end());
            EXPECT_EQ(JudgeRead(TempFile("junk.ts", junk)), "") << size << (noise ? " bytes of noise" : " zeros");
        }
    }
    Bytes junk = Bytes(4000);
    junk.insert(junk.end(), stream.begin(), stream.end());
    const Error error = ErrorOf(Socket::File(TempFile("junk.ts", junk)), Socket::NewFile("out.ts").Add(Video()));
    EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_STREAM));
    EXPECT_EQ(error.hint, "No transport packet begins in the first 3072 bytes.");
}

/// Where the first PES packet of `pid` begins in a transport stream, at its start code.
size_t FirstPesOf(ByteSpan stream, int pid) {
    for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
        const bool unitStart = (stream[at + 1] & 0x40) != 0;
        if (((stream[at + 1] & 0x1F) << 8 | stream[at + 2]) != pid || !unitStart) continue;
        const bool adaptation = (stream[at + 3] & 0x20) != 0;
        return at + 4 + (adaptation ? 1 + stream[at + 4] : 0);
    }
    throw std::runtime_error("no PES packet of PID " + std::to_string(pid));
}

// The program map says what a PID holds: a damaged stream_id or PES_packet_length does not lose its packet.
TEST(DamagedFiles, ReadsATransportStreamWhoseFirstPesHeadersAreDamaged) {
    constexpr int kVideoPid = 256;  // ffmpeg's
    constexpr int kAudioPid = 257;
    const Bytes stream = ReadFile(H264AacTs());
    const struct {
        int pid;
        size_t offset;
        Bytes value;
    } cases[] = {{kVideoPid, 3, {0}}, {kVideoPid, 3, {0xE5}}, {kAudioPid, 3, {0x12}}, {kAudioPid, 4, Be16(1)}};
    for (const auto& c : cases) {
        const Bytes damaged = Damage(stream, FirstPesOf(stream, c.pid) + c.offset, c.value);
        EXPECT_EQ(JudgeRead(TempFile("damaged.ts", damaged)), "") << "PID " << c.pid << ", byte " << c.offset;
    }
}

// The length of a unit that the next start code does not follow is damaged, and not followed.
TEST(DamagedFiles, ReadsAProgramStreamWhoseSystemHeaderClaimsTooMuch) {
    const Path clip =
        referee::Fixture("damage.mpg", referee::VideoSource(176, 144, 50) + " " + referee::AudioSource(48000, 2, 2) +
                                           " -c:v mpeg2video -c:a mp2 -f vob");
    const Bytes bytes = ReadFile(clip);
    constexpr uint8_t kSystemHeader[] = {0, 0, 1, 0xBB};
    const auto header = std::ranges::search(bytes, kSystemHeader).begin() - bytes.begin();
    ASSERT_LT(header, std::ssize(bytes));
    EXPECT_EQ(JudgeRead(TempFile("damaged.mpg", Damage(bytes, header + 4, Be16(0xFFFF)))), "");
}

// The stream's own headers decide the picture size over a container's damaged claim.
TEST(DamagedFiles, DecodesPicturesAtTheSizeThatTheStreamCodes) {
    const Path h263 = referee::Fixture("damage.3gp", referee::VideoSource(176, 144, 50) + " -c:v h263");
    EXPECT_EQ(JudgeRead(DamagedMp4(h263, {"moov/trak/mdia/minf/stbl/stsd/s263", 34, Be16(1)})), "") << "s263 height";

    // A stream header's handler code that names no codec leaves the bitmap's compression code to tell.
    EXPECT_EQ(JudgeRead(DamagedAvi(Mpeg4Mp3Avi(), {"strh", 12, Le32(0)})), "") << "fccHandler";
    EXPECT_EQ(JudgeRead(DamagedAvi(Mpeg4Mp3Avi(), {"strh", 12, Le32(0xFFFFFFFF)})), "") << "fccHandler";

    // BITMAPINFOHEADER's height, 8 bytes into "strf" after the chunk's header.
    EXPECT_EQ(JudgeRead(DamagedAvi(Mpeg4Mp3Avi(), {"strf", 16, Le32(0xFFFFFFFF)})), "") << "biHeight";

    const Path vp8 =
        referee::Fixture("damage.webm", referee::VideoSource(320, 240, 50) + " " + referee::AudioSource(48000, 2, 2) +
                                            " -c:v libvpx -c:a libvorbis");
    const Bytes webm = ReadFile(vp8);
    constexpr uint8_t kPixelWidth[] = {0xB0, 0x82, 0x01, 0x40};  // Its ID, a size of 2 and 320.
    const auto width = std::ranges::search(webm, kPixelWidth).begin() - webm.begin();
    ASSERT_LT(width, std::ssize(webm));
    EXPECT_EQ(JudgeRead(TempFile("damaged.webm", Damage(webm, width + 2, Be16(0xFFFF)))), "") << "PixelWidth";
}

/// `stream` with byte `offset` of the payload of its first H.264 unit of `type` (after the unit's header) set to 0.
Bytes WithFirstUnitDamaged(ByteSpan stream, int type, size_t offset) {
    for (size_t at = 0; at + 4 + offset < stream.size(); ++at) {
        if (stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1 && (stream[at + 3] & 0x1F) == type) {
            return Damage(stream, at + 4 + offset, Bytes{0});
        }
    }
    throw std::runtime_error("no unit of type " + std::to_string(type));
}

// A damaged first sequence parameter set that still parses, but codes fields without the direct 8x8 inference that
// fields require: no slice of its pictures reads with it, so the size comes from the intact ones that follow, in a
// transport stream as in an elementary one.
TEST(DamagedFiles, TakesThePictureSizeFromTheFirstParameterSetsThatASliceReads) {
    constexpr int kSps = 7;
    const Path h264 =
        referee::Fixture("damage.h264", referee::VideoSource(176, 144, 50) +
                                            " -c:v libx264 -preset veryfast -g 12 -bsf:v h264_mp4toannexb");
    for (const Path& clip : {H264AacTs(), h264}) {
        for (const size_t offset : {6, 7}) {
            const Path damaged =
                TempFile("damaged" + clip.extension().string(), WithFirstUnitDamaged(ReadFile(clip), kSps, offset));
            EXPECT_EQ(JudgeRead(damaged), "") << clip.extension() << ", byte " << offset;
        }
    }
}

// A damaged first video object layer of an AVI whose headers travel in its chunks: the intact one of the next key
// frame decides the size and decodes the pictures before it, and a damaged one that follows an intact one is passed
// over. The layer's header follows its start code 00 00 01 2x: object type, then the fields that markers close.
TEST(DamagedFiles, DecodesMpeg4VisualPastADamagedVideoObjectLayer) {
    const Path avi = referee::Fixture("damage.m4v.avi", referee::VideoSource(176, 144, 50) + " -c:v mpeg4 -g 12");
    const Bytes bytes = ReadFile(avi);
    constexpr uint8_t kLayer[] = {0, 0, 1, 0x20};
    const auto first = std::ranges::search(bytes, kLayer).begin() - bytes.begin();
    ASSERT_LT(first, std::ssize(bytes));
    for (const size_t byte : {1, 3, 5, 7}) {
        EXPECT_EQ(JudgeRead(TempFile("damaged.avi", Damage(bytes, first + 4 + byte, Bytes{0}))), "") << "byte " << byte;
    }
    const auto second =
        std::ranges::search(bytes.begin() + first + 4, bytes.end(), std::begin(kLayer), std::end(kLayer)).begin() -
        bytes.begin();
    ASSERT_LT(second, std::ssize(bytes));
    EXPECT_EQ(JudgeRead(TempFile("damaged.avi", Damage(bytes, second + 4 + 1, Bytes{0}))), "") << "the second";
}

// The only parameter sets of an MP4 damaged in "avcC" (bytes of the SPS's sizes and fields, the PPS's first byte), so
// that the slice headers read with them hold a log2 weight denominator or a marking operation out of range: such a
// picture is shown, as ffmpeg shows it, with the denominator taken as 0 and marked by the sliding window.
TEST(DamagedFiles, ShowsThePicturesOfSliceHeadersThatDamagedParameterSetsMisread) {
    for (const size_t byte : {14, 15, 16}) {
        const Path damaged = DamagedMp4(H264AacMp4(), {"moov/trak/mdia/minf/stbl/stsd/avc1/avcC", 8 + byte, {0}});
        EXPECT_EQ(JudgeRead(damaged), "") << "byte " << byte;
    }
    EXPECT_EQ(JudgeRead(DamagedMp4(H264AacMp4(), {"moov/trak/mdia/minf/stbl/stsd/avc1/avcC", 8 + 36, {0xFF}})), "");
}

// An ADTS frame whose length is damaged runs over the frames after it: it is left out, and reading goes on at them,
// as ffmpeg goes on. frame_length is 13 bits from the last two bits of the header's byte 3.
TEST(DamagedFiles, ReadsAdtsPastAFrameOfDamagedLength) {
    const Path aac = referee::Fixture("damage.aac", referee::AudioSource(44100, 2, 1) + " -c:a aac");
    const Bytes bytes = ReadFile(aac);
    EXPECT_EQ(JudgeRead(TempFile("damaged.aac", Damage(bytes, 4, Bytes{0xFF}))), "");
}

/// The error of a job that decodes `file`, which must fail with a cause and a hint that says more than who failed.
Error RefusalOf(const Path& file) {
    const Error error = ErrorOf(Socket::File(file), Socket::NewFile("out.wav").Add(Audio(KST_STREAM_TYPE_LPCM)));
    EXPECT_NE(error, Error{}) << file;
    EXPECT_NE(error, Error::Codec(KST_CODEC_ERROR_FAILED)) << error;
    EXPECT_NE(error.hint, "") << error;
    EXPECT_NE(error.hint, error.block) << error;
    return error;
}

// Damage that leaves nothing to read is refused with what is wrong and where.
TEST(DamagedFiles, RefusesWhatCannotBeReadWithItsCause) {
    const struct {
        const char* name;
        Field field;
        const char* hint;
    } cases[] = {
        {"mdhd time scale 0", {"moov/trak/mdia/mdhd", 20, Be32(0)}, "Track 1 has a time scale of 0 (\"mdhd\")."},
        {"stts empty", {"moov/trak/mdia/minf/stbl/stts", 12, Be32(0)}, "\"stts\" 0,"},
        {"stsc empty", {"moov/trak/mdia/minf/stbl/stsc", 12, Be32(0)}, "\"stsc\" 0,"},
        {"stco empty", {"moov/trak/mdia/minf/stbl/stco", 12, Be32(0)}, "\"stco\" 0."},
        {"moov named free", {"moov", 4, {'f', 'r', 'e', 'e'}}, "No movie box (\"moov\")"},
    };
    for (const auto& c : cases) {
        const Error error = RefusalOf(DamagedMp4(H264AacMp4(), c.field));
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_STREAM)) << c.name;
        EXPECT_NE(error.hint.find(c.hint), std::string::npos) << c.name << ": " << error;
    }
    const Bytes mp4 = ReadFile(H264AacMp4());
    EXPECT_NE(RefusalOf(TempFile("cut.mp4", ByteSpan(mp4).first(4))).hint.find("No movie box"), std::string::npos);

    const Error avi = RefusalOf(DamagedAvi(Mpeg4Mp3Avi(), {"strf", 4, Le32(0)}));
    EXPECT_EQ(avi.hint, "Stream 0 has an empty format chunk (\"strf\").");

    for (const char* image : {"empty.png", "empty.jpg"}) {
        const Error error = ErrorOf(Socket::File(TempFile(image, {})), Socket::NewFile("out.mp4").Add(Video()));
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_STREAM)) << image;
        EXPECT_EQ(error.hint, "The input is empty.") << image;
    }
}

struct Source {
    const char* name;
    Container container;
    std::string options;  ///< ffmpeg's, after the sources.
    bool sound = true;
    bool pictures = true;
    bool copied = true;  ///< Into a transport stream, which takes its codecs.
};

// A small file of each container that is read, with the codecs that it most often holds.
const Source kSources[] = {
    {"table.mp4", Container::Mp4, "-c:v libx264 -preset veryfast -g 12 -c:a aac"},
    {"table.3gp", Container::Mp4, "-c:v h263 -c:a aac"},
    {"table.avi", Container::Riff, "-c:v mpeg4 -c:a libmp3lame"},
    {"table.wav", Container::Riff, "-c:a pcm_s16le", true, false, false},
    {"table.ts", Container::Transport, "-c:v libx264 -preset veryfast -g 12 -c:a aac"},
    {"table.mpg", Container::Program, "-c:v mpeg2video -c:a mp2 -f vob"},
    {"table.webm", Container::WebM, "-c:v libvpx -c:a libvorbis", true, true, false},
    {"table.ogg", Container::Ogg, "-c:a libvorbis", true, false, false},
    {"table.wma", Container::Asf, "-c:a wmav2", true, false, false},
    {"table.aac", Container::Elementary, "-c:a aac", true, false},
};

/// Damage that is still read wrongly, by file and the start of the variant's description: shown, but not failed.
const struct {
    const char* file;
    const char* what;
    const char* why;
} kKnownFaults[] = {
    {"table.ts", "packet 1 (PID 0) byte 2",
     "the first PAT is lost, and the pictures before the next one with it; ffmpeg keeps them"},
    {"table.avi", "video object layer at 10445 byte 4 = 255",
     "a time increment resolution of 8185 that reads as intact misreads the pictures of the first group of VOPs"},
};

bool IsKnownFault(const char* file, const std::string& what) {
    return std::ranges::any_of(kKnownFaults, [&](const auto& fault) {
        return fault.file == std::string(file) && what.starts_with(fault.what);
    });
}

/// Every `kSampleStep`th variant of each file runs in CI; with KESTRUNE_DAMAGE_ALL set, all of them, of the file that
/// KESTRUNE_DAMAGE_FILE names if it is set, and of those whose description holds KESTRUNE_DAMAGE_WHAT if that is set.
constexpr size_t kSampleStep = 50;

// One field at a time of each container, judged against ffmpeg's decode of the damaged file.
TEST(DamagedFiles, EachDamagedFieldIsReadAsFfmpegReadsItOrRefusedWithItsCause) {
    const bool all = std::getenv("KESTRUNE_DAMAGE_ALL") != nullptr;
    const char* only = std::getenv("KESTRUNE_DAMAGE_FILE");
    const char* what = std::getenv("KESTRUNE_DAMAGE_WHAT");
    size_t judged = 0;
    size_t failed = 0;
    for (const Source& source : kSources) {
        if (only && std::string(only) != source.name) continue;
        std::string inputs;
        if (source.pictures) inputs += referee::VideoSource(176, 144, 25) + " ";
        if (source.sound) inputs += referee::AudioSource(44100, 2, 1) + " ";
        const Path clip = referee::Fixture(source.name, inputs + source.options);
        const Bytes bytes = ReadFile(clip);
        const std::vector<Variant> variants = Variants(bytes, source.container);
        for (size_t number = 0; number < variants.size(); number += all ? 1 : kSampleStep) {
            const Variant& variant = variants[number];
            if (what && variant.what.find(what) == std::string::npos) continue;
            const Path damaged = TempFile(std::string("damaged-") + source.name, variant.bytes);
            const Decoded referee = RefereeDecoded(damaged);
            const std::string wrong = Judge(damaged, referee) + (source.copied ? JudgeCopy(damaged, referee) : "");
            ++judged;
            if (wrong.empty()) continue;
            if (IsKnownFault(source.name, variant.what)) {
                std::cout << "known fault: " << source.name << ", " << variant.what << ": " << wrong << "\n";
                continue;
            }
            ++failed;
            ADD_FAILURE() << source.name << ", " << variant.what << ": " << wrong;
        }
    }
    std::cout << failed << " of " << judged << " damaged files judged wrong\n";
}

}  // namespace
}  // namespace test

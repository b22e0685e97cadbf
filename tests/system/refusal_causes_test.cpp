// A decoder or reader that refuses a stream says which header or field of which frame or picture is wrong, in place of
// a sentence that names only the kind of failure, and the file's name comes first.
#include <array>
#include <cstdio>
#include <functional>

#include "support/damage.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

/// `bytes` with `change` applied at every place where `pattern` begins; the change is given the offset of the pattern.
Bytes EachAfter(Bytes bytes, ByteSpan pattern, const std::function<void(Bytes&, size_t)>& change) {
    size_t count = 0;
    for (auto at = std::ranges::search(bytes, pattern).begin(); at != bytes.end();
         at = std::search(at + 1, bytes.end(), pattern.begin(), pattern.end())) {
        change(bytes, static_cast<size_t>(at - bytes.begin()));
        ++count;
    }
    EXPECT_GT(count, 0u);
    return bytes;
}

constexpr uint8_t kSpsStart[] = {0, 0, 1, 0x67};
constexpr uint8_t kPictureStart[] = {0, 0, 1, 0};
constexpr uint8_t kAc3Sync[] = {0x0B, 0x77};
constexpr uint8_t kVolStart[] = {0, 0, 1, 0x20};

struct Case {
    const char* name;
    const char* file;
    std::string source;  ///< ffmpeg's arguments that make the intact file.
    std::function<void(Bytes&)> damage;
    const char* cause;  ///< What the hint says after the file's name.
    bool video = false;
    bool copied = false;  ///< Into a transport stream, not decoded.
    bool named = true;    ///< An invalid parameter, which the filter's refusal is, keeps its hint as it stands.
};

const Case kCases[] = {
    // A damaged frame among others is passed over; of a stream of which none decodes, the last one's cause is told.
    {"AAC frames", "tone.aac", referee::AudioSource(44100, 2, 1) + " -c:a aac",
     [](Bytes& bytes) {
         // The first byte of every raw_data_block, after the frame's header of 7 bytes (ISO/IEC 14496-3 1.A.2.2).
         for (size_t at = 0; at + 8 <= bytes.size() && bytes[at] == 0xFF;) {
             bytes[at + 7] = 0;
             at += (bytes[at + 3] & 3) << 11 | bytes[at + 4] << 3 | bytes[at + 5] >> 5;
         }
     },
     "The stream ended without a frame that could be decoded. The last was refused: Frame 45: a "
     "single_channel_element is damaged."},
    {"H.264 level", "small.h264", referee::VideoSource() + " -c:v libx264 -preset veryfast",
     [](Bytes& bytes) { bytes = EachAfter(bytes, kSpsStart, [](Bytes& b, size_t at) { b[at + 6] = 0; }); },
     "In the decoder configuration: Sequence parameter set 0 has level_idc 0, which names no level (Table A-1).", true},
    {"H.264 SPS that does not parse", "small.h264", referee::VideoSource() + " -c:v libx264 -preset veryfast",
     // Right after seq_parameter_set_id, a long run of zeros: chroma_format_idc reads far out of range.
     [](Bytes& bytes) { bytes = EachAfter(bytes, kSpsStart, [](Bytes& b, size_t at) { b[at + 7] = 0x80; }); },
     "Sequence parameter set 0 has chroma_format_idc 216, which is out of its range (7.4.2.1.1).", true},
    {"MPEG-2 picture type", "small.m2v", referee::VideoSource() + " -c:v mpeg2video",
     // picture_coding_type, the three bits after temporal_reference.
     [](Bytes& bytes) { bytes = EachAfter(bytes, kPictureStart, [](Bytes& b, size_t at) { b[at + 5] &= 0xC7; }); },
     "Picture 1 of the stream: its picture_coding_type is 0, which is forbidden or reserved (ISO/IEC 13818-2 "
     "6.3.9).",
     true},
    {"MPEG-4 video object layer", "small.m4v", referee::VideoSource() + " -c:v mpeg4",
     [](Bytes& bytes) {
         bytes = EachAfter(bytes, kVolStart, [](Bytes& b, size_t at) { std::fill_n(b.begin() + at + 4, 8, 0xFF); });
     },
     "In the decoder configuration: A video object layer header is damaged, cut short or uses a tool that is not "
     "decoded (ISO/IEC 14496-2 6.2.3).",
     true},
    {"AC-3 bsid", "tone.ac3", referee::AudioSource(48000, 2, 1) + " -c:a ac3",
     [](Bytes& bytes) {
         bytes = EachAfter(bytes, kAc3Sync, [](Bytes& b, size_t at) {
             if (at + 5 < b.size()) b[at + 5] = static_cast<uint8_t>(16 << 3 | (b[at + 5] & 7));
         });
     },
     "The stream is Enhanced AC-3 (bsid 11 to 16), which is not decoded."},
    {"WebM DocType", "small.webm", referee::VideoSource() + " -c:v libvpx",
     [](Bytes& bytes) {
         constexpr uint8_t kDocType[] = {'w', 'e', 'b', 'm'};
         bytes = EachAfter(bytes, kDocType, [](Bytes& b, size_t at) { b[at + 1] = 'x'; });
     },
     "The file is no WebM document with a track list: its EBML header's DocType is not \"webm\", or it has no "
     "\"Tracks\" element.",
     true},
    {"VP8 key frame", "small.webm", referee::VideoSource() + " -c:v libvpx",
     [](Bytes& bytes) {
         constexpr uint8_t kStartCode[] = {0x9D, 0x01, 0x2A};  // RFC 6386 9.1: every key frame's.
         bytes = EachAfter(bytes, kStartCode, [](Bytes& b, size_t at) { b[at + 2] = 0x2B; });
     },
     "Frame 1: its key frame start code is not 9d 01 2a (RFC 6386 9.1).", true},
    {"avcC version", "small.mp4", referee::VideoSource() + " -c:v libx264 -preset veryfast",
     [](Bytes& bytes) { bytes[FindBox(bytes, "moov/trak/mdia/minf/stbl/stsd/avc1/avcC").value() + 8] = 2; },
     "The decoder configuration record (\"avcC\") has configurationVersion 2, not 1.", true, true, false},
    {"avcC PPS cut short", "small.mp4", referee::VideoSource() + " -c:v libx264 -preset veryfast",
     [](Bytes& bytes) {
         // The only PPS loses its last byte to its length, and with it the fields that every slice needs.
         size_t pps = FindBox(bytes, "moov/trak/mdia/minf/stbl/stsd/avc1/avcC").value();
         while ((bytes[pps] & 0x1F) != 8 || bytes[pps - 3] != 1) ++pps;
         --bytes[pps - 1];
     },
     "The stream ended without a picture that could be decoded. The last header passed over: Picture parameter set 0 "
     "is cut short in chroma_qp_index_offset (7.3.2.2).",
     true},
    {"ADTS sync", "tone.aac", referee::AudioSource(44100, 2, 1) + " -c:a aac",
     [](Bytes& bytes) {
         constexpr uint8_t kSync[] = {0xFF, 0xF1};
         bytes = EachAfter(bytes, kSync, [](Bytes& b, size_t at) { b[at] = 0; });
     },
     "No frame is found: no frame header is followed by the next."},
    {"transport stream without a program", "nothing.ts", "",
     [](Bytes& bytes) {
         // Null packets only.
         bytes.assign(188 * 8, 0xFF);
         for (size_t at = 0; at < bytes.size(); at += 188) {
             bytes[at] = 0x47;
             bytes[at + 1] = 0x1F;
             bytes[at + 3] = 0x10;
         }
     },
     "No stream that is read is found in the input."},
};

TEST(RefusalCauses, SayWhatIsWrongAndWhereAfterTheFilesName) {
    for (const Case& c : kCases) {
        Bytes bytes = c.source.empty() ? Bytes{} : ReadFile(referee::Fixture(c.file, c.source));
        c.damage(bytes);
        const Path damaged = TempFile(std::string("damaged-") + c.file, bytes);
        const Socket output = c.copied  ? Socket::NewFile("out.ts").Add(Video())
                              : c.video ? Socket::Preset("generic.mp4.h264.240p", "out.mp4")
                                        : Socket::NewFile("out.wav").Add(Audio(KST_STREAM_TYPE_LPCM));
        const std::string hint = c.named ? RefusalHint(damaged, c.cause) : c.cause;
        const Error error = ErrorOf(Socket::File(damaged), output);
        EXPECT_NE(error, Error{}) << c.name;
        EXPECT_EQ(error.hint, hint) << c.name << ": " << error;

        // From a start position, where the reader is sought before anything is decoded.
        const Socket later = Socket::File(damaged);
        ASSERT_TRUE(MediaSocket_setTimePosition(later.Get(), 0.2));
        EXPECT_EQ(ErrorOf(later, output).hint, hint) << c.name << ", from 0.2 s";
    }
}

uint32_t Be32At(ByteSpan bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
}

/// Where the box of `path` ends in `bytes`.
size_t EndOf(ByteSpan bytes, std::string_view path) {
    const size_t at = FindBox(bytes, path).value();
    return at + Be32At(bytes, at);
}

struct BoxCase {
    const char* name;
    Path file;
    const char* box;  ///< The damaged box, which the hint names.
    size_t offset;    ///< Of the damaged field, in the box.
    Bytes value;
    /// What the hint says after the file's name, given the file's bytes and where the box starts.
    std::function<std::string(ByteSpan bytes, size_t at)> cause;
};

// Damage to an MP4 file that leaves nothing to read is named by the path of the box that holds it, the box's place in
// the file, and the field that is wrong.
TEST(RefusalCauses, NameTheDamagedBoxOfAnMp4File) {
    const std::string h264 = referee::VideoSource() + " -c:v libx264 -preset veryfast -g 12";
    const Path video = referee::Fixture("small.mp4", h264);
    const Path mpeg4 = referee::Fixture("small.mpeg4.mp4", referee::VideoSource() + " -c:v mpeg4");
    const Path sound = referee::Fixture("tone.m4a", referee::AudioSource(44100, 2, 1) + " -c:a aac");
    const Path fragmented =
        referee::Fixture("small.frag.mp4", h264 + " -movflags frag_keyframe+empty_moov+default_base_moof");
    const std::string movie = "The movie box (\"moov\") is damaged: ";
    const std::string lost = " Track 1 is left without samples that can be read.";
    const BoxCase cases[] = {
        {"track header to the end of its track", video, "moov/trak/tkhd", 0, Be32(0xFFFFFFFF),
         [&](ByteSpan bytes, size_t at) {
             return movie + "\"moov/trak/tkhd\" at byte " + std::to_string(at) +
                    " claims 4294967295 bytes, more than the " + std::to_string(EndOf(bytes, "moov/trak") - at) +
                    " that its parent has left." + lost;
         }},
        {"media header to the end of its media", video, "moov/trak/mdia/mdhd", 0, Be32(0xFFFFFFFF),
         [&](ByteSpan bytes, size_t at) {
             return movie + "\"moov/trak/mdia/mdhd\" at byte " + std::to_string(at) +
                    " claims 4294967295 bytes, more than the " + std::to_string(EndOf(bytes, "moov/trak/mdia") - at) +
                    " that its parent has left." + lost;
         }},
        {"sample description a byte long",
         video,
         "moov/trak/mdia/minf/stbl/stsd",
         3,
         {},
         [&](ByteSpan bytes, size_t at) {
             // The next header is read a byte into that of "stts", whose size it takes for its type.
             const size_t next = FindBox(bytes, "moov/trak/mdia/minf/stbl/stts").value() + 1;
             std::array<char, 11> type{};
             std::snprintf(type.data(), type.size(), "0x%08x", Be32At(bytes, next + 4));
             return movie + "\"moov/trak/mdia/minf/stbl/" + type.data() + "\" at byte " + std::to_string(next) +
                    " claims " + std::to_string(Be32At(bytes, next)) + " bytes, more than the " +
                    std::to_string(EndOf(bytes, "moov/trak/mdia/minf/stbl") - next) +
                    " that its parent has left; it follows \"stsd\" of " + std::to_string(Be32At(bytes, at) + 1) +
                    " bytes, whose size may be wrong." + lost;
         }},
        {"sound description of version 2", sound, "moov/trak/mdia/minf/stbl/stsd/mp4a", 16, Be16(2),
         [&](ByteSpan, size_t at) {
             return movie + "\"moov/trak/mdia/minf/stbl/stsd/mp4a\" at byte " + std::to_string(at) +
                    " has a sound description of version 2, which is not read.";
         }},
        {"run past the file", fragmented, "moof/traf/trun", 12, Be32(0x7FFFFFFF),
         [&](ByteSpan bytes, size_t at) {
             return "The movie fragment (\"moof\") at byte " + std::to_string(FindBox(bytes, "moof").value()) +
                    " is damaged: \"moof/traf/trun\" at byte " + std::to_string(at) +
                    " gives sample_count 2147483647, more samples than the file can hold.";
         }},
        {"visual object header",
         mpeg4,
         "moov/trak/mdia/minf/stbl/stsd/mp4v/esds",
         8 + 44,
         {static_cast<uint8_t>(0)},
         [&](ByteSpan, size_t at) {
             return "The decoder configuration of track 1 (\"esds\" at byte " + std::to_string(at) +
                    ") holds no visual object and video object layer headers that can be read (ISO/IEC 14496-2 "
                    "6.2.2, 6.2.3), nor does the first sample.";
         }},
    };
    for (const BoxCase& c : cases) {
        const Bytes intact = ReadFile(c.file);
        const size_t at = FindBox(intact, c.box).value();
        // An empty value moves the size's last byte up by one.
        const Bytes value = c.value.empty() ? Bytes{static_cast<uint8_t>(intact[at + 3] + 1)} : c.value;
        const Path damaged =
            TempFile(std::string("damaged-") + c.file.filename().string(), Damage(intact, at + c.offset, value));
        const std::string hint = RefusalHint(damaged, c.cause(intact, at));
        const Socket output = Socket::NewFile(c.file == sound ? "out.wav" : "out.ts");
        output.Add(c.file == sound ? Audio(KST_STREAM_TYPE_LPCM) : Video());
        EXPECT_EQ(ErrorOf(Socket::File(damaged), output).hint, hint) << c.name;
        const Socket later = Socket::File(damaged);
        ASSERT_TRUE(MediaSocket_setTimePosition(later.Get(), 0.2));
        EXPECT_EQ(ErrorOf(later, output).hint, hint) << c.name << ", from 0.2 s";
    }
}

}  // namespace
}  // namespace test

// A decoder or reader that refuses a stream says which header or field of which frame or picture is wrong, in place of
// a sentence that names only the kind of failure, and the file's name comes first.
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <dlfcn.h>
#include <fcntl.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "support/damage.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

/// `bytes` with `change` applied at every place where `pattern` begins; the change is given the offset of the pattern.
Bytes EachAfter(Bytes bytes, ByteSpan pattern, const std::function<void(Bytes&, size_t)>& change) {
    // Counts the places changed, so that a pattern that the encoder never wrote shows as a failure
    // below and not as an intact file that is taken for a damaged one.
    size_t count = 0;
    // The search returns the end where nothing matches, which ends the loop at once for a pattern
    // that is missing. Each new search starts one byte after the last match, so matches may
    // overlap, and a change that rewrites the pattern's own bytes cannot be met twice at the same
    // place.
    for (auto at = std::ranges::search(bytes, pattern).begin(); at != bytes.end();
         at = std::search(at + 1, bytes.end(), pattern.begin(), pattern.end())) {
        // The change may write bytes but must not alter the length: `at` is an iterator into
        // `bytes`, used again for the next search, and growing or shrinking the vector would
        // invalidate it. A change also has to keep within the bytes after the offset by itself, as
        // nothing here checks how many are left.
        change(bytes, static_cast<size_t>(at - bytes.begin()));
        ++count;
    }
    // Not fatal, so the bytes are still returned and the caller's own checks run as well.
    EXPECT_GT(count, 0u);
    return bytes;
}

// The start code prefix and the NAL unit header of a sequence parameter set (type 7 in the low
// five bits of 0x67). Counted from the match, profile_idc is byte 4, the constraint flags are byte
// 5, level_idc is byte 6, and seq_parameter_set_id begins in byte 7; the damage below relies on
// these places.
constexpr uint8_t kSpsStart[] = {0, 0, 1, 0x67};
// The picture_start_code of MPEG-2 video. Byte 4 and the top two bits of byte 5 hold the ten bits
// of temporal_reference, so picture_coding_type lies in bits 5 to 3 of byte 5, and the mask 0xC7
// (1100 0111) clears just those three.
constexpr uint8_t kPictureStart[] = {0, 0, 1, 0};
// The sync word is two bytes long and can also occur by chance in a frame's payload or at the very
// end of the file. A change to payload does no harm here, but the end is why the change that uses
// this pattern checks its bounds.
constexpr uint8_t kAc3Sync[] = {0x0B, 0x77};
constexpr uint8_t kVolStart[] = {0, 0, 1, 0x20};

// One kind of damage and the exact hint that it must give. With an empty `source` no file is made
// beforehand and the damage gets no bytes at all, so it has to build the whole input itself, as
// the transport stream of null packets does.
struct Case {
    const char* name;
    const char* file;
    std::string source;  ///< ffmpeg's arguments that make the intact file.
    // Changes the bytes in place and may also replace them as a whole, since it is given the
    // vector itself.
    std::function<void(Bytes&)> damage;
    const char* cause;  ///< What the hint says after the file's name.
    // Chooses an MP4 preset as the output, where a case without it writes LPCM into a WAV file.
    // `copied` is looked at first, so this has no effect on the output where both are set.
    bool video = false;
    bool copied = false;  ///< Into a transport stream, not decoded.
    bool named = true;    ///< An invalid parameter, which the filter's refusal is, keeps its hint as it stands.
};

// The three flags at the end of an entry are positional: a lone `true` is `video`, and "avcC
// version" gives all three to reach `named`. A new entry that needs `named` must therefore spell
// out the two before it.
const Case kCases[] = {
    // A damaged frame among others is passed over; of a stream of which none decodes, the last one's cause is told.
    {"AAC frames", "tone.aac", referee::AudioSource(44100, 2, 1) + " -c:a aac",
     [](Bytes& bytes) {
         // The first byte of every raw_data_block, after the frame's header of 7 bytes (ISO/IEC 14496-3 1.A.2.2).
         for (size_t at = 0; at + 8 <= bytes.size() && bytes[at] == 0xFF;) {
             // The first three bits of a raw_data_block name its first element, and 000 is a
             // single_channel_element, so the decoder starts on an element that the encoder did
             // not write in a stereo stream. The bytes that give the frame's length, 3 to 5, are
             // not touched, so the walk can go on to the next frame.
             bytes[at + 7] = 0;
             // The frame's length is 13 bits spread over three bytes: two bits, eight bits and
             // three bits. With bytes 3 to 5 of 0x80, 0x2E and 0x7F it is 0 << 11 | 46 << 3 | 3 =
             // 371, header included. Going by the length, not by a search for the sync word, keeps
             // payload that looks like a header out of it; a length of 0 would never move on.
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
         // Overwrites the eight bytes right behind the four of the start code, where the layer's
         // header fields begin. It takes for granted that at least eight bytes follow each start
         // code.
         bytes = EachAfter(bytes, kVolStart, [](Bytes& b, size_t at) { std::fill_n(b.begin() + at + 4, 8, 0xFF); });
     },
     "In the decoder configuration: A video object layer header is damaged, cut short or uses a tool that is not "
     "decoded (ISO/IEC 14496-2 6.2.3).",
     true},
    {"AC-3 bsid", "tone.ac3", referee::AudioSource(48000, 2, 1) + " -c:a ac3",
     [](Bytes& bytes) {
         bytes = EachAfter(bytes, kAc3Sync, [](Bytes& b, size_t at) {
             // Byte 5 of an AC-3 frame has bsid in its upper five bits and bsmod in its lower
             // three. 16 << 3 is 0x80, and the mask 7 keeps bsmod as it was, so bsid alone becomes
             // 16. The check on the size covers a chance match of the sync word in the last bytes
             // of the file.
             if (at + 5 < b.size()) b[at + 5] = static_cast<uint8_t>(16 << 3 | (b[at + 5] & 7));
         });
     },
     "The stream is Enhanced AC-3 (bsid 11 to 16), which is not decoded."},
    {"WebM DocType", "small.webm", referee::VideoSource() + " -c:v libvpx",
     [](Bytes& bytes) {
         constexpr uint8_t kDocType[] = {'w', 'e', 'b', 'm'};
         // One letter is replaced by another, "webm" becoming "wxbm", so every EBML size in the
         // file still holds and the DocType is what the reader stumbles on. The change is made
         // wherever the four letters occur, not just in the header.
         bytes = EachAfter(bytes, kDocType, [](Bytes& b, size_t at) { b[at + 1] = 'x'; });
     },
     "The file is no WebM document with a track list: its EBML header's DocType is not \"webm\", or it has no "
     "\"Tracks\" element.",
     true},
    {"VP8 key frame", "small.webm", referee::VideoSource() + " -c:v libvpx",
     [](Bytes& bytes) {
         constexpr uint8_t kStartCode[] = {0x9D, 0x01, 0x2A};  // RFC 6386 9.1: every key frame's.
         // The frame's tag and the sizes of the WebM elements stay right, so the reader delivers
         // the frame as usual and it is the decoder that refuses it.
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
         // In an avcC record the PPS is preceded by its count (one byte) and its length (two
         // bytes, big endian). The loop stops at a byte whose low five bits are 8, the NAL unit
         // type of a PPS, with a count of 1 three bytes before it, so `pps - 1` is the low byte of
         // the length. That byte must not be 0, or it would wrap to 255 and lengthen the PPS.
         --bytes[pps - 1];
     },
     "The stream ended without a picture that could be decoded. The last header passed over: Picture parameter set 0 "
     "is cut short in chroma_qp_index_offset (7.3.2.2).",
     true},
    {"ADTS sync", "tone.aac", referee::AudioSource(44100, 2, 1) + " -c:a aac",
     [](Bytes& bytes) {
         // The second byte, 0xF1, has the bit set that says that no CRC follows the header, which
         // is the 7 byte header of ffmpeg's AAC files. Zeroing the first byte at every match
         // leaves no sync word for the reader to find.
         constexpr uint8_t kSync[] = {0xFF, 0xF1};
         bytes = EachAfter(bytes, kSync, [](Bytes& b, size_t at) { b[at] = 0; });
     },
     "No frame is found: no frame header is followed by the next."},
    {"transport stream without a program", "nothing.ts", "",
     [](Bytes& bytes) {
         // Null packets only.
         bytes.assign(188 * 8, 0xFF);
         // Each packet gets the header 47 1F FF 10. The third byte keeps the 0xFF of the fill, and
         // with the 0x1F before it gives PID 0x1FFF, that of null packets; 0x10 says that there is
         // payload and no adaptation field. Eight packets in a row are enough of a pattern to be a
         // transport stream, yet none carries a program.
         for (size_t at = 0; at < bytes.size(); at += 188) {
             bytes[at] = 0x47;
             bytes[at + 1] = 0x1F;
             bytes[at + 3] = 0x10;
         }
     },
     "No stream that is read is found in the input."},
};

// Each case goes through the same steps: make or read the intact file, damage it in memory, store
// it under a new name, and compare the hint of a whole job with the expected one, first from the
// start and then from a later position. The hint is compared in full, so any change to its wording
// in the library has to be made in the table as well.
TEST(RefusalCauses, SayWhatIsWrongAndWhereAfterTheFilesName) {
    for (const Case& c : kCases) {
        Bytes bytes = c.source.empty() ? Bytes{} : ReadFile(referee::Fixture(c.file, c.source));
        c.damage(bytes);
        // The damaged copy has a name of its own, so the intact fixture stays as it is for the
        // other cases that use the same file, and the extension is kept, from which the input's
        // type is told.
        const Path damaged = TempFile(std::string("damaged-") + c.file, bytes);
        // A pin from `Video()` without a type asks for the stream as it is, so the refusal has to
        // come from the reader or the writer and not from a decoder.
        const Socket output = c.copied  ? Socket::NewFile("out.ts").Add(Video())
                              : c.video ? Socket::Preset("generic.mp4.h264.240p", "out.mp4")
                                        : Socket::NewFile("out.wav").Add(Audio(KST_STREAM_TYPE_LPCM));
        // The file's name is put before the cause for all cases but those whose `named` is false,
        // where the hint has to be the cause and nothing else.
        const std::string hint = c.named ? RefusalHint(damaged, c.cause) : c.cause;
        const Error error = ErrorOf(Socket::File(damaged), output);
        EXPECT_NE(error, Error{}) << c.name;
        EXPECT_EQ(error.hint, hint) << c.name << ": " << error;

        // From a start position, where the reader is sought before anything is decoded.
        const Socket later = Socket::File(damaged);
        // Fatal, because without the start position the second job would only repeat the first and
        // seem to prove more than it does.
        ASSERT_TRUE(MediaSocket_setTimePosition(later.Get(), 0.2));
        EXPECT_EQ(ErrorOf(later, output).hint, hint) << c.name << ", from 0.2 s";
    }
}

// Reads a big-endian 32-bit number, as MP4 boxes hold their sizes: 00 00 01 08 is 264. All four
// bytes from `at` must exist. The first byte is widened to unsigned before its shift, since a
// value of 0x80 or more would not fit an int when moved up by 24 bits.
uint32_t Be32At(ByteSpan bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
}

/// Where the box of `path` ends in `bytes`.
size_t EndOf(ByteSpan bytes, std::string_view path) {
    // A box's size counts its own header, so start plus size is the first byte after it: a box at
    // 100 of 24 bytes ends at 124. The box must exist, and its size must stand in the first four
    // bytes; the sizes 0 (to the end of the file) and 1 (a 64-bit size follows) would give a wrong
    // end.
    const size_t at = FindBox(bytes, path).value();
    return at + Be32At(bytes, at);
}

// One damaged field of one box. The expected hint is a function and not a text, because it quotes
// byte positions and sizes that depend on how ffmpeg laid out the file.
struct BoxCase {
    const char* name;
    Path file;
    const char* box;  ///< The damaged box, which the hint names.
    size_t offset;    ///< Of the damaged field, in the box.
    // Written over the file at the box's start plus `offset`. An empty one is not "no damage" but
    // a special case that the loop below resolves; a single zero byte has to be given as a list of
    // one.
    Bytes value;
    /// What the hint says after the file's name, given the file's bytes and where the box starts.
    std::function<std::string(ByteSpan bytes, size_t at)> cause;
};

// Damage to an MP4 file that leaves nothing to read is named by the path of the box that holds it, the box's place in
// the file, and the field that is wrong.
TEST(RefusalCauses, NameTheDamagedBoxOfAnMp4File) {
    // A group of 12 pictures gives the clip more than its first key frame, and with frag_keyframe
    // a new movie fragment can begin at each of them.
    const std::string h264 = referee::VideoSource() + " -c:v libx264 -preset veryfast -g 12";
    const Path video = referee::Fixture("small.mp4", h264);
    const Path mpeg4 = referee::Fixture("small.mpeg4.mp4", referee::VideoSource() + " -c:v mpeg4");
    const Path sound = referee::Fixture("tone.m4a", referee::AudioSource(44100, 2, 1) + " -c:a aac");
    const Path fragmented =
        referee::Fixture("small.frag.mp4", h264 + " -movflags frag_keyframe+empty_moov+default_base_moof");
    // These two texts and the paths above are captured by reference in the table's functions, so
    // the table can be used only inside this test.
    const std::string movie = "The movie box (\"moov\") is damaged: ";
    const std::string lost = " Track 1 is left without samples that can be read.";
    const BoxCase cases[] = {
        {"track header to the end of its track", video, "moov/trak/tkhd", 0, Be32(0xFFFFFFFF),
         [&](ByteSpan bytes, size_t at) {
             // 0xFFFFFFFF at offset 0 replaces the box's size, which reads as 4294967295. What the
             // parent has left is counted from the start of the damaged box: for a "trak" at 1000
             // of 500 bytes and a "tkhd" at 1008, right after the parent's header, it is 1500 -
             // 1008 = 492.
             return movie + "\"moov/trak/tkhd\" at byte " + std::to_string(at) +
                    " claims 4294967295 bytes, more than the " + std::to_string(EndOf(bytes, "moov/trak") - at) +
                    " that its parent has left." + lost;
         }},
        {"media header to the end of its media", video, "moov/trak/mdia/mdhd", 0, Be32(0xFFFFFFFF),
         [&](ByteSpan bytes, size_t at) {
             // The same damage one level deeper: the limit is now the end of "mdia", the direct
             // parent, and not that of the track, which may reach further.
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
             // Eleven characters hold "0x", eight hexadecimal digits and the closing zero. The
             // type is shown as a number because, read a byte late, it is no longer four letters.
             std::array<char, 11> type{};
             std::snprintf(type.data(), type.size(), "0x%08x", Be32At(bytes, next + 4));
             // For a "stts" of 24 bytes, the file holds 00 00 00 18 's' 't' 't' 's' 00. Read a
             // byte late, the size is 00 00 18 73, or 6259, and the type is 74 74 73 00, so the
             // hint names 0x74747300. The size of "stsd" is read from the intact bytes, hence the
             // + 1 that gives the damaged one.
             return movie + "\"moov/trak/mdia/minf/stbl/" + type.data() + "\" at byte " + std::to_string(next) +
                    " claims " + std::to_string(Be32At(bytes, next)) + " bytes, more than the " +
                    std::to_string(EndOf(bytes, "moov/trak/mdia/minf/stbl") - next) +
                    " that its parent has left; it follows \"stsd\" of " + std::to_string(Be32At(bytes, at) + 1) +
                    " bytes, whose size may be wrong." + lost;
         }},
        {"visual sample entry of 8 bytes", video, "moov/trak/mdia/minf/stbl/stsd/avc1", 0, Be32(8),
         [&](ByteSpan, size_t at) {
             // Only the size field is changed to 8, which is the length of the header itself. The
             // 78 bytes of fields are still in the file, but they now lie outside the box, and the
             // reader must not take them from there.
             return movie + "\"moov/trak/mdia/minf/stbl/stsd/avc1\" at byte " + std::to_string(at) +
                    " is cut short: its 0 bytes after the header end before the 78 of the fields of a visual sample "
                    "entry (ISO/IEC 14496-12, 12.1.3).";
         }},
        {"audio sample entry of 8 bytes", sound, "moov/trak/mdia/minf/stbl/stsd/mp4a", 0, Be32(8),
         [&](ByteSpan, size_t at) {
             return movie + "\"moov/trak/mdia/minf/stbl/stsd/mp4a\" at byte " + std::to_string(at) +
                    " is cut short: its 0 bytes after the header end before the 28 of the fields of an audio sample "
                    "entry (ISO/IEC 14496-12, 12.2.3).";
         }},
        {"sound description of version 2", sound, "moov/trak/mdia/minf/stbl/stsd/mp4a", 16, Be16(2),
         [&](ByteSpan, size_t at) {
             // Offset 16 is the first field after the box header (8), the reserved bytes (6) and
             // the data reference index (2). In a QuickTime sound description this is the version,
             // and ffmpeg's file has another value there than the 2 that is written.
             return movie + "\"moov/trak/mdia/minf/stbl/stsd/mp4a\" at byte " + std::to_string(at) +
                    " has a sound description of version 2, which is not read.";
         }},
        {"run past the file", fragmented, "moof/traf/trun", 12, Be32(0x7FFFFFFF),
         [&](ByteSpan bytes, size_t at) {
             // Offset 12 in "trun" comes after the header (8) and the version and flags (4), and
             // is sample_count. 0x7FFFFFFF is 2147483647, the largest positive value of a signed
             // 32-bit number, so a reader that reserved memory by it before comparing it with the
             // file's size would ask for far too much.
             return "The movie fragment (\"moof\") at byte " + std::to_string(FindBox(bytes, "moof").value()) +
                    " is damaged: \"moof/traf/trun\" at byte " + std::to_string(at) +
                    " gives sample_count 2147483647, more samples than the file can hold.";
         }},
        // The third byte of the layer's start code, after the 8 of the box header and the 50 of the descriptors and
        // the visual object headers.
        {"video object layer start code",
         mpeg4,
         "moov/trak/mdia/minf/stbl/stsd/mp4v/esds",
         8 + 50 + 2,
         {static_cast<uint8_t>(0)},
         [&](ByteSpan, size_t at) {
             return "The decoder configuration of track 1 (\"esds\" at byte " + std::to_string(at) +
                    ") holds no visual object and video object layer headers that can be read (ISO/IEC 14496-2 "
                    "6.2.2, 6.2.3), nor does the first sample.";
         }},
    };
    for (const BoxCase& c : cases) {
        const Bytes intact = ReadFile(c.file);
        // The place is looked up in the intact file, because after the damage the path may no
        // longer lead to the box. The same position holds for the damaged file, since bytes are
        // replaced and none are added or removed.
        const size_t at = FindBox(intact, c.box).value();
        // An empty value moves the size's last byte up by one.
        const Bytes value = c.value.empty() ? Bytes{static_cast<uint8_t>(intact[at + 3] + 1)} : c.value;
        const Path damaged =
            TempFile(std::string("damaged-") + c.file.filename().string(), Damage(intact, at + c.offset, value));
        // The cause is worked out from the intact bytes too: the functions need the true sizes of
        // parents and neighbours, and add what the damage changed themselves.
        const std::string hint = RefusalHint(damaged, c.cause(intact, at));
        // Sound is decoded to LPCM in a WAV file, while video goes into a transport stream as it
        // is. `Add` is called for its effect on the socket, which a const Socket allows, as it
        // changes what the socket refers to.
        const Socket output = Socket::NewFile(c.file == sound ? "out.wav" : "out.ts");
        output.Add(c.file == sound ? Audio(KST_STREAM_TYPE_LPCM) : Video());
        EXPECT_EQ(ErrorOf(Socket::File(damaged), output).hint, hint) << c.name;
        const Socket later = Socket::File(damaged);
        ASSERT_TRUE(MediaSocket_setTimePosition(later.Get(), 0.2));
        EXPECT_EQ(ErrorOf(later, output).hint, hint) << c.name << ", from 0.2 s";
    }
}

/// An application's seekable stream over `bytes` whose `size` answers as `size` does, or is missing.
Socket SizedStream(int32_t type, AppStream& stream, int64_t (*size)(void*)) {
    // Has no captures, so that it converts to the plain function pointers that the callback table
    // takes. The one function answers for opening and for each question about what the stream can
    // do.
    const auto yes = [](void*) -> KstBool { return true; };
    // The context is the address of the caller's `stream`, not a copy, so the stream has to
    // outlive each job that uses the returned socket. The library must find out about the size
    // from `size` alone: reading, seeking and telling the position all work as usual.
    const KstStreamCallbacks callbacks{
        .context = &stream,
        .open = yes,
        .close = nullptr,
        .isOpen = yes,
        .canRead = yes,
        .canWrite = yes,
        .canSeek = yes,
        .read = [](void* buffer, int32_t count, int32_t* read, void* self) -> KstBool {
            return static_cast<AppStream*>(self)->read(buffer, count, read);
        },
        .write = nullptr,
        .size = size,
        .position = [](void* self) { return static_cast<AppStream*>(self)->position(); },
        .seek = [](int64_t position, void* self) -> KstBool { return static_cast<AppStream*>(self)->seek(position); },
    };
    // The socket gets a type and a callback table but no file name, so hints about it cannot begin
    // with one.
    Socket socket = Socket::Bare(type);
    MediaSocket_setStreamCallback(socket.Get(), &callbacks);
    return socket;
}

/// The bits of an H.264 parameter set, as exp-Golomb codes are read and written (ISO/IEC 14496-10, 9.1).
struct Rbsp {
    // Bytes after the NAL unit header, without emulation prevention: nothing here removes a 03
    // that follows two zeros, so such input would be read a byte out of step.
    Bytes bytes;
    size_t bit = 0;

    // Takes the bits from the highest of each byte to the lowest. Bit 10 is in byte 10 / 8 = 1,
    // shifted right by 7 - 2 = 5. The position moves on past the end too, where every bit is a 1,
    // so the loop in `Ue` that waits for a 1 cannot run on for ever on input that is cut short.
    uint32_t Bit() {
        const size_t at = bit++;
        return at / 8 < bytes.size() ? bytes[at / 8] >> (7 - at % 8) & 1 : 1;  // Past the end, a code ends.
    }
    uint32_t Bits(int count) {
        // The first bit read becomes the highest of the value. A count of 0 reads nothing and
        // gives 0, which `Ue` relies on for the one-bit code of 0.
        uint32_t value = 0;
        while (count-- > 0) value = value << 1 | Bit();
        return value;
    }
    uint32_t Ue() {
        // The loop consumes the 1 that ends the run of zeros, and as many bits follow it as there
        // were zeros. For 00101 there are two zeros, the 1 is taken, the next bits 01 are 1, and
        // the result is (1 << 2) - 1 + 1 = 4. More than 31 zeros would shift beyond the 32 bits.
        int zeros = 0;
        while (Bit() == 0) ++zeros;
        return (1u << zeros) - 1 + Bits(zeros);
    }
    int32_t Se() {
        // Odd codes are positive and even ones negative or zero: 0, 1, 2, 3, 4 become 0, 1, -1, 2,
        // -2.
        const uint32_t code = Ue();
        return code & 1 ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
    }
};

// The counterpart of `Rbsp`: it gathers bits one by one and packs them into bytes at the end. Its
// methods must be called in the order of the fields of the syntax, as nothing but their order
// tells the fields apart.
struct RbspWriter {
    std::vector<bool> bits;
    void Put(uint32_t value, int count) {
        while (count-- > 0) bits.push_back(value >> count & 1);
    }
    void Ue(uint32_t value) {
        // The code is value + 1 in binary with one zero fewer before it than it has digits. For 4
        // that is 5, or 101, with two zeros before it: 00101. For 0 the length is 1, no zero is
        // written and the code is a single 1, so no case of its own is needed.
        const int length = std::bit_width(value + 1);
        Put(0, length - 1);
        Put(value + 1, length);
    }
    // The reverse of `Rbsp::Se`: 13 becomes 2 * 13 - 1 = 25 and -2 becomes 4. Zero takes the
    // second branch and stays 0.
    void Se(int32_t value) { Ue(value > 0 ? 2 * value - 1 : -2 * value); }
    /// With the stop bit, and with emulation prevention (7.4.1).
    Bytes Nal(uint8_t header) {
        // Appends to the gathered bits, so a writer can give one NAL unit and is then used up. The
        // stop bit goes in before the zeros that fill the last byte, which lets a reader tell
        // padding from the last field.
        Put(1, 1);
        while (bits.size() % 8) bits.push_back(false);
        Bytes nal{header};
        int zeros = 0;
        for (size_t at = 0; at < bits.size(); at += 8) {
            uint8_t byte = 0;
            for (size_t i = 0; i < 8; ++i) byte = static_cast<uint8_t>(byte << 1 | bits[at + i]);
            // Two zeros followed by a byte of 0 to 3 could be taken for a start code, so a 3 goes
            // between them: 00 00 01 is written as 00 00 03 01. The count starts afresh after the
            // 3, and the byte itself is then counted in the usual way, so that a long run of zeros
            // gets a 3 after every second one.
            if (zeros >= 2 && byte <= 3) {
                nal.push_back(3);
                zeros = 0;
            }
            nal.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return nal;
    }
};

// The three fields that the tests set out of range. Each has its own bounds in the standard: at
// most 255 for the identifier, 25 for the initial QP of 8-bit video and 12 for the chroma offset.
enum class PpsField { Id, InitQp, ChromaOffset };

/// `stream` (Annex B, baseline, whose picture parameter sets hold no emulation prevention) with each PPS's `field`
/// set to `value`.
Bytes WithPpsField(const Bytes& stream, PpsField field, int32_t value) {
    constexpr uint8_t kStart[] = {0, 0, 1};
    // Gives the offset of the next three-byte start code at or after `at`, or the stream's size
    // where there is none, which is the condition that ends the loop below.
    const auto startAfter = [&](size_t at) {
        return static_cast<size_t>(std::search(stream.begin() + at, stream.end(), kStart, kStart + 3) - stream.begin());
    };
    Bytes out;
    // Up to here the stream is already in `out` or replaced there. Everything that is not a PPS is
    // left uncopied until the next PPS or the end, and then goes over in one piece, byte for byte.
    size_t copied = 0;
    for (size_t at = startAfter(0); at < stream.size();) {
        const size_t nal = at + 3;
        const size_t next = startAfter(nal);
        // The low five bits of the header are the NAL unit type, of which 8 is a PPS. The first
        // test comes before the access because a start code may be the last three bytes of the
        // stream.
        if (nal >= stream.size() || (stream[nal] & 0x1F) != 8) {
            at = next;
            continue;
        }
        // A start code may have four bytes, 00 00 00 01, of which the search finds the last three.
        // The zero before them then belongs to the next start code and not to this PPS, so the end
        // moves back by one, and the zero is copied along with what follows.
        const size_t end = next < stream.size() && stream[next - 1] == 0 ? next - 1 : next;
        Rbsp in{Bytes(stream.begin() + nal + 1, stream.begin() + end)};
        RbspWriter w;
        // 7.3.2.2, up to redundant_pic_cnt_present_flag; baseline has one slice group and no more fields.
        const uint32_t id = in.Ue();
        // A field that is replaced has been read all the same: the codes differ in length, and the
        // reader has to stand at the right bit for the next field. An identifier of 256 takes 17
        // bits where that of 0 takes one, so all later fields move, which is why the PPS is
        // written anew and not patched. The slices go on naming the old identifier.
        w.Ue(field == PpsField::Id ? value : id);
        w.Ue(in.Ue());         // seq_parameter_set_id
        w.Put(in.Bits(2), 2);  // entropy_coding_mode_flag, bottom_field_pic_order_in_frame_present_flag
        w.Ue(in.Ue());         // num_slice_groups_minus1, 0
        w.Ue(in.Ue());         // num_ref_idx_l0_default_active_minus1
        w.Ue(in.Ue());         // num_ref_idx_l1_default_active_minus1
        w.Put(in.Bits(3), 3);  // weighted_pred_flag, weighted_bipred_idc
        // Read as a signed code and compared with nothing, so any value of the stream passes
        // through unchanged when another field is the one to be set.
        const int32_t qp = in.Se();
        w.Se(field == PpsField::InitQp ? value : qp);
        w.Se(in.Se());  // pic_init_qs_minus26
        const int32_t offset = in.Se();
        w.Se(field == PpsField::ChromaOffset ? value : offset);
        w.Put(in.Bits(3), 3);  // deblocking_filter_control_present_flag and the two flags after it
        // Copies up to the NAL unit header but not the header itself, which `Nal` writes again
        // from the value that it is given.
        out.insert(out.end(), stream.begin() + copied, stream.begin() + nal);
        const Bytes written = w.Nal(stream[nal]);
        out.insert(out.end(), written.begin(), written.end());
        copied = end;
        at = next;
    }
    // The rest after the last PPS. In a stream without any, `copied` is still 0 and this returns
    // the stream unchanged.
    out.insert(out.end(), stream.begin() + copied, stream.end());
    return out;
}

/// Whatever a refusal says, it says it in a sentence of its own: not a component's name alone, no description of a
/// stream's fields, and a message that names the kind of failure.
testing::AssertionResult FollowsTheRule(const Error& error, std::string_view cause) {
    // Each reason is followed by the whole error, so that a failure shows the hint that broke the
    // rule.
    const auto fails = [&](const char* why) { return testing::AssertionFailure() << why << ": " << error; };
    // An `Error` with nothing set means that the job went through, which is the first thing to
    // rule out: what follows judges the text of a refusal.
    if (error == Error{}) return testing::AssertionFailure() << "no refusal";
    if (error.message.empty() || error.message.starts_with("Unknown failure"))
        return fails("the message names no kind");
    if (error.hint.empty()) return fails("the hint is empty");
    // A hint without a single space cannot be a sentence, so this also catches names other than
    // that of the block that failed.
    if (error.hint == error.block || error.hint.find(' ') == std::string::npos) return fails("the hint is a name");
    if (error.hint.size() > 1 && error.hint.front() == '"' && error.hint.back() == '"')
        return fails("the hint is a file's name alone");
    if (error.hint.find("streams:") != std::string::npos || error.hint.find("stream {") != std::string::npos)
        return fails("the hint describes the streams");
    if (error.hint.find("does not support a feature that the stream uses") != std::string::npos)
        return fails("the hint names no feature");
    // The cause is looked for last, so that a hint of a wrong form is reported as such and not as
    // one that merely gives another cause. It needs to be a part of the hint and not all of it.
    if (error.hint.find(cause) == std::string::npos) return fails("the hint gives another cause");
    return testing::AssertionSuccess();
}

// Opens a job and pushes one piece of 64 zero bytes, if opening is not refused already. Either
// step may be the one that fails, and the error is read from the job while it still exists. Where
// nothing is refused the empty error is returned, which `FollowsTheRule` counts as a failure.
Error Pushed(const Socket& input, const Socket& output) {
    Job job(input, output);
    if (!job.Open()) return job.LastError();
    try {
        job.Push(Cut(Bytes(64, 0), 64));
    } catch (const std::exception&) {
        return job.LastError();
    }
    return {};
}

// The output is a socket without a file, so that its samples have to be fetched by pulling, and a
// refusal may come at the opening or with any of the samples.
Error Pulled(const Socket& input, const Pin& output) {
    Job job(input, Socket::Bare().Add(output));
    if (!job.Open()) return job.LastError();
    try {
        job.Pull();
    } catch (const std::exception&) {
        return job.LastError();
    }
    return {};
}

// Takes nothing but the stream type from `socket`: the input that is asked about is the one that a
// new MediaInfo has at index 0, with no file and no pins. The error is built before `info` is
// released at the end of the function.
Error ProbeErrorOf(const Socket& socket) {
    const auto info = Adopt(kst_create_media_info());
    KstMediaSocket* input = MediaSocketList_at(MediaInfo_inputs(info.get()), 0);
    EXPECT_TRUE(MediaSocket_setStreamType(input, MediaSocket_streamType(socket.Get())));
    if (MediaInfo_open(info.get())) return {};
    return Error::Of(MediaInfo_error(info.get()));
}

Socket WavOutput() {
    return Socket::NewFile("out.wav").Add(Audio(KST_STREAM_TYPE_LPCM));
}

/// A FIFO named `name`, into which a process of its own writes `file` once a reader opens it; it gives up after a
/// while, so that nothing waits for a reader that never comes.
Path FifoOf(const Path& file, std::string_view name) {
    const Path fifo = TempPath(name);
    // A FIFO or file left by an earlier run has to go first, as mkfifo fails on a name that
    // exists.
    std::filesystem::remove(fifo);
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer is sent to the background, because opening a FIFO for writing blocks until
    // somebody opens it for reading, and the reader is started only after this function has
    // returned. An exit code of 0 therefore says that the shell has started, not that anything was
    // written.
    EXPECT_EQ(test::Run("(timeout 20 cat " + Quote(file) + " > " + Quote(fifo) + " 2>/dev/null &)").exitCode, 0);
    return fifo;
}

/// What `MediaInfo_open` says of a file, of its extension's type unless `type` is given.
Error ProbeErrorOfFile(const Path& file, int32_t type = KST_STREAM_TYPE_UNKNOWN) {
    const auto info = Adopt(kst_create_media_info());
    KstMediaSocket* input = MediaSocketList_at(MediaInfo_inputs(info.get()), 0);
    EXPECT_TRUE(MediaSocket_setFile(input, file.u16string().c_str()));
    // Setting the type is left out and not done with UNKNOWN, so that by default the call tests
    // what is made of the file's own name.
    if (type != KST_STREAM_TYPE_UNKNOWN) {
        EXPECT_TRUE(MediaSocket_setStreamType(input, type));
    }
    if (MediaInfo_open(info.get())) return {};
    return Error::Of(MediaInfo_error(info.get()));
}

// The file's name has no extension from which a type could be told, so the same type is set both
// on the socket and on its pin, giving an elementary stream.
Socket HardwareOutput(int32_t type, int32_t encoder, int32_t api = KST_HARDWARE_ENCODER_API_ANY) {
    const Pin pin = Video(type).Param(KST_PARAM_HARDWARE_ENCODER, encoder).Param(KST_PARAM_HARDWARE_ENCODER_API, api);
    return Socket::NewFile("coded").Type(type).Add(pin);
}

// Unlike `Case`, it holds a function that does all the work and a mere part of the hint, so that
// one table can cover files, pushes, pulls and calls in the wrong order.
struct RuleCase {
    const char* name;
    // Run by the loop at the end of the test and not while the table is built. It returns an empty
    // error when nothing was refused.
    std::function<Error()> provoke;
    const char* cause;  ///< A part of the hint that gives the cause.
};

// Of pushed inputs, application streams, damaged headers and requests that cannot be met, each refusal says what in the
// input or the request is wrong, and where: never an empty hint, a component's name, a dump of the streams or "Unknown
// failure".
TEST(RefusalCauses, EveryRefusalSaysWhatIsWrong) {
    const Path tone = referee::Fixture("rule_tone.wav", referee::AudioSource(44100, 2, 1));
    const Path mp4 = referee::Fixture("rule_tone.m4a", referee::AudioSource(44100, 2, 1) + " -c:a aac");
    const Path video = referee::Fixture("rule_small.mp4", referee::VideoSource() + " -c:v libx264 -preset veryfast");
    const Path baseline = referee::Fixture(
        "rule_baseline.h264", referee::VideoSource() + " -c:v libx264 -preset veryfast -profile:v baseline");
    const Path longWav = referee::Fixture("rule_long.wav", referee::AudioSource(44100, 2, 4));
    const auto wavWith = [&](const char* name, const std::string& options) {
        return referee::Fixture(name, referee::AudioSource(44100, 2, 1) + " " + options);
    };
    // Every call writes the same file name with other contents, so a returned path has to be used
    // before the next call. The functions below call it when their case is run, one case after the
    // other.
    const auto withPps = [&](PpsField field, int32_t value) {
        return TempFile("rule_pps.h264", WithPpsField(ReadFile(baseline), field, value));
    };
    // Returns a function that copies `field` and `value`: they are parameters of this call and no
    // longer exist when the table is run. The same holds for the other helpers here that return a
    // `[=]` function.
    const auto ppsPulled = [&](PpsField field, int32_t value) {
        return [=] {
            // Pulled as raw pictures, so the decoder's refusal comes out without an encoder or a
            // file in between; `ppsConverted` gives the same stream to a preset and expects the
            // same field to be named.
            Job job(Socket::File(withPps(field, value)), Socket::Bare().Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)));
            if (!job.Open()) return job.LastError();
            try {
                job.Pull();
            } catch (const std::exception&) {
                return job.LastError();
            }
            return Error{};
        };
    };
    const auto ppsConverted = [&](PpsField field, int32_t value) {
        return [=] {
            return ErrorOf(Socket::File(withPps(field, value)), Socket::Preset("generic.mp4.h264.240p", "out.mp4"));
        };
    };
    const auto sized = [&](int64_t (*size)(void*)) {
        return [=] {
            // Made inside the returned function, so that it lives exactly as long as the job that
            // reads through its address.
            AppStream stream(ReadFile(mp4));
            return ErrorOf(SizedStream(KST_STREAM_TYPE_MP4, stream, size), WavOutput());
        };
    };
    const auto fifoProbe = [](const char* name, std::string source) {
        return [name, source = std::move(source)] {
            const Path file = referee::Fixture(std::string("rule_fifo_source_") + name, source);
            return ProbeErrorOfFile(FifoOf(file, std::string("rule_fifo_") + name));
        };
    };
    // The size 8 covers the header of the sample entry alone, as in the test of damaged boxes, but
    // here the file goes through a decoder, and just a part of the sentence is compared.
    const auto entryOf8Bytes = [](const Path& file, const char* entry) {
        const Bytes bytes = ReadFile(file);
        const size_t at = FindBox(bytes, std::string("moov/trak/mdia/minf/stbl/stsd/") + entry).value();
        return TempFile(std::string("rule_entry_") + file.filename().string(), Damage(bytes, at, Be32(8)));
    };
    // A file of 5.7 MB, of which the job has read at most its buffer's worth when the file loses its second half.
    const auto cutWhileRead = [](const char* name, const char* codec) {
        return [=] {
            const Path file = referee::Fixture(name, std::string("-f lavfi -i sine=r=48000:d=30 -ac 2 ") + codec);
            // A copy is cut and not the fixture, which may be needed whole again.
            const Path cut = TempFile(std::string("cut-") + name, ReadFile(file));
            Job job(Socket::File(cut), WavOutput());
            if (!job.Open()) return job.LastError();
            // Has to come after the opening, when the reader has already learned the size and the
            // places of the samples, and before the run, so that the samples of the second half
            // are missing when their turn comes.
            std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
            return Transcoder_run(job.Get()) ? Error{} : job.LastError();
        };
    };
    const auto yuv = [] {
        const Path pictures = referee::Fixture("rule_small.yuv", referee::VideoSource(64, 48, 3));
        return Socket::File(pictures).Type(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Add(Yuv(64, 48));
    };
    // Both parameters have to be on for the folder to matter: the first asks for the fast start,
    // the second for the pass through a temporary file, which is then to be made in `folder`.
    const auto fastStartThrough = [](std::u16string_view folder) {
        return Socket::NewFile("out.m4a")
            .Param(KST_PARAM_MUXER_MP4_FAST_START, 1)
            .Param(KST_PARAM_MUXER_MP4_FAST_START_USE_TEMP_FILE, 1)
            .TextParam(KST_PARAM_MUXER_MP4_FAST_START_TEMP_FILE_DIRECTORY, folder)
            .Add(Audio(KST_STREAM_TYPE_AAC));
    };
    const Path transport = referee::Fixture("rule_small.ts", referee::VideoSource() + " -c:v mpeg2video");
    const Path rawPcm = referee::Fixture("rule_tone.pcm", referee::AudioSource(44100, 2, 1) + " -f s16le");
    const Path mp3 = referee::Fixture("rule_tone.mp3", referee::AudioSource(44100, 2, 1) + " -c:a libmp3lame");
    const Path wma = referee::Fixture("rule_tone.wma", referee::AudioSource(44100, 2, 1) + " -c:a wmav2");
    const auto typedOutput = [](int32_t type) { return Socket::NewFile("out.wav").Type(type).Add(Audio()); };
    enum class Call { Push, Pull, Run, Flush, End };
    // A call that goes before `Transcoder_open`, or after `Transcoder_close`.
    const auto outOfOrder = [&](Call call, bool closed) {
        return [=] {
            Job job(Socket::Bare().Add(Pcm(44100, 2)), Socket::Bare().Add(Audio(KST_STREAM_TYPE_LPCM)));
            if (closed) {
                // An open that failed would leave the job in a state that is not the one to be
                // tested, so it is checked apart from the call that must be refused.
                EXPECT_TRUE(job.Open());
                Transcoder_close(job.Get());
            }
            const auto sample = MakeSample({.data = Bytes(400, 0), .startTime = 0});
            int32_t index = -1;
            // One call of the five is made, chosen by `call`; `End` is what remains at the end of
            // the chain. The calls that need no sample simply do not use it.
            const bool done = call == Call::Push    ? Transcoder_push(job.Get(), 0, sample.get())
                              : call == Call::Pull  ? Transcoder_pull(job.Get(), &index, sample.get())
                              : call == Call::Run   ? Transcoder_run(job.Get())
                              : call == Call::Flush ? Transcoder_flush(job.Get())
                                                    : Transcoder_endOfStream(job.Get(), 0);
            EXPECT_FALSE(done);
            return done ? Error{} : job.LastError();
        };
    };
    // An input that ends before a byte of it was pushed, by a null push or by Transcoder_endOfStream.
    const auto endedEmpty = [](const Socket& input, bool nullPush) {
        // Both ways to end an input must give the same hint. The socket is copied into the
        // function, since the table passes a temporary.
        return [=] {
            Job job(input, Socket::NewFile("out.yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)));
            if (!job.Open()) return job.LastError();
            const bool ended = nullPush ? Transcoder_push(job.Get(), 0, nullptr) : Transcoder_endOfStream(job.Get(), 0);
            // Either the end itself or the flush after it may refuse, and the flush is not called
            // once the end has failed, so that the error read is that of the first refusal.
            return ended && Transcoder_flush(job.Get()) ? Error{} : job.LastError();
        };
    };
    // A run that follows a whole run.
    const auto runAgain = [&] {
        Job job(Socket::File(tone), WavOutput());
        // The first run has to succeed. If it does not, its own error is returned, which does not
        // hold the text about a second run, and the case fails with the true reason shown.
        if (!job.Open() || !Transcoder_run(job.Get())) return job.LastError();
        return Transcoder_run(job.Get()) ? Error{} : job.LastError();
    };
    // Sound pushed into MP4, of which one piece has an absurd time: that one is refused, naming its time, and the next
    // ones are taken, so that the file is whole.
    const auto absurdTime = [](double time, bool coded) {
        return [=] {
            const Path file = TempPath(coded ? "absurd.mp4" : "absurd.m4a");
            Error refused;
            {
                // With `coded` the pin describes AAC taken from a real file, so the pieces count
                // as packets to be copied; without it they are PCM to be encoded. The pushed bytes
                // are zeros in both.
                const Pin input =
                    coded
                        ? Probe(referee::Fixture("rule_tone_copy.m4a", referee::AudioSource(44100, 2, 1) + " -c:a aac"))
                              .PinAt(0)
                        : Pcm(44100, 2);
                Job job(Socket::Bare().Add(input), Socket::File(file).Add(Audio(KST_STREAM_TYPE_AAC)));
                if (!job.Open()) return job.LastError();
                for (int i = 0; i < 20; ++i) {
                    // Piece 5, the sixth, gets the absurd time while the others lie 0.02 s apart.
                    // 44100 Hz * 0.02 s is 882 samples, and 4 bytes for each of them in 16-bit
                    // stereo make the 3528 bytes of a piece. Added to 1e300 the 0.02 is lost in
                    // rounding, so that piece ends where it starts.
                    const double start = i == 5 ? time : i * 0.02;
                    const auto sample =
                        MakeSample({.data = Bytes(3528, 0), .startTime = start, .endTime = start + 0.02});
                    if (Transcoder_push(job.Get(), 0, sample.get())) continue;
                    // A refusal of any other piece is a real failure: it is reported with its
                    // number and ends the case. If piece 5 is taken after all, `refused` stays
                    // empty and the table reports that there was no refusal.
                    if (i != 5) {
                        ADD_FAILURE() << "push " << i << ": " << job.LastError();
                        return job.LastError();
                    }
                    refused = job.LastError();
                }
                EXPECT_TRUE(Transcoder_flush(job.Get())) << job.LastError();
            }
            // By now the job and its sockets have been destroyed with the block above, so the file
            // is finished when ffprobe reads it. One stream must be found in it, although a piece
            // was refused in the middle.
            const auto streams = referee::Probe(file, "-show_streams");
            EXPECT_EQ(streams.size(), 1u);
            return refused;
        };
    };
    // Most entries capture the paths and helpers above by reference and do nothing until the loop
    // calls them. A text in the third column should be the part of the hint that only this cause
    // produces, as a word common to many hints would let a wrong refusal pass.
    const RuleCase cases[] = {
        {"pushed sound at 1e300 s", absurdTime(1e300, false), "has a start time of 1e+300 s"},
        {"pushed sound at 1e12 s", absurdTime(1e12, false), "has a start time of 1e+12 s"},
        {"pushed AAC at 1e300 s", absurdTime(1e300, true), "has a start time of 1e+300 s"},
        {"null push of an empty transport stream", endedEmpty(Socket::Bare(KST_STREAM_TYPE_MPEG_TS), true),
         "The input is empty."},
        {"null push of an empty program stream", endedEmpty(Socket::Bare(KST_STREAM_TYPE_MPEG_PS), true),
         "The input is empty."},
        {"null push of an empty H.264 stream", endedEmpty(Socket::Bare(KST_STREAM_TYPE_H264), true),
         "The input is empty."},
        {"end of an empty transport stream", endedEmpty(Socket::Bare(KST_STREAM_TYPE_MPEG_TS), false),
         "The input is empty."},
        {"output socket without pins", [&] { return ErrorOf(Socket::File(tone), Socket::NewFile("out.wav")); },
         "Output #0 has no pins"},
        {"second run", runAgain, "Transcoder_run is called on a job that has run to its end"},
        {"pull of a job that writes a file",
         [&] {
             Job job(Socket::File(tone), WavOutput());
             if (!job.Open()) return job.LastError();
             const auto sample = Adopt(kst_create_media_sample());
             int32_t index = -1;
             if (Transcoder_pull(job.Get(), &index, sample.get())) return Error{};
             const Error refused = job.LastError();
             // Nothing has moved: the run that follows writes the whole file.
             EXPECT_TRUE(Transcoder_run(job.Get())) << job.LastError();
             return refused;
         },
         "Transcoder_pull is called on a job of which no output is pulled and no input pushed"},
        {"raw pictures of colour format 9999",
         [&] {
             return ErrorOf(yuv(),
                            Socket::NewFile("out.yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(9999)));
         },
         "The color format of an output pin must be from 0 to 21."},
        {"raw pictures of colour format -1",
         [&] {
             return ErrorOf(yuv(), Socket::NewFile("out.yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(-1)));
         },
         "The color format of an output pin must be from 0 to 21."},
        {"VP8 of 16384x64",
         [&] { return ErrorOf(yuv(), Socket::NewFile("out.webm").Add(Video(KST_STREAM_TYPE_VP8).Size(16384, 64))); },
         "VP8 codes pictures of at most 16383 pixels a side"},
        {"VC-1 at 1e-300 pictures a second",
         [&] { return ErrorOf(yuv(), Socket::NewFile("out.wmv").Add(Video(KST_STREAM_TYPE_VC1).FrameRate(1e-300))); },
         "VC-1 cannot code a frame rate of 1e-300 pictures a second"},
        {"MediaInfo of WebM from a FIFO", fifoProbe("webm.webm", referee::VideoSource() + " -c:v libvpx"),
         "The WebM input needs a stream that can seek"},
        {"MediaInfo of WAV from a FIFO", fifoProbe("wav.wav", referee::AudioSource()),
         "The WAVE input needs a stream that can seek"},
        {"MediaInfo of Ogg from a FIFO", fifoProbe("ogg.ogg", referee::AudioSource() + " -c:a libvorbis"),
         "The OGG input needs a stream that can seek"},
        {"MediaInfo of WMA from a FIFO", fifoProbe("wma.wma", referee::AudioSource() + " -c:a wmav2"),
         "The ASF input needs a stream that can seek"},
        {"MediaInfo of MPEG video from a FIFO", fifoProbe("m2v.m2v", referee::VideoSource() + " -c:v mpeg2video"),
         "input needs a stream that can seek"},
        {"MP4 pins given only a type",
         [&] {
             return ErrorOf(Socket::File(video).Add(Video(KST_STREAM_TYPE_H264)),
                            Socket::Preset("generic.mp4.h264.240p", "out.mp4"));
         },
         "Input #0 pin #0 describes AVC/H.264 without its picture size, which stream #0 of the input (AVC/H.264) has"},
        {"MP4 sound pin given only a type",
         [&] { return ErrorOf(Socket::File(mp4).Add(Audio(KST_STREAM_TYPE_AAC)), WavOutput()); },
         "Input #0 pin #0 describes AAC without its sample rate and channels"},
        {"MP4 pin of an empty description", [&] { return ErrorOf(Socket::File(mp4).Add(Audio()), WavOutput()); },
         "Input #0 pin #0 describes a stream without its stream type and sample rate and channels"},
        {"AMD through Media Foundation on Linux",
         [&] { return ErrorOf(yuv(), HardwareOutput(KST_STREAM_TYPE_H264, KST_HARDWARE_ENCODER_AMD)); },
         "needs Media Foundation, a service of Windows that this platform lacks"},
        {"AMD through OpenVideo on Linux",
         [&] {
             return ErrorOf(yuv(), HardwareOutput(KST_STREAM_TYPE_H264, KST_HARDWARE_ENCODER_AMD,
                                                  KST_HARDWARE_ENCODER_API_AMD_OPENVIDEO));
         },
         "no binding to OpenCL"},
        {"NVENC on Linux",
         [&] { return ErrorOf(yuv(), HardwareOutput(KST_STREAM_TYPE_HEVC, KST_HARDWARE_ENCODER_NVIDIA)); },
         "no binding to NVIDIA's CUDA driver"},
        {"Quick Sync without a device",
         [&] { return ErrorOf(yuv(), HardwareOutput(KST_STREAM_TYPE_H264, KST_HARDWARE_ENCODER_INTEL)); },
         "Intel Quick Sync Video"},
        {"MPEG-4 Visual at 1 bit/s",
         [&] {
             return ErrorOf(Socket::File(video),
                            Socket::NewFile("rule.m4v").Add(Video(KST_STREAM_TYPE_MPEG4_VIDEO).Bitrate(1)));
         },
         "A bit rate of 1 bit/s is less than a bit for each of the 25 pictures a second"},
        {"VC-1 at 1 bit/s",
         [&] {
             // A byte for each of 25 pictures a second is 25 * 8 = 200 bit/s, the least that the
             // hint quotes.
             return ErrorOf(Socket::File(video),
                            Socket::NewFile("rule.wmv").Add(Video(KST_STREAM_TYPE_VC1).Bitrate(1)));
         },
         "A bit rate of 1 bit/s is less than a byte for each of the 25 pictures a second; VC-1 needs at least 200 "
         "bit/s"},
        {"VC-1 of interlaced pictures",
         [&] {
             // The filter marks the pictures as top field first, and the two flags make the
             // encoder code them as interlaced, so the decoder finds them to be so in the stream
             // itself.
             const Path interlaced = referee::Fixture(
                 "rule_interlaced.mp4",
                 referee::VideoSource() + " -vf setfield=tff -c:v libx264 -flags +ildct+ilme -preset veryfast");
             return ErrorOf(Socket::File(interlaced), Socket::NewFile("rule.wmv").Add(Video(KST_STREAM_TYPE_VC1)));
         },
         "vc1-enc codes progressive pictures only, and these are interlaced (top field first)"},
        {"Vorbis at a constant 32 kbit/s in stereo",
         [&] {
             const Pin pin =
                 Audio(KST_STREAM_TYPE_VORBIS).Bitrate(32000).Set(StreamInfo_setBitrateMode, KST_BITRATE_MODE_CBR);
             return ErrorOf(Socket::File(tone), Socket::NewFile("rule.ogg").Add(pin));
         },
         "libvorbis has no setting for a constant 32000 bit/s for 2 channel(s) at 44100 Hz"},
        {"another frame rate with its conversion off",
         [&] {
             // Both are needed for the refusal: a rate other than the source's 25, and the
             // parameter that forbids the conversion.
             const Pin pin = Video(KST_STREAM_TYPE_H264).FrameRate(50).Param(KST_PARAM_VIDEO_FRAME_RATE_FILTER, 0);
             return ErrorOf(Socket::File(video), Socket::NewFile("rule.h264").Add(pin));
         },
         "The source is at 25 frames a second and the output at 50, but VIDEO_FRAME_RATE_FILTER 0 turns off"},
        {"MP4 video of a sample entry of 8 bytes",
         [&] {
             return ErrorOf(Socket::File(entryOf8Bytes(video, "avc1")),
                            Socket::Preset("generic.mp4.h264.240p", "out.mp4"));
         },
         "end before the 78 of the fields of a visual sample entry"},
        {"MP4 sound of a sample entry of 8 bytes",
         [&] { return ErrorOf(Socket::File(entryOf8Bytes(mp4, "mp4a")), WavOutput()); },
         "end before the 28 of the fields of an audio sample entry"},
        {"MP4 cut short while the job reads it", cutWhileRead("rule_long.mov", "-c:a pcm_s16le"),
         "bytes that it had when it was opened: the sample of"},
        {"AVI cut short while the job reads it", cutWhileRead("rule_long.avi", "-c:a pcm_s16le"),
         "bytes that it had when it was opened: the sample of"},
        {"Motion JPEG of which 25 of 85 pictures are damaged",
         [&] {
             const Path clip =
                 referee::Fixture("rule_mjpeg.avi", referee::VideoSource(64, 48, 85) + " -c:v mjpeg -q:v 3");
             // Pictures 2, 5, 8 ... 74 end in the middle of their scan (ITU-T T.81 B.1.1.2).
             int image = 0;
             // FF DA is the marker that begins a scan. It cannot turn up by chance in the coded
             // data, where each FF is followed by a 00 or a restart marker, so with one scan a
             // picture each match is one picture.
             const Bytes damaged = EachAfter(ReadFile(clip), Bytes{0xFF, 0xDA}, [&](Bytes& b, size_t at) {
                 // `image` counts from 0 before the increment and from 1 after it, and the
                 // increment happens for every match, also where the function returns. The
                 // remainder 1 picks pictures 2, 5, 8 and so on, and the second test stops after
                 // 74, which makes (74 - 2) / 3 + 1 = 25.
                 if (image++ % 3 != 1 || image > 75) return;
                 // FF D9 is the marker that ends the image. For three components the scan's header
                 // takes 14 bytes from its marker, so byte 20 lies a few bytes into the coded
                 // data. The file keeps its length, and the AVI index stays right.
                 b[at + 20] = 0xFF;
                 b[at + 21] = 0xD9;
             });
             return ErrorOf(Socket::File(TempFile("rule_mjpeg.avi", damaged)),
                            Socket::Preset("generic.mp4.h264.240p", "out.mp4"));
         },
         "Picture 2 cannot be decoded: libjpeg says \"Corrupt JPEG data"},
        {"Ogg of 1,025 logical streams",
         [&] {
             const Path one = referee::Fixture("rule_one.ogg", "-f lavfi -i sine=d=0.2 -c:a libvorbis");
             // The 1024 added streams and the one already in the file make 1025, a single one
             // above the limit.
             const Path many = TempFile("rule_many.ogg", OggWithOpusStreams(ReadFile(one), 1024));
             return ErrorOf(Socket::File(many), WavOutput());
         },
         "The Ogg file begins 1025 logical streams, more than the 1024 that are read."},
        {"34 streams into a transport stream",
         [&] {
             const Socket output = Socket::NewFile("rule_many.ts");
             std::vector<Socket> inputs;
             // Every input pin shares its connection number with one output pin, which pairs them
             // one to one. An entry of the map takes 5 bytes even without descriptors, and a
             // packet of 188 has 188 - 4 - 1 - 16 = 167 for entries after its header, the pointer
             // and the table's fixed fields and CRC. 33 streams take 165 bytes and fit; 34 take
             // 170.
             for (int32_t id = 1; id <= 34; ++id) {
                 output.Add(Audio(KST_STREAM_TYPE_MPEG_AUDIO).Connection(id));
                 inputs.push_back(Socket::File(tone).Add(Probe(tone).PinAt(0).Connection(id)));
             }
             Job job(inputs, {output});
             return job.Run() ? Error{} : job.LastError();
         },
         "The program map table of 34 streams does not fit in the one transport packet in which it is written"},
        {"pushed MP4 without pins", [] { return Pushed(Socket::Bare(KST_STREAM_TYPE_MP4), WavOutput()); },
         "without pins cannot be pushed"},
        {"pushed WAV without pins", [] { return Pushed(Socket::Bare(KST_STREAM_TYPE_WAVE), WavOutput()); },
         "without pins cannot be pushed"},
        {"MediaInfo of a pushed MP4", [] { return ProbeErrorOf(Socket::Bare(KST_STREAM_TYPE_MP4)); },
         "cannot be pushed to be described"},
        {"stream of size -1", sized([](void*) -> int64_t { return -1; }), "The size of the input is unknown"},
        {"stream of size 0", sized([](void*) -> int64_t { return 0; }), "The size of the input is unknown"},
        {"stream without size", sized(nullptr), "The size of the input is unknown"},
        {"AVI stream without size",
         [&] {
             AppStream stream(ReadFile(referee::Fixture("rule_small.avi", referee::VideoSource() + " -c:v mpeg4")));
             return ErrorOf(SizedStream(KST_STREAM_TYPE_AVI, stream, nullptr),
                            Socket::Preset("generic.mp4.h264.240p", "out.mp4"));
         },
         "AVI is read only from a stream that gives its size"},
        {"WAV read that fails half way",
         [&] {
             AppStream stream(ReadFile(longWav));
             // Four seconds of stereo sound are many times longer than 30,000 bytes, so the WAV
             // header and the first samples are still read and the failure comes in the middle of
             // the run.
             stream.failsFrom = 30'000;
             return ErrorOf(Socket::Stream(KST_STREAM_TYPE_WAVE, stream), WavOutput());
         },
         "The application's stream could not read"},
        {"MP4 write that fails",
         [&] {
             AppStream stream;
             // Here the stream is the output, and starts empty, so the writer gets some of its
             // file out before it is refused.
             stream.failsFrom = 5'000;
             return ErrorOf(Socket::File(tone),
                            Socket::Stream(KST_STREAM_TYPE_MP4, stream).Add(Audio(KST_STREAM_TYPE_AAC)));
         },
         "The application's stream could not write"},
        {"64-bit float WAV into WAV",
         [&] {
             return ErrorOf(Socket::File(wavWith("rule_f64.wav", "-c:a pcm_f64le")),
                            Socket::NewFile("out.wav").Add(Audio()));
         },
         "the input's are 64-bit floating point"},
        {"64-bit float WAV into wav.audiocd",
         [&] {
             return ErrorOf(Socket::File(wavWith("rule_f64.wav", "-c:a pcm_f64le")),
                            Socket::Preset("wav.audiocd", "out.wav"));
         },
         "floating-point"},
        {"A-law WAV at 16 kHz",
         [&] {
             return ErrorOf(Socket::File(wavWith("rule_alaw16k.wav", "-c:a pcm_alaw -ar 16000 -ac 1")), WavOutput());
         },
         "16000 Hz in 1 channel"},
        {"44.1 kHz stereo into A-law",
         [&] { return ErrorOf(Socket::File(tone), Socket::NewFile("out.wav").Add(Audio(KST_STREAM_TYPE_ALAW_PCM))); },
         "not 44100 Hz, 16-bit audio in 2 channels"},
        {"A-law WAV at 16 kHz pulled",
         [&] {
             return Pulled(Socket::File(wavWith("rule_alaw16k.wav", "-c:a pcm_alaw -ar 16000 -ac 1")),
                           Audio(KST_STREAM_TYPE_LPCM));
         },
         "16000 Hz in 1 channel"},
        {"mu-law WAV in stereo",
         [&] {
             return ErrorOf(Socket::File(wavWith("rule_mulaw2.wav", "-c:a pcm_mulaw -ar 8000 -ac 2")), WavOutput());
         },
         "8000 Hz in 2 channels"},
        {"WAV of 1 Hz to audiocd",
         [&] {
             Bytes bytes = ReadFile(tone);
             const size_t fmt = FindChunk(bytes, "fmt ").value();
             // The sample rate stands 12 bytes into the "fmt " chunk: 8 of the chunk's header, 2
             // of the format tag and 2 of the channel count. The samples are left alone, so just
             // the declared rate is odd.
             return ErrorOf(Socket::File(TempFile("rule_1hz.wav", Damage(bytes, fmt + 12, Le32(1)))),
                            Socket::Preset("wav.audiocd", "out.wav"));
         },
         "from 1 Hz to 44100 Hz"},
        {"Ogg whose every page fails its CRC",
         [&] {
             Bytes bytes =
                 ReadFile(referee::Fixture("rule_tone.ogg", referee::AudioSource(44100, 2, 1) + " -c:a libvorbis"));
             // The CRC takes four bytes from offset 22 of a page's header. Flipping all bits of
             // one of them changes it whatever its value was, where writing a fixed value might by
             // chance leave it right.
             bytes = EachAfter(bytes, Bytes{'O', 'g', 'g', 'S'}, [](Bytes& b, size_t at) { b[at + 22] ^= 0xFF; });
             return ErrorOf(Socket::File(TempFile("rule_crc.ogg", bytes)), WavOutput());
         },
         "a CRC that matches its bytes"},
        {"PPS pic_init_qp_minus26 26, pulled", ppsPulled(PpsField::InitQp, 26), "pic_init_qp_minus26 26"},
        {"PPS chroma_qp_index_offset 13, pulled", ppsPulled(PpsField::ChromaOffset, 13), "chroma_qp_index_offset 13"},
        {"PPS pic_parameter_set_id 256, pulled", ppsPulled(PpsField::Id, 256), "pic_parameter_set_id 256"},
        {"PPS pic_init_qp_minus26 26, converted", ppsConverted(PpsField::InitQp, 26), "pic_init_qp_minus26 26"},
        {"PPS chroma_qp_index_offset 13, converted", ppsConverted(PpsField::ChromaOffset, 13),
         "chroma_qp_index_offset 13"},
        {"PPS pic_parameter_set_id 256, converted", ppsConverted(PpsField::Id, 256), "pic_parameter_set_id 256"},
        {"PPS chroma_qp_index_offset 13 in a transport stream",
         [&] {
             const Path ts = TempPath("rule_pps.ts");
             // Copying the stream without decoding it keeps the PPS with its bad offset, so that
             // the transport stream's reader meets the same damage as that of the bare file.
             referee::Ffmpeg("-i " + Quote(withPps(PpsField::ChromaOffset, 13)) + " -c copy -y " + Quote(ts));
             return ErrorOf(Socket::File(ts), Socket::Preset("generic.mp4.h264.240p", "out.mp4"));
         },
         "chroma_qp_index_offset 13"},
        {"progressive into 1080i",
         [&] { return ErrorOf(Socket::File(video), Socket::Preset("hdv.m2t.1080i.25p", "out.m2t")); },
         "The source is progressive and the output interlaced"},
        {"H.263+ with slice structure",
         [&] {
             const Path file =
                 referee::Fixture("rule_h263p.avi", referee::VideoSource() + " -c:v h263p -structured_slices 1");
             return ErrorOf(Socket::File(file), Socket::Preset("generic.mp4.h264.240p", "out.mp4"));
         },
         "Annex K"},
        {"G.726 least significant bit first into WAV",
         [&] {
             const Path raw = referee::Fixture("rule.g726", "-f lavfi -i anoisesrc=r=8000:d=0.5 -f g726le -b:a 32000");
             // Raw G.726 has no header, so the pin has to tell everything: 32000 bit/s at 8000 Hz
             // are 4 bits a sample, and the subtype gives the order in which they are packed.
             const Pin pin = Audio(KST_STREAM_TYPE_G726_ADPCM)
                                 .SubType(KST_STREAM_SUBTYPE_G726_LSB_FIRST)
                                 .Bitrate(32000)
                                 .SampleRate(8000)
                                 .Channels(1);
             return ErrorOf(Socket::File(raw).Type(KST_STREAM_TYPE_G726_ADPCM).Add(pin),
                            Socket::NewFile("out.wav").Add(Audio(KST_STREAM_TYPE_G726_ADPCM)));
         },
         "packed least significant bit first"},
        {"G.726 least significant bit first asked of WAV",
         [&] {
             const Pin pin =
                 Audio(KST_STREAM_TYPE_G726_ADPCM).SubType(KST_STREAM_SUBTYPE_G726_LSB_FIRST).Bitrate(32000);
             const Path speech = referee::Fixture("rule_speech.wav", referee::AudioSource(8000, 1, 0.5));
             return ErrorOf(Socket::File(speech), Socket::NewFile("out.wav").Add(pin));
         },
         "the stream to be written is packed least significant bit first (subtype G726_LSB_FIRST, which the output "
         "pin asks"},
        {"six channels into standard WMA",
         [&] {
             const Path six = referee::Fixture("rule_six.wav", referee::AudioSource(44100, 6, 1));
             return ErrorOf(Socket::File(six), Socket::NewFile("out.wma").Add(Audio(KST_STREAM_TYPE_WMA)));
         },
         "it carries at most 2 channels"},
        {"WMA in VBR mode with a quality",
         [&] {
             const Pin pin = Audio(KST_STREAM_TYPE_WMA)
                                 .Set(StreamInfo_setBitrateMode, KST_BITRATE_MODE_VBR)
                                 .Param(KST_PARAM_ENCODER_WMA_QUALITY, 50);
             return ErrorOf(Socket::File(tone), Socket::NewFile("out.wma").Add(pin));
         },
         "the VBR mode (with ENCODER_WMA_QUALITY) is refused"},
        {"AMR-NB into 3GP",
         [&] { return ErrorOf(Socket::File(tone), Socket::NewFile("out.3gp").Add(Audio(KST_STREAM_TYPE_AMRNB))); },
         "No encoder of AMRNB"},
        {"AMR-WB into 3GP",
         [&] { return ErrorOf(Socket::File(tone), Socket::NewFile("out.3gp").Add(Audio(KST_STREAM_TYPE_AMRWB))); },
         "No encoder of AMRWB"},
        {"DVD PCM into MPEG-PS",
         [&] {
             return ErrorOf(Socket::File(tone), Socket::NewFile("out.mpg").Add(Audio(KST_STREAM_TYPE_VIDEO_DVD_PCM)));
         },
         "No encoder of VIDEO_DVD_PCM"},
        // Requests that name a type, a call or an order that the library does not have: the hint names what was asked
        // and what is taken.
        {"output of type 0x3777", [&] { return ErrorOf(Socket::File(tone), typedOutput(0x3777)); },
         "Output #0 is of stream type 0x3777, which no writer takes. An output socket takes "},
        {"output of type -1", [&] { return ErrorOf(Socket::File(tone), typedOutput(-1)); },
         "Output #0 is of stream type -1, which no writer takes"},
        {"output of type BMP", [&] { return ErrorOf(Socket::File(tone), typedOutput(KST_STREAM_TYPE_BMP)); },
         "Output #0 is of stream type BMP, which no writer takes"},
        {"output of type FLV", [&] { return ErrorOf(Socket::File(tone), typedOutput(KST_STREAM_TYPE_FLV)); },
         "Output #0 is of stream type FLV, which no writer takes. An output socket takes "},
        {"input of type 0x7777", [&] { return ErrorOf(Socket::File(transport).Type(0x7777), WavOutput()); },
         "The input is of stream type 0x7777, which no reader takes. An input socket takes "},
        {"MediaInfo of type 0x7777", [&] { return ProbeErrorOfFile(transport, 0x7777); },
         "The input is of stream type 0x7777, which no reader takes. An input socket takes "},
        {"transport stream as WMV",
         [&] { return ErrorOf(Socket::File(transport).Type(KST_STREAM_TYPE_WMV), WavOutput()); },
         "The input is of stream type WMV, which no reader takes"},
        {"transport stream as teletext",
         [&] { return ErrorOf(Socket::File(transport).Type(KST_STREAM_TYPE_TELETEXT), WavOutput()); },
         "The input is of stream type Teletext, which no reader takes"},
        {"transport stream as raw PCM",
         [&] { return ErrorOf(Socket::File(transport).Type(KST_STREAM_TYPE_LPCM), WavOutput()); },
         "An input of raw LPCM samples needs a pin that describes them"},
        {"MediaInfo of raw PCM", [&] { return ProbeErrorOfFile(rawPcm); },
         "An input of raw LPCM samples needs a pin that describes them"},
        {"video output of type 0x2777",
         [&] { return ErrorOf(Socket::File(video), Socket::NewFile("out.ts").Add(Video(0x2777))); },
         "No encoder of stream type 0x2777 is built into the library"},
        {"application's stream without a type",
         [&] {
             AppStream stream(ReadFile(tone));
             return ErrorOf(Socket::Stream(KST_STREAM_TYPE_UNKNOWN, stream), WavOutput());
         },
         "The input is an application's stream without a stream type"},
        {"MediaInfo pushed of type 0x7777",
         [] {
             const auto info = Adopt(kst_create_media_info());
             // Neither a file nor a stream is set on the input, so it counts as one that is to be
             // pushed, and the refusal comes from there and not from a reader.
             MediaSocket_setStreamType(MediaSocketList_at(MediaInfo_inputs(info.get()), 0), 0x7777);
             EXPECT_FALSE(MediaInfo_open(info.get()));
             return Error::Of(MediaInfo_error(info.get()));
         },
         "An input of type 0x7777 cannot be pushed to be described"},
        {"input pin of type 0x2777",
         [&] {
             return ErrorOf(Socket::File(transport).Add(Video(0x2777)),
                            Socket::NewFile("out.yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)));
         },
         "Input #0 pin #0 describes 0x2777, but stream #0 of the input is MPEG2_Video"},
        {"input pin without a description",
         [&] {
             return ErrorOf(Socket::File(transport).Add(Pin(Adopt(kst_create_media_pin()))),
                            Socket::NewFile("out.yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)));
         },
         "Input #0 pin #0 has no description"},
        {"push before open", outOfOrder(Call::Push, false), "Transcoder_push is called before Transcoder_open"},
        {"pull before open", outOfOrder(Call::Pull, false), "Transcoder_pull is called before Transcoder_open"},
        {"run before open", outOfOrder(Call::Run, false), "Transcoder_run is called before Transcoder_open"},
        {"flush before open", outOfOrder(Call::Flush, false), "Transcoder_flush is called before Transcoder_open"},
        {"end before open", outOfOrder(Call::End, false), "Transcoder_endOfStream is called before Transcoder_open"},
        {"push after close", outOfOrder(Call::Push, true), "Transcoder_push is called after Transcoder_close"},
        {"pull after close", outOfOrder(Call::Pull, true), "Transcoder_pull is called after Transcoder_close"},
        {"run after close", outOfOrder(Call::Run, true), "Transcoder_run is called after Transcoder_close"},
        {"flush after close", outOfOrder(Call::Flush, true), "Transcoder_flush is called after Transcoder_close"},
        {"end after close", outOfOrder(Call::End, true), "Transcoder_endOfStream is called after Transcoder_close"},
        {"MediaInfo_pull",
         [] {
             const auto info = Adopt(kst_create_media_info());
             const auto sample = Adopt(kst_create_media_sample());
             // Starts as an index that no pin has, to be filled in by a call that succeeds.
             int32_t index = -1;
             EXPECT_FALSE(MediaInfo_pull(info.get(), &index, sample.get()));
             return Error::Of(MediaInfo_error(info.get()));
         },
         "MediaInfo_pull has nothing to give"},
        {"AAC copied into WMA",
         [&] { return ErrorOf(Socket::File(mp4), Socket::NewFile("out.wma").Add(Audio(KST_STREAM_TYPE_AAC))); },
         "AAC cannot be written into ASF"},
        {"MP3 copied into WMA",
         [&] { return ErrorOf(Socket::File(mp3), Socket::NewFile("out.wma").Add(Audio(KST_STREAM_TYPE_MPEG_AUDIO))); },
         "MPEG_Audio cannot be written into ASF"},
        {"WMA copied into WMA",
         [&] { return ErrorOf(Socket::File(wma), Socket::NewFile("out.wma").Add(Audio(KST_STREAM_TYPE_WMA))); },
         "WMA cannot be copied into ASF"},
        // Requests that no component can meet: the hint says which value of the request is beyond what.
        {"H.264 of 46340x46340",
         [&] {
             // 46340 * 46340 is 2147395600, just below 2^31, so the count of pixels still fits a
             // signed 32-bit number while the bytes, at one and a half a pixel, do not:
             // 3221093400.
             return ErrorOf(yuv(), Socket::NewFile("out.h264").Add(Video(KST_STREAM_TYPE_H264).Size(46340, 46340)));
         },
         "A 46340x46340 picture, of 3221093400 bytes, is more than the 2 GiB that one picture may take"},
        {"H.264 of 65534x65534",
         [&] {
             // 65534 * 65534 is 4294705156, which fits 32 bits unsigned but not signed, and the
             // 6442057734 bytes fit neither.
             return ErrorOf(yuv(), Socket::NewFile("out.h264").Add(Video(KST_STREAM_TYPE_H264).Size(65534, 65534)));
         },
         "A 65534x65534 picture, of 6442057734 bytes, is more than the 2 GiB"},
        {"H.264 at 1e-300 pictures a second",
         [&] { return ErrorOf(yuv(), Socket::NewFile("out.h264").Add(Video(KST_STREAM_TYPE_H264).FrameRate(1e-300))); },
         "frame rate of 1e-300"},
        {"MPEG-4 Visual at 1e-300 pictures a second",
         [&] {
             return ErrorOf(yuv(),
                            Socket::NewFile("out.m4v").Add(Video(KST_STREAM_TYPE_MPEG4_VIDEO).FrameRate(1e-300)));
         },
         "MPEG-4 Visual cannot code a frame rate of 1e-300 pictures a second"},
        {"fast start through a missing folder",
         [&] { return ErrorOf(Socket::File(mp4), fastStartThrough(u"/nonexistent-folder/of-temporary-files")); },
         "The fast-start pass cannot make its temporary file in \"/nonexistent-folder/of-temporary-files\": "},
        {"fast start through a plain file",
         [&] { return ErrorOf(Socket::File(mp4), fastStartThrough(tone.u16string())); },
         "which is a file, not a folder"},
        {"fast start through /proc", [&] { return ErrorOf(Socket::File(mp4), fastStartThrough(u"/proc")); },
         "The fast-start pass cannot make its temporary file in \"/proc\": "},
        {"program stream of pictures without times",
         [&] {
             const Path m2v = referee::Fixture("rule_small.m2v", referee::VideoSource() + " -c:v mpeg2video");
             // Raw MPEG-2 video says nothing about times, and the pin gives only a size and a
             // frame rate, so the writer of the program stream gets a first picture for which it
             // has no time.
             Job job(Socket::Bare().Add(Video(KST_STREAM_TYPE_MPEG2_VIDEO).Size(64, 48).FrameRate(25)),
                     Socket::NewFile("out.mpg").Add(Video(KST_STREAM_TYPE_MPEG2_VIDEO)));
             if (!job.Open()) return job.LastError();
             for (const Packet& packet : Cut(ReadFile(m2v), 4096)) {
                 // The sample is a temporary that lives until the end of the whole expression, and
                 // so for the length of the call.
                 if (!Transcoder_push(job.Get(), 0, MakeSample(packet).get())) return job.LastError();
             }
             if (!Transcoder_endOfStream(job.Get(), 0) || !Transcoder_flush(job.Get())) return job.LastError();
             return Error{};
         },
         "Stream #0 begins with a picture without a time"},
    };
    // Gathers the names of all the entries that break the most basic rule, so that they can be
    // seen in one line at the end besides the failures of the single entries.
    std::vector<std::string> namingNothing;
    for (const RuleCase& c : cases) {
        const Error error = c.provoke();
        EXPECT_TRUE(FollowsTheRule(error, c.cause)) << c.name;
        // A case that was not refused at all is left out here, as an empty error has an empty hint
        // too and would be listed for the wrong reason.
        if (error != Error{} && (error.hint.empty() || error.hint == error.block)) namingNothing.push_back(c.name);
    }
    // No refusal of the table has an empty hint, or one that is its block's name alone.
    EXPECT_TRUE(namingNothing.empty()) << testing::PrintToString(namingNothing);
}

// Descriptors that the test's own parent left open (a test driver's, a build's job server) would count against a limit
// of open files before the program has loaded anything.
void KeepInheritedDescriptorsFromChildren() {
    // Marks each descriptor above the three standard ones to be closed when a program is started.
    // They stay open in this process, so nothing that uses them here is disturbed. The listing's
    // own descriptor is among them, which does no harm.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int descriptor = std::stoi(entry.path().filename().string());
        // The flags are read first and one is added, so that others that may be set on the
        // descriptor are kept.
        if (descriptor > 2) fcntl(descriptor, F_SETFD, fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
    }
}

// A plug-in that is there but cannot be loaded says why, not that it is missing: the example program, as a user runs
// it, under limits of memory and of open files.
TEST(RefusalCauses, APlugInThatDoesNotLoadSaysWhy) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtimes reserve more address space than the limit, and open files of their own.
    GTEST_SKIP() << "limits of memory and files are the sanitizers' own";
#endif
    KeepInheritedDescriptorsFromChildren();
    Dl_info library{};
    // Finds the file of the loaded library by the address of one of its functions, and from it the
    // program, so that the test runs what was built together with this library, wherever that
    // lies. dladdr returns 0 when it fails.
    ASSERT_NE(dladdr(dlsym(RTLD_DEFAULT, "kst_initialize"), &library), 0);
    const Path program = Path(library.dli_fname).parent_path() / "../bin/transcode";
    const Path tone = referee::Fixture("rule_tone.wav", referee::AudioSource(44100, 2, 1));
    // The memory limit is in KiB, so 100000 is just under 98 MiB of address space. A limit of 4
    // files allows the descriptors 0 to 3, one beyond the standard three, so that a second file
    // open at the same time fails.
    const struct {
        const char* limit;
        const char* cause;
    } cases[] = {
        {"ulimit -v 100000", "could not be loaded: memory ran out"},
        {"ulimit -n 4", "could not be loaded: the process may open no more files"},
    };
    for (const auto& c : cases) {
        const Path out = TempPath("rule_plug_in.wma");
        // Takes away what an earlier run, or the limit before, may have left under this name.
        std::filesystem::remove(out);
        // The limit is set in a subshell, so it holds for the program and not for this test. With
        // && the program does not start if the limit cannot be set, and the check of the cause
        // then fails.
        const ProcessResult result = test::Run(std::string("(") + c.limit + " && " + Quote(program) + " " +
                                               Quote(tone) + " " + Quote(out) + " " + KST_PRESET_WMA_CBR_64KBPS + ")");
        EXPECT_NE(result.exitCode, 0) << c.limit;
        EXPECT_THAT(result.errors, testing::HasSubstr(c.cause)) << c.limit;
        // The old kind of hint, a library's name alone on its line, must not come back even if the
        // cause is printed elsewhere.
        EXPECT_THAT(result.errors, testing::Not(testing::HasSubstr("hint:  libkestrune_windows_media.so\n")));
    }
}

// A plug-in that could not be loaded is tried again by the next job: here the first finds no file descriptor left. It
// runs in a process of its own, in which no job has loaded the plug-in yet.
TEST(RefusalCauses, APlugInThatDidNotLoadIsTriedAgain) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "limits of files are the sanitizers' own";
#endif
    // The first pass has no such variable: it starts this same executable again with the variable
    // set and just this test selected, judges it by its exit code, and is done. The second finds
    // the variable and goes on below. Without it each process would start another for ever.
    if (std::getenv("KESTRUNE_TEST_OWN_PROCESS") == nullptr) {
        KeepInheritedDescriptorsFromChildren();
        const ProcessResult result =
            test::Run("KESTRUNE_TEST_OWN_PROCESS=1 " + Quote(std::filesystem::read_symlink("/proc/self/exe")) +
                      " --gtest_filter=RefusalCauses.APlugInThatDidNotLoadIsTriedAgain");
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return;
    }
    const auto tone = [] {
        // One second of silence: 44100 samples for each of two channels, zeroed by the vector.
        std::vector<int16_t> pcm(2 * 44100);
        const ByteSpan bytes = AsBytes(pcm);
        return std::vector<Packet>{{.data = Bytes(bytes.begin(), bytes.end()), .startTime = 0}};
    };
    // Does the same work both times, so that the outcome can differ only through the descriptors
    // that are free and what the first attempt left behind. A failure in opening is returned as an
    // error; one in pushing would be thrown.
    const auto job = [&] {
        Job coding(Socket::Bare().Add(Pcm(44100, 2)), Socket::Bare().Add(Audio(KST_STREAM_TYPE_WMA)));
        if (!coding.Open()) return coding.LastError();
        coding.Push(tone());
        return Error{};
    };
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    // The limit must lie above every descriptor already open, since the limit is on the number
    // that a new one may get and not on how many there are.
    int highest = 2;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit few = files;
    // Sixteen above the highest keeps the loop that uses up the rest short, where the usual limit
    // could mean thousands of opens. Only the soft limit is lowered: a process may raise it again
    // up to the hard one, which the restoring below depends on.
    few.rlim_cur = static_cast<rlim_t>(highest + 16);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<int> taken;  // every descriptor that is left
    // Goes on until open fails, so that gaps between the numbers in use are filled as well, and
    // not one descriptor is left for loading the plug-in.
    for (int descriptor; (descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(descriptor);
    const Error first = job();
    // Released before anything is checked, so that reporting a failure and the second job have
    // descriptors to work with.
    for (const int descriptor : taken) close(descriptor);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    EXPECT_THAT(first.hint, testing::HasSubstr("could not be loaded")) << first;
    // The same process, now with its limit restored, must succeed: a failed attempt to load may
    // not be remembered as the final answer.
    EXPECT_EQ(job(), Error{});
}

// A bare stream holds one: two sound streams into one are refused at open, naming the two pins, and no file is made,
// whether they are copied or coded. ffmpeg refuses them too.
TEST(RefusalCauses, TwoStreamsIntoOneBareFileNameTheirPins) {
    // The one sound is mapped twice, which gives a transport stream with two separate sound
    // streams; the language set on the second tells them apart.
    const Path two =
        referee::Fixture("rule_two_sounds.ts", referee::AudioSource(48000, 2, 1) +
                                                   " -map 0:a -map 0:a -c:a mp2 -metadata:s:a:1 language=nor");
    const struct {
        const char* name;
        int32_t streamType;
    } outputs[] = {
        {"two.mp3", KST_STREAM_TYPE_UNKNOWN}, {"two.mp2", KST_STREAM_TYPE_UNKNOWN}, {"two.aac", KST_STREAM_TYPE_AAC}};
    for (const auto& [name, streamType] : outputs) {
        // A pin of unknown type takes the stream as it is, while AAC has to be encoded from the
        // MP2 of the source, so the three outputs cover both ways.
        const Socket output = Socket::NewFile(name).Add(Audio(streamType)).Add(Audio(streamType));
        Job job(Socket::File(two), output);
        // Refused at the opening and not in the run, which is what allows the check below that no
        // file has been made.
        EXPECT_FALSE(job.Open()) << name;
        const Error error = job.LastError();
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED)) << name << ": " << error;
        EXPECT_THAT(error.hint, testing::HasSubstr("Output #0 is an elementary stream, which holds one stream, and "
                                                   "both its pins #0 and #1 are connected."))
            << name;
        EXPECT_FALSE(std::filesystem::exists(output.FilePath())) << name;
    }
}

// An overlay is checked with the other parameters, when the transcoder opens: a picture that its buffer does not
// hold, or that its description cannot give, is refused there, naming the parameter, and no file is begun.
TEST(RefusalCauses, AnOverlayThatItsDescriptionDoesNotFitIsRefusedAtOpen) {
    const Path pictures = referee::Fixture("overlay_under.yuv", referee::VideoSource(64, 48, 3));
    // The size in `bytes` is that of the buffer and the rest is what the description claims, so
    // that the two can disagree. BGRA32 takes 4 bytes a pixel: 16 * 16 * 4 = 1024 fits the entries
    // with other faults exactly, and 4096 * 4096 * 4 = 67108864 does not fit 1 KiB.
    const struct {
        const char* name;
        size_t bytes;
        int32_t width;
        int32_t height;
        int32_t color;
        const char* cause;
        // Both default to true, so an entry about a wrong size or format gives a whole overlay,
        // and the last two switch off one half each.
        bool buffer = true;  ///< Whether each half of the overlay is given.
        bool format = true;
    } cases[] = {
        {"100 bytes for 16x16 BGRA", 100, 16, 16, KST_COLOR_FORMAT_BGRA32,
         "OVERLAY_FOREGROUND_BUFFER holds 100 bytes, but a 16x16 picture of colour format BGRA32 takes 1024"},
        {"4096x4096 in 1 KiB", 1024, 4096, 4096, KST_COLOR_FORMAT_BGRA32,
         "OVERLAY_FOREGROUND_BUFFER holds 1024 bytes, but a 4096x4096 picture of colour format BGRA32 takes 67108864"},
        {"a width of -16", 1024, -16, 16, KST_COLOR_FORMAT_BGRA32,
         "OVERLAY_FOREGROUND_BUFFER_FORMAT describes a picture of -16x16 pixels"},
        {"a height of 0", 1024, 16, 0, KST_COLOR_FORMAT_BGRA32,
         "OVERLAY_FOREGROUND_BUFFER_FORMAT describes a picture of 16x0 pixels"},
        {"colour format 0", 1024, 16, 16, KST_COLOR_FORMAT_UNKNOWN,
         "OVERLAY_FOREGROUND_BUFFER_FORMAT describes a picture of colour format 0"},
        {"colour format 9999", 1024, 16, 16, 9999,
         "OVERLAY_FOREGROUND_BUFFER_FORMAT describes a picture of colour format 9999"},
        {"colour format YVU9", 1024, 16, 16, KST_COLOR_FORMAT_YVU9,
         "OVERLAY_FOREGROUND_BUFFER_FORMAT describes a picture of colour format YVU9, which is not converted into "
         "BGRA32"},
        // Half an overlay would draw nothing.
        {"the buffer alone", 1024, 16, 16, KST_COLOR_FORMAT_BGRA32,
         "OVERLAY_FOREGROUND_BUFFER is given without OVERLAY_FOREGROUND_BUFFER_FORMAT", true, false},
        {"the format alone", 1024, 16, 16, KST_COLOR_FORMAT_BGRA32,
         "OVERLAY_FOREGROUND_BUFFER_FORMAT is given without OVERLAY_FOREGROUND_BUFFER", false, true},
    };
    const Path coded = referee::Fixture("overlay_under.mp4", referee::VideoSource(64, 48, 3) + "-c:v libx264");
    for (const auto& c : cases) {
        // A pin used purely as a description of the picture: it is never added to a socket, but
        // given to the parameter.
        const Pin format = Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Size(c.width, c.height).Color(c.color);
        Pin pin = Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO);
        if (c.buffer) pin = pin.BufferParam(KST_PARAM_OVERLAY_FOREGROUND_BUFFER, Bytes(c.bytes, 0x80));
        if (c.format) pin = pin.FormatParam(KST_PARAM_OVERLAY_FOREGROUND_BUFFER_FORMAT, format);
        const Socket output = Socket::NewFile("overlaid.yuv").Add(pin);
        Job job(Socket::File(pictures).Type(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Add(Yuv(64, 48)), output);
        EXPECT_FALSE(job.Open()) << c.name;
        const Error error = job.LastError();
        // Just the code is compared, and the hint by a part of it, as the rest of the hint is free
        // to change.
        EXPECT_EQ(error.code, KST_CODEC_ERROR_INVALID_PARAMETER) << c.name << ": " << error;
        EXPECT_THAT(error.hint, testing::HasSubstr(c.cause)) << c.name << ": " << error;
        EXPECT_FALSE(std::filesystem::exists(output.FilePath())) << c.name;
        // The entries with both halves are done here. The two that lack one are tried again on a
        // stream that needs no coding, because there an overlay that is only half given could be
        // overlooked and the stream passed through.
        if (c.buffer && c.format) continue;
        // Nor is a stream that would otherwise be copied left as it is.
        Pin copying = Video();
        if (c.buffer) copying = copying.BufferParam(KST_PARAM_OVERLAY_FOREGROUND_BUFFER, Bytes(c.bytes, 0x80));
        if (c.format) copying = copying.FormatParam(KST_PARAM_OVERLAY_FOREGROUND_BUFFER_FORMAT, format);
        // The source is already H.264 in MP4 and the output pin asks for no type, so without the
        // parameter nothing would have to be decoded.
        const Error copied = ErrorOf(Socket::File(coded), Socket::NewFile("overlaid.mp4").Add(copying));
        EXPECT_EQ(copied.code, KST_CODEC_ERROR_INVALID_PARAMETER) << c.name << ": " << copied;
        EXPECT_THAT(copied.hint, testing::HasSubstr(c.cause)) << c.name << ": " << copied;
    }
}

// Raw pictures of a colour format that 4:2:0 is not converted into are refused when the transcoder opens, naming both
// formats, and no file is begun.
TEST(RefusalCauses, AColourFormatThatIsNotConvertedIntoIsRefusedAtOpen) {
    const Path pictures = referee::Fixture("unconverted_source.yuv", referee::VideoSource(64, 48, 3));
    // Formats that are known by name but that pictures of YUV420 are not turned into; the name is
    // spelled as the hint has to spell it.
    const struct {
        int32_t format;
        const char* name;
    } formats[] = {
        {KST_COLOR_FORMAT_YUV444, "YUV444"},   {KST_COLOR_FORMAT_Y411, "Y411"},
        {KST_COLOR_FORMAT_YUV420A, "YUV420A"}, {KST_COLOR_FORMAT_YUV422A, "YUV422A"},
        {KST_COLOR_FORMAT_YUV444A, "YUV444A"}, {KST_COLOR_FORMAT_YVU9, "YVU9"},
    };
    for (const auto& format : formats) {
        const Socket output =
            Socket::NewFile("unconverted.yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(format.format));
        Job job(Socket::File(pictures).Type(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Add(Yuv(64, 48)), output);
        EXPECT_FALSE(job.Open()) << format.name;
        // The full stop after the name is part of the comparison. Without it "YUV444" would also
        // be found in a hint about "YUV444A", and a mix-up of the two would pass.
        EXPECT_THAT(job.LastError().hint, testing::HasSubstr(std::string("Pictures of colour format YUV420 are not "
                                                                         "converted into ") +
                                                             format.name + "."))
            << format.name << ": " << job.LastError();
        // As the refusal comes at the opening, not even an empty file may be left behind.
        EXPECT_FALSE(std::filesystem::exists(output.FilePath())) << format.name;
    }
}

}  // namespace
}  // namespace test

// Files with one header or table field damaged, as a damaged download or a fuzzer gives them: each is read as ffmpeg
// reads it, or refused with its cause, and never read in part with success.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "support/compare.h"
#include "support/corpus.h"
#include "support/damage.h"
#include "support/job.h"
#include "support/referee.h"
#include "support/stored_packets.h"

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

// ISO/IEC 13818-1, 2.4.3.7: a transport stream whose video PES packets after the first carry no PTS or DTS, their
// header bytes left as stuffing, as a recorder that stamps only the first of them writes it.
Bytes WithoutPictureTimes(ByteSpan stream) {
    constexpr size_t kPacket = 188;
    Bytes bytes(stream.begin(), stream.end());
    bool first = true;
    for (size_t at = 0; at + kPacket <= bytes.size(); at += kPacket) {
        if ((bytes[at + 1] & 0x40) == 0) continue;  // payload_unit_start_indicator
        const size_t pes = at + 4 + ((bytes[at + 3] & 0x20) != 0 ? 1 + bytes[at + 4] : 0);
        if (pes + 9 > at + kPacket || bytes[pes] != 0 || bytes[pes + 1] != 0 || bytes[pes + 2] != 1) continue;
        if ((bytes[pes + 3] & 0xF0) != 0xE0) continue;  // A video stream_id.
        if (std::exchange(first, false)) continue;
        const size_t headerLength = bytes[pes + 8];
        if (pes + 9 + headerLength > at + kPacket) continue;
        bytes[pes + 7] &= 0x3F;  // PTS_DTS_flags
        std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(pes + 9), headerLength, 0xFF);
    }
    return bytes;
}

// Pictures without times, copied into a transport stream at a variable and at a constant rate: the multiplexer waits
// for no time that they lack, so the copy stays near the size of its input, and ffmpeg decodes every picture of it
// without a warning.
TEST(DamagedFiles, ACopyOfPicturesWithoutTimesStaysNearItsSize) {
    const Path stamped = referee::Fixture(
        "damage-one-time.ts", referee::VideoSource(176, 144, 50) + " -c:v libx264 -preset veryfast -g 12 -bf 0");
    const Bytes bytes = WithoutPictureTimes(ReadFile(stamped));
    const Path input = TempFile("one-time.ts", bytes);
    const auto packets = referee::Probe(input, "-select_streams v:0 -show_packets -show_entries packet=pts");
    ASSERT_EQ(packets.size(), 50u);
    ASSERT_EQ(std::ranges::count_if(packets, [](const referee::Record& packet) { return packet.at("pts") == "N/A"; }),
              49);
    for (const int32_t subType : {KST_STREAM_SUBTYPE_UNKNOWN, KST_STREAM_SUBTYPE_MPEG_TS_BDAV}) {
        // A constant rate pads the two seconds to some five times their size.
        BoundedOutput output(8 * std::ssize(bytes));
        const Socket copy = Socket::Stream(KST_STREAM_TYPE_MPEG_TS, output).Type(KST_STREAM_TYPE_MPEG_TS, subType);
        ASSERT_EQ(ErrorOf(Socket::File(input), copy.Add(Video())), Error{}) << subType;
        const Path copied = TempFile(subType == KST_STREAM_SUBTYPE_UNKNOWN ? "copy.ts" : "copy.m2ts", output.bytes);
        EXPECT_EQ(referee::Complaints(copied), "") << subType;
        const auto streams = referee::Probe(copied, "-count_frames -select_streams v:0 -show_streams");
        ASSERT_EQ(streams.size(), 1u) << subType;
        EXPECT_EQ(streams.front().at("nb_read_frames"), "50") << subType;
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

// A field of the media header or of "ctts" that its samples contradict gives way to them: the media header's duration
// is the sum of the samples' (ISO/IEC 14496-12, 8.4.2.3), and a composition offset shows a picture among those decoded
// near it. Coded again through a preset, and copied, each damaged file gives the intact file's pictures, in order.
TEST(DamagedFiles, CodesAgainTheSamplesOfAnMp4WhoseDurationOrCompositionOffsetIsDamaged) {
    const std::string x264 = referee::VideoSource(320, 240, 100) + " -c:v libx264 -preset veryfast -g 50 -bf 3";
    const Path clip = referee::Fixture("damage-b.mp4", x264);
    const Path fragmented =
        referee::Fixture("damage-b.frag.mp4", x264 + " -movflags frag_keyframe+empty_moov+default_base_moof");
    const Bytes source = referee::DecodeVideo(clip, "-pix_fmt yuv420p");
    constexpr size_t kPicture = 320 * 240 * 3 / 2;
    ASSERT_EQ(source.size(), 100 * kPicture);
    // "ctts": its header, its count, then rows of count and offset; the 20th row, of a P picture, is a sample's own.
    const auto offset = [](int row) { return size_t{16} + 8 * row + 4; };
    const struct {
        const char* name;
        Path file;
        Field field;
    } cases[] = {
        {"mdhd duration 2^32-1", clip, {"moov/trak/mdia/mdhd", 24, Be32(0xFFFFFFFF)}},
        {"mdhd duration 0", clip, {"moov/trak/mdia/mdhd", 24, Be32(0)}},
        {"mdhd duration halved", clip, {"moov/trak/mdia/mdhd", 24, Be32(25600)}},
        {"ctts offset 2^31-1", clip, {"moov/trak/mdia/minf/stbl/ctts", offset(19), Be32(0x7FFFFFFF)}},
        {"ctts offset -2^31", clip, {"moov/trak/mdia/minf/stbl/ctts", offset(19), Be32(0x80000000)}},
        {"first ctts offset 2^31-1", clip, {"moov/trak/mdia/minf/stbl/ctts", offset(0), Be32(0x7FFFFFFF)}},
        // ISO/IEC 14496-12, 8.8.8: a run of 0xA05 (data_offset, first_sample_flags, then each sample's size and
        // composition offset): the sixth sample's offset.
        {"trun offset 2^31-1", fragmented, {"moof/traf/trun", 8 + 4 + 4 + 4 + 4 + 8 * 5 + 4, Be32(0x7FFFFFFF)}},
    };
    ASSERT_EQ(ReadFile(fragmented)[*FindBox(ReadFile(fragmented), "moof/traf/trun") + 11], 0x05);
    for (const auto& c : cases) {
        const Path damaged = DamagedMp4(c.file, c.field);
        const Path coded = Convert(Socket::File(damaged), Socket::Preset(KST_PRESET_IPOD_MP4_H264_240P, "coded.mp4"));
        const auto streams = referee::Probe(coded, "-count_frames -select_streams v:0 -show_streams");
        ASSERT_EQ(streams.size(), 1u) << c.name;
        EXPECT_EQ(streams.front().at("nb_read_frames"), "100") << c.name;
        EXPECT_NEAR(std::atof(streams.front().at("duration").c_str()), 4.0, 0.05) << c.name;
        const Bytes pictures = referee::DecodeVideo(coded, "-pix_fmt yuv420p -s 320x240");
        ASSERT_EQ(pictures.size(), source.size()) << c.name;
        EXPECT_GT(WorstFramePsnr(pictures, source, kPicture), 35) << c.name;
        const auto probed = referee::Probe(Convert(Socket::File(damaged), Socket::NewFile("copy.ts").Add(Video())),
                                           "-count_frames -select_streams v:0 -show_streams");
        ASSERT_EQ(probed.size(), 1u) << c.name;
        EXPECT_EQ(probed.front().at("nb_read_frames"), "100") << c.name;
    }
}

Path DamagedAvi(const Path& file, const Field& field) {
    const Bytes bytes = ReadFile(file);
    const auto chunk = FindChunk(bytes, field.path, field.nth);
    if (!chunk) throw std::runtime_error("no chunk " + std::string(field.path));
    return TempFile("damaged.avi", Damage(bytes, *chunk + field.offset, field.value));
}

// An entry of "idx1" that does not match the chunk that it points at is damaged: the "movi" list shows what it held.
// Where the list is damaged instead, the index holds. Either way the copy is that of the intact file, chunk for chunk,
// time for time and key frame for key frame.
TEST(DamagedFiles, ReadsTheMoviListWhereAnIndexEntryIsDamaged) {
    // "idx1" and its size, then 16 bytes an entry: id, flags, offset and size. Entry 0 is sound, entry 1 the first
    // picture, a key frame; `key` the third key frame, at 1 s, from which a copy from 1.1 s starts.
    const auto entry = [](int number, size_t field) { return size_t{8} + 16 * number + field; };
    const Bytes file = ReadFile(Mpeg4Mp3Avi());
    const size_t index = *FindChunk(file, "idx1");
    int key = 0;
    for (int keys = 0;; ++key) {
        const bool picture = file[index + entry(key, 2)] == 'd';
        if (picture && (file[index + entry(key, 4)] & 0x10) != 0 && ++keys == 3) break;
    }
    const Field cases[] = {
        {"idx1", entry(key, 0), Le32(0)},
        {"idx1", entry(key, 8), Le32(0)},
        {"idx1", entry(2, 8), Le32(0xFFFFFFF0)},
        {"idx1", entry(3, 8), Le32(0xFFFFFFF0)},
        {"idx1", entry(5, 12), Le32(0x7FFFFFFF)},
        {"idx1", entry(1, 0), Le32(0)},
        {"idx1", entry(1, 0), Le32(0xFFFFFFFF)},
        {"idx1", entry(1, 0), {'0', '1', 'w', 'b'}},
        {"idx1", entry(1, 8), Le32(0)},
        {"idx1", entry(1, 8), Le32(0xFFFFFFF0)},
        {"idx1", entry(1, 12), Le32(0)},
        {"idx1", entry(1, 12), Le32(1)},
        {"idx1", entry(0, 0), Le32(0)},
        {"idx1", entry(0, 12), Le32(0)},
        {"movi/00dc", 0, Le32(0)},
        {"movi/00dc", 4, Le32(0)},
        {"movi/01wb", 4, Le32(0xFFFFFFFF)},
    };
    // Two fields at once: an entry whose size reaches past the end of the file, and the id of the chunk that the
    // next entry names, so that the list cannot stand in for the two; the first is found by its chunk's own header.
    // Of the first sound's entry and the first picture's.
    const std::pair<Field, Field> pairs[] = {
        {{"idx1", entry(0, 12), Le32(0xFFFFFFFF)}, {"movi/00dc", 0, Le32(0)}},
        {{"idx1", entry(1, 12), Le32(0xFFFFFFFF)}, {"movi/01wb", 0, Le32(0), 1}},
    };
    // From the start, and from a start position, which the key frames decide.
    const auto copy = [](const Path& file, double start) {
        const Socket input = Socket::File(file).StartAt(start);
        return std::pair{PullAll(input, Video()), PullAll(input, Audio())};
    };
    for (const double start : {0.0, 1.1}) {
        const auto intact = copy(Mpeg4Mp3Avi(), start);
        ASSERT_EQ(intact.first.size(), start == 0 ? 50u : 26u);
        ASSERT_FALSE(intact.second.empty());
        for (const Field& field : cases) {
            const auto [video, audio] = copy(DamagedAvi(Mpeg4Mp3Avi(), field), start);
            EXPECT_TRUE(video == intact.first) << field.path << " byte " << field.offset << " from " << start;
            EXPECT_TRUE(audio == intact.second) << field.path << " byte " << field.offset << " from " << start;
        }
        for (const auto& [first, second] : pairs) {
            const auto [video, audio] = copy(DamagedAvi(DamagedAvi(Mpeg4Mp3Avi(), first), second), start);
            EXPECT_TRUE(video == intact.first)
                << "idx1 byte " << first.offset << " and " << second.path << " from " << start;
            EXPECT_TRUE(audio == intact.second)
                << "idx1 byte " << first.offset << " and " << second.path << " from " << start;
        }
    }
}

// An AVI without "idx1", or whose "idx1" the end of the file cuts off, is read by its "movi" list: its copies into MP4
// and TS are those of the intact file, packet for packet (a transport stream byte for byte; an MP4 file holds the time
// at which it was written), from the start and from a start position, and ffmpeg decodes them as it decodes the
// intact AVI. One whose "idx1" has size 0 is read so too (it had lost its streams before the pins connected).
TEST(DamagedFiles, CopiesAnAviWithoutAnIndexAsTheIntactFile) {
    const Bytes intact = ReadFile(Mpeg4Mp3Avi());
    const size_t index = *FindChunk(intact, "idx1");
    const Bytes withoutIndex(intact.begin(), intact.begin() + static_cast<ptrdiff_t>(index));
    const Bytes indexCut(intact.begin(), intact.begin() + static_cast<ptrdiff_t>(index + 8 + 16 * 40));
    const Path emptyIndex = DamagedAvi(Mpeg4Mp3Avi(), {"idx1", 4, Le32(0)});
    const auto copy = [](const Path& file, const std::string& extension, double start) {
        const Socket output = Socket::NewFile("copy" + extension).Add(Video()).Add(Audio());
        const Path copied = Convert(Socket::File(file).StartAt(start), output);
        std::vector<StoredPackets> streams;
        for (const auto& [stream, packets] : ProbePackets(copied)) streams.push_back(packets);
        return std::tuple(extension == ".ts" ? ReadFile(copied) : Bytes(), streams, copied);
    };
    for (const std::string extension : {".mp4", ".ts"}) {
        for (const double start : {0.0, 1.1}) {
            const auto expected = copy(Mpeg4Mp3Avi(), extension, start);
            ASSERT_EQ(std::get<1>(expected).size(), 2u);
            for (const Path& file :
                 {TempFile("without_index.avi", withoutIndex), TempFile("index_cut.avi", indexCut), emptyIndex}) {
                const auto [bytes, streams, copied] = copy(file, extension, start);
                EXPECT_TRUE(bytes == std::get<0>(expected)) << file << extension << " from " << start;
                if (start == 0) {
                    // ffmpeg decodes the copy as it decodes the intact AVI.
                    EXPECT_TRUE(referee::DecodeVideo(copied) == referee::DecodeVideo(Mpeg4Mp3Avi()))
                        << file << extension << ", its pictures";
                    EXPECT_NEAR(static_cast<double>(referee::DecodeAudio(copied).size()),
                                static_cast<double>(referee::DecodeAudio(Mpeg4Mp3Avi()).size()), 2 * 1152)
                        << file << extension << ", its sound";
                }
                ASSERT_EQ(streams.size(), 2u);
                for (size_t stream = 0; stream < streams.size(); ++stream) {
                    EXPECT_TRUE(SamePackets(streams[stream], std::get<1>(expected)[stream]))
                        << file << extension << " from " << start << ", stream " << stream;
                }
            }
        }
    }
}

// A damaged size of a chunk before the "movi" list (of the header list, of padding, of the list itself) leads the
// chunks' sizes past it: it is found by its header's bytes, as ffmpeg finds it (it had been refused for a missing
// index).
TEST(DamagedFiles, ReadsAnAviWhoseListOfChunksADamagedSizeHides) {
    const Bytes file = ReadFile(Mpeg4Mp3Avi());
    const auto sizeOf = [&](std::string_view path, int nth = 0) {
        const size_t chunk = *FindChunk(file, path, nth);
        return static_cast<uint32_t>(file[chunk + 4] | file[chunk + 5] << 8 | file[chunk + 6] << 16 |
                                     file[chunk + 7] << 24);
    };
    const Field cases[] = {
        {"hdrl", 4, Le32(0xFFFFFFFF)},
        {"hdrl", 4, Le32(sizeOf("hdrl") + 2)},
        {"INFO", 4, Le32(sizeOf("INFO") + 1)},
        {"JUNK", 4, Le32(0xFFFFFFFF), 3},
        {"JUNK", 4, Le32(sizeOf("JUNK", 3) + 1), 3},
        {"movi", 4, Le32(0)},
        {"movi", 4, Le32(2)},
    };
    for (const Field& field : cases) {
        EXPECT_EQ(JudgeRead(DamagedAvi(Mpeg4Mp3Avi(), field)), "") << field.path << " " << field.nth;
    }
}

// A writer that stops before it goes back to fill in the sizes of the RIFF form and of its lists leaves them 0, and no
// "idx1": each runs to the end of the chunk that holds it, as ffmpeg reads it.
TEST(DamagedFiles, ReadsAnAviWhoseListsHaveSize0) {
    const Field cases[] = {
        {"AVI ", 4, Le32(0)},
        {"hdrl", 4, Le32(0)},
        {"strl", 4, Le32(0), 0},
        {"strl", 4, Le32(0), 1},
    };
    for (const Field& field : cases) {
        EXPECT_EQ(JudgeRead(DamagedAvi(Mpeg4Mp3Avi(), field)), "") << field.path << " " << field.nth;
    }
    Bytes stopped = ReadFile(Mpeg4Mp3Avi());
    stopped.resize(*FindChunk(stopped, "idx1"));
    // Both are found before either size is cleared: the walk to "movi" follows the RIFF form's size.
    const size_t form = *FindChunk(stopped, "AVI ");
    const size_t movi = *FindChunk(stopped, "movi");
    for (const size_t at : {form, movi}) std::fill_n(stopped.begin() + static_cast<ptrdiff_t>(at + 4), 4, 0);
    EXPECT_EQ(JudgeRead(TempFile("stopped.avi", stopped)), "");
}

// The corpus's truncated.avi is a download of THX.avi that stopped inside its "movi" list, 361,625 bytes into it:
// its copies hold the intact file's packets up to the chunk that the end cuts short, and what is left of that one.
TEST(DamagedFiles, CopiesACutDownloadOfAnAviAsTheIntactFileUpToTheCut) {
    SKIP_WITHOUT_CORPUS_FILES("damaged/truncated.avi", "avi/THX.avi");
    for (const char* extension : {".mp4", ".ts"}) {
        const auto copy = [&](const char* name) {
            const Socket output = Socket::NewFile(std::string("copy") + extension).Add(Video()).Add(Audio());
            return ProbePackets(Convert(Socket::File(corpus::File(name)), output));
        };
        auto cut = copy("damaged/truncated.avi");
        auto whole = copy("avi/THX.avi");
        // 178 whole pictures of 406 and 871 bytes of the 179th, and the sound of 329 chunks of 741, as ffmpeg reads
        // them.
        ASSERT_EQ(cut[0].size(), 179u) << extension;
        EXPECT_EQ(cut[0].back().size, 871u) << extension;
        ASSERT_GE(cut[1].size(), extension == std::string(".ts") ? 1u : 329u) << extension;
        cut[0].pop_back();
        for (int stream = 0; stream < 2; ++stream) {
            // A transport stream's last PES packet of sound holds what is left, however much that is.
            if (extension == std::string(".ts") && stream == 1) cut[stream].pop_back();
            whole[stream].resize(cut[stream].size());
            EXPECT_TRUE(SamePackets(cut[stream], whole[stream])) << extension << " stream " << stream;
        }
    }
}

// A box of size 0 runs to the end of the box that holds it, and the boxes that followed it are found inside it.
TEST(DamagedFiles, ReadsAnMp4BoxOfSizeZeroToTheEndOfItsParent) {
    for (const char* path :
         {"moov/trak/mdia", "moov/trak/mdia/minf/stbl", "moov/trak/edts", "moov/trak/mdia/minf/dinf", "moov/trak"}) {
        for (const int track : {0, 1}) {
            EXPECT_EQ(JudgeRead(DamagedMp4(H264AacMp4(), {path, 0, Be32(0), track})), "") << path << " " << track;
        }
    }
    // A movie box of size 0, or one that claims more than the file holds, ends where its boxes give way to the media
    // data or the end of the file; ffmpeg reads it to the end of the file.
    const Path first = referee::Fixture("damage.faststart.mp4",
                                        referee::VideoSource(176, 144, 50) + " " + referee::AudioSource(48000, 2, 2) +
                                            " -c:v libx264 -preset veryfast -g 12 -c:a aac -movflags faststart");
    for (const Path& file : {H264AacMp4(), first}) {
        for (const uint32_t size : {0U, 0xFFFFFFFFU}) {
            EXPECT_EQ(JudgeRead(DamagedMp4(file, {"moov", 0, Be32(size)})), "") << file << " moov size " << size;
        }
    }
}

// ISO/IEC 14496-12, 4.2: a top-level box of a type that the reader does not know is passed over by its size, before
// the movie box as after it, as ffmpeg passes it over: the 8-byte "free" that ffmpeg writes before its media data
// renamed, a 16-byte box of an unknown type put between the media data and the movie box (which moves no offset), and
// the media data named otherwise by one flipped bit, with a 32-bit size and with a 64-bit one.
TEST(DamagedFiles, ReadsAnMp4WithAnUnknownTopLevelBoxBeforeItsMovieBox) {
    const Bytes mp4 = ReadFile(H264AacMp4());
    const size_t free = *FindBox(mp4, "free");
    const size_t media = *FindBox(mp4, "mdat");
    const size_t movie = *FindBox(mp4, "moov");
    ASSERT_TRUE(free < media && media < movie && free + 8 == media);
    for (const char* type : {"pdin", "pnot", "sidx", "styp", "prft", "emsg", "abcd"}) {
        const Path renamed =
            TempFile("renamed.mp4", Damage(mp4, free + 4, {reinterpret_cast<const uint8_t*>(type), 4}));
        EXPECT_EQ(JudgeRead(renamed), "") << type;
    }
    Bytes inserted = mp4;
    const Bytes unknown = {0, 0, 0, 16, 'a', 'b', 'c', 'd', 1, 2, 3, 4, 5, 6, 7, 8};
    inserted.insert(inserted.begin() + static_cast<ptrdiff_t>(movie), unknown.begin(), unknown.end());
    EXPECT_EQ(JudgeRead(TempFile("inserted.mp4", inserted)), "");

    // The 8 bytes of "free" and the header of "mdat" made one header of 16 bytes: size 1, then a 64-bit largesize.
    Bytes large = mp4;
    const Bytes header = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0};
    std::ranges::copy(header, large.begin() + static_cast<ptrdiff_t>(free));
    const Bytes size = Be32(static_cast<uint32_t>(movie - free));
    std::ranges::copy(size, large.begin() + static_cast<ptrdiff_t>(free + 12));
    ASSERT_EQ(JudgeRead(TempFile("large.mp4", large)), "");
    const Bytes flip = {'t'};
    EXPECT_EQ(JudgeRead(TempFile("flipped.mp4", Damage(mp4, media + 5, flip))), "");
    EXPECT_EQ(JudgeRead(TempFile("flipped-large.mp4", Damage(large, free + 5, flip))), "");
}

Error RefusalOf(const Path& file);

// A download cut short: an MP4 cut at a quarter, a half and three quarters of its size gives every sample that lies in
// the file, as ffmpeg decodes them, where its movie box comes first, and of PCM every whole frame; where it comes last,
// the cut takes it, and the file is refused with the cause, as ffmpeg refuses it.
TEST(DamagedFiles, ReadsTheSamplesOfAnMp4CutInsideItsMediaData) {
    const std::string sources = referee::VideoSource(176, 144, 150) + " " + referee::AudioSource(48000, 2, 6) +
                                " -c:v libx264 -preset veryfast -g 12 -c:a aac";
    for (const bool fastStart : {true, false}) {
        const Bytes mp4 = ReadFile(referee::Fixture(fastStart ? "damage.cut.fast.mp4" : "damage.cut.mp4",
                                                    sources + (fastStart ? " -movflags +faststart" : "")));
        for (const size_t percent : {25, 50, 75}) {
            const Path cut = TempFile("cut.mp4", ByteSpan(mp4).first(mp4.size() * percent / 100));
            if (fastStart) {
                EXPECT_EQ(JudgeRead(cut), "") << percent << "%";
                continue;
            }
            const Decoded referee = RefereeDecoded(cut);
            ASSERT_FALSE(referee.hasVideo || referee.hasAudio) << percent << "%";
            EXPECT_EQ(Judge(cut, referee), "") << percent << "%";
            EXPECT_NE(RefusalOf(cut).hint.find("No movie box"), std::string::npos) << percent << "%";
        }
    }
    // PCM, whose frames the tables count: a cut inside a run of frames keeps the whole ones before it.
    const Bytes pcm = ReadFile(referee::Fixture(
        "damage.cut.pcm.mov", referee::AudioSource(48000, 2, 6) + " -c:a pcm_s16le -movflags +faststart"));
    for (const size_t percent : {25, 50, 75}) {
        const Path cut = TempFile("cut.mov", ByteSpan(pcm).first(pcm.size() * percent / 100 + 1));
        const Path copy = Convert(Socket::File(cut), Socket::NewFile("cut-pcm.wav").Add(Audio()));
        EXPECT_EQ(referee::DecodeAudio(copy).size(), referee::DecodeAudio(cut).size()) << "PCM, " << percent << "%";
    }
}

// A download cut short by its last few bytes, where the movie box comes last: cut inside the user data, the movie box
// is read for what it holds; cut inside the last track's tables, the other track is read whole, as are the samples of
// the cut track that its tables still place (where ffmpeg refuses the file); a cut that leaves no track is refused,
// saying that the file ends inside the movie box, and where. Every one of the last 200 bytes, of a movie with its user
// data last, one without, and one whose pictures come last, as ffmpeg writes them; and a few of the user data's bytes
// where it claims more than the movie box holds.
struct MovieLastCase {
    const char* name;
    bool soundFirst;
    bool userData;
};

class MovieLastCut : public testing::TestWithParam<MovieLastCase> {};

// `mp4` without the user data box that ends its movie box, which ends the file.
Bytes WithoutUserData(Bytes mp4) {
    const auto movie = FindBox(mp4, "moov");
    const auto userData = FindBox(mp4, "moov/udta");
    if (!movie || !userData) throw std::runtime_error("no user data at the end of the movie box");
    const size_t size = size_t{mp4[*userData]} << 24 | size_t{mp4[*userData + 1]} << 16 |
                        size_t{mp4[*userData + 2]} << 8 | mp4[*userData + 3];
    if (*userData + size != mp4.size()) throw std::runtime_error("the user data does not end the file");
    mp4.resize(*userData);
    const Bytes movieSize = Be32(static_cast<uint32_t>(mp4.size() - *movie));
    return Damage(mp4, *movie, movieSize);
}

TEST_P(MovieLastCut, IsReadForTheTracksAndSamplesThatAreWhole) {
    const MovieLastCase& c = GetParam();
    const std::string pictures = "-f lavfi -i testsrc2=s=64x48:d=1";
    const std::string sound = "-f lavfi -i sine=d=1";
    const std::string order = c.soundFirst ? " -map 1:a -map 0:v" : "";
    Bytes mp4 = ReadFile(referee::Fixture(std::string("damage.movie-last.") + c.name + ".mp4",
                                          pictures + " " + sound + order + " -c:v libx264 -c:a aac"));
    if (!c.userData) mp4 = WithoutUserData(mp4);
    const Path intactFile = TempFile("intact.mp4", mp4);
    const Decoded intact = RefereeDecoded(intactFile);
    ASSERT_TRUE(intact.hasVideo && intact.hasAudio);
    const Bytes intactDecode = referee::DecodeVideo(intactFile, "-pix_fmt yuv420p");
    const size_t lastTrack = *FindBox(mp4, "moov/trak", 1);
    const size_t movie = *FindBox(mp4, "moov");
    ASSERT_GT(mp4.size() - lastTrack, 200u);
    for (size_t cutBy = 1; cutBy <= 200; ++cutBy) {
        const Path cut = TempFile("cut.mp4", ByteSpan(mp4).first(mp4.size() - cutBy));
        const Decoded referee = RefereeDecoded(cut);
        if (referee.hasVideo || referee.hasAudio) {
            EXPECT_EQ(Judge(cut, WithIntact(referee, intact, intactDecode), true), "") << "cut by " << cutBy;
            continue;
        }
        // ffmpeg refuses it for the last track's tables: the first track is read whole all the same.
        Decoded first = intact;
        (c.soundFirst ? first.hasVideo : first.hasAudio) = false;
        EXPECT_EQ(Judge(cut, WithIntact(first, intact, intactDecode), true), "") << "cut by " << cutBy;
    }
    // The user data that the cut falls in may claim more than the movie box holds, its size damaged too: it ends with
    // the file all the same, and the tracks before it are read whole.
    if (c.userData) {
        const size_t userData = *FindBox(mp4, "moov/udta");
        const uint32_t size = uint32_t{mp4[userData]} << 24 | uint32_t{mp4[userData + 1]} << 16 |
                              uint32_t{mp4[userData + 2]} << 8 | mp4[userData + 3];
        for (const size_t cutBy : {1, 10, 50}) {
            ASSERT_LT(cutBy, size);
            const Bytes claims = Damage(ByteSpan(mp4).first(mp4.size() - cutBy), userData, Be32(size + 5000));
            const Path cut = TempFile("cut.mp4", claims);
            const Decoded referee = RefereeDecoded(cut);
            ASSERT_TRUE(referee.hasVideo && referee.hasAudio) << "cut by " << cutBy;
            EXPECT_EQ(Judge(cut, WithIntact(referee, intact, intactDecode), true), "")
                << "cut by " << cutBy << ", the user data claiming 5,000 bytes more";
        }
    }
    // Cut inside the first track's header, nothing is left to read.
    const size_t end = *FindBox(mp4, "moov/trak/tkhd") + 50;
    const Path early = TempFile("cut.mp4", ByteSpan(mp4).first(end));
    ASSERT_FALSE(RefereeDecoded(early).hasVideo || RefereeDecoded(early).hasAudio);
    const std::string hint = RefusalOf(early).hint;
    const std::string cause = "The file ends at byte " + std::to_string(end) +
                              ", inside the movie box (\"moov\") at byte " + std::to_string(movie) + ", which claims " +
                              std::to_string(mp4.size() - movie) + " bytes: \"moov/trak/tkhd\" at byte " +
                              std::to_string(end - 50) + " is cut short.";
    EXPECT_NE(hint.find(cause), std::string::npos) << hint;
}

const MovieLastCase kMovieLastCases[] = {
    {"user_data", false, true},
    {"tables", false, false},
    {"pictures_last", true, false},
};

INSTANTIATE_TEST_SUITE_P(Mp4s, MovieLastCut, testing::ValuesIn(kMovieLastCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The same of other people's MP4s whose movie box comes last, cut by 1, 16 and 64 bytes: each is read as ffmpeg reads
// it, and where ffmpeg refuses it, refused with its cause or read within what the intact file holds, at its size. A
// file that is not read as ffmpeg reads it whole (a coding that is not decoded, an edit that is not followed) is read
// as it is whole, or as ffmpeg reads it.
TEST(DamagedFiles, ReadsTheCorpusMp4sWhoseMovieBoxIsCutAsFfmpegDoes) {
    SKIP_WITHOUT_CORPUS();
    int files = 0;
    for (const corpus::Entry& entry : corpus::Entries()) {
        const std::string extension = entry.path.extension().string();
        const bool mp4 = extension == ".mp4" || extension == ".mov" || extension == ".3gp" || extension == ".m4a";
        if (!mp4 || entry.name.starts_with("damaged/") || entry.notes.find("moov last") == std::string::npos) continue;
        ++files;
        const Bytes bytes = ReadFile(entry.path);
        const Decoded intact = RefereeDecoded(entry.path);
        const Bytes intactDecode = intact.hasVideo ? referee::DecodeVideo(entry.path, "-pix_fmt yuv420p") : Bytes{};
        // No more than the intact file holds, and none of it required.
        Decoded bounded = WithIntact(intact, intact, intactDecode);
        bounded.pictures = 0;
        bounded.seconds = 0;
        // What is wrong, with the file's name left out.
        const auto verdict = [](const Path& file, const Decoded& referee, bool mustRead) {
            std::string text = Judge(file, referee, mustRead);
            for (size_t at; (at = text.find(file.string())) != std::string::npos;) text.erase(at, file.string().size());
            return text;
        };
        const std::string whole = verdict(entry.path, WithIntact(intact, intact, intactDecode), true);
        const std::string wholeBounded = whole.empty() ? "" : verdict(entry.path, bounded, false);
        for (const size_t cutBy : {1, 16, 64}) {
            const Path cut = TempFile("cut" + extension, ByteSpan(bytes).first(bytes.size() - cutBy));
            const Decoded referee = RefereeDecoded(cut);
            const bool refused = !referee.hasVideo && !referee.hasAudio;
            const std::string got =
                refused ? verdict(cut, bounded, false) : verdict(cut, WithIntact(referee, intact, intactDecode), true);
            EXPECT_TRUE(got.empty() || got == (refused ? wholeBounded : whole))
                << entry.name << " cut by " << cutBy << ": " << got;
        }
    }
    EXPECT_GT(files, 0);
}

// One damaged table of one track, of each kind: a sample's size of 2^31-1, a chunk offset past the end of the file, a
// first chunk of 0, and a track, handler or sample description box of a size far past its parent. The samples that lie
// in the file are read, and a track that its tables leave without any is left out and listed as not read, with its
// reason; the other track is read whole, as ffmpeg reads it.
TEST(DamagedFiles, ReadsAnMp4WithOneDamagedTrack) {
    const Path clip = referee::Fixture("damage.cut.fast.mp4", referee::VideoSource(176, 144, 150) + " " +
                                                                  referee::AudioSource(48000, 2, 6) +
                                                                  " -c:v libx264 -preset veryfast -g 12 -c:a aac "
                                                                  "-movflags +faststart");
    const Field fields[] = {
        {"moov/trak/mdia/minf/stbl/stsz", 20 + 4, Be32(0x7FFFFFFF)},
        {"moov/trak/mdia/minf/stbl/stco", 16 + 4, Be32(0x7FFFFFF0)},
        {"moov/trak/mdia/minf/stbl/stsc", 16, Be32(0)},
        {"moov/trak/tkhd", 0, Be32(0xFFFFFFF0)},
        {"moov/trak/mdia/hdlr", 0, Be32(0xFFFFFFF0)},
        {"moov/trak/mdia/minf/stbl/stsd", 0, Be32(0xFFFFFFF0)},
    };
    const Decoded intact = RefereeDecoded(clip);
    const Bytes intactDecode = referee::DecodeVideo(clip, "-pix_fmt yuv420p");
    for (const Field& field : fields) {
        for (const int track : {0, 1}) {
            Field damaged = field;
            damaged.nth = track;
            const Path file = DamagedMp4(clip, damaged);
            const Decoded referee = RefereeDecoded(file);
            EXPECT_EQ(Judge(file, WithIntact(referee, intact, intactDecode), true), "")
                << field.path << " of track " << track;
        }
    }
}

// Damaged fields of the header list that ffmpeg reads past: a stream list or a format chunk that claims more than the
// header list holds ends with it, a stream list one byte too long ends where its last chunk ends, a unit of 0 takes the
// main header's period, a sound format of 0 channels takes its frames' count, and every stream list is read whatever
// the main header's stream count says. Where ffmpeg loses
// the stream too, the refusal names the chunk, its stream and its byte.
TEST(DamagedFiles, ReadsAnAviWhoseHeaderListHasADamagedFieldOrNamesIt) {
    const Bytes file = ReadFile(Mpeg4Mp3Avi());
    const uint32_t strlSize = file[*FindChunk(file, "strl") + 4] | file[*FindChunk(file, "strl") + 5] << 8;
    const Field read[] = {
        {"strl", 4, Le32(0xFFFFFFFF), 0},
        {"strl", 4, Le32(0xFFFFFFFF), 1},
        {"strl", 4, Le32(strlSize + 1), 0},
        {"strf", 4, Le32(0xFFFFFFFF), 0},
        {"strf", 4, Le32(0xFFFFFFFF), 1},
        {"strh", 28, Le32(0), 0},
        {"strh", 32, Le32(0), 0},
        {"strh", 28, Le32(0), 1},
        {"strh", 32, Le32(0), 1},
        {"strf", 10, Le16(0), 1},
        {"avih", 32, Le32(0)},
        {"avih", 32, Le32(1)},
        {"avih", 32, Le32(65535)},
        {"avih", 32, Le32(0xFFFFFFFF)},
    };
    for (const Field& field : read) {
        EXPECT_EQ(JudgeRead(DamagedAvi(Mpeg4Mp3Avi(), field)), "")
            << field.path << " " << field.nth << " byte " << field.offset;
    }
    // AC-3's frames code their channels too.
    const Path ac3 = referee::Fixture("damage.ac3.avi", referee::VideoSource(176, 144, 25) + " " +
                                                            referee::AudioSource(48000, 2, 1) + " -c:v mpeg4 -c:a ac3");
    EXPECT_EQ(JudgeRead(DamagedAvi(ac3, {"strf", 10, Le16(0), 1})), "") << "AC-3 of 0 channels";

    const auto byte = [&](std::string_view path, int nth) { return std::to_string(*FindChunk(file, path, nth)); };
    const struct {
        Field field;
        std::string hint;
    } refused[] = {
        {{"strh", 4, Le32(55), 0},
         "The stream header (\"strh\") of stream 0 at byte " + byte("strh", 0) +
             " holds 55 bytes, fewer than its 56 bytes of fields."},
        {{"strh", 4, Le32(55), 1},
         "The stream header (\"strh\") of stream 1 at byte " + byte("strh", 1) +
             " holds 55 bytes, fewer than its 56 bytes of fields."},
        {{"strh", 4, Le32(57), 1},
         "The stream list (\"strl\") of stream 1 at byte " + byte("strl", 1) +
             " has no format chunk (\"strf\") after its stream header."},
        {{"avih", 4, Le32(55)},
         "The main header (\"avih\") at byte " + byte("avih", 0) +
             " holds 55 bytes, fewer than its 56 bytes of fields."},
        {{"strf", 4, Le32(0), 1}, "The format chunk (\"strf\") of stream 1 at byte " + byte("strf", 1) + " is empty."},
    };
    for (const auto& c : refused) {
        const Path avi = DamagedAvi(Mpeg4Mp3Avi(), c.field);
        EXPECT_EQ(RefusalOf(avi).hint, RefusalHint(avi, c.hint)) << c.hint;
    }
}

/// The 32-bit size of the box that `field` names, moved by `change`.
Field MovedSize(const Path& file, Field field, int64_t change) {
    const Bytes bytes = ReadFile(file);
    const size_t at = FindBox(bytes, field.path, field.nth).value() + field.offset;
    const int64_t size = int64_t{bytes[at]} << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
    field.value = Be32(static_cast<uint32_t>(size + change));
    return field;
}

// A box that claims more than its parent holds ends with it, and a container among them (such as "edts") is searched
// for the boxes that it swallowed; a box after one whose size is wrong ends its parent's boxes; a table holds the
// entries that begin in its box; a sound description of an unknown version is read as version 0: as ffmpeg reads
// them all. Where that leaves a track without samples (ffmpeg then reads the others), the file is refused, naming the
// box and the track.
TEST(DamagedFiles, ReadsAnMp4WhoseBoxSizesOrCountsAreDamaged) {
    constexpr int kVideo = 0;
    constexpr int kSound = 1;
    constexpr uint32_t kAllOnes = 0xFFFFFFFF;
    const Path mp4 = H264AacMp4();
    const Path mov =
        referee::Fixture("damage.mov", referee::VideoSource(176, 144, 50) + " " + referee::AudioSource(48000, 2, 2) +
                                           " -c:v mpeg4 -c:a pcm_s16le");
    const struct {
        const char* name;
        Path file;
        Field field;
        int lost = -1;  ///< The track, by index, that is left without samples, and left out.
    } cases[] = {
        {"movie box a byte short", mp4, MovedSize(mp4, {"moov", 0, {}}, -1)},
        {"edit box to the end", mp4, {"moov/trak/edts", 0, Be32(kAllOnes), kVideo}},
        {"data information to the end", mp4, {"moov/trak/mdia/minf/dinf", 0, Be32(kAllOnes), kSound}},
        {"media box a byte long", mp4, MovedSize(mp4, {"moov/trak/mdia", 0, {}, kVideo}, 1)},
        {"track a byte short", mp4, MovedSize(mp4, {"moov/trak", 0, {}, kSound}, -1)},
        {"chunk offsets a byte short", mp4, MovedSize(mp4, {"moov/trak/mdia/minf/stbl/stco", 0, {}, kSound}, -1)},
        {"time entry past the box", mp4, MovedSize(mp4, {"moov/trak/mdia/minf/stbl/stts", 12, {}, kVideo}, 1)},
        {"composition entry past the box", mp4, MovedSize(mp4, {"moov/trak/mdia/minf/stbl/ctts", 12, {}, kVideo}, 1)},
        {"chunk offset past the box", mp4, MovedSize(mp4, {"moov/trak/mdia/minf/stbl/stco", 12, {}, kSound}, 1)},
        {"sound description version", mp4, {"moov/trak/mdia/minf/stbl/stsd/mp4a", 16, Be16(0xFFFF)}},
        {"PCM sample sizes", mov, {"moov/trak/mdia/minf/stbl/stsz", 12, Be32(0), kSound}},
        {"track header to the end", mp4, {"moov/trak/tkhd", 0, Be32(kAllOnes), kVideo}, kVideo},
        {"times a byte long", mp4, MovedSize(mp4, {"moov/trak/mdia/minf/stbl/stts", 0, {}, kVideo}, 1), kVideo},
        {"sample sizes a byte long", mp4, MovedSize(mp4, {"moov/trak/mdia/minf/stbl/stsz", 0, {}, kSound}, 1), kSound},
    };
    // Copied from the start and from a start position, a file read so gives the intact file's packets: the damage
    // has cost no entry of a table.
    const auto copy = [](const Path& file, double start) {
        const Socket input = Socket::File(file).StartAt(start);
        return std::pair{PullAll(input, Video()), PullAll(input, Audio())};
    };
    for (const auto& c : cases) {
        const Path damaged = DamagedMp4(c.file, c.field);
        if (c.lost < 0) {
            EXPECT_EQ(JudgeRead(damaged), "") << c.name;
            for (const double start : {0.0, 1.1}) {
                EXPECT_TRUE(copy(damaged, start) == copy(c.file, start)) << c.name << " from " << start;
            }
            continue;
        }
        // The track is left out, as ffmpeg reads the other, and listed as not read, with the damage as the reason:
        // named by the path of its parent, in which it, or the header after it, is damaged.
        EXPECT_EQ(JudgeUnread(damaged, RefereeDecoded(damaged)), "") << c.name;
        const std::string parent = "\"" + std::string(c.field.path.substr(0, c.field.path.rfind('/'))) + "/";
        const std::string format = StreamInfo_unreadFormat(Probe(damaged).PinAt(c.lost).Info());
        EXPECT_TRUE(format.starts_with(
            "a track without samples that can be read (the movie box (\"moov\") is damaged: " + parent))
            << c.name << ": " << format;
    }
}

// Tables whose rows break their order, or leave samples out, are read as ffmpeg reads them.
TEST(DamagedFiles, ReadsAnMp4WhoseSampleTablesAreDamaged) {
    constexpr int kVideo = 0;
    constexpr int kSound = 1;
    const Path h263 = referee::Fixture("damage.aac.3gp", referee::VideoSource(176, 144, 50) + " " +
                                                             referee::AudioSource(48000, 2, 2) + " -c:v h263 -c:a aac");
    const struct {
        const char* name;
        Path file;
        Field field;
    } cases[] = {
        // "stsc": its header, its count, then rows of first chunk, samples per chunk and description.
        {"second first chunk past all", H264AacMp4(), {"moov/trak/mdia/minf/stbl/stsc", 28, Be32(0xFFFFFFFF), kVideo}},
        {"samples per chunk -1", h263, {"moov/trak/mdia/minf/stbl/stsc", 20, Be32(0xFFFFFFFF), kVideo}},
        {"samples per chunk 0", h263, {"moov/trak/mdia/minf/stbl/stsc", 20, Be32(0), kVideo}},
    };
    for (const auto& c : cases) EXPECT_EQ(JudgeRead(DamagedMp4(c.file, c.field)), "") << c.name;

    // "stts": its header, its count, then rows of sample count and duration. Sound that it leaves without a duration
    // shares what the media header's duration leaves, and is read whole, where ffmpeg keeps a frame of it or times it
    // by the last row. In a file of a second, as the sound's start is cut by its edit.
    const Path clip =
        referee::Fixture("damage.1s.mp4", referee::VideoSource(176, 144, 25) + " " + referee::AudioSource(44100, 2, 1) +
                                              " -c:v libx264 -preset veryfast -g 12 -c:a aac");
    const Decoded intact = RefereeDecoded(clip);
    for (const auto& [offset, value] : {std::pair<size_t, uint32_t>{16, 0}, {16, 10}, {20, 0}}) {
        const Path damaged = DamagedMp4(clip, {"moov/trak/mdia/minf/stbl/stts", offset, Be32(value), kSound});
        EXPECT_EQ(Judge(damaged, intact, true), "") << "byte " << offset << " = " << value;
    }
}

Path FragmentedMp4() {
    return referee::Fixture("damage.frag.mp4", referee::VideoSource(176, 144, 50) + " " +
                                                   referee::AudioSource(48000, 2, 2) +
                                                   " -c:v libx264 -preset veryfast -g 12 -c:a aac"
                                                   " -movflags frag_keyframe+empty_moov+default_base_moof");
}

// A box that holds times gives them 64 bits in version 1 alone; in a fragmented file, the track's number found at the
// wrong place lost the track.
TEST(DamagedFiles, ReadsAnMp4TrackHeaderOfAnUnknownVersion) {
    for (const int track : {0, 1}) {
        EXPECT_EQ(JudgeRead(DamagedMp4(FragmentedMp4(), {"moov/trak/tkhd", 8, Be32(0xFFFFFFFF), track})), "") << track;
    }
}

// A fragment that claims to run to the end of the file, or past it, holds the boxes up to its media data; a track
// fragment of size 0 swallows the next one.
TEST(DamagedFiles, ReadsAFragmentedMp4WhoseFragmentSizesAreDamaged) {
    const struct {
        const char* path;
        uint32_t size;
        int nth;
    } cases[] = {{"moof", 0, 0}, {"moof", 0xFFFFFFFF, 0}, {"moof", 0, 1}, {"moof/traf", 0, 0}, {"moof/traf", 0, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(JudgeRead(DamagedMp4(FragmentedMp4(), {c.path, 0, Be32(c.size), c.nth})), "")
            << c.path << " " << c.nth << " size " << c.size;
    }
}

// A sample of sound whose size is damaged reaches past the end of the file, and so do those after it in its run: they
// are left out, and the fragments after them read.
TEST(DamagedFiles, ReadsAFragmentedMp4WhoseSampleSizeIsDamaged) {
    constexpr int kSound = 1;
    // A second of it, in three fragments.
    const Path clip = referee::Fixture("damage.frag.1s.mp4",
                                       referee::VideoSource(176, 144, 25) + " " + referee::AudioSource(44100, 2, 1) +
                                           " -c:v libx264 -preset veryfast -g 12 -c:a aac"
                                           " -movflags frag_keyframe+empty_moov+default_base_moof");
    const Bytes bytes = ReadFile(clip);
    const auto run = FindBox(bytes, "moof/traf/trun", kSound);
    ASSERT_TRUE(run);
    // "trun": its header, flags, count and data offset, then a duration and a size a sample, as ffmpeg writes it.
    ASSERT_EQ(Bytes(bytes.begin() + *run + 8, bytes.begin() + *run + 12), Bytes({0, 0, 3, 1}));
    const size_t count = bytes[*run + 15];
    for (const size_t sample : {size_t{2}, count - 1}) {
        const Bytes damaged = Damage(bytes, *run + 20 + 8 * sample + 5, Bytes{0xFF});
        EXPECT_EQ(JudgeRead(TempFile("damaged.mp4", damaged)), "") << "sample " << sample;
    }
    // So do the samples of a file cut short inside its last fragment's media data.
    EXPECT_EQ(JudgeRead(TempFile("cut.mp4", ByteSpan(bytes).first(bytes.size() - 2000))), "") << "cut short";
}

// The fragments after a movie box that claims more than the file holds are read, as it ends where its own boxes do. A
// track fragment whose track_ID names the other track, which in the same fragment has a track fragment of its own that
// goes on where it ended, goes back on that track's time: it is left out, where ffmpeg's decoder refuses its samples.
TEST(DamagedFiles, ReadsAFragmentedMp4WhoseMovieBoxOrTrackIdIsDamaged) {
    const Path clip = referee::Fixture("damage.frag.1s.mp4",
                                       referee::VideoSource(176, 144, 25) + " " + referee::AudioSource(44100, 2, 1) +
                                           " -c:v libx264 -preset veryfast -g 12 -c:a aac"
                                           " -movflags frag_keyframe+empty_moov+default_base_moof");
    constexpr size_t kTrackId = 12;  // After the box header, version and flags.
    const struct {
        const char* name;
        Field field;
    } cases[] = {
        {"movie box to the end", {"moov", 0, Be32(0xFFFFFFFF)}},
        {"second fragment's pictures given to the sound", {"moof/traf/tfhd", kTrackId, Be32(2), 2}},
    };
    // Held to the intact file, as the table holds them: a sound that outlasts it by a tenth is wrong.
    const Decoded intact = RefereeDecoded(clip);
    const Bytes intactDecode = referee::DecodeVideo(clip, "-pix_fmt yuv420p");
    for (const auto& c : cases) {
        const Path damaged = DamagedMp4(clip, c.field);
        EXPECT_EQ(Judge(damaged, WithIntact(RefereeDecoded(damaged), intact, intactDecode), true), "") << c.name;
    }
}

// A fragment whose boxes claim more than their parents hold is read as ffmpeg reads it. One that cannot be read is
// kept up to its damage and passed over, and reading goes on at the next fragment, found by the box after its media
// data or by a search where its own size is wrong, the tracks taking their times from its "tfdt": the job delivers
// every fragment after it, then ends with the damage as its cause.
TEST(DamagedFiles, ReadsTheFragmentsAfterADamagedOne) {
    constexpr uint32_t kAllOnes = 0xFFFFFFFF;
    const Path clip = FragmentedMp4();
    // Fragments of 0.48 s, each with a track fragment of the video, then one of the sound; a copy from 1.1 s starts
    // in the third.
    const auto copy = [](const Path& file, const Pin& pin, std::optional<Error>& error) {
        Job job(Socket::File(file).StartAt(1.1), Socket::Bare().Add(pin));
        std::vector<Packet> packets;
        try {
            if (!job.Open()) throw std::runtime_error("");
            job.PullInto(packets);
        } catch (const std::runtime_error&) {
            error = job.LastError();
        }
        return packets;
    };
    std::optional<Error> none;
    const auto intactVideo = copy(clip, Video(), none);
    const auto intactSound = copy(clip, Audio(), none);
    ASSERT_FALSE(none) << *none;
    ASSERT_FALSE(intactVideo.empty());

    for (const int nth : {0, 1}) {
        const int video = 2 * nth;
        const int sound = 2 * nth + 1;
        const struct {
            const char* name;
            Field field;
            bool whole;  ///< Read as ffmpeg reads it, else passed over from its damage on.
        } cases[] = {
            {"fragment a byte short", MovedSize(clip, {"moof", 0, {}, nth}, -1), false},
            {"fragment a byte long", MovedSize(clip, {"moof", 0, {}, nth}, 1), true},
            {"fragment header to the end", {"moof/mfhd", 0, Be32(kAllOnes), nth}, false},
            {"track fragment to the end", {"moof/traf", 0, Be32(kAllOnes), video}, true},
            {"track fragment a byte long", MovedSize(clip, {"moof/traf", 0, {}, video}, 1), false},
            {"track fragment header to the end", {"moof/traf/tfhd", 0, Be32(kAllOnes), sound}, false},
            {"track fragment header flags", {"moof/traf/tfhd", 8, Be32(kAllOnes), video}, false},
            {"decode time to the end", {"moof/traf/tfdt", 0, Be32(kAllOnes), sound}, false},
            {"run to the end", {"moof/traf/trun", 0, Be32(kAllOnes), video}, true},
            {"run a byte short", MovedSize(clip, {"moof/traf/trun", 0, {}, sound}, -1), false},
            {"run of samples beyond the file", {"moof/traf/trun", 12, Be32(kAllOnes), video}, false},
        };
        for (const auto& c : cases) {
            const std::string name = (nth == 0 ? "first fragment: " : "second fragment: ") + std::string(c.name);
            const Path damaged = DamagedMp4(clip, c.field);
            std::optional<Error> error;
            const auto pictures = copy(damaged, Video(), error);
            const auto sound = copy(damaged, Audio(), error);
            // Where the first fragment loses samples, the presentation starts later, and so does the copy.
            if (c.whole || nth > 0) {
                EXPECT_TRUE(pictures == intactVideo && sound == intactSound) << name << ", from 1.1 s";
            }
            if (c.whole) {
                EXPECT_EQ(JudgeRead(damaged), "") << name;
                EXPECT_FALSE(error) << name << ": " << *error;
                continue;
            }
            EXPECT_EQ(Judge(damaged), "") << name;
            ASSERT_TRUE(error) << name;
            EXPECT_EQ(*error, Error::Codec(KST_CODEC_ERROR_INVALID_STREAM)) << name;
            EXPECT_NE(error->hint.find("The movie fragment (\"moof\") at byte"), std::string::npos) << *error;
        }
    }
}

// A track run whose data_offset places its samples where no media data lies, over its own fragment's boxes or before
// them, or a few bytes off inside the media data, has its samples left out, their time kept, and reading goes on at the
// next run, as ffmpeg reads on: the job succeeds with the other fragments, never with a parameter set read from the
// boxes; decoded, copied and coded again.
TEST(DamagedFiles, ReadsAFragmentedMp4WhoseRunPlacesItsSamplesWrongly) {
    const Path clip = referee::Fixture("damage.frag.4s.mp4",
                                       referee::VideoSource(176, 144, 100) + " " + referee::AudioSource(48000, 2, 4) +
                                           " -c:v libx264 -preset veryfast -g 25 -c:a aac"
                                           " -movflags frag_keyframe+empty_moov+default_base_moof");
    constexpr size_t kDataOffset = 16;  // After the box header, version and flags, and sample_count.
    const Bytes bytes = ReadFile(clip);
    const Decoded intact = RefereeDecoded(clip);
    const auto run = FindBox(bytes, "moof/traf/trun");
    ASSERT_TRUE(run);
    ASSERT_EQ(bytes[*run + 11] & 1, 1) << "data_offset present";
    for (const int nth : {0, 1, 2}) {
        const auto at = FindBox(bytes, "moof/traf/trun", nth);
        ASSERT_TRUE(at);
        const uint32_t written = uint32_t{bytes[*at + kDataOffset]} << 24 | bytes[*at + kDataOffset + 1] << 16 |
                                 bytes[*at + kDataOffset + 2] << 8 | bytes[*at + kDataOffset + 3];
        // Over the boxes or before them, and a few bytes on inside the media data, where the run's first picture's
        // NAL unit lengths do not fit it (ISO/IEC 14496-15, 5.3.2).
        for (const uint32_t offset : {0u, 0xFFFFFFFFu, 8u, written + 1, written + 8, 0x7FFFFFFFu}) {
            const Path damaged = DamagedMp4(clip, {"moof/traf/trun", kDataOffset, Be32(offset), nth});
            const std::string name = "run " + std::to_string(nth) + ", data_offset " + std::to_string(offset);
            const Decoded referee = RefereeDecoded(damaged);
            EXPECT_EQ(Judge(damaged, referee, true), "") << name;
            const Error error = ErrorOf(Socket::File(damaged), Socket::NewFile("out.mp4").Add(Video()).Add(Audio()));
            EXPECT_EQ(error, Error{}) << name << ": " << error;
            // A copy into a transport stream keeps every picture that ffmpeg decodes, as ffmpeg's own copy does (of a
            // data_offset beyond the file ffmpeg reads only the runs before it).
            EXPECT_EQ(JudgeCopy(damaged, referee), "") << name;
            const Path copy = Convert(Socket::File(damaged), Socket::NewFile("copy.ts").Add(Video()).Add(Audio()));
            EXPECT_GE(RefereeDecoded(copy).pictures, referee.pictures) << name;
            EXPECT_GE(RefereeDecoded(copy).pictures, 75) << name;
            if (offset == 0u || offset == 0xFFFFFFFFu || offset == 8u) continue;
            // Coded again through one preset of each family: every picture and all the sound that ffmpeg decodes of
            // the damaged file, within a frame, and no more than the intact file holds but for a picture that a
            // steady rate repeats in a gap and an encoder's delay and padding.
            for (const auto& [preset, output] : {std::pair{KST_PRESET_IPOD_MP4_H264_240P, "out.mp4"},
                                                 {KST_PRESET_DVD_PAL_4X3_MP2, "out.mpg"},
                                                 {KST_PRESET_WEBM_VP8_VORBIS, "out.webm"}}) {
                const Decoded coded = RefereeDecoded(Convert(Socket::File(damaged), Socket::Preset(preset, output)));
                EXPECT_GE(coded.pictures, referee.pictures - 1) << name << ", " << preset;
                EXPECT_LE(coded.pictures, intact.pictures + 1) << name << ", " << preset;
                EXPECT_GT(coded.seconds, referee.seconds - 1152.0 / 48000) << name << ", " << preset;
                EXPECT_LT(coded.seconds, intact.seconds + 0.15) << name << ", " << preset;
            }
        }
    }
}

// QuickTime's PCM, whose sample entry or media header is damaged, is read as ffmpeg reads it: the time scale and the
// entry's rate stand in for each other, "sowt" holds 16 bits unless it says 8, 24 or 32, an entry of no channels takes
// them from its channel layout ("chan"), and the chunks hold its frames whatever "stsz" counts.
TEST(DamagedFiles, ReadsQuickTimePcmWhoseSampleEntryIsDamaged) {
    constexpr int kSound = 1;
    const Path clip =
        referee::Fixture("damage.mov", referee::VideoSource(176, 144, 50) + " " + referee::AudioSource(48000, 2, 2) +
                                           " -c:v mpeg4 -c:a pcm_s16le");
    const struct {
        const char* name;
        Field field;
    } cases[] = {
        {"time scale 0", {"moov/trak/mdia/mdhd", 20, Be32(0), kSound}},
        // The entry's fields: channels at 24, sample size at 26, its rate's whole part at 32.
        {"sample size 0", {"moov/trak/mdia/minf/stbl/stsd/sowt", 26, Be16(0)}},
        {"rate 0", {"moov/trak/mdia/minf/stbl/stsd/sowt", 32, Be16(0)}},
        {"channels 0", {"moov/trak/mdia/minf/stbl/stsd/sowt", 24, Be16(0)}},
        {"no samples in stsz", {"moov/trak/mdia/minf/stbl/stsz", 16, Be32(0), kSound}},
        {"more samples in stsz than the chunks hold", {"moov/trak/mdia/minf/stbl/stsz", 16, Be32(0xFFFFFFFF), kSound}},
    };
    // Judged by the intact file, as ffmpeg keeps a frame of the sound whose time scale is 0.
    const Decoded intact = RefereeDecoded(clip);
    for (const auto& c : cases) EXPECT_EQ(Judge(DamagedMp4(clip, c.field), intact, true), "") << c.name;

    // Its frames are samples of one tick: another duration in "stts" made each frame a packet of its own, and a copy
    // into a transport stream many times the file.
    for (const uint32_t duration : {0U, 0xFFFFFFFFU}) {
        const Path damaged = DamagedMp4(clip, {"moov/trak/mdia/minf/stbl/stts", 20, Be32(duration), kSound});
        EXPECT_EQ(Judge(damaged, intact, true) + JudgeCopy(damaged, intact), "") << "duration " << duration;
    }
}

// A box of a sample entry that claims more than the entry holds ends with it.
TEST(DamagedFiles, CopiesAnMp4WhoseDecoderConfigurationClaimsTooMuch) {
    const Path damaged = DamagedMp4(H264AacMp4(), {"moov/trak/mdia/minf/stbl/stsd/avc1/avcC", 0, Be32(0xFFFFFFFF)});
    const Decoded referee = RefereeDecoded(damaged);
    EXPECT_EQ(Judge(damaged, referee, true) + JudgeCopy(damaged, referee), "");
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
    const Path file = TempFile("junk.ts", junk);
    const Error error = ErrorOf(Socket::File(file), Socket::NewFile("out.ts").Add(Video()));
    EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_STREAM));
    EXPECT_EQ(error.hint, RefusalHint(file, "No transport packet begins in the first 3072 bytes."));
}

/// Where the payload of the first packet of `pid` that starts a unit begins in a transport stream: at a PES packet's
/// start code, or at a section's pointer_field.
size_t FirstPayloadOf(ByteSpan stream, int pid) {
    for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
        const bool unitStart = (stream[at + 1] & 0x40) != 0;
        if (((stream[at + 1] & 0x1F) << 8 | stream[at + 2]) != pid || !unitStart) continue;
        const bool adaptation = (stream[at + 3] & 0x20) != 0;
        return at + 4 + (adaptation ? 1 + stream[at + 4] : 0);
    }
    throw std::runtime_error("no unit of PID " + std::to_string(pid));
}

// The program map says what a PID holds: a damaged stream_id, PES_packet_length, PTS_DTS_flags or
// PES_header_data_length does not lose its packet, and neither does a transport_scrambling_control that calls a
// clear packet scrambled, or a PTS whose prefix is lost. ffmpeg writes the video with a PTS and a DTS, the sound with
// a PTS.
TEST(DamagedFiles, ReadsATransportStreamWhoseFirstPesHeadersAreDamaged) {
    constexpr int kVideoPid = 256;  // ffmpeg's
    constexpr int kAudioPid = 257;
    constexpr size_t kScrambling = SIZE_MAX;  // Byte 3 of the packet's header.
    // A second of sound, of which one PES packet is more than a tenth.
    const Bytes stream = ReadFile(
        referee::Fixture("damage-1s.ts", referee::VideoSource(176, 144, 25) + " " + referee::AudioSource(44100, 2, 1) +
                                             " -c:v libx264 -preset veryfast -g 12 -c:a aac"));
    const struct {
        int pid;
        size_t offset;
        Bytes value;
    } cases[] = {{kVideoPid, 3, {0}},
                 {kVideoPid, 3, {0xE5}},
                 {kAudioPid, 3, {0x12}},
                 {kAudioPid, 4, Be16(1)},
                 {kVideoPid, 3, {0xFF}},
                 {kAudioPid, 3, {0xBF}},
                 {kVideoPid, 8, {0}},
                 {kVideoPid, 8, {0xFF}},
                 {kAudioPid, 8, {0}},
                 {kAudioPid, 7, {0}},
                 {kAudioPid, 7, {0xFF}},
                 {kVideoPid, kScrambling, {0xC0}},
                 {kAudioPid, kScrambling, {0x80}},
                 {kAudioPid, 9, {0xFF}}};
    for (const auto& c : cases) {
        const size_t payload = FirstPayloadOf(stream, c.pid);
        const size_t at = c.offset == kScrambling ? payload / 188 * 188 + 3 : payload + c.offset;
        Bytes damaged = Damage(stream, at, c.value);
        if (c.offset == kScrambling) damaged[at] |= stream[at] & 0x3F;  // The rest of the byte as it was.
        EXPECT_EQ(JudgeRead(TempFile("damaged.ts", damaged)), "")
            << "PID " << c.pid << (c.offset == kScrambling ? ", scrambled" : ", byte " + std::to_string(c.offset));
    }
}

/// The pictures and the pieces of sound of a transport stream pushed in blocks of 4096 bytes.
std::pair<size_t, size_t> PushedPacketCounts(ByteSpan stream) {
    Job job({Socket::Bare(KST_STREAM_TYPE_MPEG_TS)}, {Socket::Bare().Add(Video()), Socket::Bare().Add(Audio())});
    if (!job.Open()) return {};
    const std::vector<Packet> packets = job.Push(Cut(stream, 4096));
    const auto pictures = static_cast<size_t>(std::ranges::count(packets, 0, &Packet::output));
    return {pictures, packets.size() - pictures};
}

/// `stream` (as ffmpeg writes it, with its program map on PID 4096) with the first stream_type of every program map
/// section made `type`, and the section's CRC_32 made good again.
Bytes WithFirstStreamType(Bytes stream, uint8_t type) {
    for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
        const bool unitStart = (stream[at + 1] & 0x40) != 0;
        if (((stream[at + 1] & 0x1F) << 8 | stream[at + 2]) != 4096 || !unitStart) continue;
        const size_t section = at + 5 + stream[at + 4];  // After the pointer_field.
        const size_t length = (stream[section + 1] & 0x0F) << 8 | stream[section + 2];
        const size_t programInfo = (stream[section + 10] & 0x0F) << 8 | stream[section + 11];
        stream[section + 12 + programInfo] = type;
        uint32_t crc = 0xFFFFFFFF;  // CRC_32 of Annex A.
        for (size_t i = section; i < section + 3 + length - 4; ++i) {
            crc ^= uint32_t{stream[i]} << 24;
            for (int bit = 0; bit < 8; ++bit) crc = crc << 1 ^ ((crc >> 31) != 0 ? 0x04C11DB7 : 0);
        }
        for (size_t i = 0; i < 4; ++i) stream[section + 3 + length - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
    return stream;
}

/// `stream` (as ffmpeg writes AC-3, one stream on PID 256 with its program map on PID 4096) whose program map lists the
/// sound twice, as MPEG audio (stream_type 0x04) and again as private data with an AC-3 descriptor (ETSI EN 300 468,
/// D.3), and whose first frame has lost its sync word, so that only the map tells what it holds.
Bytes WithAc3ListedTwice(Bytes stream) {
    bool synced = false;
    for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
        const bool unitStart = (stream[at + 1] & 0x40) != 0;
        const int pid = (stream[at + 1] & 0x1F) << 8 | stream[at + 2];
        if (pid == 256 && unitStart && !std::exchange(synced, true)) {
            const size_t pes = at + 4 + ((stream[at + 3] & 0x20) != 0 ? 1 + stream[at + 4] : 0);
            const size_t frame = pes + 9 + stream[pes + 8];  // ISO/IEC 13818-1, 2.4.3.7: after PES_header_data_length
            stream[frame] = stream[frame + 1] = 0;
        }
        if (pid != 4096 || !unitStart) continue;
        const size_t section = at + 5 + stream[at + 4];
        const size_t programInfo = (stream[section + 10] & 0x0F) << 8 | stream[section + 11];
        const size_t loop = section + 12 + programInfo;
        const Bytes entries = {0x04, 0xE1, 0x00, 0xF0, 0x00, 0x06, 0xE1, 0x00, 0xF0, 0x03, 0x6A, 0x01, 0x00};
        std::ranges::copy(entries, stream.begin() + static_cast<ptrdiff_t>(loop));
        const size_t length = loop + entries.size() + 4 - (section + 3);
        stream[section + 1] = static_cast<uint8_t>(0xB0 | length >> 8);
        stream[section + 2] = static_cast<uint8_t>(length);
        uint32_t crc = 0xFFFFFFFF;  // CRC_32 of Annex A.
        for (size_t i = section; i < loop + entries.size(); ++i) {
            crc ^= uint32_t{stream[i]} << 24;
            for (int bit = 0; bit < 8; ++bit) crc = crc << 1 ^ ((crc >> 31) != 0 ? 0x04C11DB7 : 0);
        }
        for (size_t i = 0; i < 4; ++i) stream[loop + entries.size() + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        std::fill(stream.begin() + static_cast<ptrdiff_t>(loop + entries.size() + 4),
                  stream.begin() + static_cast<ptrdiff_t>(at + 188), 0xFF);
    }
    return stream;
}

// AC-3 whose program map calls it MPEG audio (stream_type 0x03 or 0x04), and MPEG audio that it calls AC-3 (ATSC's
// 0x81), are read as their frames' headers say; so is a broadcast capture that lists each AC-3 PID twice, as MPEG
// audio and again as private data with an AC-3 descriptor (ETSI EN 300 468, D.3), which ffprobe reads as AC-3.
TEST(DamagedFiles, ReadsSoundAsItsFramesSayWhereTheProgramMapDisagrees) {
    const struct {
        const char* codec;
        uint8_t type;
        const char* expected;
    } cases[] = {{"ac3", 0x04, "ac3"}, {"ac3", 0x03, "ac3"}, {"mp2", 0x81, "mp2"}};
    const auto seconds = [](const Path& decoded) {
        return static_cast<double>(referee::DecodeAudio(decoded, "-ac 1 -ar 48000").size()) / 48000;
    };
    for (const auto& c : cases) {
        const Path intact = referee::Fixture(std::string("damage.type.") + c.codec + ".ts",
                                             referee::AudioSource(48000, 2, 2) + " -c:a " + c.codec);
        const Path file = TempFile("typed.ts", WithFirstStreamType(ReadFile(intact), c.type));
        const std::string where = std::string(c.codec) + " as stream_type " + std::to_string(c.type);
        const Path wav = Convert(Socket::File(file), Socket::Preset(KST_PRESET_WAV_AUDIOCD, "out.wav"));
        EXPECT_NEAR(seconds(wav), seconds(intact), 0.01) << where;
        EXPECT_GT(seconds(wav), 1.9) << where;
    }
    // Listed twice, where no sync word begins the first frame: the descriptor's word holds, as ffmpeg takes it.
    const Path twice =
        TempFile("twice.ts", WithAc3ListedTwice(ReadFile(referee::Fixture(
                                 "damage.type.ac3.ts", referee::AudioSource(48000, 2, 2) + " -c:a ac3"))));
    const Path twiceWav = Convert(Socket::File(twice), Socket::Preset(KST_PRESET_WAV_AUDIOCD, "twice.wav"));
    EXPECT_NEAR(seconds(twiceWav), seconds(twice), 1536.0 / 48000) << "AC-3 listed twice";

    SKIP_WITHOUT_CORPUS_FILES("mpegts/mp3ac325-4864-small.ts");
    const Path capture = corpus::File("mpegts/mp3ac325-4864-small.ts");
    const auto streams = referee::Probe(capture, "-show_streams -select_streams a");
    ASSERT_EQ(streams.size(), 2u);
    // The first audio stream, at its own channels.
    const Path wav = Convert(Socket::File(capture), Socket::NewFile("capture.wav").Add(Audio(KST_STREAM_TYPE_LPCM)));
    const auto decoded = referee::Probe(wav, "-show_streams");
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].at("channels"), streams[0].at("channels"));
    EXPECT_EQ(decoded[0].at("sample_rate"), streams[0].at("sample_rate"));
    EXPECT_GT(static_cast<double>(referee::DecodeAudio(wav, "-ac 1").size()) / 48000, 0.1);
}

/// `stream` with its section on `pid`, whose packet begins at `payload` - 4, made to fail its CRC_32.
void BreakCrc(Bytes& stream, size_t payload) {
    const size_t section = payload + 1 + stream[payload];
    const size_t length = (stream[section + 1] & 0x0F) << 8 | stream[section + 2];
    stream[section + 3 + length - 1] ^= 0x55;
}

// What comes before the first intact tables is read once they arrive, from a file and from pushed bytes: a lost or
// damaged table (one whose CRC_32 fails) waits for the next, while the packets of the PIDs that it names are held.
TEST(DamagedFiles, ReadsATransportStreamWhoseFirstTablesAreDamaged) {
    constexpr int kMapPid = 4096;  // ffmpeg's
    const Bytes stream = ReadFile(H264AacTs());
    const size_t pat = FirstPayloadOf(stream, 0);
    const size_t pmt = FirstPayloadOf(stream, kMapPid);
    // The payload's pointer_field, then table_id; the PAT's first program_map_PID at 11, the PMT's first stream_type at
    // 13 and its second elementary_PID at 19.
    const struct {
        const char* name;
        size_t offset;
        Bytes value;
    } cases[] = {{"PAT lost", pat - 3, {0x1F}},      {"PAT table_id", pat + 1, {0xFF}},
                 {"PAT map PID", pat + 12, {0x01}},  {"PMT lost", pmt - 3, {0x1F}},
                 {"PMT table_id", pmt + 1, {0xFF}},  {"PMT video stream_type", pmt + 13, {0}},
                 {"PMT audio PID", pmt + 20, {0x02}}};
    const auto whole = PushedPacketCounts(stream);
    EXPECT_EQ(whole.first, 50u);
    // From a start position, as many pictures as of the intact stream.
    const auto picturesFrom = [](const Path& file) {
        return PullAll(Socket::File(file).StartAt(0.5), Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)).size();
    };
    const size_t fromStart = picturesFrom(H264AacTs());
    EXPECT_GT(fromStart, 25u);
    for (const auto& c : cases) {
        const Path damaged = TempFile("damaged.ts", Damage(stream, c.offset, c.value));
        EXPECT_EQ(JudgeRead(damaged), "") << c.name;
        EXPECT_EQ(PushedPacketCounts(ReadFile(damaged)), whole) << c.name << ", pushed";
        EXPECT_EQ(picturesFrom(damaged), fromStart) << c.name << ", from 0.5 s";
    }

    // A writer that gets every CRC wrong is still read: its tables repeat, or there is only one.
    Bytes wrong = stream;
    Bytes single = stream;
    for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
        const int pid = (stream[at + 1] & 0x1F) << 8 | stream[at + 2];
        if (pid != 0 && pid != kMapPid) continue;
        BreakCrc(wrong, at + 4);
        if (at + 4 == pat || at + 4 == pmt) continue;
        single[at + 1] |= 0x1F;  // A null packet
        single[at + 2] = 0xFF;
    }
    BreakCrc(single, pmt);
    EXPECT_EQ(JudgeRead(TempFile("crc.ts", wrong)), "") << "every CRC wrong";
    EXPECT_EQ(JudgeRead(TempFile("crc.ts", single)), "") << "one PMT, its CRC wrong";
    EXPECT_EQ(PushedPacketCounts(single), whole) << "one PMT, its CRC wrong, pushed";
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

/// Where the `nth` packet of a file's first stream begins, as ffprobe finds it.
size_t PacketPosition(const Path& file, size_t nth) {
    const auto packets = referee::Probe(file, "-select_streams 0 -show_packets");
    if (nth >= packets.size() || !packets[nth].contains("pos"))
        throw std::runtime_error("no packet " + std::to_string(nth));
    return std::stoul(packets[nth].at("pos"));
}

// A picture whose NAL lengths are damaged (the first claims more than the sample holds; zeros from the middle of one
// on, as a damaged download leaves them) goes into an MP4 copy as it stands, as ffmpeg copies it, and so does every
// sample after it: such a copy needs no byte stream.
TEST(DamagedFiles, CopiesIntoMp4EverySampleOfAnMp4WhoseNalLengthsAreDamaged) {
    const Path clip =
        referee::Fixture("damage-lengths.mp4", referee::VideoSource(320, 240, 100) + referee::AudioSource(44100, 2, 4) +
                                                   " -c:v libx264 -preset veryfast -g 50 -c:a aac");
    const Bytes intact = ReadFile(clip);
    Bytes zeroed = intact;
    const size_t zeros = PacketPosition(clip, 40) + 100;
    std::fill_n(zeroed.begin() + static_cast<ptrdiff_t>(zeros), std::min(size_t{16384}, zeroed.size() - zeros), 0);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"length 2^32-1", Damage(intact, PacketPosition(clip, 30), Be32(0xFFFFFFFF))},
        {"16 KiB of zeros", zeroed},
    };
    for (const auto& c : cases) {
        const Path damaged = TempFile("damaged-lengths.mp4", c.bytes);
        const Path theirs = TempPath("referee-copy.mp4");
        referee::Ffmpeg("-i " + Quote(damaged) + " -map 0 -c copy " + Quote(theirs));
        const auto expected = ProbePackets(theirs);
        ASSERT_EQ(expected.size(), 2u) << c.name;
        ASSERT_EQ(expected.at(0).size(), 100u) << c.name;
        const auto copied =
            ProbePackets(Convert(Socket::File(damaged), Socket::NewFile("copy.mp4").Add(Video()).Add(Audio())));
        ASSERT_EQ(copied.size(), 2u) << c.name;
        for (const int stream : {0, 1}) {
            EXPECT_TRUE(SamePackets(copied.at(stream), expected.at(stream), {.timeTolerance = 1e-3}))
                << c.name << ", stream " << stream;
        }
    }
}

// A frame whose header claims more bytes than it holds ends where the next run of frames begins, as a decoder that
// reads the frame's own syntax finds; the frames that the false length covers are kept.
TEST(DamagedFiles, ReadsElementaryAudioPastAFrameWhoseLengthIsDamaged) {
    const std::string sound = referee::AudioSource(44100, 2, 1);
    const struct {
        const char* name;
        std::string options;
        size_t offset;  ///< Of the byte in the frame header that is set to 0xFF.
    } cases[] = {
        {"damage.aac", "-c:a aac", 4},                                 // ADTS frame_length, its middle bits
        {"damage.ac3", "-c:a ac3", 4},                                 // AC-3 fscod and frmsizecod
        {"damage.mp3", "-c:a libmp3lame -b:a 128k -write_xing 0", 2},  // MPEG audio bitrate_index
    };
    for (const auto& c : cases) {
        const Path clip = referee::Fixture(c.name, sound + c.options);
        const Bytes bytes = ReadFile(clip);
        for (const size_t frame : {size_t{0}, size_t{1}, size_t{20}}) {
            const Bytes damaged = Damage(bytes, PacketPosition(clip, frame) + c.offset, Bytes{0xFF});
            EXPECT_EQ(JudgeRead(TempFile(c.name, damaged)), "") << c.name << ", frame " << frame;
        }
    }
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

// A damaged first sequence parameter set that still parses (as MBAFF fields, or as fields without the direct 8x8
// inference that fields require): no slice of its pictures reads with it, so the size comes from the intact ones that
// follow, in a transport stream, an elementary one and an AVI. One that the decoder refuses (level_idc 0 or 255, the
// VUI cut short by its last two bytes set to 0, so that max_dec_frame_buffering reads 0) gives way to the intact set of
// the next key frame, which decodes the pictures before it as ffmpeg decodes them with the damaged one; its last byte
// alone set to 0 leaves a VUI that reads.
TEST(DamagedFiles, TakesThePictureSizeFromTheFirstParameterSetsThatASliceReads) {
    constexpr size_t kEnd = SIZE_MAX;  // The damage ends with the set's last byte.
    const std::string x264 = referee::VideoSource(176, 144, 50) + " -c:v libx264 -preset veryfast -g 12";
    const Path h264 = referee::Fixture("damage.h264", x264 + " -bsf:v h264_mp4toannexb");
    const Path avi = referee::Fixture("damage.h264.avi", x264);
    const std::pair<size_t, Bytes> fields[] = {{5, {0}},    {6, {0}},    {7, {0}},      {2, {0}},
                                               {2, {0xFF}}, {kEnd, {0}}, {kEnd, {0, 0}}};
    for (const Path& clip : {H264AacTs(), h264, avi}) {
        const Bytes bytes = ReadFile(clip);
        constexpr uint8_t kSpsStart[] = {0, 0, 1, 0x67};
        const size_t sps = std::ranges::search(bytes, kSpsStart).begin() - bytes.begin() + 4;
        ASSERT_LT(sps, bytes.size());
        size_t end = std::search(bytes.begin() + sps, bytes.end(), kSpsStart, kSpsStart + 3) - bytes.begin();
        while (bytes[end - 1] == 0) --end;  // The zero_byte of the next start code.
        for (const auto& [field, value] : fields) {
            const size_t offset = field == kEnd ? end - sps - value.size() : field;
            const Path damaged = TempFile("damaged" + clip.extension().string(), Damage(bytes, sps + offset, value));
            EXPECT_EQ(JudgeRead(damaged), "") << clip.extension() << ", byte " << offset << " = " << int{value[0]};
        }
    }
}

/// `vob` with a program stream map before its first PES packet, which says that the video stream of that packet is
/// H.264 (ISO/IEC 13818-1 2.5.4), as a program stream of other video than MPEG's needs.
Bytes WithH264StreamMap(Bytes vob) {
    const auto first = std::ranges::adjacent_find(vob, [&](const uint8_t& byte, const uint8_t&) {
        const size_t at = &byte - vob.data();
        return at + 4 <= vob.size() && byte == 0 && vob[at + 1] == 0 && vob[at + 2] == 1 &&
               (vob[at + 3] & 0xF0) == 0xE0;
    });
    if (first == vob.end()) throw std::runtime_error("no video PES packet");
    const uint8_t id = first[3];
    Bytes map = {0, 0, 1, 0xBC, 0, 14, 0xE0, 0xFF, 0, 0, 0, 4, 0x1B, id, 0, 0};
    uint32_t crc = 0xFFFFFFFF;  // CRC_32 of Annex A.
    for (const uint8_t byte : map) {
        crc ^= uint32_t{byte} << 24;
        for (int bit = 0; bit < 8; ++bit) crc = crc << 1 ^ ((crc >> 31) != 0 ? 0x04C11DB7 : 0);
    }
    for (const int shift : {24, 16, 8, 0}) map.push_back(static_cast<uint8_t>(crc >> shift));
    vob.insert(first, map.begin(), map.end());
    return vob;
}

// ITU-T H.264 B.1.2: trailing_zero_8bits may follow the last unit of a byte stream, as many as a recorder leaves; 64
// MiB of them end neither the stream's last picture nor the job, in a copy and in a decode, as ffmpeg reads them.
TEST(DamagedFiles, ReadsAnH264StreamFollowedByZeros) {
    const Path clip = referee::Fixture("damage.500.h264",
                                       referee::VideoSource(176, 144, 500) + " -c:v libx264 -preset veryfast -g 25");
    Bytes bytes = ReadFile(clip);
    bytes.resize(bytes.size() + (size_t{64} << 20), 0);
    const Path file = TempFile("zeros.h264", bytes);
    const Decoded referee = RefereeDecoded(file);
    ASSERT_EQ(referee.pictures, 500);
    const Path copy = Convert(Socket::File(file), Socket::NewFile("copy.ts").Add(Video()));
    EXPECT_EQ(RefereeDecoded(copy).pictures, 500);
    const Path decoded =
        Convert(Socket::File(file), Socket::NewFile("out.yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)));
    EXPECT_EQ(ReadFile(decoded).size(), size_t{500} * 176 * 144 * 3 / 2);
}

// A megabyte of zeros inside a stream, as a gap in a recording leaves it, is read through to the frames after it, as
// ffmpeg reads it: in the middle of each kind of bare stream, and of AC-3 in a program stream, and between an MPEG
// audio file's ID3 tag and its first frame.
TEST(DamagedFiles, ReadsThroughAMegabyteOfZerosInsideABareStream) {
    const std::string sound = referee::AudioSource(48000, 2, 4);
    const struct {
        const char* name;
        std::string options;
    } cases[] = {
        {"damage.zeros.m2v", referee::VideoSource(176, 144, 50) + " -c:v mpeg2video -g 12"},
        {"damage.zeros.h264", referee::VideoSource(176, 144, 50) + " -c:v libx264 -preset veryfast -g 12"},
        {"damage.zeros.aac", sound + " -c:a aac -f adts"},
        {"damage.zeros.ac3", sound + " -c:a ac3"},
        {"damage.zeros.mp3", sound + " -c:a libmp3lame"},
        {"damage.zeros.mp2", sound + " -c:a mp2"},
        {"damage.zeros.ac3.mpg", sound + " -c:a ac3 -f vob"},
    };
    const Bytes zeros(size_t{1} << 20, 0);
    for (const auto& c : cases) {
        const Path clip = referee::Fixture(c.name, c.options);
        Bytes bytes = ReadFile(clip);
        bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(bytes.size() / 2), zeros.begin(), zeros.end());
        const Path file = TempFile(std::string("zeros") + Path(c.name).extension().string(), bytes);
        EXPECT_EQ(JudgeRead(file), "") << c.name;
        // Described as the stream without them: the zeros are no frame's bytes.
        const Socket intact = Probe(clip);
        const Socket probed = Probe(file);
        ASSERT_EQ(probed.PinCount(), intact.PinCount()) << c.name;
        EXPECT_NEAR(StreamInfo_duration(probed.PinAt(0).Info()), StreamInfo_duration(intact.PinAt(0).Info()), 0.05)
            << c.name;
        // The frame that they split loses a few bytes.
        const double bitRate = StreamInfo_bitrate(intact.PinAt(0).Info());
        EXPECT_NEAR(StreamInfo_bitrate(probed.PinAt(0).Info()), bitRate, bitRate / 100) << c.name;
    }
    // ID3v2.3 (id3.org, 3.1): a tag of one title frame, then the zeros.
    const std::string title = "zeros";
    Bytes tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, static_cast<uint8_t>(10 + 1 + title.size())};
    const Bytes frame = {'T', 'I', 'T', '2', 0, 0, 0, static_cast<uint8_t>(1 + title.size()), 0, 0, 0};
    tagged.insert(tagged.end(), frame.begin(), frame.end());
    tagged.insert(tagged.end(), title.begin(), title.end());
    tagged.insert(tagged.end(), zeros.begin(), zeros.end());
    const Bytes mp3 = ReadFile(referee::Fixture("damage.zeros.mp3", sound + " -c:a libmp3lame"));
    tagged.insert(tagged.end(), mp3.begin(), mp3.end());
    EXPECT_EQ(JudgeRead(TempFile("tagged.mp3", tagged)), "");
}

// A file allocated ahead of its writing, or a recorder's trailing_zero_8bits (ITU-T H.264 B.1.2), leaves zeros after
// the stream, shorter than a block of them or not aligned to one: every kind of bare stream lasts as long as without
// them, to within a picture or a frame, and a copy from a position in its last group holds what the intact stream's
// copy holds.
TEST(DamagedFiles, ReadsEveryBareStreamThatZerosFollowAsWithoutThem) {
    const std::string sound = referee::AudioSource(48000, 2, 4);
    const std::string pictures = referee::VideoSource(176, 144, 150);
    const struct {
        const char* name;
        std::string options;
        int32_t type;
        double start;  // Whose copy holds the last group of pictures, or the last frames of sound.
        bool mayEndInZeros = true;
    } cases[] = {
        {"trailing.h264", pictures + " -c:v libx264 -preset veryfast -g 25", KST_STREAM_TYPE_H264, 4.5, false},
        {"trailing.m2v", pictures + " -c:v mpeg2video -g 25", KST_STREAM_TYPE_MPEG2_VIDEO, 5.5},
        {"trailing.m1v", pictures + " -c:v mpeg1video -g 25 -f mpeg1video", KST_STREAM_TYPE_MPEG1_VIDEO, 5.5},
        {"trailing.cmp", pictures + " -c:v mpeg4 -g 25 -f m4v", KST_STREAM_TYPE_MPEG4_VIDEO, 4.2},
        {"trailing.263", pictures + " -c:v h263 -g 25 -f h263", KST_STREAM_TYPE_H263, 4.5},
        {"trailing.261", pictures + " -c:v h261 -g 25 -f h261", KST_STREAM_TYPE_H261, 4.5},
        {"trailing.mp3", sound + " -c:a libmp3lame", KST_STREAM_TYPE_MPEG_AUDIO, 3.8},
        {"trailing.mp2", sound + " -c:a mp2", KST_STREAM_TYPE_MPEG_AUDIO, 3.8},
        {"trailing.aac", sound + " -c:a aac -f adts", KST_STREAM_TYPE_AAC, 3.8},
        {"trailing.ac3", sound + " -c:a ac3", KST_STREAM_TYPE_AC3, 3.8},
        {"trailing.dts", sound + " -c:a dca -strict experimental", KST_STREAM_TYPE_DTS, 3.8},
        // ffmpeg writes no VC-1: a minute of the corpus's.
        {"vc1/elephants_dream_320x180.vc1", "", KST_STREAM_TYPE_VC1, 55},
        {"vc1/SMM0015.rcv", "", KST_STREAM_TYPE_VC1, 0.5},
    };
    for (const auto& c : cases) {
        const bool fromCorpus = c.options.empty();
        if (fromCorpus && !corpus::Missing({c.name}).empty()) continue;
        const Path clip = fromCorpus ? corpus::File(c.name) : referee::Fixture(c.name, c.options);
        const Pin intact = Probe(clip, c.type).PinAt(0);
        const bool video = StreamInfo_mediaType(intact.Info()) == KST_MEDIA_TYPE_VIDEO;
        const Pin copied = video ? Video() : Audio();
        const double seconds = StreamInfo_duration(intact.Info());
        // An H.264 picture ends with its last NAL unit, whose last byte is not zero (H.264 7.4.1). A frame of the
        // others may end in zero bytes, which the zeros after it cannot be told from: the last of a copy is the
        // intact one's but for zeros at its end.
        const auto copyFrom = [&](const Path& file) {
            std::vector<Packet> packets = PullAll(Socket::File(file).Type(c.type).StartAt(c.start), copied);
            while (c.mayEndInZeros && !packets.empty() && !packets.back().data.empty() &&
                   packets.back().data.back() == 0)
                packets.back().data.pop_back();
            return packets;
        };
        const std::vector<Packet> intactCopy = copyFrom(clip);
        ASSERT_FALSE(intactCopy.empty()) << c.name;
        ASSERT_GT(seconds, c.start) << c.name;
        // A picture, or a frame of sound.
        const double frame = video ? 1 / VideoStreamInfo_frameRate(intact.Info())
                                   : intactCopy.front().endTime - intactCopy.front().startTime;
        for (const size_t zeros : {6000, 8192, 16384, 24000, 1 << 20}) {
            Bytes bytes = ReadFile(clip);
            bytes.resize(bytes.size() + zeros, 0);
            const Path file = TempFile(std::string("zeros") + Path(c.name).extension().string(), bytes);
            const std::string name = std::string(c.name) + " and " + std::to_string(zeros) + " zeros";
            EXPECT_NEAR(StreamInfo_duration(Probe(file, c.type).PinAt(0).Info()), seconds, frame + 1e-9) << name;
            std::vector<Packet> copy;
            try {
                copy = copyFrom(file);
            } catch (const std::runtime_error& error) {
                ADD_FAILURE() << name << ": " << error.what();
                continue;
            }
            if (copy.size() != intactCopy.size()) {
                ADD_FAILURE() << name << ": " << copy.size() << " packets copied, of the intact stream "
                              << intactCopy.size();
                continue;
            }
            for (size_t at = 0; at < copy.size(); ++at) {
                EXPECT_EQ(copy[at].data, intactCopy[at].data) << name << ", packet " << at;
                EXPECT_EQ(copy[at].startTime, intactCopy[at].startTime) << name << ", packet " << at;
            }
        }
    }
}

// Junk that no frame follows ends a bare stream in damage, with the place that the search began, never with success.
TEST(DamagedFiles, RefusesTheRestOfABareStreamAfterJunkThatNoFrameFollows) {
    const std::string sound = referee::AudioSource(48000, 2, 4);
    for (const auto& [name, options] :
         {std::pair{"damage.zeros.aac", sound + " -c:a aac -f adts"},
          std::pair{"damage.zeros.m2v", referee::VideoSource(176, 144, 50) + " -c:v mpeg2video -g 12"}}) {
        Bytes bytes = ReadFile(referee::Fixture(name, options));
        const size_t middle = bytes.size() / 2;
        Bytes junk(size_t{3} << 20);
        for (size_t at = 0; at < junk.size(); ++at) junk[at] = static_cast<uint8_t>(0x40 + at % 0x3D);
        bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(middle), junk.begin(), junk.end());
        const Path file = TempFile(std::string("junk") + Path(name).extension().string(), bytes);
        std::optional<Error> error;
        Job job({Socket::File(file)},
                {Socket::Bare().Add(std::string(name).ends_with("m2v") ? Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)
                                                                       : Pcm(8000, 1))});
        try {
            ASSERT_TRUE(job.Open()) << name;
            for (const Packet& packet : job.Pull()) static_cast<void>(packet);
        } catch (const std::runtime_error&) {
            error = job.LastError();
        }
        ASSERT_TRUE(error) << name;
        std::ostringstream text;
        text << *error;
        EXPECT_NE(text.str().find("the search for the next one gives up before the end of the data"), std::string::npos)
            << name << ": " << text.str();
    }
}

// A probe gives a duration that it estimates from the size of a file only from the bytes that hold the stream: a bare
// H.264 stream of 20 s and a transport stream of 6.8 s that 1 GiB of zeros follow (a sparse file, as one allocated
// ahead of its writing) last as long as without them, as ffmpeg decodes them, and quickly; where 64 MiB of zeros lie
// inside the bare stream, its size tells nothing, and no duration is estimated from it, as ffprobe gives none.
// An application's stream of `head` and then `zeros` zero bytes, that holds only `head`, and counts what is read of it.
struct ZerosAfter {
    Bytes head;
    int64_t zeros = 0;
    int64_t position = 0;
    int64_t bytesRead = 0;
    int64_t seeks = 0;

    int64_t Size() const { return std::ssize(head) + zeros; }
    bool Read(void* buffer, int32_t count, int32_t* taken) {
        const int64_t length = std::clamp<int64_t>(Size() - position, 0, count);
        auto* out = static_cast<uint8_t*>(buffer);
        const int64_t fromHead = std::clamp<int64_t>(std::ssize(head) - position, 0, length);
        if (fromHead > 0) std::copy_n(head.begin() + position, fromHead, out);
        std::fill(out + fromHead, out + length, uint8_t{0});
        position += length;
        bytesRead += length;
        *taken = static_cast<int32_t>(length);
        return true;
    }
};

// The streams of `stream`, as a probe finds them.
Socket ProbeStream(int32_t streamType, ZerosAfter& stream) {
    const auto yes = [](void*) -> KstBool { return true; };
    static constexpr auto kOf = [](void* self) -> ZerosAfter& { return *static_cast<ZerosAfter*>(self); };
    const KstStreamCallbacks callbacks{
        .context = &stream,
        .open = yes,
        .close = nullptr,
        .isOpen = yes,
        .canRead = yes,
        .canWrite = [](void*) -> KstBool { return false; },
        .canSeek = yes,
        .read = [](void* buffer, int32_t size, int32_t* count, void* self) -> KstBool {
            return kOf(self).Read(buffer, size, count);
        },
        .write = nullptr,
        .size = [](void* self) { return kOf(self).Size(); },
        .position = [](void* self) { return kOf(self).position; },
        .seek = [](int64_t position, void* self) -> KstBool {
            ++kOf(self).seeks;
            kOf(self).position = position;
            return position >= 0;
        },
    };
    const Socket input = Socket::Bare(streamType);
    MediaSocket_setStreamCallback(input.Get(), &callbacks);
    const auto info = Adopt(kst_create_media_info());
    MediaSocketList_setAt(MediaInfo_inputs(info.get()), 0, input.Get());
    Socket socket(Adopt(kst_create_media_socket_from_media_info(info.get())));
    if (!socket.Get()) throw std::runtime_error(testing::PrintToString(Error::Of(MediaInfo_error(info.get()))));
    return socket;
}

double LongestStream(const Socket& probed) {
    double longest = 0;
    for (int32_t pin = 0; pin < probed.PinCount(); ++pin)
        longest = std::max(longest, StreamInfo_duration(probed.PinAt(pin).Info()));
    return longest;
}

// A bare stream's duration is estimated from its bytes, and a transport stream's from its times, where a gigabyte of
// zeros follows either: the probe finds it by reading no more than a few regions of the file, as it reads the intact
// file, not the zeros (which took it 3.8 s when it read them all).
TEST(DamagedFiles, ProbesTheDurationOfAStreamFromTheBytesThatHoldIt) {
    const struct {
        const char* name;
        std::string options;
        int32_t type;
        double tolerance;  // The bare stream's is estimated from its bytes; the transport stream's is timed.
    } cases[] = {
        {"damage.20s.h264", referee::VideoSource(176, 144, 500) + " -c:v libx264 -preset veryfast -g 25",
         KST_STREAM_TYPE_H264, 1.0},
        {"damage.7s.ts",
         referee::VideoSource(176, 144, 170) + " " + referee::AudioSource(48000, 2, 6.8) + " -c:v mpeg2video -c:a mp2",
         KST_STREAM_TYPE_MPEG_TS, 0.001},
    };
    const auto probedSeconds = [](const Path& file) { return LongestStream(Probe(file)); };
    constexpr int64_t kZeros = int64_t{1} << 30;
    // The search by halves for the first block of zeros, and the 32 blocks spread over the zeros and over the data at
    // which it looks for gaps, of 64 KiB each.
    constexpr int64_t kZeroBlock = 65536;
    constexpr int64_t kZeroBlocksLookedAt = 30 + 2 * 32;
    for (const auto& c : cases) {
        const Path clip = referee::Fixture(c.name, c.options);
        const double decoded = RefereeDecoded(clip).pictures / 25.0;
        const double intact = probedSeconds(clip);
        ASSERT_NEAR(intact, decoded, 0.05) << c.name;
        ZerosAfter whole{ReadFile(clip)};
        EXPECT_NEAR(LongestStream(ProbeStream(c.type, whole)), intact, 0.001) << c.name;
        ZerosAfter tail{ReadFile(clip), kZeros};
        EXPECT_NEAR(LongestStream(ProbeStream(c.type, tail)), intact, c.tolerance) << c.name;
        // The zeros are read once, as the stream is read to its end when it is opened, and the search for where they
        // begin looks at a few dozen blocks of them.
        EXPECT_LE(tail.bytesRead, whole.bytesRead + kZeros + kZeroBlocksLookedAt * kZeroBlock)
            << c.name << ": " << tail.bytesRead << " bytes read, of the intact stream " << whole.bytesRead;
        EXPECT_LE(tail.seeks, whole.seeks + kZeroBlocksLookedAt)
            << c.name << ": " << tail.seeks << " seeks, of the intact stream " << whole.seeks;
    }
    // Read to its end when it is opened, a stream with a gap lasts its pictures; one too long for that (the 20 s
    // stream 300 times over, 40 MB) is given no duration once a gap lies in it, and else one from its size.
    const Bytes clip = ReadFile(referee::Fixture(cases[0].name, cases[0].options));
    Bytes bytes = clip;
    bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(bytes.size() / 2), size_t{64} << 20, 0);
    EXPECT_NEAR(probedSeconds(TempFile("gap.h264", bytes)), 20, 0.05);
    Bytes repeated;
    for (int copy = 0; copy < 300; ++copy) repeated.insert(repeated.end(), clip.begin(), clip.end());
    EXPECT_NEAR(probedSeconds(TempFile("long.h264", repeated)), 6000, 600);
    repeated.insert(repeated.begin() + static_cast<ptrdiff_t>(repeated.size() / 2), size_t{64} << 20, 0);
    EXPECT_EQ(probedSeconds(TempFile("long-gap.h264", repeated)), 0.0);
}

// The first picture parameter set loses its last byte to the start code of the unit after it (a zero byte there
// makes one), so that the fields that every slice needs are cut off: the pictures before the next intact set of the
// same id are held for it, and decoded with it, so that every picture decodes as ffmpeg decodes the intact stream. In a
// transport stream, an elementary stream, an AVI and a program stream; pushed, and from a start position.
TEST(DamagedFiles, DecodesH264WhoseFirstPictureParameterSetIsCutShort) {
    constexpr int kPps = 8;
    const std::string x264 = referee::VideoSource(176, 144, 50) + " -c:v libx264 -preset veryfast -g 12";
    const Path clips[] = {H264AacTs(), referee::Fixture("damage.h264", x264 + " -bsf:v h264_mp4toannexb"),
                          referee::Fixture("damage.h264.avi", x264),
                          TempFile("damage-h264.mpg",
                                   WithH264StreamMap(ReadFile(referee::Fixture("damage.h264.vob", x264 + " -f vob"))))};
    for (const Path& clip : clips) {
        const Bytes bytes = ReadFile(clip);
        const Bytes cut = WithFirstUnitDamaged(bytes, kPps, 2);
        const Path damaged = TempFile("damaged" + clip.extension().string(), cut);
        EXPECT_EQ(JudgeRead(damaged), "") << clip.extension();
        EXPECT_TRUE(DecodeVideo(damaged) == referee::DecodeVideo(clip)) << clip.extension();
        const auto from = [](const Path& file) {
            return PullAll(Socket::File(file).StartAt(0.3), Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)).size();
        };
        EXPECT_EQ(from(damaged), from(clip)) << clip.extension() << ", from 0.3 s";
        // ffmpeg decodes every picture of a copy; where the stream is cut into pictures here, it holds the intact set
        // in place of the damaged one, and decodes as the intact stream. An AVI's chunks are copied as they are.
        const Path copy = Convert(Socket::File(damaged), Socket::NewFile("copy.ts").Add(Video()));
        const Bytes copied = referee::DecodeVideo(copy);
        if (clip.extension() == ".avi") {
            EXPECT_EQ(copied.size(), referee::DecodeVideo(clip).size()) << "copied";
        } else {
            EXPECT_TRUE(copied == referee::DecodeVideo(clip)) << clip.extension() << ", copied";
        }
        if (clip.extension() == ".ts") {
            EXPECT_EQ(PushedPacketCounts(cut).first, 50u) << "pushed";
        }

        // The last PPS cut short: none whole follows it, so its pictures are decoded with the one before, of its id.
        constexpr uint8_t kPpsStart[] = {0, 0, 1, 0x68};
        const auto last = std::ranges::find_end(bytes, kPpsStart).begin() - bytes.begin();
        ASSERT_GT(last, std::ranges::search(bytes, kPpsStart).begin() - bytes.begin());
        const Path lastCut = TempFile("damaged" + clip.extension().string(), Damage(bytes, last + 6, Bytes{0}));
        EXPECT_TRUE(DecodeVideo(lastCut) == referee::DecodeVideo(clip)) << clip.extension() << ", the last PPS";
    }
}

// The first sequence parameter set has level_idc 0, which names no level: it gives way to the intact set of the next
// key frame, so that every picture decodes, as ffmpeg decodes them with the damaged set (the level changes no
// picture), in a transport stream, an elementary stream, an AVI and a program stream; from a start position, pushed,
// and copied into a transport stream and an MP4 that ffmpeg decodes as the intact stream.
TEST(DamagedFiles, DecodesH264WhoseFirstSequenceParameterSetNamesNoLevel) {
    constexpr int kSps = 7;
    constexpr size_t kLevel = 2;
    const std::string x264 = referee::VideoSource(176, 144, 50) + " -c:v libx264 -preset veryfast -g 12";
    const Path clips[] = {H264AacTs(), referee::Fixture("damage.h264", x264 + " -bsf:v h264_mp4toannexb"),
                          referee::Fixture("damage.h264.avi", x264),
                          TempFile("damage-h264.mpg",
                                   WithH264StreamMap(ReadFile(referee::Fixture("damage.h264.vob", x264 + " -f vob"))))};
    for (const Path& clip : clips) {
        const std::string name = clip.extension().string();
        const Bytes damagedBytes = WithFirstUnitDamaged(ReadFile(clip), kSps, kLevel);
        const Path damaged = TempFile("damaged" + name, damagedBytes);
        const Bytes intact = referee::DecodeVideo(clip);
        ASSERT_TRUE(referee::DecodeVideo(damaged) == intact) << name;
        EXPECT_TRUE(DecodeVideo(damaged) == intact) << name;
        const auto from = [](const Path& file) {
            return PullAll(Socket::File(file).StartAt(0.3), Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)).size();
        };
        EXPECT_EQ(from(damaged), from(clip)) << name << ", from 0.3 s";
        for (const char* copyName : {"copy.ts", "copy.mp4"}) {
            const Bytes copied =
                referee::DecodeVideo(Convert(Socket::File(damaged), Socket::NewFile(copyName).Add(Video())));
            // An AVI's chunks are copied as they are, with the damaged set, which ffmpeg decodes.
            EXPECT_TRUE(copied == intact) << name << ", " << copyName;
        }
        if (name == ".ts") {
            EXPECT_EQ(PushedPacketCounts(damagedBytes).first, 50u) << "pushed";
        }
    }
}

/// Where each object of `guid` begins in an ASF file.
std::vector<size_t> AsfObjectsOf(ByteSpan file, ByteSpan guid) {
    std::vector<size_t> found;
    for (auto at = file.begin(); (at = std::search(at, file.end(), guid.begin(), guid.end())) != file.end(); ++at)
        found.push_back(at - file.begin());
    return found;
}

constexpr uint8_t kAsfStreamProperties[] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                            0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

// A stream's flags damaged, the flag of encrypted content among them, lose that stream alone: content that is really
// encrypted comes with an object that says how, and only that refuses the file.
TEST(DamagedFiles, ReadsAnAsfFileWhoseStreamFlagsAreDamaged) {
    const Path wmv = referee::Fixture("damage.wmv", referee::VideoSource(176, 144, 25) + " " +
                                                        referee::AudioSource(44100, 2, 1) + " -c:v wmv2 -c:a wmav2");
    const Bytes asf = ReadFile(wmv);
    const std::vector<size_t> streams = AsfObjectsOf(asf, kAsfStreamProperties);
    ASSERT_EQ(streams.size(), 2u);
    for (const size_t stream : streams) {
        constexpr size_t kFlags = 72;  // After the object's header, two GUIDs, the time offset and two lengths.
        EXPECT_EQ(JudgeRead(TempFile("damaged.wmv", Damage(asf, stream + kFlags, Le16(0xFFFF)))), "") << stream;
    }
    // The codec list object made into an advanced content encryption object.
    constexpr uint8_t kCodecList[] = {0x40, 0x52, 0xD1, 0x86, 0x1D, 0x31, 0xD0, 0x11,
                                      0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
    constexpr uint8_t kAdvancedContentEncryption[] = {0x33, 0x85, 0x05, 0x43, 0x81, 0x69, 0xE6, 0x49,
                                                      0x9B, 0x74, 0xAD, 0x12, 0xCB, 0x86, 0xD5, 0x8C};
    const std::vector<size_t> list = AsfObjectsOf(asf, kCodecList);
    ASSERT_EQ(list.size(), 1u);
    const Path protectedFile = TempFile("protected.wmv", Damage(asf, list[0], kAdvancedContentEncryption));
    const Error error =
        ErrorOf(Socket::File(protectedFile), Socket::NewFile("out.wav").Add(Audio(KST_STREAM_TYPE_LPCM)));
    EXPECT_EQ(error.hint, RefusalHint(protectedFile, "HRESULT: 0xc00d0bbd: The content is protected.")) << error;
}

/// The seconds of sound that a job delivers from `input`, as mono at 8 kHz.
double PulledSeconds(const Socket& input) {
    size_t bytes = 0;
    for (const Packet& packet : PullAll(input, Pcm(8000, 1))) bytes += packet.data.size();
    return static_cast<double>(bytes) / 2 / 8000;
}

// A file allocated ahead of its writing holds zeros after its data: an AVI and an Ogg file that zeros follow up to 4
// GiB are probed reading a few megabytes of them at most, as ffprobe probes them in a fraction of a second, and read as
// long as without them (a sparse file).
TEST(DamagedFiles, ProbesAFileThatZerosFollowTo4GiBQuickly) {
    const struct {
        const char* name;
        std::string options;
        int32_t type;
    } cases[] = {
        {"damage.zeros.avi",
         referee::VideoSource(176, 144, 50) + referee::AudioSource(44100, 2, 2) + " -c:v mpeg4 -c:a libmp3lame",
         KST_STREAM_TYPE_AVI},
        {"damage.zeros.ogg", referee::AudioSource(44100, 2, 2) + " -c:a libvorbis", KST_STREAM_TYPE_OGG}};
    for (const auto& c : cases) {
        const Path clip = referee::Fixture(c.name, c.options);
        const Path file = TempFile(std::string("zeros") + clip.extension().string(), ReadFile(clip));
        std::filesystem::resize_file(file, uint64_t{4} << 30);
        ZerosAfter whole{ReadFile(clip)};
        ProbeStream(c.type, whole);
        ZerosAfter zeros{ReadFile(clip)};
        zeros.zeros = (int64_t{4} << 30) - std::ssize(zeros.head);
        ProbeStream(c.type, zeros);
        // Of the zeros, the probe looks at the end and a little before it (the Ogg reader reads back from the end for
        // the last granule position), not at the gigabytes between.
        EXPECT_LE(zeros.bytesRead, whole.bytesRead + (int64_t{4} << 20))
            << c.name << ": " << zeros.bytesRead << " bytes read, of the intact file " << whole.bytesRead;
        EXPECT_LE(zeros.seeks, whole.seeks + 32)
            << c.name << ": " << zeros.seeks << " seeks, of the intact file " << whole.seeks;
        EXPECT_NEAR(PulledSeconds(Socket::File(file)), PulledSeconds(Socket::File(clip)), 0.001) << c.name;
        std::filesystem::remove(file);
    }
}

constexpr uint8_t kAsfFileProperties[] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                          0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

// A packet size of the file properties that the data packets do not have (ASF 3.2: minimum and maximum data packet
// size, which are equal) is mended from the data object, whose size its packets' count divides: every packet is read,
// where ffmpeg reads some.
TEST(DamagedFiles, ReadsAnAsfFileWhosePacketSizeIsOneByteOff) {
    const auto twice = [](uint32_t size) {
        Bytes both = Le32(size);
        const Bytes second = Le32(size);
        both.insert(both.end(), second.begin(), second.end());
        return both;
    };
    const Path wmv = referee::Fixture("damage.2s.wmv", referee::VideoSource(176, 144, 50) + " " +
                                                           referee::AudioSource(44100, 2, 2) + " -c:v wmv2 -c:a wmav2");
    const Bytes asf = ReadFile(wmv);
    const std::vector<size_t> properties = AsfObjectsOf(asf, kAsfFileProperties);
    ASSERT_EQ(properties.size(), 1u);
    constexpr size_t kLeastPacketSize = 92;  // After the object's header, the file's id, size, date and 5 numbers.
    ASSERT_EQ(Bytes(asf.begin() + properties[0] + kLeastPacketSize, asf.begin() + properties[0] + kLeastPacketSize + 8),
              twice(3200));
    const Decoded intact = RefereeDecoded(wmv);
    // WMA alone, as ffmpeg writes it, has no index after its data object.
    const Path wma = referee::Fixture("damage.2s.wma", referee::AudioSource(44100, 2, 2) + " -c:a wmav2");
    const Bytes sound = ReadFile(wma);
    const std::vector<size_t> soundProperties = AsfObjectsOf(sound, kAsfFileProperties);
    ASSERT_EQ(soundProperties.size(), 1u);
    const Decoded intactSound = RefereeDecoded(wma);
    for (const uint32_t size : {3199u, 3201u}) {
        const Path damaged = TempFile("damaged.wmv", Damage(asf, properties[0] + kLeastPacketSize, twice(size)));
        EXPECT_EQ(JudgeRead(damaged), "") << size;
        EXPECT_EQ(Judge(damaged, intact, true), "") << size << ", judged as the intact file";
        const Path damagedSound =
            TempFile("damaged.wma", Damage(sound, soundProperties[0] + kLeastPacketSize, twice(size)));
        EXPECT_EQ(Judge(damagedSound, intactSound, true), "") << size << ", WMA judged as the intact file";
        EXPECT_NEAR(PulledSeconds(Socket::File(damagedSound).StartAt(1)), PulledSeconds(Socket::File(wma).StartAt(1)),
                    0.01)
            << size << ", from 1 s";
    }
}

// ASF 5.2.2: a video object whose presentation time (a word of its payloads' replicated data) reads far off, ahead or
// back, as one damaged word gives it: the object is shown between its neighbours, and no picture is held until the
// damaged time. Coded again through a preset, the damaged file makes the intact file's pictures, in as long.
TEST(DamagedFiles, CodesAgainAWmvWhoseObjectTimeIsDamaged) {
    const Path wmv = referee::Fixture("damage.4s.wmv", referee::VideoSource(176, 144, 100) + " -c:v wmv2");
    const Bytes asf = ReadFile(wmv);
    const auto packets = referee::Probe(wmv, "-select_streams v:0 -show_entries packet=pts_time,size");
    ASSERT_EQ(packets.size(), 100u);
    const auto size = static_cast<uint32_t>(std::stoul(packets[50].at("size")));
    const auto shown = static_cast<uint32_t>(std::lround(std::stod(packets[50].at("pts_time")) * 1000));
    // The replicated data of each of the object's payloads: its size, then its time in milliseconds, which is later
    // than ffprobe's by the preroll.
    const auto le32 = [&](size_t at) {
        return uint32_t{asf[at]} | uint32_t{asf[at + 1]} << 8 | uint32_t{asf[at + 2]} << 16 |
               uint32_t{asf[at + 3]} << 24;
    };
    std::vector<size_t> times;
    for (size_t at = 0; at + 8 <= asf.size(); ++at) {
        if (le32(at) == size && le32(at + 4) >= shown && le32(at + 4) <= shown + 10'000) times.push_back(at + 4);
    }
    ASSERT_FALSE(times.empty());
    const auto coded = [](const Path& file) {
        const Path made = Convert(Socket::File(file), Socket::Preset(KST_PRESET_IPOD_MP4_H264_240P, "coded.mp4"));
        return referee::Probe(made, "-count_frames -select_streams v:0 -show_streams").at(0);
    };
    const auto intact = coded(wmv);
    for (const uint32_t value : {0x7FFFFFF0U, 0U}) {
        Bytes bytes = asf;
        for (const size_t at : times) std::ranges::copy(Le32(value), bytes.begin() + static_cast<ptrdiff_t>(at));
        const auto damaged = coded(TempFile("damaged.wmv", bytes));
        EXPECT_EQ(damaged.at("nb_read_frames"), intact.at("nb_read_frames")) << value;
        EXPECT_NEAR(std::stod(damaged.at("duration")), std::stod(intact.at("duration")), 0.05) << value;
    }
}

// A damaged first video object layer of an AVI whose headers travel in its chunks: the intact one of the next key
// frame decides the size and decodes the pictures before it, and a damaged one that follows an intact one is passed
// over. The layer's header follows its start code 00 00 01 2x: object type, then the fields that markers close.
TEST(DamagedFiles, DecodesMpeg4VisualPastADamagedVideoObjectLayer) {
    const Path avi = referee::Fixture("damage.m4v.avi", referee::VideoSource(176, 144, 50) + " -c:v mpeg4 -g 25");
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

// An MPEG-2 video elementary stream whose first sequence header is damaged (a size of 0, a forbidden aspect ratio and
// frame rate, a missing marker bit, quantiser matrices loaded from the extension that follows): it is described by
// the next intact one, and the pictures that the damaged one leaves undecodable are passed over, as by ffmpeg.
TEST(DamagedFiles, ReadsMpeg2VideoPastADamagedSequenceHeader) {
    const Path m2v = referee::Fixture("damage.m2v", referee::VideoSource(176, 144, 50) + " -c:v mpeg2video -g 12");
    const Bytes bytes = ReadFile(m2v);
    for (const auto& [byte, value] : {std::pair{0, 0x00}, {2, 0x00}, {3, 0x00}, {3, 0xFF}, {6, 0x00}, {7, 0xFF}}) {
        const Path damaged = TempFile("damaged.m2v", Damage(bytes, 4 + byte, Bytes{static_cast<uint8_t>(value)}));
        EXPECT_EQ(JudgeRead(damaged), "") << "byte " << byte << " = " << value;
    }
    // In a transport stream the first header that can be read describes the track and configures its decoder.
    const Path ts = referee::Fixture("damage.m2v.ts", referee::VideoSource(176, 144, 50) + " -c:v mpeg2video -g 12");
    const Bytes stream = ReadFile(ts);
    constexpr uint8_t kSequenceHeader[] = {0, 0, 1, 0xB3};
    const auto first = std::ranges::search(stream, kSequenceHeader).begin() - stream.begin();
    ASSERT_LT(first, std::ssize(stream));
    EXPECT_EQ(JudgeRead(TempFile("damaged.ts", Damage(stream, first + 4 + 7, Bytes{0xFF}))), "") << "in a TS";
}

// A damaged first video object layer in a transport stream and in an elementary stream: the planes behind it are held
// until the intact one of the next key frame, which configures their decoder.
TEST(DamagedFiles, DecodesMpeg4VisualBehindADamagedFirstLayerHeader) {
    constexpr uint8_t kLayer[] = {0, 0, 1, 0x20};
    const std::string source = referee::VideoSource(176, 144, 50) + " -c:v mpeg4 -g 12";
    const Path ts = referee::Fixture("damage.m4v.ts", source);
    const Path m4v = referee::Fixture("damage.m4v", source + " -f m4v");
    for (const size_t byte : {1, 3, 5, 7}) {
        const Bytes stream = ReadFile(ts);
        const auto layer = std::ranges::search(stream, kLayer).begin() - stream.begin();
        ASSERT_LT(layer, std::ssize(stream));
        EXPECT_EQ(JudgeRead(TempFile("damaged.ts", Damage(stream, layer + 4 + byte, Bytes{0}))), "") << "byte " << byte;

        const Bytes elementary = ReadFile(m4v);
        const auto first = std::ranges::search(elementary, kLayer).begin() - elementary.begin();
        const Path damaged = TempFile("damaged.m4v", Damage(elementary, first + 4 + byte, Bytes{0}));
        const Socket pictures =
            Socket::Bare().Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420));
        Job job(Socket::File(damaged).Type(KST_STREAM_TYPE_MPEG4_VIDEO), pictures);
        ASSERT_TRUE(job.Open());
        const auto decoded = std::ssize(job.Pull());
        EXPECT_GE(decoded * 10, RefereeDecoded(damaged).pictures * 9) << "elementary, byte " << byte;
    }
}

/// The pictures that a job decodes from `file`, from `start` seconds on.
std::vector<Packet> DecodedPictures(const Path& file, double start, int32_t type = KST_STREAM_TYPE_UNKNOWN) {
    Job job(Socket::File(file).Type(type).StartAt(start),
            Socket::Bare().Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420)));
    if (!job.Open()) throw std::runtime_error("cannot decode " + file.string());
    return job.Pull();
}

/// How near the pictures of an MPEG-4 Visual decode come to ffmpeg's, each of them: the two inverse transforms round
/// alike only within ISO/IEC 14496-2 Annex A's bounds.
constexpr double kMpeg4Psnr = 50;

// A first video object layer whose vop_time_increment_resolution is damaged into another that reads as intact, so
// that the length of vop_time_increment that it gives is not that of its VOPs (the table's damage: 25 pictures a
// second made 8185 by byte 4, or 57): the VOPs are read with the length with which they decode, and every picture is
// that of the intact file, at its time, from the start and from a start position. In MP4 and MOV that layer is the
// only one; a transport or elementary stream holds the planes behind it until the next layer, which times them (an
// elementary stream has no other times: ffmpeg shows its first pictures 1/8185 s apart). An AVI with B-VOPs is left in
// the times of decoding order, as behind a header that cannot be read, and its decoder puts the pictures in order.
TEST(DamagedFiles, DecodesMpeg4VisualWhoseLayerGivesItsTimesAnotherLength) {
    const std::string source = referee::VideoSource(176, 144, 50) + " -c:v mpeg4 -g 12";
    const struct {
        Path file;
        int32_t type = KST_STREAM_TYPE_UNKNOWN;
    } files[] = {
        {referee::Fixture("damage.m4v.avi", referee::VideoSource(176, 144, 50) + " -c:v mpeg4 -g 25")},
        {referee::Fixture("damage-b.m4v.avi", source + " -bf 2")},
        {referee::Fixture("damage.mov", referee::VideoSource(176, 144, 50) + " " + referee::AudioSource(48000, 2, 2) +
                                            " -c:v mpeg4 -c:a pcm_s16le")},
        {referee::Fixture("damage.m4v.mp4", referee::VideoSource(176, 144, 50) + " -c:v mpeg4")},
        {referee::Fixture("damage.m4v.ts", source)},
        {referee::Fixture("damage.m4v", source + " -f m4v"), KST_STREAM_TYPE_MPEG4_VIDEO},
    };
    constexpr uint8_t kLayer[] = {0, 0, 1, 0x20};
    for (const auto& [file, type] : files) {
        const Bytes bytes = ReadFile(file);
        const auto layer = std::ranges::search(bytes, kLayer).begin() - bytes.begin();
        ASSERT_LT(layer, std::ssize(bytes)) << file;
        for (const uint8_t value : {0xFF, 0x01}) {
            const std::string name = file.filename().string() + ", byte 4 = " + std::to_string(value);
            const Path damaged =
                TempFile("damaged" + file.extension().string(), Damage(bytes, layer + 8, Bytes{value}));
            if (type == KST_STREAM_TYPE_UNKNOWN) {
                EXPECT_EQ(JudgeRead(damaged), "") << name;
            }
            // Judged by ffmpeg's decode of the intact file, and by the picture rate of the source.
            const Bytes expected = referee::DecodeVideo(file, "-pix_fmt yuv420p");
            constexpr size_t kPicture = 176 * 144 * 3 / 2;
            ASSERT_EQ(expected.size(), 50 * kPicture) << file;
            for (const double start : {0.0, 1.1}) {
                const std::vector<Packet> decoded = DecodedPictures(damaged, start, type);
                ASSERT_GE(decoded.size(), start == 0 ? 50u : 20u) << name << " from " << start;
                ASSERT_LE(decoded.size(), 50u) << name << " from " << start;
                const Bytes pictures = Join(decoded);
                EXPECT_GE(WorstFramePsnr(pictures, ByteSpan(expected).last(pictures.size()), kPicture), kMpeg4Psnr)
                    << name << " from " << start;
                for (size_t i = 1; i < decoded.size(); ++i) {
                    EXPECT_NEAR(decoded[i].startTime - decoded[i - 1].startTime, 0.04, 1e-6)
                        << name << " from " << start << ", picture " << i;
                }
            }
        }
    }
}

/// The error of a job that decodes `file`, which must fail with a cause and a hint that says more than who failed,
/// and names the file once, in front.
Error RefusalOf(const Path& file) {
    const Error error = ErrorOf(Socket::File(file), Socket::NewFile("out.wav").Add(Audio(KST_STREAM_TYPE_LPCM)));
    EXPECT_NE(error, Error{}) << file;
    EXPECT_NE(error, Error::Codec(KST_CODEC_ERROR_FAILED)) << error;
    EXPECT_NE(error.hint, "") << error;
    EXPECT_NE(error.hint, error.block) << error;
    const std::string named = RefusalHint(file, "");
    EXPECT_TRUE(error.hint.starts_with(named)) << error;
    EXPECT_EQ(error.hint.find(file.string(), named.size()), std::string::npos) << error;
    return error;
}

// Damage that leaves nothing to read is refused with what is wrong and where.
TEST(DamagedFiles, RefusesWhatCannotBeReadWithItsCause) {
    const struct {
        const char* name;
        Field field;
        const char* hint;
    } cases[] = {
        {"stts empty", {"moov/trak/mdia/minf/stbl/stts", 12, Be32(0)}, "\"stts\" 0,"},
        {"stsc empty", {"moov/trak/mdia/minf/stbl/stsc", 12, Be32(0)}, "\"stsc\" 0,"},
        {"stco empty", {"moov/trak/mdia/minf/stbl/stco", 12, Be32(0)}, "\"stco\" 0."},
        {"moov named free", {"moov", 4, {'f', 'r', 'e', 'e'}}, "No movie box (\"moov\")"},
    };
    for (const auto& c : cases) {
        // In both tracks, since one that can be read is read.
        Field second = c.field;
        second.nth = 1;
        const Path damaged = DamagedMp4(H264AacMp4(), c.field);
        const Error error = RefusalOf(c.field.path == "moov" ? damaged : DamagedMp4(damaged, second));
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_STREAM)) << c.name;
        EXPECT_NE(error.hint.find(c.hint), std::string::npos) << c.name << ": " << error;
    }
    // A time scale of 0 leaves the pictures out, as not read, for that reason; the sound takes its rate for it.
    const std::string format =
        StreamInfo_unreadFormat(Probe(DamagedMp4(H264AacMp4(), {"moov/trak/mdia/mdhd", 20, Be32(0)})).PinAt(0).Info());
    EXPECT_EQ(format, "a track without samples that can be read (track 1 has a time scale of 0 (\"mdhd\"))");
    const Bytes mp4 = ReadFile(H264AacMp4());
    EXPECT_NE(RefusalOf(TempFile("cut.mp4", ByteSpan(mp4).first(4))).hint.find("No movie box"), std::string::npos);

    const Path avi = DamagedAvi(Mpeg4Mp3Avi(), {"strf", 4, Le32(0)});
    const std::string strf = std::to_string(*FindChunk(ReadFile(Mpeg4Mp3Avi()), "strf"));
    EXPECT_EQ(RefusalOf(avi).hint,
              RefusalHint(avi, "The format chunk (\"strf\") of stream 0 at byte " + strf + " is empty."));

    // WAVEFORMATEX's cbSize, 16 bytes into the type-specific data of the stream properties object (78 bytes in).
    const Path wma = referee::Fixture("damage.wma", referee::AudioSource(44100, 2, 1) + " -c:a wmav2");
    const Bytes asf = ReadFile(wma);
    const auto properties = std::ranges::search(asf, kAsfStreamProperties).begin() - asf.begin();
    ASSERT_LT(properties, std::ssize(asf));
    const Path lostFile = TempFile("damaged.wma", Damage(asf, properties + 78 + 16, Le16(0)));
    const Error lost = RefusalOf(lostFile);
    EXPECT_EQ(lost, Error::Codec(KST_CODEC_ERROR_INVALID_STREAM));
    EXPECT_EQ(lost.hint,
              RefusalHint(lostFile, "The WMA 2 format holds 0 bytes of codec data, where the encoder's flags need 6."));

    for (const char* image : {"empty.png", "empty.jpg"}) {
        const Error error = ErrorOf(Socket::File(TempFile(image, {})), Socket::NewFile("out.mp4").Add(Video()));
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_STREAM)) << image;
        EXPECT_EQ(error.hint, "The input is empty.") << image;
    }
}

// An MP4 whose only video object layer lacks a marker bit is read where the rest of the layer parses whole, as ffmpeg
// reads it, for a marker is only a guard against start code emulation; where it does not, it is still refused. After
// the start code: byte 3 = 0 clears the marker behind video_object_layer_shape (and low_delay), byte 7 = 0 the one
// behind the width and the width with it; byte 3 = 255 asks for VBV parameters that the bits behind it do not hold.
TEST(DamagedFiles, ReadsAnMp4WhoseOnlyVideoObjectLayerLacksAMarkerBit) {
    const Path mp4 = referee::Fixture("damage.m4v.mp4", referee::VideoSource(176, 144, 50) + " -c:v mpeg4");
    const Bytes bytes = ReadFile(mp4);
    constexpr uint8_t kLayer[] = {0, 0, 1, 0x20};
    const auto layer = std::ranges::search(bytes, kLayer).begin() - bytes.begin();
    ASSERT_LT(layer, std::ssize(bytes));
    const Path shape = TempFile("damaged.mp4", Damage(bytes, layer + 4 + 3, Bytes{0}));
    EXPECT_EQ(JudgeRead(shape), "");
    EXPECT_GE(WorstFramePsnr(DecodeVideo(shape), referee::DecodeVideo(mp4, "-pix_fmt yuv420p"), 176 * 144 * 3 / 2),
              kMpeg4Psnr);
    EXPECT_EQ(JudgeRead(TempFile("damaged.mp4", Damage(bytes, layer + 4 + 7, Bytes{0}))), "");

    const Path garbled = TempFile("damaged.mp4", Damage(bytes, layer + 4 + 3, Bytes{0xFF}));
    const Socket pictures = Socket::NewFile("out.yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO));
    const Error error = ErrorOf(Socket::File(garbled), pictures);
    EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_STREAM));
    EXPECT_NE(error.hint.find("A video object layer header is damaged"), std::string::npos) << error;
}

// An AC-3 stream whose frames give a bsid past 8 (which also breaks their CRC) from frame `first` on: the frames at
// 48 kHz, whose size follows from frmsizecod alone (ATSC A/52 Table 5.18).
Path Ac3WithFramesDamagedFrom(size_t first) {
    constexpr int kRates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
    Bytes bytes = ReadFile(referee::Fixture("damage.ac3", referee::AudioSource(48000, 2, 1) + " -c:a ac3"));
    size_t frame = 0;
    for (size_t at = 0; at + 6 <= bytes.size() && bytes[at] == 0x0B && bytes[at + 1] == 0x77; ++frame) {
        if (frame >= first) bytes[at + 5] = static_cast<uint8_t>(9 << 3 | (bytes[at + 5] & 7));
        at += size_t{4} * kRates[std::min<size_t>((bytes[at + 4] & 0x3F) >> 1, std::size(kRates) - 1)];
    }
    EXPECT_GT(frame, 20u);
    return TempFile("damaged.ac3", bytes);
}

// Sound of which no frame passes its checks is refused with the cause of the last; frames damaged among good ones are
// concealed.
TEST(DamagedFiles, RefusesAudioOfWhichNoFrameDecodes) {
    const Error error = RefusalOf(Ac3WithFramesDamagedFrom(0));
    EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_STREAM));
    EXPECT_NE(error.hint.find("The stream ended without a frame that could be decoded."), std::string::npos) << error;
    EXPECT_NE(error.hint.find("its bsid is 9"), std::string::npos) << error;

    // Layer II whose every header says that a CRC follows, where none does: each frame fails its check. ffmpeg and
    // mpg123, which check no CRC, take the first 16 bits of the audio data for it and play noise (-6.5 dB against the
    // intact stream), so the check stands.
    constexpr int kLayer2Rates[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    Bytes mp2 = ReadFile(referee::Fixture("damage.mp2", referee::AudioSource(48000, 2, 1) + " -c:a mp2"));
    size_t frames = 0;
    for (size_t at = 0; at + 4 <= mp2.size() && mp2[at] == 0xFF && (mp2[at + 2] >> 4) < 15; ++frames) {
        mp2[at + 1] &= 0xFE;
        at += size_t{3} * kLayer2Rates[mp2[at + 2] >> 4];  // 144 bytes a kbit/s at 48 kHz, without padding
    }
    EXPECT_GT(frames, 20u);
    const Error layer2 = RefusalOf(TempFile("damaged.mp2", mp2));
    EXPECT_EQ(layer2, Error::Codec(KST_CODEC_ERROR_INVALID_STREAM));
    EXPECT_NE(layer2.hint.find("its CRC does not match its data"), std::string::npos) << layer2;

    const Path late = Ac3WithFramesDamagedFrom(10);
    EXPECT_EQ(ErrorOf(Socket::File(late), Socket::NewFile("out.wav").Add(Audio(KST_STREAM_TYPE_LPCM))), Error{});
}

// MPEG-2 video in a program and a transport stream, with every sequence header coding a size of 0: the track has no
// header that describes it, and is refused with that cause rather than a parameter of the decoder's.
TEST(DamagedFiles, RefusesMpeg2VideoOfWhichNoSequenceHeaderCanBeRead) {
    constexpr uint8_t kSequenceHeader[] = {0, 0, 1, 0xB3};
    for (const char* name : {"damage.vob.mpg", "damage.m2v.ts"}) {
        const std::string format = std::string_view(name).ends_with(".mpg") ? " -f vob" : "";
        Bytes bytes =
            ReadFile(referee::Fixture(name, referee::VideoSource(176, 144, 50) + " -c:v mpeg2video" + format));
        int headers = 0;
        for (auto at = std::ranges::search(bytes, kSequenceHeader).begin(); at != bytes.end();
             at = std::ranges::search(at + 4, bytes.end(), std::begin(kSequenceHeader), std::end(kSequenceHeader))
                      .begin(),
                  ++headers) {
            std::fill_n(at + 4, 3, uint8_t{0});
        }
        ASSERT_GT(headers, 0) << name;
        const Path damaged = TempFile(std::string("damaged") + Path(name).extension().string(), bytes);
        const Pin decoded = Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420);
        const Error error = ErrorOf(Socket::File(damaged), Socket::Bare().Add(decoded));
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_STREAM)) << name;
        EXPECT_NE(error.hint.find("No sequence header of the stream can be read"), std::string::npos) << error;
        // A copy is refused by the demultiplexer, which finds no frame to give.
        EXPECT_EQ(ErrorOf(Socket::File(damaged), Socket::NewFile("out.mp4").Add(Video())),
                  Error::Codec(KST_CODEC_ERROR_INVALID_STREAM))
            << name;
    }
}

Path DamagedWav(const Field& field) {
    const Bytes bytes = ReadFile(referee::Fixture("damage.wav", referee::AudioSource(48000, 2, 2) + " -c:a pcm_s16le"));
    const auto chunk = FindChunk(bytes, field.path, field.nth);
    if (!chunk) throw std::runtime_error("no chunk " + std::string(field.path));
    return TempFile("damaged.wav", Damage(bytes, *chunk + field.offset, field.value));
}

// A PCM block align that cannot hold one sample of every channel is damaged, and follows from the channels and the
// sample size, as ffmpeg reads it; what cannot be read is refused with the field that is wrong.
TEST(DamagedFiles, ReadsAWavWhoseBlockAlignIsDamagedAndRefusesOneWithoutChannels) {
    constexpr size_t kBlockAlign = 8 + 12;  // After the chunk's header, in WAVEFORMATEX.
    for (const uint16_t blockAlign : {0, 3, 0xFFFF}) {
        EXPECT_EQ(JudgeRead(DamagedWav({"fmt ", kBlockAlign, Le16(blockAlign)})), "") << blockAlign;
    }
    const Path wav = DamagedWav({"fmt ", 8 + 2, Le16(0)});
    const Error error = RefusalOf(wav);
    EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_STREAM));
    EXPECT_EQ(error.hint, RefusalHint(wav, "The format chunk (\"fmt \") gives 0 channels."));
}

// A WMA packet whose data libavcodec cannot decode is passed over, its time kept by silence, as a player conceals it.
TEST(DamagedFiles, DecodesWmaPastADamagedPacket) {
    constexpr size_t kPacketSize = 3200;  // ffmpeg's, after the header and the data object's 50 bytes
    const Path wma = referee::Fixture("damage.wma", referee::AudioSource(44100, 2, 1) + " -c:a wmav2");
    const Bytes asf = ReadFile(wma);
    const size_t data = asf[16] | asf[17] << 8;  // The header object's size, below 64 KiB.
    const size_t packets = (asf.size() - data - 50) / kPacketSize;
    ASSERT_GE(packets, 4u);
    const auto damaged = [&](size_t packet) {
        const Bytes noise = Noise(60);
        Bytes bytes = asf;
        std::ranges::copy(noise, bytes.begin() + static_cast<ptrdiff_t>(data + 50 + packet * kPacketSize + 200));
        return TempFile("damaged.wma", bytes);
    };
    const auto whole = static_cast<double>(referee::DecodeAudio(wma).size());
    for (const size_t packet : {size_t{2}, packets / 2 + 1}) {
        const Path file = damaged(packet);
        EXPECT_EQ(JudgeRead(file), "") << "packet " << packet;
        // As long as the whole, to the millisecond of ASF's times: the silence stands for what the packet held.
        EXPECT_NEAR(static_cast<double>(DecodeAudio(file).size()), whole, 2 * 44.1 * 2) << "packet " << packet;
    }

    // A clock that leaps 20 s ahead before the damaged packet (a recording spliced there) started again: the sound goes
    // on without silence for the leap, as ffmpeg decodes it, which passes over the damaged frame as well.
    const Path leaping = referee::Fixture(
        "leap.wma", referee::AudioSource(44100, 2, 1) + " -af 'asetpts=PTS+gte(T\\,0.5)*20/TB' -c:a wmav2");
    const Bytes leapingBytes = ReadFile(leaping);
    ASSERT_EQ(leapingBytes.size(), asf.size());
    Bytes spliced = leapingBytes;
    std::ranges::copy(Noise(60), spliced.begin() + static_cast<ptrdiff_t>(data + 50 + 4 * kPacketSize + 200));
    const Path file = TempFile("damaged_leap.wma", spliced);
    ASSERT_NE(referee::Complaints(file), "");  // The damage is in ffmpeg's eyes too.
    EXPECT_EQ(JudgeRead(file), "");
    EXPECT_NEAR(static_cast<double>(DecodeAudio(file).size()), static_cast<double>(referee::DecodeAudio(file).size()),
                2 * 2048);  // a frame of both channels
}

/// `adts` (a `.aac` file) copied by ffmpeg into the container that `name`'s extension names.
Path RemuxedAdts(const Path& adts, std::string_view name) {
    const Path remuxed = TempPath(name);
    referee::Ffmpeg("-i " + Quote(adts) + " -c:a copy " + Quote(remuxed));
    return remuxed;
}

// An AAC frame whose audio data is damaged is passed over, its time kept by silence of the frame's length, as a player
// conceals it: in ADTS, MP4 and TS, whole and from a start position.
TEST(DamagedFiles, DecodesAacPastADamagedFrame) {
    constexpr int kRate = 44100;
    constexpr size_t kFrameSamples = 2 * 1024;  // of the two channels
    const Path clip = referee::Fixture("damage.aac", referee::AudioSource(kRate, 2, 2) + " -c:a aac");
    Bytes adts = ReadFile(clip);
    const std::vector<size_t> frames = {3, 40, 41};
    for (const size_t frame : frames) {
        const Bytes noise = Noise(32);
        std::ranges::copy(noise, adts.begin() + static_cast<ptrdiff_t>(PacketPosition(clip, frame) + 12));
    }
    const Path damaged = TempFile("damaged.aac", adts);
    ASSERT_NE(referee::Complaints(damaged), "");  // The damage is in ffmpeg's eyes too.

    for (const char* container : {".aac", ".mp4", ".ts"}) {
        const std::string name = std::string("damaged") + container;
        const Path file = name == "damaged.aac" ? damaged : RemuxedAdts(damaged, name);
        const Path intact = name == "damaged.aac" ? clip : RemuxedAdts(clip, std::string("intact") + container);
        EXPECT_EQ(JudgeRead(file), "") << container;

        // The silence stands for the frames passed over, and the sound around them is where it was.
        const std::vector<int16_t> whole = referee::DecodeAudio(intact);
        const std::vector<int16_t> decoded = DecodeAudio(file);
        ASSERT_EQ(decoded.size(), whole.size()) << container;
        for (const size_t frame : frames) {
            const auto silence = std::span(decoded).subspan(frame * kFrameSamples, kFrameSamples);
            EXPECT_EQ(std::ranges::count(silence, 0), std::ssize(silence)) << container << ", frame " << frame;
        }
        // Noise substitution draws other numbers after a frame passed over, so the noise differs, not the tones.
        int deviation = 0;
        for (size_t i = 50 * kFrameSamples; i < 51 * kFrameSamples; ++i)
            deviation = std::max(deviation, std::abs(decoded[i] - whole[i]));
        EXPECT_LT(deviation, 32768 / 20) << container;

        // From 0.5 s, past the first damaged frame: the second is met on the way.
        const Path part = TempPath(std::string("part") + container + ".wav");
        ASSERT_EQ(ErrorOf(Socket::File(file).StartAt(0.5), Socket::File(part).Add(Audio(KST_STREAM_TYPE_LPCM))),
                  Error{})
            << container;
        const double seconds = static_cast<double>(referee::DecodeAudio(part).size()) / 2 / kRate;
        EXPECT_NEAR(seconds, static_cast<double>(whole.size()) / 2 / kRate - 0.5, 0.03) << container;
    }

    // Pushed in pieces, as an application gives it.
    const Pin pushed = Audio(KST_STREAM_TYPE_AAC).SubType(KST_STREAM_SUBTYPE_AAC_ADTS).SampleRate(kRate).Channels(2);
    Job job(Socket::Bare().Add(pushed), Socket::Bare().Add(Pcm(kRate, 2)));
    ASSERT_TRUE(job.Open());
    EXPECT_EQ(AsSamples<int16_t>(Join(job.Push(Cut(adts, 1000)))), DecodeAudio(damaged));

    // Where only the last frames decode, they are read, after all that the decoder holds is drained; of a stream of
    // which no frame decodes, the cause is told.
    const auto packets = referee::Probe(clip, "-show_packets");
    const auto damagedBut = [&](size_t intact) {
        Bytes bytes = ReadFile(clip);
        for (const auto& packet : std::span(packets).first(packets.size() - intact)) {
            const size_t size = std::stoul(packet.at("size"));
            const Bytes noise = Noise(std::min<size_t>(32, size - 7));
            std::ranges::copy(noise, bytes.begin() + static_cast<ptrdiff_t>(std::stoul(packet.at("pos")) + 7));
        }
        return TempFile("noise.aac", bytes);
    };
    EXPECT_GE(DecodeAudio(damagedBut(5)).size(), 5 * kFrameSamples);
    const Error error = RefusalOf(damagedBut(0));
    EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_STREAM));
    EXPECT_NE(error.hint.find("The stream ended without a frame that could be decoded."), std::string::npos) << error;
}

/// `adts` with `change` made to the header of each of its frames from `first` to `last`, found by their lengths.
Bytes WithAdtsHeadersChanged(Bytes adts, size_t first, size_t last, const std::function<void(uint8_t*)>& change) {
    size_t frame = 0;
    for (size_t at = 0; at + 7 <= adts.size() && adts[at] == 0xFF && frame <= last; ++frame) {
        const size_t length = (adts[at + 3] & 3) << 11 | adts[at + 4] << 3 | adts[at + 5] >> 5;
        if (frame >= first) change(&adts[at]);
        at += length;
    }
    return adts;
}

// ADTS whose first header is damaged where the frames after it agree (ISO/IEC 14496-3 1.A.2.2): a channel_configuration
// of 0 without a program_config_element is described by the next frame's, and a profile and sampling frequency that
// the next frames contradict begin the stream at them, as ffmpeg reads both, in ADTS and in TS. Where no header gives
// the channels, the decoder refuses the stream with that field as the cause.
TEST(DamagedFiles, ReadsAdtsWhoseFirstHeaderIsDamaged) {
    const Path clip = referee::Fixture("damage.aac", referee::AudioSource(44100, 2, 1) + " -c:a aac");
    const Bytes adts = ReadFile(clip);
    const auto noChannels = [](uint8_t* header) {
        header[2] &= 0xFE;
        header[3] &= 0x3F;
    };
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"channel_configuration 0", WithAdtsHeadersChanged(adts, 0, 0, noChannels)},
        {"profile and sampling_frequency_index 0", WithAdtsHeadersChanged(adts, 0, 0, [](uint8_t* h) { h[2] = 0; })},
    };
    const double whole = static_cast<double>(referee::DecodeAudio(clip).size()) / 2 / 44100;
    for (const auto& c : cases) {
        const Path damaged = TempFile("damaged.aac", c.bytes);
        for (const Path& file : {damaged, RemuxedAdts(damaged, "damaged.ts")}) {
            EXPECT_EQ(JudgeRead(file), "") << c.name << ", " << file.extension();
            const Path wav = Convert(Socket::File(file), Socket::NewFile("out.wav").Add(Audio(KST_STREAM_TYPE_LPCM)));
            const auto streams = referee::Probe(wav);
            ASSERT_EQ(streams.size(), 1u);
            EXPECT_EQ(streams[0].at("channels"), "2") << c.name << ", " << file.extension();
            EXPECT_EQ(streams[0].at("sample_rate"), "44100") << c.name << ", " << file.extension();
            const double seconds = static_cast<double>(referee::DecodeAudio(wav).size()) / 2 / 44100;
            EXPECT_NEAR(seconds, whole, 0.024) << c.name << ", " << file.extension();
        }
    }

    const Path unknown = TempFile("damaged.aac", WithAdtsHeadersChanged(adts, 0, SIZE_MAX, noChannels));
    const Error error = RefusalOf(unknown);
    EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_STREAM));
    EXPECT_EQ(error.block, "aac-dec") << error;
    EXPECT_NE(error.hint.find("channel_configuration 0"), std::string::npos) << error;
}

// Two ADTS files joined at different sampling rates (or channels) are decoded whole, as ffmpeg decodes them, the
// second at its own rate, as MPEG audio carries on across a change of rate; so are they in a transport stream.
TEST(DamagedFiles, DecodesAdtsJoinedAtTwoRates) {
    const struct {
        const char* name;
        int rate;
        int channels;
    } cases[] = {{"22.05 kHz", 22050, 2}, {"48 kHz", 48000, 2}, {"mono", 44100, 1}};
    const Path first = referee::Fixture("damage.join.aac", referee::AudioSource(44100, 2, 3) + " -c:a aac");
    for (const auto& c : cases) {
        const Path second =
            referee::Fixture("damage.join." + std::to_string(c.rate) + "." + std::to_string(c.channels) + ".aac",
                             referee::AudioSource(c.rate, c.channels, 3) + " -c:a aac");
        Bytes joined = ReadFile(first);
        const Bytes more = ReadFile(second);
        joined.insert(joined.end(), more.begin(), more.end());
        const Path bare = TempFile("joined.aac", joined);
        for (const Path& file : {bare, RemuxedAdts(bare, "joined.ts")}) {
            const Decoded referee = RefereeDecoded(file);
            EXPECT_GT(referee.seconds, 5.9) << c.name << ", " << file.extension();
            EXPECT_EQ(JudgeRead(file), "") << c.name << ", " << file.extension();
            const Path wav = Convert(Socket::File(file), Socket::Preset(KST_PRESET_WAV_AUDIOCD, "out.wav"));
            const double seconds = static_cast<double>(referee::DecodeAudio(wav, "-ac 1").size()) / 44100;
            EXPECT_NEAR(seconds, referee.seconds, 0.1) << c.name << ", " << file.extension();
        }
        // From a start position in the second part, timed by each frame's own rate (ffmpeg times the second part at the
        // first one's rate).
        EXPECT_NEAR(PulledSeconds(Socket::File(bare).StartAt(4)), RefereeDecoded(bare).seconds - 4, 0.1)
            << c.name << ", from 4 s";
    }
}

/// `bare` (an elementary audio file) copied by ffmpeg into the container that `name`'s extension names, as a DVD's
/// program stream for ".mpg".
Path RemuxedAudio(const Path& bare, std::string_view name) {
    const Path remuxed = TempPath(name);
    const std::string format = name.ends_with(".mpg") ? " -f vob" : "";
    referee::Ffmpeg("-i " + Quote(bare) + " -c:a copy" + format + " " + Quote(remuxed));
    return remuxed;
}

// One field of an AC-3 syncframe damaged (ATSC A/52 5.3, 5.4), at the frame's first byte `at`.
struct Ac3Damage {
    const char* field;
    void (*damage)(Bytes& bytes, size_t at);
};
constexpr Ac3Damage kAc3Damages[] = {
    {"crc1", [](Bytes& b, size_t at) { b[at + 2] ^= 0xFF; }},
    {"fscod 3", [](Bytes& b, size_t at) { b[at + 4] |= 0xC0; }},        // reserved
    {"frmsizecod 63", [](Bytes& b, size_t at) { b[at + 4] |= 0x3F; }},  // beyond Table 5.18
    {"bsid 9", [](Bytes& b, size_t at) { b[at + 5] = static_cast<uint8_t>(9 << 3 | (b[at + 5] & 7)); }},
    {"acmod", [](Bytes& b, size_t at) { b[at + 6] ^= 0xE0; }},
    {"mantissas",
     [](Bytes& b, size_t at) { std::ranges::copy(Noise(32), b.begin() + static_cast<ptrdiff_t>(at + 300)); }},
};

// An AC-3 frame whose header or audio data is damaged is passed over, as ffmpeg passes it over, and the job goes on:
// among decoded frames its silence keeps its time; a first frame whose header is damaged gives no sound, as the
// stream's channels are not known yet. Bare, in a transport and a program stream, whole and from a start position.
TEST(DamagedFiles, DecodesAc3PastADamagedFrame) {
    constexpr int kRate = 48000;
    constexpr size_t kFrameSamples = 2 * 1536;  // of the two channels
    const Path clip = referee::Fixture("damage.ac3", referee::AudioSource(kRate, 2, 1) + " -c:a ac3");
    const auto packets = referee::Probe(clip, "-show_packets");
    const size_t count = packets.size();
    ASSERT_GT(count, 20u);
    const Bytes intact = ReadFile(clip);
    const std::vector<int16_t> whole = DecodeAudio(clip);
    ASSERT_EQ(whole.size(), count * kFrameSamples);

    for (const Ac3Damage& damage : kAc3Damages) {
        for (const size_t frame : {size_t{0}, size_t{1}, count / 2, count - 1}) {
            Bytes bytes = intact;
            damage.damage(bytes, std::stoul(packets[frame].at("pos")));
            const Path bare = TempFile("damaged.ac3", bytes);
            for (const char* container : {".ac3", ".ts", ".mpg"}) {
                const std::string name = std::string("damaged") + container;
                const Path file = name == "damaged.ac3" ? bare : RemuxedAudio(bare, name);
                const std::string where =
                    std::string(damage.field) + ", frame " + std::to_string(frame) + ", " + container;
                EXPECT_EQ(JudgeRead(file), "") << where;

                if (frame == 0) {
                    // The stream is described by the frames that decode, at their rate, as ffmpeg describes it.
                    const Path wav = TempPath("damaged.wav");
                    EXPECT_EQ(ErrorOf(Socket::File(file), Socket::File(wav).Add(Audio(KST_STREAM_TYPE_LPCM))), Error{})
                        << where;
                    const auto streams = referee::Probe(wav, "-show_streams");
                    EXPECT_EQ(streams.empty() ? "" : streams[0].at("sample_rate"), std::to_string(kRate)) << where;
                    continue;
                }
                std::vector<int16_t> decoded;
                EXPECT_NO_THROW(decoded = DecodeAudio(file)) << where;
                // No frame is lost that ffmpeg decodes, and among decoded frames the damaged one keeps its time.
                EXPECT_GE(decoded.size(), referee::DecodeAudio(file).size()) << where;
                EXPECT_LE(decoded.size(), whole.size()) << where;
                if (decoded.size() != whole.size()) continue;
                // Two frames on, past the overlap with the damaged one, the sound is where it was.
                int deviation = 0;
                for (size_t i = (frame + 2) * kFrameSamples; i < std::min(whole.size(), (frame + 3) * kFrameSamples);
                     ++i)
                    deviation = std::max(deviation, std::abs(decoded[i] - whole[i]));
                EXPECT_LT(deviation, 32768 / 20) << where;
            }
        }
    }

    // From a start position before a damaged frame, which is met on the way: as long as the intact stream from there.
    // The bare stream's reader passes over a frame whose header is damaged, with no more than ffmpeg loses of it.
    Bytes bytes = intact;
    kAc3Damages[1].damage(bytes, std::stoul(packets[count / 2].at("pos")));
    const Path bare = TempFile("damaged.ac3", bytes);
    const double lostByFfmpeg = static_cast<double>(whole.size() - referee::DecodeAudio(bare).size()) / 2 / kRate;
    for (const char* container : {".ac3", ".ts", ".mpg"}) {
        const auto secondsFrom = [&](const Path& source, const std::string& name) {
            const Path file = std::string(container) == ".ac3" ? source : RemuxedAudio(source, name + container);
            const Path part = TempPath(name + container + ".wav");
            const Error error =
                ErrorOf(Socket::File(file).StartAt(0.25), Socket::File(part).Add(Audio(KST_STREAM_TYPE_LPCM)));
            EXPECT_EQ(error, Error{}) << name << container;
            return error == Error{} ? static_cast<double>(referee::DecodeAudio(part).size()) / 2 / kRate : 0;
        };
        const double lost = secondsFrom(clip, "intact") - secondsFrom(bare, "damaged");
        EXPECT_GE(lost, -0.001) << container;
        EXPECT_LE(lost, (std::string(container) == ".ac3" ? lostByFfmpeg : 0) + 0.001) << container;
    }
}

/// The seconds of sound in `file`, as ffmpeg decodes it to one channel at `rate`.
double RefereeSeconds(const Path& file, int rate) {
    return static_cast<double>(referee::DecodeAudio(file, "-ac 1 -ar " + std::to_string(rate)).size()) / rate;
}

// A first AC-3 frame whose audio data is damaged (its CRCs fail, the next frame follows where its length ends it) is
// the stream's: silence keeps its time, as ffmpeg keeps it, and every preset takes the sound after it, mono ones too.
TEST(DamagedFiles, KeepsTheTimeOfADamagedFirstAc3FrameIntoEveryPreset) {
    constexpr int kRate = 44100;
    constexpr double kFrame = 1536.0 / kRate;
    const struct {
        const char* layout;
        size_t from;
        size_t to;
    } cases[] = {{"stereo", 220, 221}, {"stereo", 100, 500}, {"5.1", 220, 221}, {"5.1", 100, 500}};
    for (const auto& c : cases) {
        const std::string layout = c.layout;
        // One sine on every channel.
        const Path clip = referee::Fixture(
            "damage.first." + layout + ".ac3",
            "-f lavfi -i sine=f=440:r=44100:d=5 -af 'pan=" + layout + "|" +
                (layout == "5.1" ? "c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" : "c0=c0|c1=c0") + "' -c:a ac3");
        Bytes bytes = ReadFile(clip);
        std::fill(bytes.begin() + static_cast<ptrdiff_t>(c.from), bytes.begin() + static_cast<ptrdiff_t>(c.to),
                  static_cast<uint8_t>(c.to - c.from == 1 ? 255 : 0));
        const Path file = TempFile("damaged.ac3", bytes);
        const double expected = RefereeSeconds(file, kRate);
        EXPECT_NEAR(expected, RefereeSeconds(clip, kRate), 0.001) << layout;
        const std::string where = layout + ", bytes " + std::to_string(c.from) + " to " + std::to_string(c.to);
        for (const auto& [preset, name] : {std::pair{KST_PRESET_WAV_AUDIOCD, "out.wav"},
                                           {KST_PRESET_MP3_VOICE_64KBPS, "out.mp3"},
                                           {KST_PRESET_OGG_VORBIS_Q4, "out.ogg"}}) {
            const Socket output = Socket::Preset(preset, name);
            ASSERT_EQ(ErrorOf(Socket::File(file), output), Error{}) << where << ", " << preset;
            // An encoder adds its delay and the padding of its last frame: an MP3 frame of 1,152 samples at 22.05 kHz.
            const double seconds = RefereeSeconds(output.FilePath(), kRate);
            EXPECT_GT(seconds, expected - kFrame / 2) << where << ", " << preset;
            EXPECT_LT(seconds, expected + (std::string_view(name) == "out.wav" ? kFrame / 2 : 0.06))
                << where << ", " << preset;
        }
    }
}

/// Of `decoded`, a decode of `whole`'s file with frame `damaged` damaged, the frames of `frameValues` values that
/// differ from `whole`'s by more than a twentieth of full scale: those before the damaged one in their place, those
/// after it there too, or a frame early where the damaged one was passed over with nothing to stand for it (as ffmpeg
/// passes over a bare stream's frame whose header is damaged). Every frame but the damaged one and the two that overlap
/// it is expected to be there.
size_t ChangedFrames(std::span<const int16_t> whole, std::span<const int16_t> decoded, size_t frameValues,
                     size_t damaged) {
    const size_t lost = whole.size() > decoded.size() ? whole.size() - decoded.size() : 0;
    size_t changed = 0;
    for (size_t start = 0; start + frameValues + lost <= whole.size(); start += frameValues) {
        const size_t shift = start >= damaged * frameValues ? lost : 0;
        int deviation = 0;
        for (size_t i = start; i < start + frameValues; ++i)
            deviation = std::max(deviation, std::abs(decoded[i] - whole[i + shift]));
        changed += deviation > 32768 / 20 ? 1 : 0;
    }
    return changed;
}

// An AAC access unit in M4A whose first ten bytes make a fill_element (ISO/IEC 14496-3 4.4.2.7) whose count runs past
// the unit: the frame is passed over, its time kept, and the frames after it decode, through every family of preset,
// as far as ffmpeg decodes them.
TEST(DamagedFiles, DecodesAacInMp4PastAFrameThatBeginsWithAFillElement) {
    constexpr int kRate = 44100;
    const Path clip = referee::Fixture("damage.fill.m4a", referee::AudioSource(kRate, 2, 2.04) + " -c:a aac -b:a 48k");
    const std::vector<int16_t> whole = DecodeAudio(clip);
    const auto packets = referee::Probe(clip, "-show_packets");
    ASSERT_GT(packets.size(), 40u);
    for (const size_t frame : {size_t{1}, size_t{14}, packets.size() - 2}) {
        const size_t size = std::stoul(packets[frame].at("size"));
        ASSERT_LT(size, 15 + 255 - 1u) << "the fill element's bytes run past the frame";
        Bytes bytes = ReadFile(clip);
        const Bytes fill = {0xDF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // ID_FIL, count 15, esc 255
        std::ranges::copy(fill, bytes.begin() + static_cast<ptrdiff_t>(std::stoul(packets[frame].at("pos"))));
        const Path file = TempFile("fill.m4a", bytes);
        const double expected = RefereeSeconds(file, kRate);
        ASSERT_GT(expected, 1.9) << frame;
        // The frames after it are sound, not the silence of frames passed over.
        const std::vector<int16_t> decoded = DecodeAudio(file);
        ASSERT_EQ(decoded.size(), whole.size()) << frame;
        EXPECT_LE(ChangedFrames(whole, decoded, 2 * 1024, frame), 3u) << frame;
        for (const auto& [preset, name] : {std::pair{KST_PRESET_WAV_AUDIOCD, "out.wav"},
                                           {KST_PRESET_MP3_VOICE_64KBPS, "out.mp3"},
                                           {KST_PRESET_OGG_VORBIS_Q4, "out.ogg"}}) {
            const Socket output = Socket::Preset(preset, name);
            ASSERT_EQ(ErrorOf(Socket::File(file), output), Error{}) << frame << ", " << preset;
            EXPECT_GT(RefereeSeconds(output.FilePath(), kRate), expected - 1024.0 / kRate) << frame << ", " << preset;
        }
    }
}

// ADTS frame `index` of `stream` with its raw_data_block led by `prefix` (whole bits, `bits` of them) and its first
// element's tag set to `tag`, where that is not negative; aac_frame_length follows (ISO/IEC 14496-3 1.A.2.2.1).
Bytes WithFrameLedBy(ByteSpan stream, size_t index, const std::vector<std::pair<uint32_t, int>>& prefix, int tag) {
    size_t start = 0;
    const auto lengthAt = [&](size_t at) {
        return (stream[at + 3] & 3U) << 11 | stream[at + 4] << 3 | stream[at + 5] >> 5;
    };
    for (size_t frame = 0; frame < index; ++frame) start += lengthAt(start);
    const size_t length = lengthAt(start);
    const size_t header = (stream[start + 1] & 1) != 0 ? 7 : 9;
    Bytes raw;
    size_t count = 0;
    const auto put = [&](uint32_t value, int width) {
        for (int bit = width - 1; bit >= 0; --bit, ++count) {
            if (count % 8 == 0) raw.push_back(0);
            raw.back() |= (value >> bit & 1) << (7 - count % 8);
        }
    };
    for (const auto& [value, width] : prefix) put(value, width);
    const ByteSpan block = stream.subspan(start + header, length - header);
    for (size_t bit = 0; bit < 8 * block.size(); ++bit) {
        const bool tagBit = tag >= 0 && bit >= 3 && bit < 7;
        put(tagBit ? (static_cast<uint32_t>(tag) >> (6 - bit) & 1) : (block[bit / 8] >> (7 - bit % 8) & 1), 1);
    }
    Bytes led(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(start + header));
    led.insert(led.end(), raw.begin(), raw.end());
    led.insert(led.end(), stream.begin() + static_cast<ptrdiff_t>(start + length), stream.end());
    const size_t newLength = header + raw.size();
    led[start + 3] = static_cast<uint8_t>((led[start + 3] & 0xFC) | newLength >> 11);
    led[start + 4] = static_cast<uint8_t>(newLength >> 3 & 0xFF);
    led[start + 5] = static_cast<uint8_t>((led[start + 5] & 0x1F) | (newLength & 7) << 5);
    return led;
}

// An AAC frame that opens with a fill_element and a data_stream_element (ISO/IEC 14496-3 4.4.2.7, 4.4.2.6), then holds
// an element that it cannot place: a program_config_element whose channels are none of the frame's, or the frame's
// channel pair under a tag that no channel is allocated to; in the first, a middle and the last frame of ADTS, and the
// bytes of a damaged M4A frame that make such a frame. The frame is concealed, its time kept, and the frames after it
// decode, as long as ffmpeg decodes them, within a frame, directly and through a preset.
TEST(DamagedFiles, DecodesAacPastAFrameWithAnElementItCannotPlace) {
    constexpr int kRate = 44100;
    const std::string sine = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 -ac 2 -c:a aac -b:a 128k";
    using Bits = std::vector<std::pair<uint32_t, int>>;
    const Bits fillAndData = {{6, 3}, {0, 4}, {4, 3}, {0, 4}, {0, 1}, {0, 8}};  // ID_FIL, count 0; ID_DSE, 0 bytes
    Bits program = fillAndData;
    // ID_PCE: tag 0, LC at 44.1 kHz, five front channel pairs of tags 1 to 5 and nothing else, no comment.
    program.insert(program.end(),
                   {{5, 3}, {0, 4}, {1, 2}, {4, 4}, {5, 4}, {0, 4}, {0, 4}, {0, 2}, {0, 3}, {0, 4}, {0, 3}});
    for (uint32_t element = 1; element <= 5; ++element) program.push_back({0x10 | element, 5});
    // byte_alignment, which counts from the block's start; then comment_field_bytes.
    int widths = 0;
    for (const auto& [value, width] : program) widths += width;
    program.push_back({0, (8 - widths % 8) % 8});
    program.push_back({0, 8});
    const Path adts = referee::Fixture("damage.sine.aac", sine + " -f adts");
    const Bytes stream = ReadFile(adts);
    const auto frames = referee::Probe(adts, "-show_packets").size();
    ASSERT_GT(frames, 100u);
    const std::vector<int16_t> whole = DecodeAudio(adts);
    struct Row {
        std::string what;
        Path file;
        size_t frame;
    };
    std::vector<Row> rows;
    for (const size_t frame : {size_t{0}, frames / 2, frames - 1}) {
        const std::string at = " in frame " + std::to_string(frame);
        rows.push_back({"a program that no channel fits" + at,
                        TempFile("pce.aac", WithFrameLedBy(stream, frame, program, -1)), frame});
        rows.push_back({"a channel pair not allocated" + at,
                        TempFile("tag.aac", WithFrameLedBy(stream, frame, fillAndData, 10)), frame});
    }
    // Frame 40 of an M4A: a fill element, a data stream element and, 149 bytes on, a program_config_element.
    const Path m4a = referee::Fixture("damage.sine.m4a", sine);
    const auto packets = referee::Probe(m4a, "-show_packets");
    Bytes bytes = ReadFile(m4a);
    const size_t position = std::stoul(packets.at(40).at("pos"));
    const Bytes first = {0xd0, 0x19, 0x53, 0xed, 0x84, 0x2a, 0x2c, 0x01, 0x73, 0x13, 0x14};
    const Bytes later = {0xb6, 0xa0, 0x88, 0x04, 0x40, 0x05, 0xdb, 0x07, 0x53, 0x86, 0x0a,
                         0x40, 0x6a, 0x08, 0x6c, 0xe8, 0x34, 0x77, 0xf3, 0xec, 0x12};
    std::ranges::copy(first, bytes.begin() + static_cast<ptrdiff_t>(position));
    std::ranges::copy(later, bytes.begin() + static_cast<ptrdiff_t>(position + 149));
    rows.push_back({"the damaged M4A frame 40", TempFile("pce.m4a", bytes), 40});

    // Held to ffmpeg's decode beside the two decodes of the intact file, which differ by its priming; within a frame,
    // to the sample (ffmpeg gives a frame more of a first frame so damaged).
    constexpr double kFrame = 1025.0 / kRate;
    const double beyondReferee = static_cast<double>(whole.size()) / 2 / kRate - RefereeSeconds(adts, kRate);
    for (const Row& row : rows) {
        const double expected = RefereeSeconds(row.file, kRate) + beyondReferee;
        ASSERT_GT(expected, 3.9) << row.what;
        const std::vector<int16_t> decoded = DecodeAudio(row.file);
        EXPECT_NEAR(static_cast<double>(decoded.size()) / 2 / kRate, expected, kFrame) << row.what;
        if (row.file.extension() == ".aac") {
            EXPECT_LE(ChangedFrames(whole, decoded, 2 * 1024, row.frame), 3u) << row.what;
        }
        const Socket output = Socket::Preset(KST_PRESET_WAV_AUDIOCD, "out.wav");
        ASSERT_EQ(ErrorOf(Socket::File(row.file), output), Error{}) << row.what;
        EXPECT_NEAR(RefereeSeconds(output.FilePath(), kRate), expected, kFrame) << row.what;
    }
}

// A sound frame's payload damaged at the first byte of its syntax elements (as far as their places are fixed), set to 0
// and to 255, in the first, a middle and the last frame: AAC in ADTS (ISO/IEC 14496-3 1.A.2: raw_data_block with its
// element id, global_gain, ics_info, then section_data and spectral_data) and in MP4, AC-3 (ATSC A/52 5.3: crc1,
// bsi, the first audio block, the middle of the blocks, crc2) and MPEG audio (ISO/IEC 11172-3 2.4.1: the side
// information and the main data). Each decodes as long as ffmpeg decodes it, within a frame, with every other frame in
// its place; through an MP3, a Vorbis and an AAC preset, and copied, the middle frame's damage loses no more.
TEST(DamagedFiles, ReadsSoundWhoseFramePayloadIsDamagedAsFfmpegReadsIt) {
    constexpr int kRate = 44100;
    const struct {
        const char* name;
        std::string options;
        int frameSamples;
        std::vector<double> places;  ///< Bytes into the frame: fractions of it below 1, else whole bytes.
    } codecs[] = {
        {"damage.payload.aac", " -c:a aac", 1024, {7, 8, 9, 0.5}},
        {"damage.payload.m4a", " -c:a aac", 1024, {0, 1, 2, 0.5}},
        {"damage.payload.ac3", " -c:a ac3", 1536, {2, 5, 10, 0.5, -2}},
        {"damage.payload.mp3", " -c:a libmp3lame", 1152, {4, 10, 0.5}},
        {"damage.payload.mp2", " -c:a mp2", 1152, {4, 6, 0.5}},
    };
    for (const auto& codec : codecs) {
        const Path clip = referee::Fixture(codec.name, referee::AudioSource(kRate, 2, 2) + codec.options);
        const Bytes intact = ReadFile(clip);
        const auto packets = referee::Probe(clip, "-show_packets");
        ASSERT_GT(packets.size(), 10u) << codec.name;
        const std::vector<int16_t> whole = DecodeAudio(clip);
        const double wholeBeyondReferee =
            static_cast<double>(whole.size()) - static_cast<double>(referee::DecodeAudio(clip).size());
        const size_t frameValues = 2 * static_cast<size_t>(codec.frameSamples);
        for (const size_t frame : {size_t{0}, packets.size() / 2, packets.size() - 1}) {
            const size_t position = std::stoul(packets[frame].at("pos"));
            const size_t size = std::stoul(packets[frame].at("size"));
            for (const double place : codec.places) {
                const size_t at = position + (place < 0   ? size - static_cast<size_t>(-place)
                                              : place < 1 ? static_cast<size_t>(place * static_cast<double>(size))
                                                          : static_cast<size_t>(place));
                for (const uint8_t value : {uint8_t{0}, uint8_t{255}}) {
                    if (intact[at] == value) continue;
                    Bytes bytes = intact;
                    bytes[at] = value;
                    const Path file = TempFile(std::string("payload") + clip.extension().string(), bytes);
                    const std::string where = std::string(codec.name) + ", frame " + std::to_string(frame) + ", byte " +
                                              std::to_string(at - position) + " = " + std::to_string(value);
                    std::vector<int16_t> decoded;
                    ASSERT_NO_THROW(decoded = DecodeAudio(file)) << where;
                    // Held to ffmpeg's decode of it, beside the two decodes of the intact file (which differ by the
                    // delay that an MP3's Info header gives).
                    const auto referee = static_cast<double>(referee::DecodeAudio(file).size());
                    EXPECT_NEAR(static_cast<double>(decoded.size()) - referee, wholeBeyondReferee,
                                static_cast<double>(frameValues))
                        << where;
                    EXPECT_LE(whole.size() - std::min(whole.size(), decoded.size()), frameValues) << where;
                    EXPECT_LE(ChangedFrames(whole, decoded, frameValues, frame), 3u) << where;
                    if (frame != packets.size() / 2) continue;
                    EXPECT_EQ(JudgeCopy(file, RefereeDecoded(file)), "") << where;
                    for (const auto& [preset, name] : {std::pair{KST_PRESET_MP3_VOICE_64KBPS, "out.mp3"},
                                                       {KST_PRESET_OGG_VORBIS_Q4, "out.ogg"},
                                                       {KST_PRESET_MP4_AAC_LOW_QUALITY, "out.m4a"}}) {
                        const Socket output = Socket::Preset(preset, name);
                        ASSERT_EQ(ErrorOf(Socket::File(file), output), Error{}) << where << ", " << preset;
                        const double seconds = RefereeSeconds(output.FilePath(), kRate);
                        EXPECT_GT(seconds, referee / 2 / kRate - 1.5 * codec.frameSamples / kRate)
                            << where << ", " << preset;
                    }
                }
            }
        }
    }
}

/// An EBML element (RFC 8794): `id` as written, a size of eight bytes, and `body`.
Bytes Ebml(uint32_t id, ByteSpan body) {
    Bytes element;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (id >> shift != 0) element.push_back(static_cast<uint8_t>(id >> shift));
    }
    element.push_back(0x01);
    for (int shift = 48; shift >= 0; shift -= 8) element.push_back(static_cast<uint8_t>(body.size() >> shift));
    element.insert(element.end(), body.begin(), body.end());
    return element;
}

/// A WebM file whose track list holds `count` VP8 tracks, and no frames.
Bytes WebmOfVideoTracks(size_t count) {
    const auto text = [](std::string_view value) { return Bytes(value.begin(), value.end()); };
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes joined;
        for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
        return joined;
    };
    Bytes tracks;
    for (size_t number = 1; number <= count; ++number) {
        const Bytes video = join({Ebml(0xB0, Bytes{16}), Ebml(0xBA, Bytes{16})});  // PixelWidth, PixelHeight
        const Bytes entry =
            join({Ebml(0xD7, Be16(static_cast<uint16_t>(number))), Ebml(0x73C5, Be16(static_cast<uint16_t>(number))),
                  Ebml(0x83, Bytes{1}), Ebml(0x86, text("V_VP8")), Ebml(0xE0, video)});
        const Bytes element = Ebml(0xAE, entry);
        tracks.insert(tracks.end(), element.begin(), element.end());
    }
    const Bytes header = join({Ebml(0x4282, text("webm")), Ebml(0x4287, Bytes{2}), Ebml(0x4285, Bytes{2})});
    const Bytes info = Ebml(0x2AD7B1, Be32(1000000));  // TimecodeScale
    const Bytes segment =
        join({Ebml(0x1549A966, info), Ebml(0x1654AE6B, tracks), Ebml(0x1F43B675, Ebml(0xE7, Bytes{0}))});
    return join({Ebml(0x1A45DFA3, header), Ebml(0x18538067, segment)});
}

// A WebM file's 65th track, its sound after 64 of video, is listed and read as ffmpeg reads it; a track list of more
// than 1,024 tracks is refused naming the count, as MP4 refuses its 1,025th track.
TEST(DamagedFiles, ReadsEveryTrackOfAWebmFileOrRefusesItNamingTheCount) {
    std::string maps;
    for (int track = 0; track < 64; ++track) maps += " -map 0:v";
    const Path file =
        referee::Fixture("damage.65.webm", referee::VideoSource(32, 32, 50) + referee::AudioSource(44100, 2, 2) + maps +
                                               " -map 1:a -c:v libvpx -c:a libvorbis");
    const auto streams = referee::Probe(file, "-show_streams");
    ASSERT_EQ(streams.size(), 65u);
    EXPECT_EQ(Probe(file).PinCount(), 65);
    const Path wav = Convert(Socket::File(file), Socket::Preset(KST_PRESET_WAV_AUDIOCD, "out.wav"));
    const auto seconds = [](const Path& decoded) {
        return static_cast<double>(referee::DecodeAudio(decoded, "-ac 1").size()) / 44100;
    };
    EXPECT_NEAR(seconds(wav), seconds(file), 0.03);

    const Path many = TempFile("many.webm", WebmOfVideoTracks(1025));
    const Error error = RefusalOf(many);
    EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED)) << error;
    EXPECT_EQ(
        error.hint,
        RefusalHint(many, "The WebM track list (\"Tracks\") holds 1025 tracks, more than the 1024 that are read."));
}

// ---- Junk between clusters ----

/// How a WebM file of 6 s of VP8 and Vorbis is written: live, of unknown sizes and without Cues; without Cues, of known
/// sizes; and as ffmpeg writes it by default, with Cues.
enum class WebmWriter { Live, NoCues, Cues };

struct ClusterJunk {
    const char* name;
    WebmWriter writer;
    int cluster;  ///< Before which the junk goes: 0 the first, 1 the middle one, 2 the last.
};

const ClusterJunk kClusterJunk[] = {
    {"live_first", WebmWriter::Live, 0},       {"live_middle", WebmWriter::Live, 1},
    {"live_last", WebmWriter::Live, 2},        {"no_cues_first", WebmWriter::NoCues, 0},
    {"no_cues_middle", WebmWriter::NoCues, 1}, {"no_cues_last", WebmWriter::NoCues, 2},
    {"cues_first", WebmWriter::Cues, 0},       {"cues_middle", WebmWriter::Cues, 1},
    {"cues_last", WebmWriter::Cues, 2},
};

Path WrittenWebm(WebmWriter writer) {
    const std::string sources =
        referee::VideoSource(176, 144, 150) + referee::AudioSource(48000, 2, 6) + " -c:v libvpx -g 25 -c:a libvorbis";
    if (writer == WebmWriter::Cues) return referee::Fixture("junk.cues.webm", sources);
    const Path live = referee::Fixture("junk.live.webm", sources + " -f webm -live 1");
    if (writer == WebmWriter::Live) return live;
    // mkvmerge writes known sizes, and clusters of its own choosing.
    const Path remuxed = TempPath("junk.no-cues.webm");
    RunOrThrow("mkvmerge -q --webm --no-cues -o " + Quote(remuxed) + " " + Quote(live));
    return remuxed;
}

/// The packets of each stream of `file`, as ffprobe counts them.
std::vector<int> PacketsOfStreams(const Path& file) {
    std::vector<int> counts;
    for (const auto& stream : referee::Probe(file, "-count_packets -show_entries stream=nb_read_packets")) {
        counts.push_back(std::atoi(stream.at("nb_read_packets").c_str()));
    }
    return counts;
}

void PrintTo(const ClusterJunk& row, std::ostream* out) {
    *out << row.name;
}

class JunkBetweenClusters : public testing::TestWithParam<ClusterJunk> {};

// 30 bytes of noise before a cluster, as a damaged copy or download leaves them, end a segment of unknown size, or
// read as an element whose size hides the cluster after them: a copy resumes at that cluster, and holds what ffmpeg's
// copy holds, within two packets of each stream, and the intact file's pictures; a copy from a position holds what
// the intact file's does.
TEST_P(JunkBetweenClusters, ACopyResumesAtTheClusterThatTheJunkHides) {
    const ClusterJunk& row = GetParam();
    const Path intact = WrittenWebm(row.writer);
    const Bytes bytes = ReadFile(intact);
    constexpr uint8_t kClusterId[] = {0x1F, 0x43, 0xB6, 0x75};
    std::vector<size_t> clusters;
    for (auto at = bytes.begin();
         (at = std::search(at, bytes.end(), std::begin(kClusterId), std::end(kClusterId))) != bytes.end(); ++at) {
        clusters.push_back(static_cast<size_t>(at - bytes.begin()));
    }
    ASSERT_GE(clusters.size(), 3u) << intact;
    const size_t where = row.cluster == 0   ? clusters.front()
                         : row.cluster == 1 ? clusters[clusters.size() / 2]
                                            : clusters.back();
    const Bytes intactPictures = referee::DecodeVideo(intact);
    const auto copyFrom = [](const Path& file, double start) {
        return PacketsOfStreams(
            Convert(Socket::File(file).StartAt(start), Socket::NewFile("from.webm").Add(Video()).Add(Audio())));
    };
    // From a position in the second half, past the junk in the middle.
    const std::vector<int> intactFromPosition = copyFrom(intact, 4);
    // The junk reads as an ID that is not valid or as one of an element that is not known (0xA5) here, whose size
    // reaches over the cluster or past the end of the file.
    const Bytes noise = Noise(30);
    const auto element = [&](Bytes size) {
        size.insert(size.begin(), 0xA5);
        size.insert(size.end(), noise.begin() + static_cast<ptrdiff_t>(size.size()), noise.end());
        return size;
    };
    const std::pair<const char*, Bytes> junks[] = {
        {"noise", noise},
        {"over the cluster", element({0x4D, 0xCA})},
        {"past the end", element({0x01, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF})},
    };
    for (const auto& [what, junk] : junks) {
        Bytes junked = bytes;
        junked.insert(junked.begin() + static_cast<ptrdiff_t>(where), junk.begin(), junk.end());
        const Path damaged = TempFile("junk.webm", junked);

        const Path theirs = TempPath("theirs.webm");
        referee::Ffmpeg("-i " + Quote(damaged) + " -c copy " + Quote(theirs));
        const std::vector<int> expected = PacketsOfStreams(theirs);
        ASSERT_EQ(expected, PacketsOfStreams(intact)) << "ffmpeg's copy of the damaged file, " << what;
        const Path ours = Convert(Socket::File(damaged), Socket::NewFile("ours.webm").Add(Video()).Add(Audio()));
        const std::vector<int> copied = PacketsOfStreams(ours);
        ASSERT_EQ(copied.size(), expected.size()) << what;
        for (size_t stream = 0; stream < copied.size(); ++stream) {
            EXPECT_NEAR(copied[stream], expected[stream], 2) << what << ", stream " << stream;
        }
        if (copied.front() == expected.front()) {
            EXPECT_TRUE(SameBytes(referee::DecodeVideo(ours), intactPictures)) << what;
        }
        EXPECT_EQ(copyFrom(damaged, 4), intactFromPosition) << what << ", from 4 s";
    }
}

INSTANTIATE_TEST_SUITE_P(Webm, JunkBetweenClusters, testing::ValuesIn(kClusterJunk),
                         [](const auto& row) { return std::string(row.param.name); });

// An Ogg file's 65th logical stream is listed and the file read as ffmpeg reads it; a file that begins more than 1,024
// streams is refused naming the count, as a WebM file of more than 1,024 tracks is.
TEST(DamagedFiles, ReadsEveryStreamOfAnOggFileOrRefusesItNamingTheCount) {
    const std::string coding = " -c:a libvorbis -b:a 32k";
    std::string maps;
    for (int stream = 0; stream < 65; ++stream) maps += " -map 0:a";
    const Path file = referee::Fixture("damage.65.ogg", referee::AudioSource(44100, 1, 1) + maps + coding);
    ASSERT_EQ(referee::Probe(file, "-show_streams").size(), 65u);
    EXPECT_EQ(Probe(file).PinCount(), 65);
    // Each stream codes the same sound as a file of it alone, which ffmpeg decodes whole (of 65 it loses 20 ms).
    const Path vorbis = referee::Fixture("damage.one.ogg", referee::AudioSource(44100, 1, 1) + coding);
    const auto seconds = [](const Path& decoded) {
        return static_cast<double>(referee::DecodeAudio(decoded, "-ac 1").size()) / 44100;
    };
    const Path wav = Convert(Socket::File(file), Socket::Preset(KST_PRESET_WAV_AUDIOCD, "out.wav"));
    EXPECT_NEAR(seconds(wav), seconds(vorbis), 0.03);

    const Path many = TempFile("many.ogg", OggWithOpusStreams(ReadFile(vorbis), 1024));
    const Error error = RefusalOf(many);
    EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED)) << error;
    EXPECT_EQ(error.hint,
              RefusalHint(many, "The Ogg file begins 1025 logical streams, more than the 1024 that are read."));
    // One fewer is read.
    const Path most = TempFile("most.ogg", OggWithOpusStreams(ReadFile(vorbis), 1023));
    EXPECT_EQ(Probe(most).PinCount(), 1024);
}

// RFC 3533, 6: an end-of-stream flag (header_type 0x04) on a page that pages of its stream follow is damage; the
// stream is read on to its last page, as ffmpeg and GStreamer read it, whether the flag is on the page of the
// headers, the first page of sound or one in the middle.
TEST(DamagedFiles, ReadsAnOggStreamPastAnEndOfStreamFlagThatPagesFollow) {
    constexpr int kHeaderType = 5;
    constexpr uint8_t kEndOfStream = 0x04;
    const Path clip = referee::Fixture("damage.5s.ogg", referee::AudioSource(44100, 2, 5) + " -c:a libvorbis");
    const Bytes bytes = ReadFile(clip);
    const std::vector<size_t> pages = FindOggPages(bytes);
    ASSERT_GT(pages.size(), 6u);
    for (const size_t page : {size_t{1}, size_t{2}, pages.size() / 2}) {
        Bytes damaged = bytes;
        damaged[pages[page] + kHeaderType] |= kEndOfStream;
        const Path file = TempFile("damaged.ogg", WithOggCrcs(damaged));
        const Decoded referee = RefereeDecoded(file);
        EXPECT_NEAR(referee.seconds, 5, 0.05) << "page " << page;
        EXPECT_EQ(JudgeRead(file), "") << "page " << page;
        const Path wav = Convert(Socket::File(file), Socket::NewFile("out.wav").Add(Audio(KST_STREAM_TYPE_LPCM)));
        const double seconds = static_cast<double>(referee::DecodeAudio(wav, "-ac 1").size()) / 44100;
        EXPECT_NEAR(seconds, 5, 0.05) << "page " << page;
        EXPECT_NEAR(PulledSeconds(Socket::File(file).StartAt(3)), 2, 0.05) << "page " << page << ", from 3 s";
    }
}

uint32_t ReadLe32At(ByteSpan bytes, size_t at) {
    return uint32_t{bytes[at + 3]} << 24 | bytes[at + 2] << 16 | bytes[at + 1] << 8 | bytes[at];
}

// SMPTE 421M Annex L: an RCV file's header (frame count and signature, the size of STRUCT_C, STRUCT_C, STRUCT_A's
// height and width, the size of STRUCT_B and STRUCT_B), then frames after a word of their size, whose top byte holds
// the key-frame flag and reserved bits, and one of their time.
TEST(DamagedFiles, ReadsAnRcvFileAsFfmpegReadsItOrRefusesItWithItsField) {
    SKIP_WITHOUT_CORPUS_FILES("vc1/timecode-short-vc1-main.wmv");
    const Path clip = referee::Fixture(
        "damage.main.rcv", "-i " + Quote(corpus::File("vc1/timecode-short-vc1-main.wmv")) + " -an -c copy -f vc1test");
    const Bytes bytes = ReadFile(clip);
    constexpr size_t kStructCSize = 4;
    constexpr size_t kStructC = 8;
    constexpr size_t kFirstFrame = 36;
    ASSERT_EQ(bytes[kStructCSize], 4);
    const auto pictures = [](const Path& file) {
        const Path out = Convert(Socket::File(file).Type(KST_STREAM_TYPE_VC1),
                                 Socket::NewFile("out.yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)));
        return ReadFile(out).size() / (1280 * 720 * 3 / 2);
    };
    const auto ffmpegPictures = [](const Path& file) { return static_cast<size_t>(RefereeDecoded(file).pictures); };
    const size_t whole = ffmpegPictures(clip);
    ASSERT_EQ(pictures(clip), whole);

    // Reserved bits of the size word of a frame in the middle, and of the first, end nothing.
    std::vector<size_t> frames;
    for (size_t at = kFirstFrame; at + 8 <= bytes.size(); at += 8 + (ReadLe32At(bytes, at) & 0xFFFFFF))
        frames.push_back(at);
    for (const size_t frame : {frames[0], frames[frames.size() / 2]}) {
        for (const uint8_t reserved : {0x0F, 0x7F}) {
            Bytes damaged = bytes;
            damaged[frame + 3] |= reserved;
            const Path file = TempFile("damaged.rcv", damaged);
            EXPECT_EQ(ffmpegPictures(file), whole);
            EXPECT_EQ(pictures(file), whole) << "frame at " << frame << ", reserved bits " << int{reserved};
        }
    }
    // STRUCT_C's PROFILE 2 (the complex profile) is decoded as ffmpeg decodes it, as the main profile.
    Bytes complex = bytes;
    complex[kStructC] = static_cast<uint8_t>((complex[kStructC] & 0x3F) | 0x80);
    const Path complexFile = TempFile("complex.rcv", complex);
    EXPECT_EQ(ffmpegPictures(complexFile), whole);
    EXPECT_EQ(pictures(complexFile), whole);

    // What ffmpeg does not read is refused, naming the field.
    const struct {
        const char* name;
        size_t at;
        Bytes value;
        const char* hint;
    } refused[] = {
        {"STRUCT_C size 0", kStructCSize, Le32(0), "STRUCT_C"},
        {"STRUCT_C size 8", kStructCSize, Le32(8), "STRUCT_C"},
        {"STRUCT_C size 65535", kStructCSize, Le32(65535), "STRUCT_C"},
        {"PROFILE 3", kStructC, {static_cast<uint8_t>(bytes[kStructC] | 0xC0)}, "PROFILE"},
    };
    for (const auto& c : refused) {
        const Path file = TempFile("damaged.rcv", Damage(bytes, c.at, c.value));
        EXPECT_EQ(ffmpegPictures(file), 0u) << c.name;
        const Error error = ErrorOf(Socket::File(file).Type(KST_STREAM_TYPE_VC1),
                                    Socket::NewFile("out.yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)));
        EXPECT_NE(error, Error{}) << c.name;
        EXPECT_NE(error, Error::Codec(KST_CODEC_ERROR_FAILED)) << c.name << ": " << error;
        EXPECT_NE(error.hint.find(c.hint), std::string::npos) << c.name << ": " << error;
    }
}

struct Source {
    const char* name;
    Container container;
    std::string options;  ///< ffmpeg's, after the sources.
    bool sound = true;
    bool pictures = true;
    bool copied = true;     ///< Into a transport stream, which takes its codecs.
    bool videoRead = true;  ///< False where the library passes over the video's codec, or only describes it.
    bool soundRead = true;
    const char* corpusFile = nullptr;        ///< The source, in place of ffmpeg's pictures and sound.
    int32_t type = KST_STREAM_TYPE_UNKNOWN;  ///< Of a file whose extension names none.
};

// A small file of each container that is read, with the codecs that it most often holds.
const Source kSources[] = {
    {"table.mp4", Container::Mp4, "-c:v libx264 -preset veryfast -g 12 -c:a aac"},
    {"table.3gp", Container::Mp4, "-c:v h263 -c:a aac"},
    {"table.mov", Container::Mp4, "-c:v mpeg4 -c:a pcm_s16le"},
    {"table.frag.mp4", Container::Mp4,
     "-c:v libx264 -preset veryfast -g 12 -c:a aac -movflags frag_keyframe+empty_moov+default_base_moof"},
    {"table.avi", Container::Riff, "-c:v mpeg4 -c:a libmp3lame"},
    {"table.wav", Container::Riff, "-c:a pcm_s16le", true, false, false},
    {"table.ts", Container::Transport, "-c:v libx264 -preset veryfast -g 12 -c:a aac"},
    {"table.mpg", Container::Program, "-c:v mpeg2video -c:a mp2 -f vob"},
    {"table.webm", Container::WebM, "-c:v libvpx -c:a libvorbis", true, true, false},
    {"table.ogg", Container::Ogg, "-c:a libvorbis", true, false, false},
    {"table.wma", Container::Asf, "-c:a wmav2", true, false, false},
    {"table.aac", Container::Elementary, "-c:a aac", true, false},
    {"table.mp3", Container::Elementary, "-c:a libmp3lame", true, false},
    {"table.ac3", Container::Elementary, "-c:a ac3", true, false},
    {"table.wmv", Container::Asf, "-c:v wmv2 -c:a wmav2", true, true, false},
    // H.264 whose VUI holds the buffering of its reference decoder, and whose SEI its delays' lengths time.
    {"table-hrd.h264", Container::Elementary,
     "-c:v libx264 -preset veryfast -g 12 -bf 2 -x264-params nal-hrd=vbr -maxrate 400k -bufsize 800k", false, true},
    // Beside codecs that are not read, the others' streams are read whole.
    {.name = "table.ogv",
     .container = Container::Ogg,
     .options = "-c:v libtheora -c:a libvorbis",
     .copied = false,
     .videoRead = false},
    {.name = "table-vp9.webm",
     .container = Container::WebM,
     .options = "-c:v libvpx-vp9 -c:a libvorbis",
     .copied = false,
     .videoRead = false},
    {.name = "table-opus.webm",
     .container = Container::WebM,
     .options = "-c:v libvpx -c:a libopus",
     .copied = false,
     .soundRead = false},
    // VC-1 of the main profile, copied out of its ASF file; it has no times, so it is not copied.
    {.name = "table.rcv",
     .container = Container::Rcv,
     .options = "-an -c copy -f vc1test",
     .sound = false,
     .copied = false,
     .corpusFile = "vc1/timecode-short-vc1-simple.wmv",
     .type = KST_STREAM_TYPE_VC1},
};

/// Damage that is still read wrongly, by file and the start of the variant's description: shown, but not failed.
struct KnownFault {
    const char* file;
    const char* what;
    const char* why;
};
/// None today: a vector, so that the list may be empty.
const std::vector<KnownFault> kKnownFaults = {};

bool IsKnownFault(const char* file, const std::string& what) {
    return std::ranges::any_of(kKnownFaults, [&](const auto& fault) {
        return fault.file == std::string(file) && what.starts_with(fault.what);
    });
}

/// The refusals of a damaged file that ffmpeg decodes to nine tenths or more, as docs/formats.md states them: any other
/// refusal of such a file is wrong.
constexpr RefusalRule kRefusalRules[] = {
    {"is left without samples that can be read",
     "MP4: damage that leaves a track without samples refuses the file, where ffmpeg reads the other tracks"},
    {"which reach past the end of the file",
     "MP4: a movie box whose tables place a sample beyond the end of the file is refused, naming track and sample"},
    {"which names no level (Table A-1)",
     "H.264: a sequence parameter set that the decoder refuses, without an intact one of its id, refuses the stream"},
    {"has VUI parameters that are cut short or out of range", "H.264: as a level that names none"},
    {"more than its max_dec_frame_buffering", "H.264: as a level that names none"},
    {"The movie fragment (\"moof\") at byte",
     "fragmented MP4: the tracks go on after a fragment that cannot be read, and the job ends with it as its cause"},
    {"its EBML header's DocType is not \"webm\"", "WebM: a DocType other than \"webm\" is refused"},
    {"where a track may be lost", "WebM: damage in the track list, where a track may be lost, is refused"},
    {", which is not read.", "a stream of a coding that is not read is refused at open where an output would take it"},
    {"which codes it at a reduced resolution", "VC-1: pictures of reduced resolution (RESPIC) are refused"},
};

/// The field that a variant damages: its description without the value written there.
std::string FieldOf(const std::string& what) {
    const size_t equals = what.find(" = ");
    if (equals == std::string::npos) return what;
    const size_t comma = what.find(", ", equals);
    return what.substr(0, equals) + (comma == std::string::npos ? "" : what.substr(comma));
}

/// Of each damaged field one variant runs in CI, its value taken in turn from field to field; with KESTRUNE_DAMAGE_ALL
/// set, all of them, of the file that KESTRUNE_DAMAGE_FILE names if it is set, and of those whose description holds
/// KESTRUNE_DAMAGE_WHAT if that is set.
std::vector<size_t> Sample(const std::vector<Variant>& variants, bool all) {
    std::vector<size_t> numbers;
    std::map<std::string, std::vector<size_t>> fields;
    std::vector<std::string> order;
    for (size_t number = 0; number < variants.size(); ++number) {
        if (all) numbers.push_back(number);
        auto& field = fields[FieldOf(variants[number].what)];
        if (field.empty()) order.push_back(FieldOf(variants[number].what));
        field.push_back(number);
    }
    if (all) return numbers;
    for (size_t i = 0; i < order.size(); ++i) {
        const auto& field = fields[order[i]];
        numbers.push_back(field[i % field.size()]);
    }
    return numbers;
}

/// Whether ffmpeg decodes nine tenths or more of each stream of `intact` that the damaged file, as `damaged`, holds.
bool ReadsNineTenths(const Decoded& damaged, const Decoded& intact) {
    if (intact.hasVideo && damaged.pictures * 10 < intact.pictures * 9) return false;
    if (intact.hasAudio && damaged.seconds < 0.9 * intact.seconds) return false;
    return intact.hasVideo || intact.hasAudio;
}

/// Whether a variant damages a field that times an MP4 file's pictures: the track header's and the media header's
/// durations, the media header's time scale, or a composition offset. Such a file is coded again through a preset too,
/// whose pictures follow those times.
bool TimesPictures(const Source& source, const std::string& what) {
    if (source.container != Container::Mp4 || !source.pictures || !source.videoRead) return false;
    constexpr std::string_view kFields[] = {"/tkhd field 20 ", "/mdhd field 12 ", "/mdhd field 16 ", "/ctts "};
    return std::ranges::any_of(kFields, [&](std::string_view field) { return what.find(field) != std::string::npos; });
}

void PrintTo(const Source& source, std::ostream* out) {
    *out << source.name;
}

class DamagedFields : public testing::TestWithParam<Source> {};

// One field at a time of each container, judged against ffmpeg's decode of the damaged file; each source is a test of
// its own, so that they run side by side.
TEST_P(DamagedFields, EachDamagedFieldIsReadAsFfmpegReadsItOrRefusedWithItsCause) {
    const Source& source = GetParam();
    const bool all = std::getenv("KESTRUNE_DAMAGE_ALL") != nullptr;
    const char* only = std::getenv("KESTRUNE_DAMAGE_FILE");
    const char* what = std::getenv("KESTRUNE_DAMAGE_WHAT");
    if (only && std::string(only) != source.name) GTEST_SKIP() << "KESTRUNE_DAMAGE_FILE names another file";
    std::string inputs;
    if (source.corpusFile) {
        if (const auto missing = corpus::Missing({source.corpusFile}); !missing.empty()) GTEST_SKIP() << missing;
        inputs = "-i " + Quote(corpus::File(source.corpusFile)) + " ";
    } else {
        if (source.pictures) inputs += referee::VideoSource(176, 144, 25) + " ";
        if (source.sound) inputs += referee::AudioSource(44100, 2, 1) + " ";
    }
    const Path clip = referee::Fixture(source.name, inputs + source.options);
    const Bytes bytes = ReadFile(clip);
    Decoded intact = RefereeDecoded(clip);
    intact.hasVideo = intact.hasVideo && source.videoRead;
    intact.hasAudio = intact.hasAudio && source.soundRead;
    ASSERT_TRUE(intact.hasVideo || intact.hasAudio) << "ffmpeg reads nothing of the intact " << source.name;
    const Bytes intactDecode = intact.hasVideo ? referee::DecodeVideo(clip, "-pix_fmt yuv420p") : Bytes{};
    const std::vector<Variant> variants = Variants(bytes, source.container);
    const std::vector<size_t> sample = Sample(variants, all);
    // Of a file that states its duration; a bare stream states none ("N/A").
    const double seconds = std::atof(referee::Probe(clip, "-show_format").at(0).at("duration").c_str());
    std::cout << source.name << ": " << sample.size() << " of " << variants.size() << " variants\n";
    size_t judged = 0;
    size_t failed = 0;
    for (const size_t number : sample) {
        const Variant& variant = variants[number];
        if (what && variant.what.find(what) == std::string::npos) continue;
        const Path damaged = TempFile(std::string("damaged-") + source.name, variant.bytes);
        if (std::getenv("KESTRUNE_DAMAGE_REFUSALS")) std::cout << "variant: " << variant.what << "\n";
        Decoded referee = RefereeDecoded(damaged);
        referee.hasVideo = referee.hasVideo && source.videoRead;
        referee.hasAudio = referee.hasAudio && source.soundRead;
        const std::string wrong = Judge(damaged, WithIntact(referee, intact, intactDecode),
                                        ReadsNineTenths(referee, intact), source.type, kRefusalRules) +
                                  (source.copied ? JudgeCopy(damaged, referee) : "") +
                                  (TimesPictures(source, variant.what) ? JudgePreset(damaged, referee, seconds) : "");
        ++judged;
        if (wrong.empty()) continue;
        if (IsKnownFault(source.name, variant.what)) {
            std::cout << "known fault: " << source.name << ", " << variant.what << ": " << wrong << "\n";
            continue;
        }
        ++failed;
        ADD_FAILURE() << source.name << ", " << variant.what << ": " << wrong;
    }
    std::cout << failed << " of " << judged << " damaged files judged wrong\n";
}

INSTANTIATE_TEST_SUITE_P(Sources, DamagedFields, testing::ValuesIn(kSources), [](const auto& row) {
    std::string name = row.param.name;
    std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

// ---- Codings that are not read ----

// Each stream of each file given a coding that is not read in turn: an output that would take it is refused at open,
// naming it, and one that leaves it out reads the others as ffmpeg reads them.
TEST(DamagedFiles, EachCodingThatIsNotReadIsRefusedAtOpenNamingTheStream) {
    for (const Source& source : kSources) {
        if (source.container != Container::Mp4 && source.container != Container::Riff &&
            source.container != Container::Transport) {
            continue;
        }
        std::string inputs;
        if (source.pictures) inputs += referee::VideoSource(176, 144, 25) + " ";
        if (source.sound) inputs += referee::AudioSource(44100, 2, 1) + " ";
        const Path clip = referee::Fixture(source.name, inputs + source.options);
        const std::vector<Variant> variants = UnreadCodingVariants(ReadFile(clip), source.container);
        // WAVE has no stream headers of AVI's.
        EXPECT_TRUE(!variants.empty() || std::string(source.name) == "table.wav") << source.name;
        for (const Variant& variant : variants) {
            const Path damaged = TempFile(std::string("unread-") + source.name, variant.bytes);
            Decoded referee = RefereeDecoded(damaged);
            referee.hasVideo = referee.hasVideo && source.videoRead;
            referee.hasAudio = referee.hasAudio && source.soundRead;
            EXPECT_EQ(JudgeUnread(damaged, referee), "") << source.name << ", " << variant.what;
        }
    }
}

}  // namespace
}  // namespace test

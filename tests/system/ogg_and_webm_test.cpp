// Ogg and WebM in and out, with Vorbis and VP8.
#include <gmock/gmock.h>
#include <kestrune/presets.h>

#include <sched.h>

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "support/av_sync.h"
#include "support/corpus.h"
#include "support/damage.h"
#include "support/packets.h"

namespace test {
namespace {

using testing::Contains;
using testing::Pair;

constexpr int kRate = 44100;
constexpr size_t kHeaderCount = 3;

Path Vorbis(const std::string& extension, int channels) {
    return referee::Fixture("a." + extension, referee::AudioSource(kRate, channels, 1.5) + "-c:a libvorbis");
}

Path Movie() {
    return referee::Fixture("movie.webm", referee::VideoSource(96, 64, 60, "30000/1001") +
                                              referee::AudioSource(kRate, 2, 2) +
                                              "-c:v libvpx -g 15 -keyint_min 15 -c:a libvorbis");
}

std::span<const Packet> AfterHeaders(const std::vector<Packet>& packets) {
    return std::span(packets).subspan(std::min(kHeaderCount, packets.size()));
}

// In Ogg ours ends where the last granule position says, as ffmpeg's does. WebM has no such end: there ours is not
// trimmed, and may be longer by up to a block.
void ExpectRefereesSound(const Path& file) {
    std::vector<int16_t> actual = DecodeAudio(file);
    std::vector<int16_t> expected = referee::DecodeAudio(file, "", "-flags2 +skip_manual");
    const size_t trimmed = referee::DecodeAudio(file).size();
    if (file.extension() == ".ogg") {
        EXPECT_EQ(actual.size(), trimmed) << file;
    } else {
        ASSERT_GE(actual.size(), expected.size()) << file;
        EXPECT_LE(actual.size(), expected.size() + 8 * 2048) << file;
    }
    const size_t common = std::min(actual.size(), expected.size());
    actual.resize(common);
    expected.resize(common);
    EXPECT_LE(MaxDifference(actual, expected), 2) << file;
}

class VorbisChannels : public testing::TestWithParam<int> {};

TEST_P(VorbisChannels, OggHasTheRefereesPacketsTimesAndSound) {
    const Path file = Vorbis("ogg", GetParam());
    const auto packets = PullAll(Socket::File(file), Audio());
    const auto expected = RefereePackets(file, "a");
    ASSERT_TRUE(SamePackets(AfterHeaders(packets), expected));
    for (size_t i = 1; i < expected.size(); ++i)
        ASSERT_NEAR(AfterHeaders(packets)[i].startTime, expected[i].time, 1.0 / kRate) << i;
    EXPECT_NEAR(StreamInfo_duration(Probe(file).PinAt(0).Info()), 1.5, 1.0 / kRate);
    ExpectRefereesSound(file);

    const Path copy = Convert(Socket::File(file), Socket::NewFile("copy.ogg").Add(Audio()));
    EXPECT_EQ(referee::DecodeAudio(copy), referee::DecodeAudio(file));
}

TEST_P(VorbisChannels, WebmHasTheRefereesPacketsTimesAndSound) {
    const Path file = Vorbis("webm", GetParam());
    const auto packets = PullAll(Socket::File(file), Audio());
    const auto expected = RefereePackets(file, "a");
    ASSERT_TRUE(SamePackets(AfterHeaders(packets), expected));
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(AfterHeaders(packets)[i].startTime, expected[i].time, 1e-6) << i;
    ExpectRefereesSound(file);
}

TEST_P(VorbisChannels, EncodingKeepsTheLengthAndEachSpeakersTone) {
    const int channels = GetParam();
    const Path raw = referee::Fixture("tones.raw", referee::AudioSource(kRate, channels, 1.23) + "-f s16le");
    const Path file = Convert(Socket::File(raw).Type(KST_STREAM_TYPE_LPCM).Add(Pcm(kRate, channels)),
                              Socket::NewFile("out.ogg").Add(Audio(KST_STREAM_TYPE_VORBIS)));
    EXPECT_EQ(referee::Complaints(file), "");
    const auto source = AsSamples<int16_t>(ReadFile(raw));
    const auto decoded = referee::DecodeAudio(file);
    EXPECT_EQ(decoded.size(), source.size());
    // The low-frequency channel's tone is filtered out; exchanging any two channels would give less than 2 dB.
    EXPECT_GT(Snr(decoded, source), channels == 6 ? 7 : 20);
}

INSTANTIATE_TEST_SUITE_P(, VorbisChannels, testing::Values(1, 2, 6));

// Vorbis I, A.2: a packet's samples begin where the one before ends. Each block keeps that time in WebM as the Ogg
// granule positions give it, so that a player that seeks by the times plays every beep on its moment.
TEST(OggAndWebm, EncodedVorbisIsTimedByEachPacketsStart) {
    const Path wav = referee::Fixture("beeps.wav", sync::FlashAndBeepSource({.sampleRate = kRate}) + "-map 1:a");
    for (const char* name : {"beeps.ogg", "beeps.webm"}) {
        SCOPED_TRACE(name);
        const Path file = Convert(Socket::File(wav), Socket::NewFile(name).Add(Audio(KST_STREAM_TYPE_VORBIS)));
        const std::vector<double> beeps = sync::PresentBeeps(file, true);
        ASSERT_EQ(beeps.size(), 3U);
        for (size_t i = 0; i < beeps.size(); ++i) EXPECT_NEAR(beeps[i], 2.0 * static_cast<double>(i + 1), 0.5e-3);
    }
}

/// What a Vorbis comment header holds (Vorbis I, 5.2.3): its fields, such as "ARTIST=Someone", and the pictures of
/// its METADATA_BLOCK_PICTURE fields, FLAC picture blocks in base64.
struct VorbisComment {
    std::vector<std::string> fields;
    std::vector<Bytes> pictures;
};

/// Bytes of `text` in base64 (RFC 4648, 4), up to the first character that is not of its alphabet.
Bytes FromBase64(std::string_view text) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes bytes;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const size_t value = kAlphabet.find(c);
        if (value == std::string_view::npos) break;
        bits = bits << 6 | static_cast<uint32_t>(value);
        if ((count += 6) >= 8) bytes.push_back(static_cast<uint8_t>(bits >> (count -= 8)));
    }
    return bytes;
}

/// The comment header of the first Vorbis track of a WebM file, from its CodecPrivate as ffprobe reads it: the
/// byte 2, the Xiph-laced lengths of the first two headers, then the headers.
VorbisComment ReadVorbisComment(const Path& webm) {
    const Bytes data = referee::Dumped(webm, "-select_streams a:0 -show_entries stream=extradata");
    size_t at = 1;
    // Each read past the end gives 0, and so ends the loops below.
    const auto byte = [&](size_t offset) -> uint32_t { return offset < data.size() ? data[offset] : 0; };
    const auto laced = [&] {
        size_t length = 0;
        while (at < data.size() && data[at] == 0xFF) length += data[at++];
        return length + byte(at++);
    };
    const auto word = [&](size_t offset, bool bigEndian) {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= byte(offset + i) << 8 * (bigEndian ? 3 - i : i);
        return value;
    };
    VorbisComment comment;
    if (data.empty() || data[0] != 2) return comment;
    const size_t identification = laced();
    laced();
    at += identification + 7;   // The header's type, 3, and "vorbis".
    at += 4 + word(at, false);  // The vendor.
    for (uint32_t fields = word(at, false), i = 0; i < fields && at < data.size(); ++i) {
        const size_t length = std::min<size_t>(word(at + 4, false), data.size() - std::min(data.size(), at + 8));
        comment.fields.emplace_back(data.begin() + static_cast<ptrdiff_t>(at + 8),
                                    data.begin() + static_cast<ptrdiff_t>(at + 8 + length));
        at += 4 + length;
    }
    for (const std::string& field : comment.fields) {
        constexpr std::string_view kPicture = "METADATA_BLOCK_PICTURE=";
        if (!field.starts_with(kPicture)) continue;
        // FLAC's METADATA_BLOCK_PICTURE: type, MIME type, description, size, depth and colours, then the data.
        const Bytes block = FromBase64(std::string_view(field).substr(kPicture.size()));
        const auto read = [&](size_t offset) {
            uint32_t value = 0;
            for (size_t i = offset; i < offset + 4; ++i) value = value << 8 | (i < block.size() ? block[i] : 0);
            return size_t{value};
        };
        size_t offset = 4;
        offset += 4 + read(offset);  // MIME type
        offset += 4 + read(offset);  // description
        offset += 16;
        const size_t length = read(offset);
        if (offset + 4 + length <= block.size())
            comment.pictures.emplace_back(&block[offset + 4], &block[offset + 4] + length);
    }
    return comment;
}

TEST(Ogg, CarriesTagsAndCoverArtBothWays) {
    Bytes cover = ReadFile(referee::Fixture("cover.png", "-f lavfi -i testsrc=size=16x16 -frames:v 1"));
    cover.resize(40'000);  // More than WebM's usual size fields hold.
    const auto metadata = Adopt(kst_create_metadata());
    const auto artist = Adopt(kst_create_meta_attribute());
    MetaAttribute_setName(artist.get(), "LeadArtist");
    MetaAttribute_setValue(artist.get(), u"Sömeone");
    MetaAttributeList_add(Metadata_attributes(metadata.get()), artist.get());
    const auto picture = Adopt(kst_create_meta_picture());
    MetaPicture_setMimeType(picture.get(), "image/png");
    MetaPicture_setData(picture.get(), cover.data(), static_cast<int32_t>(cover.size()));
    MetaPictureList_add(Metadata_pictures(metadata.get()), picture.get());

    const Path wave = referee::Fixture("tone.wav", referee::AudioSource());
    const auto encode = [&](const char* name) {
        const Socket output = Socket::NewFile(name).Add(Audio(KST_STREAM_TYPE_VORBIS));
        MediaSocket_setMetadata(output.Get(), metadata.get());
        return Convert(Socket::File(wave), output);
    };
    const Path ogg = encode("tagged.ogg");
    EXPECT_EQ(referee::Probe(ogg).at(0).at("TAG:ARTIST"), "Sömeone");
    EXPECT_EQ(RefereePackets(ogg, "v").at(0).data, cover);

    const Path webm = Convert(Socket::File(ogg), Socket::NewFile("tagged.webm").Add(Audio()));
    EXPECT_EQ(referee::Complaints(webm), "");
    // WebM keeps them in the Vorbis comment header, which its track's CodecPrivate carries: the writer adds no Tags
    // element, so ffprobe names no tag, but it reads the header as stored.
    const VorbisComment comment = ReadVorbisComment(webm);
    EXPECT_THAT(comment.fields, Contains("ARTIST=Sömeone"));
    EXPECT_THAT(comment.pictures, testing::ElementsAre(cover));
    const Tags tags(Probe(Convert(Socket::File(webm), Socket::NewFile("again.ogg").Add(Audio()))));
    EXPECT_THAT(tags.texts, Contains(Pair("LeadArtist", "Sömeone")));
    EXPECT_THAT(tags.pictures, testing::ElementsAre(cover));
}

// RFC 9639, 8.8, as Vorbis comments carry it (base64 of the block): every string has its length before it and no
// terminator.
struct PictureBlock {
    uint32_t type = 0;
    std::string mimeType;
    std::string description;
    Bytes data;
};

std::optional<PictureBlock> ReadPictureComment(const Bytes& file) {
    constexpr std::string_view kField = "METADATA_BLOCK_PICTURE=";
    constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto at = std::ranges::search(file, kField);
    if (at.empty()) return std::nullopt;
    Bytes block;
    uint32_t pending = 0;
    int bits = 0;
    for (auto digit = at.end(); digit != file.end() && kDigits.find(static_cast<char>(*digit)) != kDigits.npos;
         ++digit) {
        pending = pending << 6 | static_cast<uint32_t>(kDigits.find(static_cast<char>(*digit)));
        if ((bits += 6) >= 8) block.push_back(static_cast<uint8_t>(pending >> (bits -= 8)));
    }
    size_t offset = 0;
    const auto number = [&] {
        uint32_t value = 0;
        for (int i = 0; i < 4 && offset < block.size(); ++i) value = value << 8 | block[offset++];
        return value;
    };
    const auto bytes = [&](uint32_t count) {
        const size_t end = std::min(block.size(), offset + count);
        Bytes taken(block.begin() + static_cast<ptrdiff_t>(offset), block.begin() + static_cast<ptrdiff_t>(end));
        offset = end;
        return taken;
    };
    PictureBlock picture;
    picture.type = number();
    const Bytes mime = bytes(number());
    picture.mimeType.assign(mime.begin(), mime.end());
    const Bytes description = bytes(number());
    picture.description.assign(description.begin(), description.end());
    offset += 16;  // Width, height, depth, colours.
    picture.data = bytes(number());
    return picture;
}

TEST(Ogg, WritesTheCoverPictureWithCountedStringsAndNoTerminators) {
    const Path cover = referee::Fixture("cover-small.png", "-f lavfi -i testsrc=size=16x16 -frames:v 1");
    const Path mp3 = referee::Fixture("covered.mp3", referee::AudioSource() + "-i " + Quote(cover) +
                                                         " -map 0 -map 1 -c:a libmp3lame -c:v copy -id3v2_version 3");
    const auto picture =
        ReadPictureComment(ReadFile(Convert(Socket::File(mp3), Socket::Preset("ogg.vorbis.q4", "c.ogg"))));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->mimeType, "image/png");
    EXPECT_EQ(picture->description, "");
    EXPECT_EQ(picture->data, ReadFile(cover));
}

// RFC 3533, 4: a chain of files joined end to end, each a link whose stream may keep the serial number of the one
// before, as an encoder given a fixed serial number writes it; each link begins with its own headers, and may be of
// another rate and channels. Coded again, each link sounds as ffmpeg decodes it alone, the second straight after the
// first, where their granule positions put them.
TEST(Ogg, ReadsEachLinkOfAChainWhoseStreamsKeepOneSerialNumber) {
    constexpr auto kSerial = " -c:a libvorbis -fflags +bitexact -serial_offset 1234";
    const Path firstLink = referee::Fixture("link-44100-2.ogg", referee::AudioSource(kRate, 2, 3) + kSerial);
    const struct {
        const char* name;
        Path secondLink;
        double snr;  // Of the second link: ours and ffmpeg's resampling differ.
    } kChains[] = {
        {"another format", referee::Fixture("link-22050-1.ogg", referee::AudioSource(22050, 1, 3) + kSerial), 30},
        {"the same format", referee::Fixture("link-44100-2b.ogg", referee::AudioSource(kRate, 2, 2) + kSerial), 60},
    };
    constexpr auto kMono = "-ac 1 -ar 44100";
    const std::vector<int16_t> first = referee::DecodeAudio(firstLink, kMono);
    for (const auto& chain : kChains) {
        SCOPED_TRACE(chain.name);
        Bytes joined = ReadFile(firstLink);
        const Bytes second = ReadFile(chain.secondLink);
        joined.insert(joined.end(), second.begin(), second.end());
        const Path source = TempFile("chain.ogg", joined);
        const Path ours = Convert(Socket::File(source), Socket::Preset(KST_PRESET_WAV_AUDIOCD, "chain.wav"));

        const std::vector<int16_t> actual = referee::DecodeAudio(ours, kMono);
        const std::vector<int16_t> expected = referee::DecodeAudio(chain.secondLink, kMono);
        ASSERT_EQ(actual.size(), first.size() + expected.size());
        EXPECT_GT(Snr(std::span(actual).first(first.size()), first), 60);
        const auto tail = std::span(actual).subspan(first.size());
        EXPECT_GT(Snr(tail, expected), chain.snr);
        EXPECT_EQ(BestLag(tail, expected, 1, 2048), 0);
    }
    // ffmpeg's decode of the chain keeps, at the join, the whole of the first link's last block, which its granule
    // position cuts short: 128 samples here. The second link follows as soon and as cleanly.
    Bytes joined = ReadFile(firstLink);
    const Bytes second = ReadFile(kChains[1].secondLink);
    joined.insert(joined.end(), second.begin(), second.end());
    const Path source = TempFile("chain.ogg", joined);
    const std::vector<int16_t> actual = DecodeAudio(source);
    const std::vector<int16_t> expected = referee::DecodeAudio(source);
    constexpr ptrdiff_t kTail = 2 * 128;
    ASSERT_EQ(actual.size() + kTail, expected.size());
    const auto after = [&](std::span<const int16_t> samples, size_t from) { return samples.subspan(from); };
    EXPECT_LE(MaxDifference(after(actual, 2 * first.size()), after(expected, 2 * first.size() + kTail)), 2);
    EXPECT_LE(MaxDifference(std::span(actual).first(2 * first.size()), std::span(expected).first(2 * first.size())), 2);

    // From a position in the second link, on the sample, as the whole decode has it.
    constexpr double kStart = 4.0;
    const auto late =
        AsSamples<int16_t>(Join(PullAll(Socket::File(source).StartAt(kStart), Audio(KST_STREAM_TYPE_LPCM))));
    const auto whole = std::span(actual).subspan(std::lround(kStart * kRate) * 2);
    ASSERT_EQ(late.size(), whole.size());
    EXPECT_TRUE(std::ranges::equal(late, whole));

    // A copy cannot give the second link's headers a place: it is refused there, not written as packets that do not
    // decode.
    for (const char* file : {"copy.ogg", "copy.webm"}) {
        const Error error = ErrorOf(Socket::File(source), Socket::NewFile(file).Add(Audio()));
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED)) << file;
        EXPECT_THAT(error.hint, testing::HasSubstr("begins again with")) << file;
    }
}

// A file cut short has no end-of-stream page. The end flag then goes on the last real packet, whose granule position
// gives the referee the same length as the source; an empty end packet would be a decoding error.
TEST(Ogg, EndsOnTheLastPacketOfASourceCutShort) {
    const Bytes whole = ReadFile(referee::Fixture("long.ogg", referee::AudioSource(kRate, 2, 6) + "-c:a libvorbis"));
    const Path cut = TempFile("cut.ogg", ByteSpan(whole).first(whole.size() / 2));
    const size_t length = referee::DecodeAudio(cut).size();
    for (const Socket& output :
         {Socket::NewFile("copy.ogg").Add(Audio()), Socket::Preset("ogg.vorbis.q4", "preset.ogg")}) {
        const Path file = Convert(Socket::File(cut), output);
        EXPECT_EQ(referee::Complaints(file), "") << file;
        const auto packets = referee::Probe(file, "-select_streams a -show_packets");
        ASSERT_FALSE(packets.empty());
        EXPECT_NE(packets.back().at("size"), "0") << file;
        EXPECT_EQ(referee::DecodeAudio(file).size(), length) << file;
    }
}

// From a start position the decode gives the whole decode's samples from round(t x rate) on: the packet that a seek
// lands on only primes the decoder, and its samples come before the position.
TEST(Ogg, DecodesVorbisFromAStartPositionOnTheSample) {
    for (const char* name : {"nine.ogg"}) {
        const Path clip = referee::Fixture(name, referee::AudioSource(kRate, 2, 9) + "-c:a libvorbis");
        const auto decode = [&](double start) {
            return AsSamples<int16_t>(Join(PullAll(Socket::File(clip).StartAt(start), Audio(KST_STREAM_TYPE_LPCM))));
        };
        const auto whole = decode(0);
        for (const double start : {0.01, 3.3, 7.77}) {
            const auto late = decode(start);
            const auto expected = std::span(whole).subspan(std::lround(start * kRate) * 2);
            ASSERT_EQ(late.size(), expected.size()) << name << " from " << start;
            EXPECT_TRUE(std::ranges::equal(late, expected)) << name << " from " << start;
        }
    }
}

TEST(Ogg, KeepsTwoStreamsApartAndSeeks) {
    const Path mono = Vorbis("ogg", 1);
    const Path stereo = Vorbis("ogg", 2);
    const Socket output = Socket::NewFile("two.ogg").Add(Audio()).Add(Audio());
    ASSERT_TRUE(Job({Socket::File(mono), Socket::File(stereo)}, {output}).Run());
    EXPECT_EQ(referee::Complaints(output.FilePath()), "");
    const auto whole = PullAll(Socket::File(mono), Audio());
    EXPECT_EQ(PullAll(Socket::File(output.FilePath()), Audio()), whole);

    const auto holdsTheTime = std::ranges::find_if(whole, [](const Packet& packet) { return packet.endTime > 1.0; });
    EXPECT_EQ(PullAll(Socket::File(mono).StartAt(1.0), Audio()).at(kHeaderCount).data, holdsTheTime->data);
    // The demultiplexer goes back to the start for a time past the end, but a job refuses to start there.
    Job late(Socket::File(mono).StartAt(9.0), Socket::Bare().Add(Audio()));
    EXPECT_FALSE(late.Open());
    EXPECT_EQ(late.LastError(), Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER));
}

TEST(Webm, CopiesWithTheSamePacketsAndCuesThatTheRefereeSeeksBy) {
    const Path copy = Convert(Socket::File(Movie()), Socket::NewFile("copy.webm").Add(Video()).Add(Audio()));
    EXPECT_EQ(test::Run("ffmpeg -v warning -i " + Quote(copy) + " -f null -").errors, "");
    const auto packets = PullAll(Socket::File(copy), Video());
    const auto expected = RefereePackets(Movie(), "v");
    ASSERT_TRUE(SamePackets(packets, expected));
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(packets[i].startTime, expected[i].time, 1e-6) << i;
    EXPECT_EQ(referee::DecodeAudio(copy), referee::DecodeAudio(Movie(), "", "-flags2 +skip_manual"));

    // With the first cluster spoilt, only the cues lead to the third key frame.
    Bytes spoilt = ReadFile(copy);
    std::fill_n(std::ranges::search(spoilt, expected[10].data).begin() - 8, 8, 0);
    const auto sought =
        referee::Probe(TempFile("spoilt.webm", spoilt), "-select_streams v -show_packets -read_intervals 1.2%+#1");
    EXPECT_NEAR(std::stod(sought.at(0).at("pts_time")), expected[30].time, 1e-6);
    EXPECT_EQ(PullAll(Socket::File(copy).StartAt(1.2), Video()).at(0).data, expected[30].data);
    // Reading from the start resumes at the next cluster, as ffmpeg's does.
    EXPECT_EQ(JudgeRead(TempFile("spoilt.webm", spoilt)), "");
}

double FormatDuration(const Path& file) {
    return std::stod(referee::Probe(file, "-show_format").at(0).at("duration"));
}

// A job that the continue callback stops at its first or second step, while the three Vorbis headers that lead the
// sound are read: the sound, which has given nothing yet, is read on to its second audio packet, the first that gives
// a sample (Vorbis I, 1.3.2), into Ogg as into WebM, beside the pictures that were read. Of an Ogg stream whose sound
// begins and ends on one page, as libvorbis's own oggenc writes a short one too, ffmpeg gives a block fewer samples
// than its granule position says, here none: oggdec and GStreamer read it.
TEST(OggAndWebm, StoppedWithinTheVorbisHeadersReadOnToTheFirstSound) {
    const struct {
        Path source;
        const char* output;
        bool pictures;
    } cases[] = {
        {Vorbis("ogg", 2), "stopped.ogg", false},  {Vorbis("ogg", 2), "stopped.webm", false},
        {Vorbis("webm", 2), "stopped.ogg", false}, {Vorbis("webm", 2), "stopped.webm", false},
        {Movie(), "stopped.ogg", false},           {Movie(), "stopped.webm", true},
    };
    for (const auto& c : cases) {
        for (int answers : {0, 1}) {
            SCOPED_TRACE(c.source.filename().string() + " into " + c.output + " stopped at step " +
                         std::to_string(answers + 1));
            Socket output = Socket::NewFile(c.output);
            if (c.pictures) output = output.Add(Video());
            output = output.Add(Audio());
            Job job(Socket::File(c.source), output);
            int left = answers;
            Transcoder_setContinueCallback(
                job.Get(), [](double, void* user) -> KstBool { return (*static_cast<int*>(user))-- > 0; }, &left);
            ASSERT_TRUE(job.Run());
            const Path file = output.FilePath();
            std::vector<std::string> types;
            for (const auto& stream : referee::Probe(file)) types.push_back(stream.at("codec_type"));
            const std::vector<std::string> expected =
                c.pictures ? std::vector<std::string>{"video", "audio"} : std::vector<std::string>{"audio"};
            EXPECT_EQ(types, expected);
            if (file.extension() == ".webm") {
                EXPECT_EQ(referee::Complaints(file), "");
                EXPECT_FALSE(referee::DecodeAudio(file).empty());
                continue;
            }
            const ProcessResult checked = test::Run("ogginfo " + Quote(file));
            EXPECT_EQ(checked.exitCode, 0) << checked.output;
            EXPECT_EQ(checked.output.find("WARNING"), std::string::npos) << checked.output;
            const Path decoded = TempPath("oggdec.wav");
            EXPECT_EQ(test::Run("oggdec -Q -o " + Quote(decoded) + " " + Quote(file)).exitCode, 0);
            EXPECT_FALSE(referee::DecodeAudio(decoded).empty());
        }
    }
}

// The sound of an output as ffmpeg decodes it, in one channel; of Ogg where ffmpeg gives none (a stream whose sound
// begins and ends on one page, above), as oggdec does.
std::vector<int16_t> SoundOf(const Path& file) {
    std::vector<int16_t> sound = referee::DecodeAudio(file, "-ac 1");
    if (!sound.empty() || file.extension() != ".ogg") return sound;
    const Path decoded = TempPath("oggdec.wav");
    test::Run("oggdec -Q -o " + Quote(decoded) + " " + Quote(file));
    return referee::DecodeAudio(decoded, "-ac 1");
}

// A job stopped at its first call, or at 0.01 s, on Vorbis whose first packets give no sample, mono at 16 kHz in Ogg
// and at 12 kHz in WebM, from the start and from 0.5 s: every output codes the sound of the first packet that gives
// one after the start (a 0.4 tone), where an encoder drained without it would end its stream with frames of its own
// (AAC's closing packets, MP3's silence) and the job would have no sample of the source.
TEST(OggAndWebm, AJobStoppedBeforeTheFirstSoundCodesThatSound) {
    const Path sources[] = {
        referee::Fixture("mono16k.ogg", referee::AudioSource(16000, 1) + "-c:a libvorbis"),
        referee::Fixture("mono12k.webm", referee::AudioSource(12000, 1) + "-c:a libvorbis -q:a 10"),
    };
    const std::pair<const char*, const char*> outputs[] = {
        {KST_PRESET_MP4_AAC_GOOD_QUALITY, "stopped.mp4"}, {KST_PRESET_MP3_44100HZ_128KBPS, "stopped.mp3"},
        {KST_PRESET_WMA_CBR_64KBPS, "stopped.wma"},       {KST_PRESET_OGG_VORBIS_Q4, "stopped.ogg"},
        {KST_PRESET_WAV_AUDIOCD, "stopped.wav"},
    };
    for (const Path& source : sources) {
        for (const auto& [preset, name] : outputs) {
            for (const auto& [start, stop] : {std::pair{0.0, -1.0}, {0.0, 0.01}, {0.5, -1.0}}) {
                SCOPED_TRACE(source.filename().string() + " into " + preset + " from " + std::to_string(start) +
                             " stopped at " + std::to_string(stop));
                const Socket output = Socket::Preset(preset, name);
                Job job(Socket::File(source).StartAt(start), output);
                double stopAt = stop;
                Transcoder_setContinueCallback(
                    job.Get(), [](double time, void* at) -> KstBool { return time < *static_cast<double*>(at); },
                    &stopAt);
                ASSERT_TRUE(job.Run());
                int peak = 0;
                for (const int16_t sample : SoundOf(output.FilePath())) peak = std::max(peak, std::abs(int{sample}));
                EXPECT_GT(peak, 1000);
            }
        }
    }
}

// RFC 9559, 5.1.2.3: the segment lasts until its last frame ends, as ffmpeg's copy of the same source says, not until
// that frame starts (a VP8 picture or a Vorbis packet, 21 to 33 ms, short). The ends come from the samples' end times,
// the packets' Vorbis block sizes or the frame rate.
TEST(Webm, LastsUntilItsLastFrameEnds) {
    constexpr double kTolerance = 0.005;
    const std::string video = referee::VideoSource(96, 64, 90, "30") + " ";
    // Whose last Vorbis packet is a whole block, as libvorbis codes a tone of frames of 1024 samples.
    const std::string sound = "-f lavfi -i sine=sample_rate=44100:duration=3 ";
    const std::string vp8 = " -c:v libvpx -g 30";
    const std::string vorbis = " -c:a libvorbis";
    const struct {
        const char* name;
        std::string arguments;
    } kSources[] = {{"vp8.webm", video + vp8},
                    {"vorbis.webm", sound + vorbis},
                    {"both.webm", video + sound + vp8 + vorbis},
                    {"vorbis.ogg", sound + vorbis}};
    for (const auto& [name, arguments] : kSources) {
        const Path source = referee::Fixture(name, arguments);
        SCOPED_TRACE(name);
        Socket copy = Socket::NewFile("copy.webm");
        if (arguments.find("libvpx") != std::string::npos) copy = copy.Add(Video());
        if (arguments.find("libvorbis") != std::string::npos) copy = copy.Add(Audio());
        const Path file = Convert(Socket::File(source), copy);
        const Path theirs = TempPath("theirs.webm");
        referee::Ffmpeg("-i " + Quote(source) + " -c copy " + Quote(theirs));
        EXPECT_NEAR(FormatDuration(file), FormatDuration(theirs), kTolerance);
    }
    // Cut from a start position (of a copy, whose clusters start at each key frame), where the last packet of either
    // stream may end the segment, as ffprobe reads them.
    const Path both = Convert(Socket::File(referee::Fixture("both.webm", video + sound + vp8 + vorbis)),
                              Socket::NewFile("both.webm").Add(Video()).Add(Audio()));
    const Path cut = Convert(Socket::File(both).StartAt(1.5), Socket::NewFile("cut.webm").Add(Video()).Add(Audio()));
    double end = 0;
    for (const referee::Record& packet : referee::Probe(cut, "-show_packets")) {
        end = std::max(end, std::stod(packet.at("pts_time")) + std::stod(packet.at("duration_time")));
    }
    EXPECT_NEAR(FormatDuration(cut), end, kTolerance);

    // Encoded, from 3 s of H.264.
    const Path h264 = referee::Fixture("h264.mp4", video + " -c:v libx264");
    const Path file = Convert(Socket::File(h264), Socket::NewFile("vp8.webm").Add(Video(KST_STREAM_TYPE_VP8)));
    EXPECT_NEAR(FormatDuration(file), 3, kTolerance);
}

TEST(Webm, EncodesAtTheAskedBitRateWhateverTheFrameRate) {
    constexpr int kBitrate = 300'000;
    constexpr int kSeconds = 12;
    for (const int rate : {15, 60}) {
        const Path pictures =
            referee::Fixture("long.yuv", referee::VideoSource(176, 144, kSeconds * rate, std::to_string(rate)) +
                                             "-vf noise=alls=6:allf=t -f rawvideo");
        const Path file = Convert(Socket::File(pictures).Add(Yuv(176, 144, rate)),
                                  Socket::NewFile("out.webm").Add(Video(KST_STREAM_TYPE_VP8).Bitrate(kBitrate)));
        EXPECT_NEAR(8.0 * static_cast<double>(file_size(file)) / kSeconds, kBitrate, 0.15 * kBitrate) << rate;
        EXPECT_GT(Psnr(referee::DecodeVideo(file), ReadFile(pictures)), 28) << rate;
    }
}

// A stream that says 29.97 Hz but carries 25 pictures a second, as phones and screen captures give: the encoders keep
// each picture at its own time, so the flashes stay on their beeps to the end, within what viewers cannot detect
// (ITU-R BT.1359: sound at most 45 ms before the picture and 125 ms after it).
TEST(Webm, KeepsEachPictureAtItsOwnTimeFromAStreamOfVariableRate) {
    const Path source = referee::Fixture("variable-rate.ts",
                                         sync::FlashAndBeepSource({.seconds = 10}) +
                                             "-c:v libx264 -bf 0 -bsf:v h264_metadata=tick_rate=60000/1001 -c:a mp2");
    for (const auto& [preset, extension] : {std::pair("webm.vp8.vorbis", "webm"), {"mp4.h264.aac", "mp4"}}) {
        SCOPED_TRACE(preset);
        const Path file = Convert(Socket::File(source), Socket::Preset(preset, std::string("out.") + extension));
        const sync::Presentation presentation = sync::Present(file);
        ASSERT_EQ(presentation.offsets.size(), 4U) << presentation.Describe();
        EXPECT_NEAR(presentation.flashes.back(), 8, 0.05) << presentation.Describe();
        EXPECT_GE(presentation.Earliest(), -0.045) << presentation.Describe();
        EXPECT_LE(presentation.Latest(), 0.125) << presentation.Describe();
    }
}

// A source of 50 pictures a second with about half of them dropped at random, as a screen capture gives: its
// average rate is no rate that its blocks keep, and the FrameRate that a player would time every block by is left out,
// so that ffmpeg decodes it without a complaint and a re-encoding has as many pictures. A constant rate keeps it.
TEST(Webm, WritesNoFrameRateThatTheBlocksOfAVariableRateBreak) {
    const Path variable =
        referee::Fixture("half-dropped.mp4", referee::VideoSource(176, 144, 250, "50") +
                                                 " -vf select='gt(random(0)\\,0.5)' -fps_mode vfr -c:v libx264 -bf 0");
    const Path constant = referee::Fixture("constant-rate.mp4", referee::VideoSource(176, 144, 50) + " -c:v libx264");
    for (const Path& source : {variable, constant}) {
        const auto frames = referee::Probe(source, "-count_frames -select_streams v:0 -show_streams");
        const Path file = Convert(Socket::File(source), Socket::Preset(KST_PRESET_WEBM_VP8_VORBIS, "rate.webm"));
        EXPECT_EQ(referee::Complaints(file), "") << source;
        const auto written = referee::Probe(file, "-count_frames -select_streams v:0 -show_streams");
        ASSERT_EQ(written.size(), 1u) << source;
        EXPECT_EQ(written.front().at("nb_read_frames"), frames.at(0).at("nb_read_frames")) << source;
        const Path again = TempFile("again.webm", referee::Ffmpeg("-i " + Quote(file) + " -c:v libvpx -f webm -"));
        EXPECT_EQ(referee::Probe(again, "-count_frames -select_streams v:0 -show_streams").at(0).at("nb_read_frames"),
                  frames.at(0).at("nb_read_frames"))
            << source;
    }
    // The constant rate is stated.
    const Path file = Convert(Socket::File(constant), Socket::Preset(KST_PRESET_WEBM_VP8_VORBIS, "constant.webm"));
    EXPECT_EQ(referee::Probe(file, "-select_streams v:0 -show_streams").at(0).at("avg_frame_rate"), "25/1");
}

// RFC 3533, 6: a page of a version other than 0 is damage though its CRC holds, and is passed over as one whose CRC
// fails is; ffmpeg decodes the rest.
TEST(Ogg, PassesOverAPageOfAnotherVersion) {
    const Bytes whole = ReadFile(referee::Fixture("long.ogg", referee::AudioSource(kRate, 2, 6) + "-c:a libvorbis"));
    const std::string_view text(reinterpret_cast<const char*>(whole.data()), whole.size());
    for (const size_t page : {text.find("OggS", whole.size() / 2), text.rfind("OggS")}) {
        ASSERT_NE(page, std::string_view::npos);
        const Path damaged = TempFile("version.ogg", WithOggCrcs(Damage(whole, page + 4, Bytes{1})));
        EXPECT_EQ(JudgeRead(damaged), "") << "page at " << page;
    }
}

Path Clusters() {
    return referee::Fixture("clusters.webm", referee::VideoSource(96, 64, 100) + referee::AudioSource(kRate, 2, 4) +
                                                 "-c:v libvpx -g 25 -c:a libvorbis");
}

// RFC 9559, 10: damage after the track list loses the rest of its block, or where the block's size cannot be trusted
// the rest of its cluster, and reading resumes after it, as ffmpeg's does; in the last cluster, reading ends there.
// Where a track may be lost, the file is refused, saying where.
TEST(Webm, ResumesAfterDamage) {
    const Bytes whole = ReadFile(Clusters());
    const std::string_view text(reinterpret_cast<const char*>(whole.data()), whole.size());
    std::vector<size_t> clusters;
    for (size_t at = text.find("\x1F\x43\xB6\x75"); at != std::string_view::npos;
         at = text.find("\x1F\x43\xB6\x75", at + 1))
        clusters.push_back(at);
    ASSERT_GE(clusters.size(), 4u);
    // After the cluster's ID, its size of one to eight bytes, then its time code (ID 0xE7, a size of one byte, the
    // value) and the first block (ID 0xA3, then its size).
    const auto timeCode = [&](size_t cluster) { return cluster + 4 + std::countl_zero(whole[cluster + 4]) + 1; };
    const auto blockSize = [&](size_t cluster) {
        return timeCode(cluster) + 3 + (whole[timeCode(cluster) + 1] & 0x7F);
    };
    // The pictures' blocks in a cluster, by where their size begins: after the block's ID (0xA3) and size come its
    // track number (of one byte here, 0x81 for the pictures), its time code, of two bytes, its flags and its frame.
    const auto pictureBlocks = [&](size_t cluster) {
        std::vector<size_t> blocks;
        for (size_t block = blockSize(cluster) - 1; block < whole.size() && whole[block] == 0xA3;) {
            const int sizeLength = std::countl_zero(whole[block + 1]) + 1;
            size_t size = whole[block + 1] & (0xFF >> sizeLength);
            for (int i = 1; i < sizeLength; ++i) size = size << 8 | whole[block + 1 + i];
            if (whole[block + 1 + sizeLength] == 0x81) blocks.push_back(block + 1);
            block += 1 + sizeLength + size;
        }
        return blocks;
    };
    const auto flagsOf = [&](size_t block) { return block + std::countl_zero(whole[block]) + 1 + 3; };
    const size_t soundLacing = text.rfind("\x9C\x81", text.find("A_VORBIS")) + 2;
    struct Case {
        std::string what;
        size_t at;
        uint8_t value;
        bool read;
    };
    std::vector<Case> cases = {
        {"a block's size that is no number", blockSize(clusters[1]), 0, true},
        // The size of the first cluster, of three bytes here, then takes in the clusters after it.
        {"a cluster's size past the next clusters", clusters[0] + 5, 0xFF, true},
        {"a block's lacing, which its frame does not follow", flagsOf(pictureBlocks(clusters[1]).at(0)), 0xFF, true},
        // Of two bytes, the size then claims about 16 KB, more than the rest of the cluster holds.
        {"a block's size past its cluster's end", pictureBlocks(clusters[1]).back(), 0x7F, true},
        {"a time code's ID", timeCode(clusters[2]), 0, true},
        {"the last cluster's time code's ID", timeCode(clusters.back()), 0, true},
        {"the last cluster's first block's size", blockSize(clusters.back()), 0, true},
        {"the sound track's lacing flag", soundLacing, 0xFF, true},
        // The sound track's codec ID, or its count of channels after it, of a size that is no number: ffmpeg loses the
        // track.
        {"the size of the sound track's codec ID", text.find("A_VORBIS") - 1, 0, false},
        {"the size of the sound track's channels", text.find("\x9F\x81", text.find("A_VORBIS")) + 1, 0, false},
    };
    // Frames whose first byte, taken as a count of laced frames, have lacing read on past their block's end.
    for (const size_t block : pictureBlocks(clusters[0])) {
        if (whole[flagsOf(block) + 1] < 0xF0) continue;
        cases.push_back({"lacing that reads past its block at " + std::to_string(block), flagsOf(block), 0x32, true});
    }
    for (const auto& [what, at, value, read] : cases) {
        const Path damaged = TempFile("damaged.webm", Damage(whole, at, Bytes{value}));
        if (read) {
            EXPECT_EQ(JudgeRead(damaged), "") << what;
            continue;
        }
        const Error error = ErrorOf(Socket::File(damaged), Socket::NewFile("copy.webm").Add(Video()).Add(Audio()));
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_STREAM)) << what;
        const size_t number = error.hint.find("damaged before byte ");
        ASSERT_NE(number, std::string::npos) << what << ": " << error.hint;
        const uint64_t where = std::stoull(error.hint.substr(number + 20));
        EXPECT_GT(where, at) << what << ": " << error.hint;
        EXPECT_LE(where, at + 8) << what << ": " << error.hint;
    }
}

/// Where the element that `path` names begins in a WebM file: its IDs from the top level down, each the first of its
/// kind in its parent. `sizeAt` is where its size begins.
struct Element {
    size_t at = 0;
    size_t sizeAt = 0;
    int sizeLength = 0;
    uint64_t size = 0;
};

Element ElementOf(ByteSpan file, std::initializer_list<uint32_t> path) {
    size_t begin = 0;
    size_t end = file.size();
    Element found;
    for (const uint32_t wanted : path) {
        bool hit = false;
        for (size_t at = begin; at < end && !hit;) {
            const int idLength = std::countl_zero(file[at]) + 1;
            uint32_t id = 0;
            for (int i = 0; i < idLength; ++i) id = id << 8 | file[at + i];
            const size_t sizeAt = at + idLength;
            const int sizeLength = std::countl_zero(file[sizeAt]) + 1;
            uint64_t size = file[sizeAt] & (0xFF >> sizeLength);
            for (int i = 1; i < sizeLength; ++i) size = size << 8 | file[sizeAt + i];
            const size_t data = sizeAt + sizeLength;
            hit = id == wanted;
            if (hit) {
                found = {at, sizeAt, sizeLength, size};
                begin = data;
                if (size != (uint64_t{1} << (7 * sizeLength)) - 1) end = std::min<uint64_t>(end, data + size);
            }
            at = data + size;
        }
        if (!hit) throw std::runtime_error("no element " + std::to_string(wanted));
    }
    return found;
}

// RFC 8794 and RFC 9559: damage before the track list loses what lies between it and the next element of the segment,
// which is found where another follows it, as ffmpeg resynchronises; an unused element whose value is damaged is
// passed over by its size. So is an element that a search finds inside another whose size is damaged. ffmpeg decodes
// each of these files whole.
TEST(Webm, ReadsPastDamageBeforeTheTrackList) {
    constexpr uint32_t kSegment = 0x18538067;
    constexpr uint32_t kInfo = 0x1549A966;
    constexpr uint32_t kTracks = 0x1654AE6B;
    constexpr uint32_t kTrackEntry = 0xAE;
    constexpr int kLastOfSize = -1;  // The size's last byte, one more.
    const Bytes whole = ReadFile(Clusters());
    const auto sizeOf = [&](std::initializer_list<uint32_t> path) { return ElementOf(whole, path).sizeAt; };
    const auto dataOf = [&](std::initializer_list<uint32_t> path) {
        const Element element = ElementOf(whole, path);
        return element.sizeAt + element.sizeLength;
    };
    const auto soundFlag = [&](uint32_t id) {
        // The first track is the pictures', so the sound's flags follow those of the first entry.
        const Element first = ElementOf(whole, {kSegment, kTracks, kTrackEntry});
        const size_t entry = first.sizeAt + first.sizeLength + first.size;
        const Bytes tail(whole.begin() + static_cast<ptrdiff_t>(entry), whole.end());
        return entry + ElementOf(tail, {kTrackEntry, id}).sizeAt + 1;
    };
    const struct {
        const char* what;
        size_t at;
        int value;
    } cases[] = {
        {"Segment size that is no number", sizeOf({kSegment}), 0},
        {"Segment size unknown in one byte", sizeOf({kSegment}), 0xFF},
        {"SeekHead size that is no number", sizeOf({kSegment, 0x114D9B74}), 0},
        {"SeekHead size one more", sizeOf({kSegment, 0x114D9B74}), kLastOfSize},
        {"Void size that is no number", sizeOf({kSegment, 0xEC}), 0},
        {"Info size one more", sizeOf({kSegment, kInfo}), kLastOfSize},
        {"TimecodeScale size that is no number", sizeOf({kSegment, kInfo, 0x2AD7B1}), 0},
        {"MuxingApp size that is no number", sizeOf({kSegment, kInfo, 0x4D80}), 0},
        {"Tags size one more", sizeOf({kSegment, 0x1254C367}), kLastOfSize},
        {"the pictures' FlagLacing", dataOf({kSegment, kTracks, kTrackEntry, 0x9C}), 0xFF},
        {"the sound's FlagDefault", soundFlag(0x88), 0xFF},
    };
    for (const auto& c : cases) {
        size_t at = c.at;
        Bytes value = {static_cast<uint8_t>(c.value)};
        if (c.value == kLastOfSize) {
            at += std::countl_zero(whole[c.at]);
            value = {static_cast<uint8_t>(whole[at] + 1)};
        }
        EXPECT_EQ(JudgeRead(TempFile("damaged.webm", Damage(whole, at, value))), "") << c.what;
    }
}

// Damage in the last entry of the track list, after a codec ID that is not read here, loses only that track: the
// pictures are read whole, as by ffmpeg. The fields of Opus's "Audio" element and its private data, of sizes that are
// no number.
TEST(Webm, ReadsPastDamageInTheLastTrackOfACodecThatIsNotRead) {
    const Bytes whole =
        ReadFile(referee::Fixture("opus.webm", referee::VideoSource(96, 64, 25) + referee::AudioSource(48000, 2, 1) +
                                                   "-c:v libvpx -c:a libopus"));
    const std::string_view text(reinterpret_cast<const char*>(whole.data()), whole.size());
    const size_t codec = text.find("A_OPUS");
    ASSERT_NE(codec, std::string_view::npos);
    for (const char* field : {"\x9F", "\xB5", "\x63\xA2"}) {
        const size_t at = text.find(field, codec) + std::string_view(field).size();
        Decoded referee = RefereeDecoded(TempFile("damaged.webm", Damage(whole, at, Bytes{0})));
        ASSERT_TRUE(referee.hasVideo) << int{static_cast<uint8_t>(field[0])};
        referee.hasAudio = false;
        EXPECT_EQ(Judge(TempFile("damaged.webm", Damage(whole, at, Bytes{0})), referee, true), "")
            << int{static_cast<uint8_t>(field[0])};
    }
}

/// Where the time code of each SimpleBlock of `track` begins, in the clusters of a WebM file whose segment and
/// clusters ffmpeg wrote (RFC 9559, 10.1: after the block's ID and size, its track number and a time code of two
/// bytes).
std::vector<size_t> BlockTimeCodes(ByteSpan file, uint8_t track) {
    const auto number = [&](size_t at, int& length) {
        length = std::countl_zero(file[at]) + 1;
        uint64_t value = file[at] & (0xFF >> length);
        for (int i = 1; i < length; ++i) value = value << 8 | file[at + i];
        return value;
    };
    std::vector<size_t> found;
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    for (size_t cluster = text.find("\x1F\x43\xB6\x75"); cluster != std::string_view::npos;
         cluster = text.find("\x1F\x43\xB6\x75", cluster + 1)) {
        int length = 0;
        const uint64_t size = number(cluster + 4, length);
        const size_t end = cluster + 4 + length + size;
        for (size_t at = cluster + 4 + length; at < end && at < file.size();) {
            const int idLength = std::countl_zero(file[at]) + 1;
            int sizeLength = 0;
            const uint64_t elementSize = number(at + idLength, sizeLength);
            const size_t data = at + idLength + sizeLength;
            if (file[at] == 0xA3 && file[data] == (0x80 | track)) found.push_back(data + 1);
            at = data + elementSize;
        }
    }
    return found;
}

// A frame whose time goes back, as a damaged source gives, keeps its place and takes the time of the frame before
// it, the nearest that the order allows, as ffmpeg writes it: the copy plays, with every packet of the source and the
// times of ffmpeg's copy.
TEST(Webm, CopiesAStreamWhoseTimesGoBack) {
    const Bytes whole = ReadFile(Clusters());
    Bytes damaged = whole;
    for (const uint8_t track : {1, 2}) {
        const std::vector<size_t> blocks = BlockTimeCodes(whole, track);
        ASSERT_GT(blocks.size(), 40u) << "track " << int{track};
        // A block in the middle of its cluster, sent back to the cluster's start.
        std::fill_n(damaged.begin() + static_cast<ptrdiff_t>(blocks[40]), 2, uint8_t{0});
    }
    const Path source = TempFile("back.webm", damaged);
    const Path copy = Convert(Socket::File(source), Socket::NewFile("copy.webm").Add(Video()).Add(Audio()));
    const Path theirs = TempPath("theirs.webm");
    referee::Ffmpeg("-i " + Quote(source) + " -c copy " + Quote(theirs));
    for (const char* kind : {"v", "a"}) {
        const auto ours = RefereePackets(copy, kind);
        const auto expected = RefereePackets(theirs, kind);
        ASSERT_EQ(ours.size(), expected.size()) << kind;
        for (size_t i = 0; i < ours.size(); ++i) {
            ASSERT_EQ(ours[i].data, expected[i].data) << kind << " " << i;
            ASSERT_NEAR(ours[i].time, expected[i].time, 1e-6) << kind << " " << i;
        }
    }
    EXPECT_EQ(referee::DecodeVideo(copy), referee::DecodeVideo(theirs));
}

// WebM keeps a block's start in milliseconds, and no end, and a writer may crowd many blocks into one: a granule
// position taken from those times goes back where they lag. Counted from the packets' block sizes, the positions keep
// the packets in order, and the copy decodes to the WebM's sound.
TEST(Ogg, CountsTheGranulePositionsOfACopiedWebmFromItsBlocks) {
    const Path webm = Vorbis("webm", 2);
    const Bytes whole = ReadFile(webm);
    Bytes crowded = whole;
    const std::vector<size_t> blocks = BlockTimeCodes(whole, 1);
    ASSERT_GT(blocks.size(), 50u);
    // Twenty blocks of one cluster, all at the first one's time.
    const auto timeCode = [&](size_t block) { return uint16_t(whole[blocks[block]] << 8 | whole[blocks[block] + 1]); };
    ASSERT_LT(timeCode(30), timeCode(50));
    for (size_t block = 31; block < 50; ++block)
        std::copy_n(whole.begin() + static_cast<ptrdiff_t>(blocks[30]), 2,
                    crowded.begin() + static_cast<ptrdiff_t>(blocks[block]));

    for (const Path& source : {webm, TempFile("crowded.webm", crowded)}) {
        const Path copy = Convert(Socket::File(source), Socket::NewFile("copy.ogg").Add(Audio()));
        EXPECT_EQ(referee::Complaints(copy), "") << source;
        int64_t last = INT64_MIN;
        for (const referee::Record& packet : referee::Probe(copy, "-select_streams a -show_packets")) {
            if (packet.at("pts") == "N/A") continue;
            ASSERT_GE(std::stoll(packet.at("pts")), last) << source;
            last = std::stoll(packet.at("pts"));
        }
        EXPECT_EQ(referee::DecodeAudio(copy), referee::DecodeAudio(webm)) << source;
    }
}

// Vorbis I, 5.2.1: a comment header whose lengths or signature are damaged loses its tags, not the stream, as ffmpeg
// reads it; a packet that is no header at all is refused, saying which it is.
TEST(OggAndWebm, ReadVorbisWhoseCommentHeaderIsDamaged) {
    for (const char* extension : {"ogg", "webm"}) {
        const Bytes whole = ReadFile(Vorbis(extension, 2));
        const std::string_view text(reinterpret_cast<const char*>(whole.data()), whole.size());
        const size_t header = text.find("\x03vorbis");
        ASSERT_NE(header, std::string_view::npos) << extension;
        const size_t vendorLength = whole[header + 7] | whole[header + 8] << 8;
        const struct {
            const char* what;
            size_t offset;  // From the header's start.
            Bytes value;
        } damages[] = {
            {"signature", 1, {'x'}},
            {"vendor length", 7, {0xFF, 0xFF, 0, 0}},
            {"comment count", 11 + vendorLength, {0xFF, 0xFF, 0xFF, 0x0F}},
        };
        const auto damaged = [&](size_t offset, const Bytes& value) {
            const Bytes bytes = Damage(whole, header + offset, value);
            return TempFile(std::string("comment.") + extension,
                            extension == std::string("ogg") ? WithOggCrcs(bytes) : bytes);
        };
        for (const auto& [what, offset, value] : damages) {
            EXPECT_EQ(JudgeRead(damaged(offset, value)), "") << extension << ", " << what;
        }
        if (extension != std::string("ogg")) continue;
        const Path file = damaged(0, {5});
        const Error error = ErrorOf(Socket::File(file), Socket::NewFile("copy.ogg").Add(Audio()));
        EXPECT_THAT(error.hint,
                    testing::StartsWith(RefusalHint(file, "Header packet 2 of the stream of serial number ")));
        EXPECT_THAT(error.hint,
                    testing::MatchesRegex(".*: Header packet 2 of the stream of serial number [0-9]+ is no .*"));
    }
}

// A damaged lacing value that its page's CRC agrees with (a writer's fault) gives the page another length: the next
// page is then looked for from within it, as ffmpeg looks for it, and not lost.
TEST(Ogg, FindsThePageAfterOneOfAWrongLength) {
    const Bytes whole = ReadFile(referee::Fixture("long.ogg", referee::AudioSource(kRate, 2, 6) + "-c:a libvorbis"));
    const std::string_view text(reinterpret_cast<const char*>(whole.data()), whole.size());
    const size_t page = text.find("OggS", whole.size() / 2);
    ASSERT_NE(page, std::string_view::npos);
    const size_t lastLacing = page + 27 + whole[page + 26] - 1;
    ASSERT_LT(whole[lastLacing], 254);
    for (const uint8_t lacing : {whole[lastLacing] + 1, whole[lastLacing] - 1, 255}) {
        const Path damaged = TempFile("lacing.ogg", WithOggCrcs(Damage(whole, lastLacing, Bytes{lacing})));
        EXPECT_EQ(JudgeRead(damaged), "") << "lacing " << int{lacing};
    }
}

// Damage that ffmpeg reads past, each field made good by its page's CRC: a first page without its beginning-of-stream
// flag (RFC 3533, 6), sequence numbers out of order before the headers, a Theora header that no longer reads or is cut
// in two beside the Vorbis stream, and a packet that is no audio packet (Vorbis I 4.3). The sound is read whole.
TEST(Ogg, ReadsPastDamageToFlagsSequenceNumbersHeadersAndPackets) {
    const Bytes sound = ReadFile(Vorbis("ogg", 2));
    const Bytes movie =
        ReadFile(referee::Fixture("movie.ogv", referee::VideoSource(96, 64, 25) + referee::AudioSource(kRate, 2, 1) +
                                                   "-c:v libtheora -c:a libvorbis"));
    const std::vector<size_t> soundPages = FindOggPages(sound);
    const std::vector<size_t> moviePages = FindOggPages(movie);
    ASSERT_GE(soundPages.size(), 4u);
    ASSERT_GE(moviePages.size(), 4u);
    const auto body = [](const Bytes& file, size_t page) { return page + 27 + file[page + 26]; };
    const struct {
        const char* what;
        const Bytes& file;
        size_t at;
        Bytes bytes;
    } kCases[] = {
        {"first page's flags", sound, soundPages[0] + 5, {0}},
        {"first page's sequence number", sound, soundPages[0] + 18, Le32(UINT32_MAX)},
        {"second page's sequence number", sound, soundPages[1] + 18, Le32(0)},
        {"Vorbis's first page's flags", movie, moviePages[1] + 5, {0}},
        {"Theora's first header", movie, body(movie, moviePages[0]), {0}},
        {"Theora's first page's segments", movie, moviePages[0] + 26, {0}},
        {"Theora's third page's lacing", movie, moviePages[2] + 28, {0}},
        {"last packet's first byte", sound, body(sound, soundPages.back()), {0xFF}},
    };
    for (const auto& [what, file, at, bytes] : kCases) {
        const Path damaged =
            TempFile(&file == &movie ? "damaged.ogv" : "damaged.ogg", WithOggCrcs(Damage(file, at, bytes)));
        Decoded referee = RefereeDecoded(damaged);
        referee.hasVideo = false;  // Theora is not decoded.
        ASSERT_TRUE(referee.hasAudio) << what;
        EXPECT_EQ(Judge(damaged, referee, true), "") << what;
    }
}

TEST(OggAndWebm, ReportFailingStreams) {
    for (const auto& [type, file] :
         {std::pair(KST_STREAM_TYPE_OGG, Vorbis("ogg", 2)), {KST_STREAM_TYPE_WEBM, Vorbis("webm", 2)}}) {
        AppStream input(ReadFile(file));
        input.raggedReads = true;
        EXPECT_EQ(PullAll(Socket::Stream(type, input), Audio()), PullAll(Socket::File(file), Audio()));

        AppStream failing(input.bytes);
        failing.failsFrom = std::ssize(input.bytes) - 500;
        EXPECT_EQ(ErrorOf(Socket::Stream(type, failing), Socket::NewFile("out.ogg").Add(Audio())),
                  Error::Codec(KST_CODEC_ERROR_STREAM_READ));
        AppStream full;
        full.failsFrom = failing.failsFrom;
        EXPECT_EQ(ErrorOf(Socket::File(file), Socket::Stream(type, full).Add(Audio())),
                  Error::Codec(KST_CODEC_ERROR_STREAM_WRITE));
    }
}

TEST(Vp8Corpus, DecodesBitExactly) {
    SKIP_WITHOUT_CORPUS();
    int tested = 0;
    for (const corpus::Entry& entry : corpus::Entries("webm/")) {
        if (!entry.codecs.starts_with("vp8") || entry.dimensions.starts_with("1920")) continue;
        ++tested;
        const Path file = entry.path.extension() == ".ivf"
                              ? referee::Fixture("vector.webm", "-i " + Quote(entry.path) + " -c copy")
                              : entry.path;
        EXPECT_EQ(
            Md5(Join(PullAll(Socket::File(file),
                             Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Param(KST_PARAM_VIDEO_FRAME_RATE_FILTER, 0)))),
            entry.md5)
            << entry.name;
    }
    if (tested == 0) GTEST_SKIP() << "the corpus has no VP8 stream";
}

TEST(VorbisCorpus, DecodesAsTheRefereeDoes) {
    SKIP_WITHOUT_CORPUS();
    int tested = 0;
    for (const char* folder : {"ogg/", "webm/"}) {
        for (const corpus::Entry& entry : corpus::Entries(folder)) {
            if (!entry.codecs.ends_with("vorbis") || entry.path.extension() == ".mka") continue;
            ExpectRefereesSound(entry.path);
            ++tested;
        }
    }
    if (tested == 0) GTEST_SKIP() << "the corpus has no Vorbis in Ogg or WebM";
}

// A transport stream of three pictures, whose clock is too short to measure a time line, from a position into a WebM
// preset: its reader seeks by what it has read, which a reader of its own thread has done more or less of. Each run,
// on one processor or four, gives the same two pictures.
TEST(WebmOfAShortStream, IsTheSameOnAnyNumberOfProcessors) {
    SKIP_WITHOUT_CORPUS();
    const Path source = corpus::File("mpegts/sample_h264_dts_audio.ts");
    std::optional<std::vector<std::string>> first;
    for (const int processors : {1, 4, 1, 4, 1, 4}) {
        SCOPED_TRACE(processors);
        cpu_set_t all;
        ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu) {
            if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &some), ++taken;
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        const Path file = Convert(Socket::File(source).StartAt(0.01),
                                  Socket::Preset(KST_PRESET_WEBM_VP8_3G_240P_350K_VORBIS_64K, "short.webm"));
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        EXPECT_EQ(referee::Complaints(file), "");
        // The segment's date aside, the same bytes: the same packets.
        std::vector<std::string> packets;
        for (const auto& packet : referee::Probe(file, "-show_packets -show_data_hash md5")) {
            packets.push_back(packet.at("pts") + " " + packet.at("data_hash"));
        }
        EXPECT_EQ(packets.size(), 2U);
        if (!first) first = packets;
        EXPECT_EQ(packets, *first);
    }
}

}  // namespace
}  // namespace test

/// libvorbis 1.3.7 loses one residue description whenever it sets up for 5.1, and no call releases it.
extern "C" [[gnu::visibility("default")]] const char*
__lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
    return "leak:vorbis_encode_setup_init";
}

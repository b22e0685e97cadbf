// WAV, raw PCM, G.711 and G.726 through the C interface, against the referee.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>

#include "support/compare.h"
#include "support/corpus.h"
#include "support/corpus_files.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

// Samples of silence with which the library's decoded G.711 begins and the referee's does not.
// Tests put this many zeros before the expected sound, so the unit is samples: as 32-bit float it
// makes 120 bytes.
constexpr size_t kG711Delay = 30;

// One layout of raw samples. It names the format for the referee, sets up the library's pins
// through `bits` and `flags`, and turns samples of either side into numbers that can be compared.
struct RawFormat {
    std::string name;  // the referee's
    int bits;
    // KST_PCM_* bits; 0 means signed little-endian integers.
    int32_t flags;

    bool Has(int32_t flag) const { return (flags & flag) != 0; }
    // WAV is little-endian and holds 8 bits unsigned but wider integers signed. Of kFormats this
    // leaves u8, s16le, s24le, s32le and f32le.
    bool SuitsWav() const { return !Has(KST_PCM_BIG_ENDIAN) && Has(KST_PCM_UNSIGNED) == (bits == 8); }
    // Distance between neighbouring levels on a scale from -1 to 1: 16 bits give 2^-15. Float
    // gives 0, so that it counts as finer than every integer format.
    double Step() const { return Has(KST_PCM_FLOAT) ? 0 : std::ldexp(1, 1 - bits); }

    // Reads `bits / 8` bytes and gives the sample on a scale from -1 to 1, whatever its width.
    double Value(const uint8_t* sample) const {
        uint32_t word = 0;
        // Takes the bytes from the least significant up and shifts each in at the top, so narrow
        // samples end left-aligned and one scale serves all widths. The s16le bytes 00 40 become
        // 0x40000000, which is 0.5.
        for (int i = 0; i < bits / 8; ++i)
            word = word >> 8 | uint32_t{sample[Has(KST_PCM_BIG_ENDIAN) ? bits / 8 - 1 - i : i]} << 24;
        if (Has(KST_PCM_FLOAT)) return std::bit_cast<float>(word);
        // Unsigned samples have their zero at half range: the u8 code 0x80 becomes 0x80000000,
        // which gives 1 - 1 = 0.
        return Has(KST_PCM_UNSIGNED) ? word * 0x1p-31 - 1 : static_cast<int32_t>(word) * 0x1p-31;
    }

    double LargestDifference(const Bytes& a, const Bytes& b) const {
        // Infinity exceeds every tolerance, so a conversion that wrote nothing, or the wrong
        // length, cannot pass as equal.
        if (a.empty() || a.size() != b.size()) return INFINITY;
        double largest = 0;
        // Both buffers must hold whole samples, since Value reads all bytes of the one it is
        // given.
        for (size_t at = 0; at < a.size(); at += bits / 8)
            largest = std::max(largest, std::abs(Value(&a[at]) - Value(&b[at])));
        return largest;
    }
};

// The names serve as ffmpeg's `-f` argument, as part of fixture names and as map keys, so each
// must be unique and known to ffmpeg.
const std::vector<RawFormat> kFormats = {
    {"s8", 8, 0},
    {"u8", 8, KST_PCM_UNSIGNED},
    {"s16le", 16, 0},
    {"s16be", 16, KST_PCM_BIG_ENDIAN},
    {"u16le", 16, KST_PCM_UNSIGNED},
    {"u16be", 16, KST_PCM_UNSIGNED | KST_PCM_BIG_ENDIAN},
    {"s24le", 24, 0},
    {"s24be", 24, KST_PCM_BIG_ENDIAN},
    {"u24le", 24, KST_PCM_UNSIGNED},
    {"u24be", 24, KST_PCM_UNSIGNED | KST_PCM_BIG_ENDIAN},
    {"s32le", 32, 0},
    {"s32be", 32, KST_PCM_BIG_ENDIAN},
    {"f32le", 32, KST_PCM_FLOAT},
    {"f32be", 32, KST_PCM_FLOAT | KST_PCM_BIG_ENDIAN},
};

// Stereo noise at 8000 Hz that uses every bit.
Path RawNoise(const RawFormat& format) {
    // The left channel is random, the right is sin(n). At 8000 Hz, 0.3 s is 2400 frames, which is
    // 14400 bytes in s24le.
    return referee::Fixture("noise." + format.name,
                            "-f lavfi -i 'aevalsrc=2*random(0)-1|sin(n):s=8000:d=0.3' -f " + format.name);
}

// The referee would write most of these in the extensible format.
Path PlainWav(const RawFormat& format, uint32_t channels, const Bytes& samples) {
    const auto size = static_cast<uint32_t>(samples.size());
    const uint32_t bits = format.bits;
    // Bytes in one frame of all channels: 6 channels of 16 bits give 12.
    const uint32_t blockAlign = channels * bits / 8;
    // Reads four characters as one word in the host's byte order, so that they land in the file in
    // the order they are written here.
    const auto id = [](const char* text) { return AsSamples<uint32_t>(Bytes(text, text + 4))[0]; };
    // The format tags of WAV: 3 is IEEE float, 1 is integer PCM.
    const uint32_t tag = format.Has(KST_PCM_FLOAT) ? 3 : 1;
    // Eleven words make the classic header of 44 bytes. On a little-endian host the low half of a
    // word comes first, so the tag lies at byte 20, the channels at 22, the block size at 32 and
    // the bits per sample at 34. The RIFF size leaves out the first 8 bytes, hence 36 more than
    // the samples.
    const std::vector<uint32_t> header = {id("RIFF"),
                                          size + 36,
                                          id("WAVE"),
                                          id("fmt "),
                                          16,
                                          channels << 16 | tag,
                                          8000,
                                          8000 * blockAlign,
                                          bits << 16 | blockAlign,
                                          id("data"),
                                          size};
    Bytes file = AsSamples<uint8_t>(AsBytes(header));
    file.insert(file.end(), samples.begin(), samples.end());
    return TempFile("plain.wav", file);
}

// Raw output carries no header to tell what it holds, so the type is set on the socket.
Socket RawOutput(int32_t type) {
    return Socket::NewFile("out.raw").Type(type);
}

// Each of the formats that suit WAV is converted to every format of the table, by the library and
// by the referee from the same file.
TEST(Wav, BecomesRawPcmOfEveryFormat) {
    for (const RawFormat& from : kFormats) {
        if (!from.SuitsWav()) continue;
        const Path wav = PlainWav(from, 2, ReadFile(RawNoise(from)));
        // Filled while the command line is built, so that a single run of ffmpeg writes the
        // expected output for all target formats.
        std::map<std::string, Path> expected;
        std::string arguments = "-i " + Quote(wav);
        for (const RawFormat& to : kFormats)
            arguments += " -f " + to.name + " " + Quote(expected[to.name] = TempPath(to.name));
        referee::Ffmpeg(arguments);

        for (const RawFormat& to : kFormats) {
            const Path raw =
                Convert(Socket::File(wav), RawOutput(KST_STREAM_TYPE_LPCM).Add(Audio().Bits(to.bits, to.flags)));
            // Only a coarser target must round, and there the two sides may differ by one target
            // step: s24le to s16le allows 2^-15. Where the target is as fine or finer, as from u8
            // to s16le or from s32le to f32le, the values must be equal.
            const double allowed = to.Step() > from.Step() ? to.Step() : 0;
            EXPECT_LE(to.LargestDifference(ReadFile(raw), ReadFile(expected[to.name])), allowed)
                << from.name << " to " << to.name;
        }
    }
}

// Writers that stream leave the sizes of the RIFF and data chunks at 0, or at 0xFFFFFFFF; the data then runs to the end
// of the file, as the referee reads it.
TEST(Wav, ReadsDataOfUnwrittenSizeToTheEndOfTheFile) {
    const Bytes whole = ReadFile(referee::Fixture("streamed.wav", referee::AudioSource(8000, 2, 0.5)));
    const auto data = std::ranges::search(whole, std::string_view("data"));
    ASSERT_FALSE(data.empty());
    // Filling four bytes with one value gives the sizes 0 and 0xFFFFFFFF.
    for (const uint8_t size : {0x00, 0xFF}) {
        Bytes streamed = whole;
        // Bytes 4 to 7 hold the RIFF size.
        std::fill_n(streamed.begin() + 4, 4, size);
        // The size of the data chunk follows its id directly. The found range points into `whole`,
        // so its place is carried over to the copy as an offset.
        std::fill_n(streamed.begin() + (data.end() - whole.begin()), 4, size);
        const Path wav = TempFile("streamed.wav", streamed);
        const Path raw = Convert(Socket::File(wav), RawOutput(KST_STREAM_TYPE_LPCM).Add(Audio()));
        const Bytes expected = referee::Ffmpeg("-i " + Quote(wav) + " -f s16le -");
        // Half a second of 8000 frames, 2 channels and 2 bytes is 16000 bytes. This makes sure
        // that the referee itself read to the end, as the comparison below rests on it.
        EXPECT_EQ(expected.size(), 8000u * 2 * 2 / 2);
        EXPECT_TRUE(SameBytes(ReadFile(raw), expected)) << int{size};
    }
}

// The raw file is wrapped in WAV by the library and unwrapped by the referee into the layout it
// came from. Equal bytes show that nothing was lost, also for big-endian and unsigned samples,
// which WAV must store in another form.
TEST(Wav, HoldsRawPcmOfEveryFormatWithoutLoss) {
    for (const RawFormat& format : kFormats) {
        const Path raw = RawNoise(format);
        // Raw input says nothing about itself, so the pin has to give rate, channels and sample
        // layout.
        const Socket input =
            Socket::File(raw).Type(KST_STREAM_TYPE_LPCM).Add(Pcm(8000, 2).Bits(format.bits, format.flags));
        const Path wav = Convert(input, Socket::NewFile("out.wav").Add(Audio()));
        EXPECT_TRUE(SameBytes(referee::Ffmpeg("-i " + Quote(wav) + " -f " + format.name + " -"), ReadFile(raw)))
            << format.name;
    }
}

TEST(Wav, IsMixedDownAndResampledAsTheRefereeDoesWithTheSameGains) {
    // A different tone in each of the six channels, so that a channel with a wrong gain or on the
    // wrong side changes the result.
    const std::string tones = "sin(n/2)|sin(n/3)|sin(n/5)|sin(n/70)|sin(n/7)|sin(n/11)";
    // The fades bring both ends to silence, so that the way each resampler treats the edges hardly
    // counts in the comparison.
    const Bytes surround = referee::Ffmpeg("-f lavfi -i 'aevalsrc=" + tones +
                                           ":s=8000:d=2' -af volume=0.9,afade=d=0.1,afade=out:st=1.9:d=0.1 -f s16le -");
    const Path wav = PlainWav({"s16le", 16, 0}, 6, surround);
    const Path stereo =
        Convert(Socket::File(wav), Socket::NewFile("out.wav").Add(Audio().Channels(2).SampleRate(11025)));

    // In ffmpeg's pan filter `<` scales the gains to a sum of 1. Here they add up to 3.414, so a
    // front or back channel enters with 0.293, and c2 and c3, which go to both sides, with 0.207.
    const std::vector<int16_t> expected =
        referee::DecodeAudio(wav,
                             "-af "
                             "'aformat=flt,pan=stereo|c0<c0+c4+0.707107*c2+0.707107*c3|c1<c1+c5+0.707107*c2+0.707107*"
                             "c3,aresample=11025:filter_size=256'");
    const std::vector<int16_t> actual = referee::DecodeAudio(stereo);
    // Two seconds at 11025 Hz are 22050 frames of two channels.
    EXPECT_EQ(actual.size(), 2U * 22050);
    EXPECT_GT(Snr(actual, expected), 80);
}

// The decoders of coded sound give 16 bits, which a pin that asks for float or 24 bits holds as they are: every sample
// of a quiet track (-84 dBFS, a few steps of 16 bits) decoded into 32-bit float is a whole number of 16-bit steps.
TEST(Wav, CodedSoundIsDecodedToSixteenBitsWhateverThePinAsks) {
    // At this level a decoder that kept more than 16 bits would give fractions of a step in nearly
    // every sample.
    const std::string quiet = "-f lavfi -i 'sine=f=440:r=48000:d=1,volume=-66dB' -ac 2 ";
    const struct {
        const char* name;
        const char* codec;
    } kSources[] = {
        {"quiet.mp3", "-c:a libmp3lame -b:a 128k"}, {"quiet.mp2", "-c:a mp2 -b:a 192k"},
        {"quiet.m4a", "-c:a aac -b:a 128k"},        {"quiet.ogg", "-c:a libvorbis"},
        {"quiet.ac3", "-c:a ac3 -b:a 192k"},
    };
    for (const auto& [name, codec] : kSources) {
        SCOPED_TRACE(name);
        const Path source = referee::Fixture(name, quiet + codec);
        for (const int bits : {32, 24}) {
            // 32 bits are asked for as float, 24 bits as signed integers.
            const Pin pin = Audio(KST_STREAM_TYPE_LPCM).Bits(bits, bits == 32 ? KST_PCM_FLOAT : 0);
            const Path wav = Convert(Socket::File(source), Socket::NewFile("quiet.wav").Add(pin));
            const Bytes floats = referee::Ffmpeg("-i " + Quote(wav) + " -f f32le -");
            ASSERT_GT(floats.size(), 4000U);
            size_t steps = 0;
            size_t heard = 0;
            for (size_t at = 0; at + 4 <= floats.size(); at += 4) {
                float sample = 0;
                std::memcpy(&sample, floats.data() + at, 4);
                // One step of 16 bits is 1/32768, so a sample decoded to 16 bits becomes a whole
                // number here.
                const double step = double(sample) * 32768;
                steps += step == std::round(step);
                heard += sample != 0;
            }
            // There are 4 bytes to a float, so every single sample must lie on a step.
            EXPECT_EQ(steps, floats.size() / 4) << bits << " bits";
            // More than half of the samples must differ from zero. Silence would pass the check
            // above, since 0 is a whole step too.
            EXPECT_GT(heard, floats.size() / 8) << bits << " bits";
        }
    }
}

TEST(Wav, CarriesInfoTagsBothWays) {
    // The values go unquoted into ffmpeg's command line, so they must stay free of spaces. They
    // include text beyond ASCII and lengths both odd and even, which matters because RIFF pads
    // chunks of odd size.
    const struct {
        const char* name;
        std::string refereeName;
        std::string value;
    } tags[] = {{"Title", "title", "Gr\u00fc\u00dfe"},
                {"LeadArtist", "artist", "odd"},
                {"Album", "album", "even"},
                {"Comment", "comment", "c"},
                {"Copyright", "copyright", "nobody"},
                {"Date", "date", "2020"},
                {"Genre", "genre", "Noise"}};
    std::string arguments = referee::AudioSource(8000, 1, 0.1);
    for (const auto& tag : tags) arguments += " -metadata " + tag.refereeName + "=" + tag.value;
    const Socket input = Probe(referee::Fixture("tagged.wav", arguments));
    // The same metadata object is handed to the output and read again below, so `input` must stay
    // alive until the end.
    KstMetadata* metadata = MediaSocket_metadata(input.Get());
    const Socket output = Socket::NewFile("out.wav").Add(Audio());
    ASSERT_TRUE(MediaSocket_setMetadata(output.Get(), metadata));
    // Read from the file by the referee, which checks the library's writing apart from its
    // reading.
    referee::Record written = referee::Probe(Convert(input, output), "-show_format").at(0);

    for (const auto& tag : tags) {
        const KstChar16* read =
            MetaAttribute_value(MetaAttributeList_itemByName(Metadata_attributes(metadata), tag.name));
        ASSERT_NE(read, nullptr) << tag.name;
        // Path serves here to turn the UTF-16 text into a narrow string.
        EXPECT_EQ(Path(read).string(), tag.value);
        EXPECT_EQ(written["TAG:" + tag.refereeName], tag.value);
    }
}

// WAVE_FORMAT_EXTENSIBLE gives its sample format by the tag in its SubFormat GUID, and its speakers by its mask; a
// GUID of another family is no format that the reader knows.
TEST(Wav, TheExtensibleFormatIsReadByItsSubFormat) {
    // With six channels ffmpeg writes the extensible header, which the rest of the test needs.
    const Path wav = referee::Fixture("extensible.wav", referee::AudioSource(8000, 6, 0.1));
    const Pin pin = Probe(wav).PinAt(0);
    EXPECT_EQ(StreamInfo_streamType(pin.Info()), KST_STREAM_TYPE_LPCM);
    EXPECT_EQ(AudioStreamInfo_channelLayout(pin.Info()), KST_CHANNEL_LAYOUT_5_1);
    const Path copy = Convert(Socket::File(wav), Socket::NewFile("copy.wav").Add(Audio()));
    EXPECT_TRUE(SameBytes(referee::Ffmpeg("-i " + Quote(copy) + " -f s16le -"),
                          referee::Ffmpeg("-i " + Quote(wav) + " -f s16le -")));

    Bytes bytes = ReadFile(wav);
    // These four bytes lie in the fixed tail shared by the SubFormat GUIDs that wrap a plain
    // format tag. Changing the last one leaves the tag as it was but puts the GUID outside that
    // family.
    const auto guid = std::ranges::search(bytes, std::array<uint8_t, 4>{0x80, 0x00, 0x00, 0xAA});
    ASSERT_FALSE(guid.empty());
    guid[3] = 0xAB;
    const Path foreign = TempFile("foreign_guid.wav", bytes);
    const Error refusal = ErrorOf(Socket::File(foreign), Socket::NewFile("out.wav").Add(Audio(KST_STREAM_TYPE_LPCM)));
    EXPECT_EQ(refusal, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED));
    EXPECT_EQ(refusal.hint,
              RefusalHint(foreign, "Stream #0 (ID 0) is WAVE_FORMAT_EXTENSIBLE of a subformat, which is not read."));
    // Refused as well when the pin names no type, not only when decoding to PCM is asked for.
    EXPECT_EQ(ErrorOf(Socket::File(foreign), Socket::NewFile("copy.wav").Add(Audio())),
              Error::Codec(KST_CODEC_ERROR_UNSUPPORTED));
}

// Samples of 24 bits in 4 bytes under a plain header are read as 32 bits; their copy is written as such, and lasts as
// long as the source.
TEST(Wav, CopiesTwentyFourBitsInFourBytesAsTheyStand) {
    Bytes samples =
        ReadFile(referee::Fixture("second.s32le", "-f lavfi -i 'aevalsrc=2*random(0)-1|sin(n):s=8000:d=1' -f s32le"));
    // Clears the lowest byte of each little-endian sample, which leaves 24 bits at the top of 4
    // bytes.
    for (size_t at = 0; at < samples.size(); at += 4) samples[at] = 0;
    Bytes file = ReadFile(PlainWav({"s32le", 32, 0}, 2, samples));
    file[34] = 24;  // bits per sample, under a block of 8 bytes
    const Path source = TempFile("wide.wav", file);

    const Path copy = Convert(Socket::File(source), Socket::NewFile("copy.wav").Add(Audio()));
    const auto stream = referee::Probe(copy).at(0);
    EXPECT_EQ(stream.at("duration"), "1.000000");
    EXPECT_EQ(stream.at("bits_per_sample"), "32");
    EXPECT_TRUE(SameBytes(referee::Ffmpeg("-i " + Quote(copy) + " -f s32le -"), samples));
    // Byte 38 is this field only in an extensible header whose fmt chunk comes first, with its
    // contents from byte 20.
    EXPECT_EQ(ReadFile(copy)[38], 32);  // wValidBitsPerSample
    EXPECT_EQ(DecodeAudio(copy), DecodeAudio(source));
}

// Why a WAVE file of the corpus cannot be read, if it cannot, judged by its header.
Error ExpectedRefusal(const corpus::WaveHeader& header) {
    // A file has one quirk at most here. A wide container is odd but readable, so like a file
    // without quirks it yields the empty Error that stands for success.
    switch (corpus::QuirkOf(header)) {
        case corpus::WaveQuirk::NotRiff:
        case corpus::WaveQuirk::EmptyData: return Error::Codec(KST_CODEC_ERROR_INVALID_STREAM);
        case corpus::WaveQuirk::Float64: return Error::Codec(KST_CODEC_ERROR_UNSUPPORTED);
        case corpus::WaveQuirk::G711NotSpeechRate: return Error::Codec(KST_CODEC_ERROR_UNSUPPORTED);
        // Listed as not read, and refused at open.
        case corpus::WaveQuirk::NoStreamType: return Error::Codec(KST_CODEC_ERROR_UNSUPPORTED);
        case corpus::WaveQuirk::WideContainer:
        case corpus::WaveQuirk::None: break;
    }
    return Error();
}

TEST(Wav, ReadsOtherWritersFilesAsTheRefereeDoesOrRefusesThem) {
    SKIP_WITHOUT_CORPUS();
    int tested = 0;
    for (const char* folder : {"wav/", "speech/"}) {
        for (const corpus::Entry& entry : corpus::Entries(folder)) {
            if (entry.path.extension() != ".wav") continue;
            SCOPED_TRACE(entry.name);
            // Counts refused files too, so the skip at the end comes only when the corpus held no
            // WAVE file at all.
            ++tested;
            const Socket output =
                RawOutput(KST_STREAM_TYPE_LPCM).Add(Audio(KST_STREAM_TYPE_LPCM).Bits(32, KST_PCM_FLOAT));
            const Error error = ErrorOf(Socket::File(entry.path), output);
            const corpus::WaveHeader header = corpus::ReadWaveHeader(entry.path);
            EXPECT_EQ(error, ExpectedRefusal(header));
            // For a refused file the error is all there is to compare.
            if (error != Error()) continue;

            // The referee takes 24 bits in 4 bytes for a float format; they are integers.
            const bool wide = corpus::QuirkOf(header) == corpus::WaveQuirk::WideContainer;
            // Placed before `-i`, the option chooses the decoder. It is used only if each sample
            // really takes 4 bytes, that is, a block of 8 for stereo.
            const std::string reading = wide && header.blockAlign == 4 * header.channels ? "-c:a pcm_s32le " : "";
            Bytes expected = referee::Ffmpeg(reading + "-i " + Quote(entry.path) + " -f f32le -");
            // Format tags 6 and 7 are A-law and mu-law.
            if (header.formatTag == 0x6 || header.formatTag == 0x7)
                expected.insert(expected.begin(), kG711Delay * sizeof(float), 0);
            EXPECT_TRUE(SameBytes(ReadFile(output.FilePath()), expected));
        }
    }
    if (tested == 0) GTEST_SKIP() << "the corpus has no WAVE files";
}

struct Law {
    int32_t type;
    std::string name;
    // The bits to flip so that the low seven bits of a code grow with its magnitude.
    int invertedBits;

    // The place of a code among all levels, from the lowest to the highest.
    int Rank(uint8_t code) const {
        // For mu-law 0xFF gives 0 and 0x80 gives 127, the loudest.
        const int magnitude = (code ^ invertedBits) & 0x7F;
        if (code >= 0x80) return magnitude;
        // A-law has no zero level: 0xD5 ranks 0 and 0x55 ranks -1, as neighbours. Mu-law has two
        // codes for zero, 0xFF and 0x7F, which both rank 0.
        return type == KST_STREAM_TYPE_ALAW_PCM ? -1 - magnitude : -magnitude;
    }
};

const Law kLaws[] = {{KST_STREAM_TYPE_ALAW_PCM, "alaw", 0x55}, {KST_STREAM_TYPE_MULAW_PCM, "mulaw", 0x7F}};

// A tone of 440 Hz at `level` for `seconds`, pushed as stereo in packets of `packetFrames` stamped by `stamp` (of each
// packet's true time), coded by `preset` and decoded by ffmpeg.
struct PushedTone {
    const char* preset = "mp2.dvd";
    int rate = 48000;
    int packetFrames = 4800;
    double level = 8000;

    // Returns interleaved stereo. The packets are always full, so the sound may outlast `seconds`:
    // 6 s at 44100 Hz in packets of 1024 take 259 packets, 265216 frames.
    std::vector<int16_t> Coded(double seconds, const std::function<double(double)>& stamp) const {
        std::vector<Packet> packets;
        for (int64_t first = 0; first < static_cast<int64_t>(seconds * rate); first += packetFrames) {
            std::vector<int16_t> pcm(2 * static_cast<size_t>(packetFrames));
            for (int frame = 0; frame < packetFrames; ++frame) {
                // The phase counts from the start of the tone, not of the packet, so the sine runs
                // on without clicks between packets.
                const double phase = 2 * M_PI * 440 * static_cast<double>(first + frame) / rate;
                pcm[2 * frame] = pcm[2 * frame + 1] = static_cast<int16_t>(level * std::sin(phase));
            }
            const ByteSpan bytes = AsBytes(pcm);
            packets.push_back(
                {.data = Bytes(bytes.begin(), bytes.end()), .startTime = stamp(static_cast<double>(first) / rate)});
        }
        const Socket output = Socket::Preset(preset, "pushed.out");
        {
            // The block ends the job before the output file is read.
            Job job(Socket::Bare().Add(Pcm(rate, 2)), output);
            // An EXPECT, since googletest's ASSERT macros cannot be used in a function that
            // returns a value.
            EXPECT_TRUE(job.Open());
            job.Push(packets);
        }
        return referee::DecodeAudio(output.FilePath());
    }
};

// PCM pushed with times that only seem to depart from its line codes as it does with clean times: nothing is added or
// dropped for a clock that drifts, falls back or jitters.
TEST(PushedPcm, KeepsAllItsSoundWhereItsTimesOnlySeemToDepart) {
    const auto coded = [](double seconds, const std::function<double(double)>& stamp) {
        return PushedTone{}.Coded(seconds, stamp);
    };
    // A fixed seed gives the same jitter on each run. The last case holds it by reference and
    // advances it with every stamp.
    uint32_t seed = 7;
    const struct {
        const char* name;
        double seconds;
        std::function<double(double)> stamp;
    } kCases[] = {
        {"500 ppm slow", 60, [](double time) { return time * (1 - 500e-6); }},
        {"a fall back of 1 s at 8 s", 16, [](double time) { return time >= 8 ? time - 1 : time; }},
        {"a fall back of 5 s at 8 s", 16, [](double time) { return time >= 8 ? time - 5 : time; }},
        {"20 ms of jitter on every stamp", 16,
         [&seed](double time) {
             // The unsigned product wraps at 32 bits. The upper 24 bits are then scaled to between
             // -1 and 1 and to 20 ms; the packet at time 0 keeps its stamp.
             seed = seed * 1664525 + 1013904223;
             return time + (time > 0 ? (static_cast<double>(seed >> 8) / double(1 << 24) * 2 - 1) * 0.02 : 0);
         }},
    };
    for (const auto& [name, seconds, stamp] : kCases) {
        SCOPED_TRACE(name);
        // Made anew for each case because the lengths differ; at 500 ppm it takes 60 s for the
        // clock to fall 30 ms behind.
        const std::vector<int16_t> clean = coded(seconds, [](double time) { return time; });
        const std::vector<int16_t> departing = coded(seconds, stamp);
        EXPECT_EQ(departing.size(), clean.size());
        EXPECT_TRUE(departing == clean);
    }
}

// The sound held back after a departure is coded when it is released, also by an encoder whose frames of silence
// give no output for a while: here a first packet stamped 15 ms late, so that the second overlaps it.
TEST(PushedPcm, CodesTheSoundHeldAfterADepartureInEveryEncoder) {
    const PushedTone silence{.preset = "mp3.44100hz.128kbps", .rate = 44100, .packetFrames = 1024, .level = 0};
    const auto clean = silence.Coded(6, [](double time) { return time; });
    const auto overlapping = silence.Coded(6, [](double time) { return time == 0 ? 0.015 : time; });
    // The first packet lasts 23.2 ms and, being 15 ms late, ends at 38.2 ms, while the second
    // starts at 23.2 ms. The 15 ms of overlap are about 661 frames that are missing from the
    // result, give or take one MP3 frame of 1152 samples.
    EXPECT_NEAR(static_cast<double>(overlapping.size()) / 2, static_cast<double>(clean.size()) / 2 - 0.015 * 44100,
                1152);
}

// Coded sound pushed with times that fall back by 2 s, a clock that started again, is decoded as it came: the pulled
// sound's times go on from where it had reached, and never run backwards.
TEST(PushedPcm, DecodedSoundGoesOnAcrossAClockThatFallsBack) {
    const Path mp3 = referee::Fixture("pushed.fall.mp3", referee::AudioSource(44100, 2, 6) + " -c:a libmp3lame");
    const Bytes bytes = ReadFile(mp3);
    std::vector<Packet> frames;
    // The referee's list of packets gives place, size and time of each MP3 frame, by which the
    // file is cut up for pushing.
    for (const auto& packet : referee::Probe(mp3, "-show_packets")) {
        const auto at = bytes.begin() + std::stol(packet.at("pos"));
        const double time = std::stod(packet.at("pts_time"));
        // From 3 s on the times start again at 1 s, so the last of them lie near 4 s.
        frames.push_back(
            {.data = Bytes(at, at + std::stol(packet.at("size"))), .startTime = time >= 3 ? time - 2 : time});
    }
    Job job(Socket::Bare().Add(Audio(KST_STREAM_TYPE_MPEG_AUDIO).SampleRate(44100).Channels(2)),
            Socket::Bare().Add(Pcm(44100, 2)));
    ASSERT_TRUE(job.Open());
    double reached = 0;
    double fallBack = 0;
    for (const Packet& pulled : job.Push(frames)) {
        if (pulled.startTime == KST_NO_TIME) continue;
        // The furthest that any packet starts before the latest end seen so far. `reached` never
        // goes down, so a fall is measured in full and not just against the packet before.
        fallBack = std::max(fallBack, reached - pulled.startTime);
        reached = std::max(reached, pulled.endTime);
    }
    EXPECT_LT(fallBack, 0.01);
    // Near the full 6 s: had the output followed the pushed times, it would have ended around 4 s.
    EXPECT_GT(reached, 5.9);
}

TEST(G711, DecodesEveryCodeAsTheRefereeDoes) {
    Bytes codes(256);
    // Every possible code once, in order, so a mismatch at an index past the delay names the code.
    std::iota(codes.begin(), codes.end(), 0);
    const Path raw = TempFile("codes.raw", codes);
    for (const Law& law : kLaws) {
        const Socket input = Socket::File(raw).Type(law.type).Add(Audio(law.type).SampleRate(8000).Channels(1).Bits(8));
        std::vector<int16_t> expected = referee::DecodeAudio(raw, "", "-ar 8000 -f " + law.name);
        expected.insert(expected.begin(), kG711Delay, 0);
        EXPECT_EQ(AsSamples<int16_t>(Join(PullAll(input, Audio(KST_STREAM_TYPE_LPCM)))), expected) << law.name;
    }
}

TEST(G711, EncodesEverySampleToTheRefereesCodeOrItsNeighbour) {
    // All 65536 patterns of 16 bits; read as signed they run from 0 to 32767 and then from -32768
    // to -1.
    std::vector<uint16_t> sweep(65536);
    std::iota(sweep.begin(), sweep.end(), 0);
    const Path wav = PlainWav({"s16le", 16, 0}, 1, AsSamples<uint8_t>(AsBytes(sweep)));
    for (const Law& law : kLaws) {
        const Path coded = Convert(Socket::File(wav), Socket::NewFile("out.wav").Add(Audio(law.type)));
        // `-c copy` takes the codes out of the WAV file undecoded, so the encoder alone is judged.
        const Bytes ours = referee::Ffmpeg("-i " + Quote(coded) + " -c copy -f " + law.name + " -");
        const Bytes theirs = referee::Ffmpeg("-i " + Quote(wav) + " -f " + law.name + " -");
        EXPECT_EQ(referee::Probe(coded).at(0).at("codec_name"), "pcm_" + law.name);
        ASSERT_EQ(ours.size(), sweep.size());
        // Ranks, not codes, are compared, as neighbouring levels can have codes far apart. One
        // rank of difference is allowed for samples near the border between two levels.
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_NEAR(law.Rank(ours[i]), law.Rank(theirs[i]), 1) << law.name << " " << i;
    }
}

// The parameter is the bit rate. At 8000 samples a second it gives the bits per code, from 2 at
// 16000 to 5 at 40000.
class G726 : public testing::TestWithParam<int> {
protected:
    static std::string CodeSize() { return " -code_size " + std::to_string(GetParam() / 8000) + " "; }
    static Pin Coded(int32_t packing) { return Audio(KST_STREAM_TYPE_G726_ADPCM).SubType(packing).Bitrate(GetParam()); }

    // The referee does not reproduce the ITU-T test sequences: its predictor drifts from the standard's, at 40 kbit/s
    // so far that tones and speech are ruined in either direction. White noise leaves the predictors little to do.
    static Path Source() { return referee::Fixture("white.wav", "-f lavfi -i anoisesrc=r=8000:d=0.513:seed=1:a=0.2"); }

    static void ExpectAgreement(const std::vector<int16_t>& ours, const std::vector<int16_t>& theirs) {
        const std::vector<int16_t> original = referee::DecodeAudio(Source());
        // About 6 dB for each bit but one: 6 dB at 16 kbit/s, 12 at 24, and 18 at both 32 and 40,
        // where the referee's drift forbids asking for more.
        const double leastSnr = 6 * (std::min(GetParam() / 8000, 4) - 1);
        // Equal lengths also rule out any delay or padding, which would spoil the sample by sample
        // comparison below.
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_EQ(ours.size(), original.size());
        EXPECT_GT(Snr(ours, original), leastSnr);
        EXPECT_GT(Snr(theirs, original), leastSnr);
        // The two decoders must be closer to each other than to the source, for they read the same
        // codes; 40 kbit/s has a lower bar because of the drift.
        EXPECT_GT(Snr(ours, theirs), GetParam() == 40000 ? 20 : 35);
    }
};

TEST_P(G726, GoesBothWaysInWav) {
    const Path ours =
        Convert(Socket::File(Source()), Socket::NewFile("out.wav").Add(Coded(KST_STREAM_SUBTYPE_G726_MSB_FIRST)));
    // Each file, the library's and then the referee's, is decoded by both sides, which tests
    // encoder and decoder apart.
    ExpectAgreement(DecodeAudio(ours), referee::DecodeAudio(ours));
    const Path theirs =
        referee::Fixture("g726.wav", "-i " + Quote(Source()) + " -c:a g726 -b:a " + std::to_string(GetParam()));
    ExpectAgreement(DecodeAudio(theirs), referee::DecodeAudio(theirs));
}

TEST_P(G726, GoesBothWaysLeastSignificantBitFirst) {
    const Pin pin = Coded(KST_STREAM_SUBTYPE_G726_LSB_FIRST).SampleRate(8000).Channels(1);
    const Path ours = Convert(Socket::File(Source()), RawOutput(KST_STREAM_TYPE_G726_ADPCM).Add(pin));
    const Path theirs =
        referee::Fixture("raw.g726", "-i " + Quote(Source()) + " -f g726le -b:a " + std::to_string(GetParam()));
    for (const Path& file : {ours, theirs}) {
        const Pin pushed = Coded(KST_STREAM_SUBTYPE_G726_LSB_FIRST).SampleRate(8000).Channels(1);
        Job job(Socket::Bare(KST_STREAM_TYPE_G726_ADPCM).Add(pushed), Socket::Bare().Add(Audio(KST_STREAM_TYPE_LPCM)));
        ASSERT_TRUE(job.Open());
        // 77 bytes are 616 bits, no whole number of codes of 3 or 5 bits, so at 24 and 40 kbit/s
        // codes straddle the pushed pieces and the decoder must carry the remaining bits over.
        ExpectAgreement(AsSamples<int16_t>(Join(job.Push(Cut(ReadFile(file), 77)))),
                        referee::DecodeAudio(file, "", "-f g726le" + CodeSize()));
    }
}

INSTANTIATE_TEST_SUITE_P(BitRates, G726, testing::Values(16000, 24000, 32000, 40000));

}  // namespace
}  // namespace test

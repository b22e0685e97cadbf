// Every channel reaches the speaker that it came from, in the files that other programs read: ffprobe names the
// layout that it sees, and ffmpeg's decode of each channel holds that channel's own tone.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "support/compare.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

struct Layout {
    const char* name;  ///< ffmpeg's
    int32_t mask;
    const char* source;  ///< the extension of the fixture, and so its format: AC-3 or WAVE
};

constexpr int kRate = 48000;
// One tone for each channel in WAVE order, far enough apart to tell; an LFE's lies below 120 Hz.
constexpr int kTones[] = {330, 500, 670, 840, 1010, 1180, 1350, 1520};
constexpr int kLfeTone = 60;

int ToneOf(const Layout& layout, int channel) {
    // The LFE's place among the channels is the number of speaker bits below its own.
    const bool lfe = (layout.mask & KST_SPEAKER_LFE) != 0 && std::popcount(uint32_t(layout.mask) & 0x7U) == channel;
    return lfe ? kLfeTone : kTones[channel];
}

int Channels(const Layout& layout) {
    return std::popcount(uint32_t(layout.mask));
}

Path Tones(const Layout& layout) {
    std::vector<int> tones;
    for (int channel = 0; channel < Channels(layout); ++channel) tones.push_back(ToneOf(layout, channel));
    const std::string codec = std::string(layout.source) == "ac3" ? "-b:a 448k" : "-c:a pcm_s16le";
    return referee::Fixture(std::string("speakers_") + layout.name + "." + layout.source,
                            referee::Tones(tones, layout.name, kRate) + codec);
}

// Goertzel: the power of one frequency in one channel.
double PowerAt(std::span<const int16_t> interleaved, int channel, int channels, int hertz) {
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * hertz / kRate);
    double previous = 0;
    double beforePrevious = 0;
    for (size_t i = channel; i < interleaved.size(); i += channels) {
        const double next = interleaved[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = next;
    }
    return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

// Each channel of ffmpeg's decode holds its own tone, some 20 dB above any other channel's.
void ExpectEveryChannelInPlace(const Path& file, const Layout& layout) {
    const auto pcm = referee::DecodeAudio(file);
    const int channels = Channels(layout);
    ASSERT_FALSE(pcm.empty());
    for (int channel = 0; channel < channels; ++channel) {
        const double own = PowerAt(pcm, channel, channels, ToneOf(layout, channel));
        for (int other = 0; other < channels; ++other) {
            if (other == channel) continue;
            EXPECT_GT(own, 100 * PowerAt(pcm, channel, channels, ToneOf(layout, other)))
                << "channel " << channel << " holds the tone of channel " << other;
        }
    }
}

struct FormatChunk {
    uint32_t size = 0;
    uint16_t tag = 0;
};

// The first "fmt " chunk, whatever chunks precede it.
FormatChunk FormatOf(const Path& wav) {
    const Bytes bytes = ReadFile(wav);
    const auto number = [&](size_t at, size_t count) {
        uint32_t value = 0;
        for (size_t i = count; i-- > 0;) value = value << 8 | bytes[at + i];
        return value;
    };
    for (size_t at = 12; at + 10 <= bytes.size(); at += 8 + number(at + 4, 4) + number(at + 4, 4) % 2) {
        if (std::string(bytes.begin() + at, bytes.begin() + at + 4) == "fmt ") {
            return {number(at + 4, 4), uint16_t(number(at + 8, 2))};
        }
    }
    return {};
}

// Of more than two channels, or more than 16 bits, a WAVE file says what it holds in WAVE_FORMAT_EXTENSIBLE, whose
// channel mask our reader also takes. Mono and stereo of 16 bits keep the plain 44-byte header.
TEST(SpeakerLayouts, WavNamesTheSpeakersOfEveryChannel) {
    struct Case {
        Layout layout;
        int32_t bits;
        uint16_t tag;
    };
    const Case kCases[] = {
        {{"mono", 0x04, "wav"}, 16, 1},
        {{"stereo", 0x03, "wav"}, 16, 1},
        {{"stereo", 0x03, "wav"}, 24, 0xFFFE},
        {{"2.1", 0x0B, "ac3"}, 16, 0xFFFE},
        {{"3.0", 0x07, "ac3"}, 16, 0xFFFE},
        {{"4.0", 0x107, "ac3"}, 16, 0xFFFE},
        {{"quad", 0x33, "ac3"}, 16, 0xFFFE},
        {{"5.1", 0x3F, "ac3"}, 16, 0xFFFE},
        {{"5.1(side)", 0x60F, "wav"}, 16, 0xFFFE},
        {{"7.1", 0x63F, "wav"}, 16, 0xFFFE},
        {{"quad(side)", 0x603, "wav"}, 32, 0xFFFE},
    };
    for (const auto& [layout, bits, tag] : kCases) {
        SCOPED_TRACE(std::string(layout.name) + " from " + layout.source + ", " + std::to_string(bits) + " bits");
        const Path wav = Convert(Socket::File(Tones(layout)),
                                 Socket::NewFile("speakers.wav").Add(Audio(KST_STREAM_TYPE_LPCM).Bits(bits)));
        const FormatChunk format = FormatOf(wav);
        EXPECT_EQ(format.tag, tag);
        EXPECT_EQ(format.size, tag == 1 ? 16U : 40U);
        const auto probed = referee::Probe(wav).at(0);
        // ffprobe leaves the speakers of a plain header to the player, who takes the usual ones of the count.
        if (tag != 1) {
            EXPECT_EQ(probed.at("channel_layout"), layout.name);
        }
        EXPECT_EQ(probed.at("bits_per_sample"), std::to_string(bits));
        ExpectEveryChannelInPlace(wav, layout);

        const Pin pin = Probe(wav).PinAt(0);
        EXPECT_EQ(AudioStreamInfo_channelLayout(pin.Info()), layout.mask);
        EXPECT_EQ(AudioStreamInfo_bitsPerSample(pin.Info()), bits);
        EXPECT_EQ(StreamInfo_streamType(pin.Info()), KST_STREAM_TYPE_LPCM);
    }
}

// The speaker of each channel of `mask`, in the order of its bits, with the side pair standing for the back pair.
std::vector<int32_t> Speakers(int32_t mask) {
    std::vector<int32_t> speakers;
    const bool sidesForSurround = (mask & (KST_SPEAKER_BACK_LEFT | KST_SPEAKER_BACK_RIGHT)) == 0;
    for (uint32_t rest = uint32_t(mask); rest != 0; rest &= rest - 1) {
        int32_t speaker = int32_t(rest & (0U - rest));
        if (sidesForSurround && speaker == KST_SPEAKER_SIDE_LEFT) speaker = KST_SPEAKER_BACK_LEFT;
        if (sidesForSurround && speaker == KST_SPEAKER_SIDE_RIGHT) speaker = KST_SPEAKER_BACK_RIGHT;
        speakers.push_back(speaker);
    }
    return speakers;
}

// In ffmpeg's decode, laid out as `seen`, the channel on each speaker of the source holds that channel's tone, some
// 20 dB above any other, and the channels on the other speakers are silent.
void ExpectEverySpeakerInPlace(const Path& file, const Layout& source, int32_t seen) {
    const auto pcm = referee::DecodeAudio(file);
    const auto from = Speakers(source.mask);
    const auto to = Speakers(seen);
    const int channels = int(to.size());
    ASSERT_FALSE(pcm.empty());
    for (int channel = 0; channel < channels; ++channel) {
        const auto found = std::ranges::find(from, to[channel]);
        double loudest = 0;
        for (int other = 0; other < Channels(source); ++other) {
            if (found != from.end() && other == found - from.begin()) continue;
            loudest = std::max(loudest, PowerAt(pcm, channel, channels, ToneOf(source, other)));
        }
        if (found == from.end()) {
            // A full-scale tone has a power of about 1e16 here.
            EXPECT_LT(loudest, 1e9) << "channel " << channel << " is not silent";
            continue;
        }
        const int own = int(found - from.begin());
        EXPECT_GT(PowerAt(pcm, channel, channels, ToneOf(source, own)), 100 * loudest)
            << "channel " << channel << " does not hold the tone of channel " << own;
    }
}

// A layout that has a channel configuration is written with it, side speakers standing for the surround pair as
// other encoders have them; one that has none goes into the smallest configuration that has all its speakers, the
// others silent. Configurations 1 to 7 have no back centre beside an LFE, so 4.1 is refused, naming its speakers.
TEST(SpeakerLayouts, AacPutsEveryChannelOnItsOwnSpeaker) {
    struct Case {
        Layout layout;
        const char* seen;  ///< ffmpeg's name for the AAC stream; null for a layout that AAC cannot carry
        int32_t seenMask;
    };
    const Case kCases[] = {
        {{"3.0", 0x07, "ac3"}, "3.0", 0x07},       {{"4.0", 0x107, "ac3"}, "4.0", 0x107},
        {{"5.0", 0x37, "ac3"}, "5.0", 0x37},       {{"5.1", 0x3F, "ac3"}, "5.1", 0x3F},
        {{"quad", 0x33, "ac3"}, "5.0", 0x37},      {{"3.0(back)", 0x103, "ac3"}, "4.0", 0x107},
        {{"2.1", 0x0B, "ac3"}, "5.1", 0x3F},       {{"3.1", 0x0F, "ac3"}, "5.1", 0x3F},
        {{"4.1", 0x10F, "ac3"}, nullptr, 0},       {{"mono", 0x04, "wav"}, "mono", 0x04},
        {{"stereo", 0x03, "wav"}, "stereo", 0x03}, {{"2.1", 0x0B, "wav"}, "5.1", 0x3F},
        {{"quad", 0x33, "wav"}, "5.0", 0x37},      {{"5.1(side)", 0x60F, "wav"}, "5.1", 0x3F},
        {{"7.1", 0x63F, "wav"}, "7.1", 0x63F},     {{"quad(side)", 0x603, "wav"}, "5.0", 0x37},
    };
    for (const auto& [layout, seen, seenMask] : kCases) {
        // ADTS states the channel configuration in every header, MP4 in its AudioSpecificConfig.
        for (const char* name : {"speakers.aac", "speakers.mp4"}) {
            SCOPED_TRACE(std::string(layout.name) + " from " + layout.source + " to " + name);
            const Socket input = Socket::File(Tones(layout));
            const Socket output = Socket::NewFile(name).Add(Audio(KST_STREAM_TYPE_AAC));
            if (!seen) {
                const Error error = ErrorOf(input, output);
                EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED));
                EXPECT_NE(error.hint.find("channel configuration for these speakers (FL FR FC LFE BC)"),
                          std::string::npos)
                    << error;
                continue;
            }
            const Path aac = Convert(input, output);
            EXPECT_EQ(referee::Probe(aac).at(0).at("channel_layout"), seen);
            ExpectEverySpeakerInPlace(aac, layout, seenMask);
        }
    }
}

// Three channels that nothing names, as a plain WAVE header has them, are read as 3.0, as encoders have always taken
// them.
TEST(SpeakerLayouts, AacCodesThreeUnnamedChannelsAs30) {
    const Bytes samples = referee::Ffmpeg(
        "-f lavfi -i 'aevalsrc=0.4*sin(2*PI*330*t)|0.4*sin(2*PI*500*t)|0.4*sin(2*PI*"
        "670*t):s=48000:d=1' -f s16le -");
    Bytes wav;
    const auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) wav.push_back(uint8_t(value >> (8 * i)));
    };
    const auto word = [&](const char* text) { wav.insert(wav.end(), text, text + 4); };
    word("RIFF"), put(uint32_t(36 + samples.size()), 4), word("WAVE"), word("fmt "), put(16, 4);
    put(1, 2), put(3, 2), put(48000, 4), put(48000 * 6, 4), put(6, 2), put(16, 2);
    word("data"), put(uint32_t(samples.size()), 4);
    wav.insert(wav.end(), samples.begin(), samples.end());

    const Path aac =
        Convert(Socket::File(TempFile("three.wav", wav)), Socket::NewFile("three.aac").Add(Audio(KST_STREAM_TYPE_AAC)));
    EXPECT_EQ(referee::Probe(aac).at(0).at("channel_layout"), "3.0");
    ExpectEverySpeakerInPlace(aac, {"3.0", 0x07, "wav"}, 0x07);
}

// Vorbis I, 4.3.9 fixes the speakers of each count of channels. Other layouts go into the smallest of those that has
// all their speakers, the other channels silent.
TEST(SpeakerLayouts, VorbisPutsEveryChannelOnItsOwnSpeaker) {
    struct Case {
        Layout layout;
        const char* seen;
        int32_t seenMask;
    };
    const Case kCases[] = {
        {{"mono", 0x04, "wav"}, "mono", 0x04}, {{"stereo", 0x03, "wav"}, "stereo", 0x03},
        {{"3.0", 0x07, "wav"}, "3.0", 0x07},   {{"4.0", 0x107, "wav"}, "6.1", 0x70F},
        {{"2.1", 0x0B, "wav"}, "5.1", 0x3F},   {{"quad", 0x33, "wav"}, "quad", 0x33},
        {{"5.1", 0x3F, "wav"}, "5.1", 0x3F},   {{"5.1(side)", 0x60F, "wav"}, "5.1", 0x3F},
        {{"7.1", 0x63F, "wav"}, "7.1", 0x63F},
    };
    for (const auto& [layout, seen, seenMask] : kCases) {
        SCOPED_TRACE(std::string(layout.name) + " from " + layout.source);
        const Path ogg =
            Convert(Socket::File(Tones(layout)), Socket::NewFile("speakers.ogg").Add(Audio(KST_STREAM_TYPE_VORBIS)));
        EXPECT_EQ(referee::Probe(ogg).at(0).at("channel_layout"), seen);
        ExpectEverySpeakerInPlace(ogg, layout, seenMask);
    }

    // Four channels that nothing names are coded in Vorbis's own order for four, each on its own channel.
    const Bytes four = referee::Ffmpeg(
        "-f lavfi -i 'aevalsrc=0.4*sin(2*PI*330*t)|0.4*sin(2*PI*500*t)|0.4*sin(2*PI*"
        "670*t)|0.4*sin(2*PI*840*t):s=48000:d=1' -f s16le -");
    const Path unnamed = Convert(Socket::File(TempFile("four.pcm", four)).Add(Pcm(kRate, 4)),
                                 Socket::NewFile("four.ogg").Add(Audio(KST_STREAM_TYPE_VORBIS)));
    EXPECT_EQ(referee::Probe(unnamed).at(0).at("channel_layout"), "quad");
    ExpectEverySpeakerInPlace(unnamed, {"quad", 0x33, "wav"}, 0x33);

    // No layout of Vorbis has the speakers beside the front centre.
    const Error error = ErrorOf(Socket::File(Tones({"FL+FR+FLC+FRC", 0xC3, "wav"})),
                                Socket::NewFile("inner.ogg").Add(Audio(KST_STREAM_TYPE_VORBIS)));
    EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED));
    EXPECT_NE(error.hint.find("Vorbis has no channel order for these speakers (FL FR FLC FRC)"), std::string::npos)
        << error;
}

// A count of channels alone means the usual speakers of that count, as ffmpeg's `-ac` has them: five are 5.0 and seven
// 6.1, as three to eight are. That holds for raw PCM that says only its count, and for an output pin that asks only a
// count, into which a stereo source goes on its own two speakers.
TEST(SpeakerLayouts, ACountAloneTakesTheUsualSpeakersOfThatCount) {
    struct Case {
        int32_t rawChannels;  ///< of a raw PCM source; 0 for a stereo WAVE file
        int32_t askedChannels;
        const char* output;
        int32_t streamType;
        const char* seen;  ///< ffprobe's name for the output's layout
        int32_t seenMask;
    };
    const Case kCases[] = {
        {5, 0, "five.wav", KST_STREAM_TYPE_LPCM, "5.0", 0x37},
        {7, 0, "seven.wav", KST_STREAM_TYPE_LPCM, "6.1", 0x70F},
        {5, 0, "five.aac", KST_STREAM_TYPE_AAC, "5.0", 0x37},
        {7, 0, "seven.ogg", KST_STREAM_TYPE_VORBIS, "6.1", 0x70F},
        {0, 5, "five.wav", KST_STREAM_TYPE_LPCM, "5.0", 0x37},
        {0, 7, "seven.wav", KST_STREAM_TYPE_LPCM, "6.1", 0x70F},
        {0, 5, "five.aac", KST_STREAM_TYPE_AAC, "5.0", 0x37},
        {0, 5, "five.ogg", KST_STREAM_TYPE_VORBIS, "5.0", 0x37},
        {0, 7, "seven.ogg", KST_STREAM_TYPE_VORBIS, "6.1", 0x70F},
    };
    for (const auto& [rawChannels, askedChannels, output, streamType, seen, seenMask] : kCases) {
        SCOPED_TRACE(std::to_string(rawChannels) + " raw channel(s), " + std::to_string(askedChannels) + " asked, to " +
                     output);
        Layout source{"stereo", 0x03, "wav"};
        Socket input = Socket::File(Tones(source));
        if (rawChannels != 0) {
            source = {seen, seenMask, "pcm"};
            std::string tones;
            for (int channel = 0; channel < rawChannels; ++channel) {
                tones += (channel ? "|" : "") + std::string("0.4*sin(2*PI*") + std::to_string(ToneOf(source, channel)) +
                         "*t)";
            }
            const Bytes samples = referee::Ffmpeg("-f lavfi -i 'aevalsrc=" + tones + ":s=48000:d=1' -f s16le -");
            input = Socket::File(TempFile("unnamed.pcm", samples)).Add(Pcm(kRate, rawChannels));
        }
        Pin pin = Audio(streamType);
        if (askedChannels != 0) pin = pin.Channels(askedChannels);
        const Path file = Convert(input, Socket::NewFile(output).Add(pin));
        EXPECT_EQ(referee::Probe(file).at(0).at("channel_layout"), seen);
        ExpectEverySpeakerInPlace(file, source, seenMask);
    }
}

}  // namespace
}  // namespace test

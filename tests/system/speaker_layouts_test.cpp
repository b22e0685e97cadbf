// Every channel reaches the speaker that it came from, in the files that other programs read: ffprobe names the
// layout that it sees, and ffmpeg's decode of each channel holds that channel's own tone.
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <vector>

#include "support/compare.h"
#include "support/damage.h"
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
constexpr int kTones[] = {330, 500, 670, 840, 1010, 1180, 1350, 1520, 1690, 1860, 2030, 2200, 2370, 2540, 2710, 2880};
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

// ffprobe's names of the layouts that the outputs below are seen in.
int32_t MaskOfName(const std::string& name) {
    constexpr std::pair<const char*, int32_t> kNames[] = {
        {"mono", 0x04},       {"stereo", 0x03},
        {"2.1", 0x0B},        {"3.0", 0x07},
        {"3.0(back)", 0x103}, {"4.0", 0x107},
        {"quad", 0x33},       {"quad(side)", 0x603},
        {"3.1", 0x0F},        {"5.0", 0x37},
        {"5.0(side)", 0x607}, {"4.1", 0x10F},
        {"5.1", 0x3F},        {"5.1(side)", 0x60F},
        {"6.0", 0x707},       {"6.1", 0x70F},
        {"7.0", 0x637},       {"7.1", 0x63F},
        {"7.1(wide)", 0xFF},  {"6.1(back)", 0x13F},
        {"hexagonal", 0x137}, {"7.1(wide-side)", 0x6CF},
    };
    for (const auto& [known, mask] : kNames) {
        if (name == known) return mask;
    }
    return 0;
}

// The other speaker of a surround pair: side and back stand for each other where a layout has only one of them.
int32_t Counterpart(int32_t speaker) {
    switch (speaker) {
        case KST_SPEAKER_SIDE_LEFT: return KST_SPEAKER_BACK_LEFT;
        case KST_SPEAKER_SIDE_RIGHT: return KST_SPEAKER_BACK_RIGHT;
        case KST_SPEAKER_BACK_LEFT: return KST_SPEAKER_SIDE_LEFT;
        case KST_SPEAKER_BACK_RIGHT: return KST_SPEAKER_SIDE_RIGHT;
        default: return 0;
    }
}

// Whether a channel of `speaker` may play on `seen`'s `place`: its own, or its counterpart that `seen` has alone.
bool Fits(int32_t speaker, int32_t place, int32_t seen) {
    return speaker == place || (Counterpart(speaker) == place && (seen & speaker) == 0);
}

// The speakers of `mask` in the order of its channels.
std::vector<int32_t> ChannelSpeakers(int32_t mask) {
    std::vector<int32_t> speakers;
    for (uint32_t rest = uint32_t(mask); rest != 0; rest &= rest - 1) speakers.push_back(int32_t(rest & (0U - rest)));
    return speakers;
}

bool HoldsEverySpeaker(int32_t output, int32_t source) {
    const auto places = ChannelSpeakers(output);
    const auto from = ChannelSpeakers(source);
    return std::ranges::all_of(from, [&](int32_t speaker) {
        // Two of the source's speakers cannot share one place.
        const bool own = (output & speaker) != 0;
        return own || (std::ranges::any_of(places, [&](int32_t place) { return Fits(speaker, place, output); }) &&
                       (source & Counterpart(speaker)) == 0);
    });
}

// In ffmpeg's decode, laid out as `seen`: each channel on a speaker of the source (or on its counterpart, where `seen`
// has that alone) holds that speaker's tone at least as loud as any other; a tone kept whole in its own channel
// reaches no other above -20 dB. The tones of the speakers that the output lacks are mixed into other channels, never
// at full level alone into one that is not theirs, and, but for the LFE's, are not lost; an LFE that only the output
// has stays silent.
void ExpectSpeakersKeptOrMixed(const Path& file, const Layout& source, int32_t seen) {
    const auto pcm = referee::DecodeAudio(file);
    ASSERT_FALSE(pcm.empty());
    const auto from = ChannelSpeakers(source.mask);
    const auto to = ChannelSpeakers(seen);
    const int channels = int(to.size());
    const int tones = int(from.size());
    std::vector<std::vector<double>> power(channels, std::vector<double>(tones));
    double full = 0;
    for (int channel = 0; channel < channels; ++channel) {
        for (int tone = 0; tone < tones; ++tone) {
            power[channel][tone] = PowerAt(pcm, channel, channels, ToneOf(source, tone));
            full = std::max(full, power[channel][tone]);
        }
    }
    // The source channel that each channel plays, the loudest of those that fit its speaker; -1 for none.
    std::vector<int> own(channels, -1);
    std::vector<bool> whole(tones);
    for (int channel = 0; channel < channels; ++channel) {
        for (int tone = 0; tone < tones; ++tone) {
            if (!Fits(from[tone], to[channel], seen)) continue;
            if (own[channel] < 0 || power[channel][tone] > power[channel][own[channel]]) own[channel] = tone;
        }
        if (own[channel] >= 0 && power[channel][own[channel]] > 0.71 * full) whole[own[channel]] = true;
    }
    for (int channel = 0; channel < channels; ++channel) {
        const int heardTones = int(std::ranges::count_if(power[channel], [&](double p) { return p > full / 100; }));
        for (int tone = 0; tone < tones; ++tone) {
            if (tone == own[channel]) continue;
            const double heard = power[channel][tone];
            if (whole[tone] || (own[channel] < 0 && to[channel] == KST_SPEAKER_LFE)) {
                EXPECT_LT(heard, full / 100) << "channel " << channel << " holds the tone of channel " << tone;
            } else if (own[channel] >= 0) {
                EXPECT_LT(heard, 1.1 * power[channel][own[channel]])
                    << "channel " << channel << " is louder in the tone of channel " << tone << " than in its own";
            } else if (heardTones == 1) {
                EXPECT_LT(heard, 0.71 * full) << "channel " << channel << " plays channel " << tone << " alone";
            }
        }
    }
    for (int tone = 0; tone < tones; ++tone) {
        if (from[tone] == KST_SPEAKER_LFE) continue;
        double loudest = 0;
        for (int channel = 0; channel < channels; ++channel) loudest = std::max(loudest, power[channel][tone]);
        EXPECT_GT(loudest, full / 100) << "the tone of channel " << tone << " is lost";
    }
}

// The tones of every layout of three to eight channels that the library names, from AC-3 where AC-3 has it, through
// each output that has speakers of its own, by a pin that asks the input's count, one that asks no count and one that
// asks another. The input's speakers are kept where the output carries them, those of a count left open go into the
// smallest layout of the output that has them all, and others are mixed into the output's own layout of the count
// asked: no channel is ever written to another's speaker.
TEST(SpeakerLayouts, EveryOutputKeepsOrMixesTheSpeakersOfEveryLayout) {
    const Layout kLayouts[] = {
        {"2.1", 0x0B, "ac3"},  {"3.0", 0x07, "ac3"},  {"3.0(back)", 0x103, "ac3"},
        {"4.0", 0x107, "ac3"}, {"quad", 0x33, "ac3"}, {"quad(side)", 0x603, "wav"},
        {"3.1", 0x0F, "ac3"},  {"5.0", 0x37, "ac3"},  {"5.0(side)", 0x607, "wav"},
        {"4.1", 0x10F, "ac3"}, {"5.1", 0x3F, "ac3"},  {"5.1(side)", 0x60F, "wav"},
        {"6.0", 0x707, "wav"}, {"6.1", 0x70F, "wav"}, {"7.0", 0x637, "wav"},
        {"7.1", 0x63F, "wav"},
    };
    struct Output {
        const char* name;
        int32_t streamType;
        std::vector<int32_t> carried;  ///< The layouts that it writes as they are; empty for any.
    };
    const Output kOutputs[] = {
        {"speakers.wav", KST_STREAM_TYPE_LPCM, {}},
        {"speakers.mp4", KST_STREAM_TYPE_AAC, {0x07, 0x107, 0x37, 0x607, 0x3F, 0x60F, 0x63F}},
        {"speakers.ogg", KST_STREAM_TYPE_VORBIS, {0x07, 0x33, 0x603, 0x37, 0x607, 0x3F, 0x60F, 0x70F, 0x63F}},
        {"speakers.mpg", KST_STREAM_TYPE_LPCM, {0x0B, 0x107, 0x37, 0x3F, 0x70F, 0x63F}},
        {"speakers.m2ts",
         KST_STREAM_TYPE_LPCM,
         {0x07, 0x103, 0x107, 0x33, 0x603, 0x37, 0x607, 0x3F, 0x60F, 0x637, 0x63F}},
    };
    for (const Layout& layout : kLayouts) {
        const int channels = Channels(layout);
        for (const Output& output : kOutputs) {
            const bool carried = output.carried.empty() || std::ranges::count(output.carried, layout.mask) != 0;
            for (const int asked : {channels, 0, channels == 6 ? 8 : 6}) {
                SCOPED_TRACE(std::string(layout.name) + " from " + layout.source + " to " + output.name + ", " +
                             std::to_string(asked) + " channel(s) asked");
                Pin pin = Audio(output.streamType);
                if (asked != 0) pin = pin.Channels(asked);
                const Socket input = Socket::File(Tones(layout));
                const Socket target = Socket::NewFile(output.name).Add(pin);
                // AAC has no channel configuration of seven channels. A count left open where no layout of the
                // output holds every speaker is refused by the encoders, naming the speakers, and mixed into the
                // PCM of discs.
                const bool encoded = output.streamType != KST_STREAM_TYPE_LPCM;
                const bool holdable = output.carried.empty() || std::ranges::any_of(output.carried, [&](int32_t mask) {
                                          return HoldsEverySpeaker(mask, layout.mask);
                                      });
                const bool aac = output.streamType == KST_STREAM_TYPE_AAC;
                if ((aac && asked == 7) || (encoded && asked == 0 && !holdable)) {
                    EXPECT_NE(ErrorOf(input, target).hint, "");
                    continue;
                }
                const Path file = Convert(input, target);
                const int32_t seen = MaskOfName(referee::Probe(file).at(0).at("channel_layout"));
                ASSERT_NE(seen, 0) << referee::Probe(file).at(0).at("channel_layout");
                if (asked != 0) {
                    EXPECT_EQ(Channels({"", seen, ""}), asked);
                }
                if (asked == channels && carried) {
                    EXPECT_TRUE(HoldsEverySpeaker(seen, layout.mask));
                }
                if (asked == 0 && holdable) {
                    EXPECT_TRUE(HoldsEverySpeaker(seen, layout.mask));
                }
                ExpectSpeakersKeptOrMixed(file, layout, seen);
            }
        }
    }
}

// The level in dB of each tone of `source` in each channel of ffmpeg's decode of `file` (`channels` of them), against
// that tone in its own channel of the source file, as ffmpeg decodes that too.
std::vector<std::vector<double>> ToneLevels(const Path& file, const Path& sourceFile, const Layout& source,
                                            int channels, const std::string& inputOptions = "") {
    const auto pcm = referee::DecodeAudio(file, "", inputOptions);
    const auto original = referee::DecodeAudio(sourceFile);
    const int tones = Channels(source);
    std::vector<std::vector<double>> levels(channels, std::vector<double>(tones));
    for (int tone = 0; tone < tones; ++tone) {
        const double own = PowerAt(original, tone, tones, ToneOf(source, tone));
        for (int channel = 0; channel < channels; ++channel) {
            levels[channel][tone] =
                10 * std::log10(PowerAt(pcm, channel, channels, ToneOf(source, tone)) / own + 1e-30);
        }
    }
    return levels;
}

// `gains` (one row per channel of the output, one column per tone of the source, as amplitudes) holds every tone
// within 2 dB, and where it has 0 the tone stays 40 dB below the loudest. With `common`, all gains may differ from
// what they say by one common factor, as a decoder's headroom does.
void ExpectGains(const std::vector<std::vector<double>>& levels, const std::vector<std::vector<double>>& gains,
                 bool common) {
    ASSERT_EQ(levels.size(), gains.size());
    double offset = 0;
    double loudest = 0;
    int count = 0;
    for (size_t channel = 0; channel < gains.size(); ++channel) {
        for (size_t tone = 0; tone < gains[channel].size(); ++tone) {
            if (gains[channel][tone] == 0) continue;
            offset += levels[channel][tone] - 20 * std::log10(gains[channel][tone]);
            loudest = std::max(loudest, 20 * std::log10(gains[channel][tone]));
            ++count;
        }
    }
    offset = common && count > 0 ? offset / count : 0;
    for (size_t channel = 0; channel < gains.size(); ++channel) {
        for (size_t tone = 0; tone < gains[channel].size(); ++tone) {
            const double level = levels[channel][tone] - offset;
            if (gains[channel][tone] == 0) {
                EXPECT_LT(level, loudest - 40) << "channel " << channel << " holds tone " << tone;
            } else {
                EXPECT_NEAR(level, 20 * std::log10(gains[channel][tone]), 2)
                    << "channel " << channel << ", tone " << tone;
            }
        }
    }
}

// Each channel of `seen` holds the tone of the source's channel on its speaker, or else on that speaker's counterpart,
// at that tone's level, and no other tone; a channel with neither is silent.
std::vector<std::vector<double>> MovedGains(const Layout& source, int32_t seen) {
    const auto from = ChannelSpeakers(source.mask);
    std::vector<std::vector<double>> gains;
    for (const int32_t place : ChannelSpeakers(seen)) {
        std::vector<double> row(from.size());
        const auto own = std::ranges::find(from, place);
        const auto other = std::ranges::find(from, Counterpart(place));
        if (own != from.end()) {
            row[own - from.begin()] = 1;
        } else if (other != from.end() && (seen & Counterpart(place)) == 0) {
            row[other - from.begin()] = 1;
        }
        gains.push_back(row);
    }
    return gains;
}

// Where an output has a surround pair of one kind alone (a pin asks for 5.1 with its sides of 5.1 with its back pair,
// or the layout that a count left open gets has it), the input's pair of the other kind stands on it at its level, as
// ffmpeg's `aformat` moves it, beside a back centre too: each channel holds the tone of its own speaker or of that
// speaker's counterpart, within 2 dB (what Vorbis keeps of the LFE's 60 Hz), and no other. A layout asked that the PCM
// of discs does not carry is mixed into its own layout of the count, and refused by the encoders. Beside a back pair
// of its own, 7.1's side pair is heard from between the fronts and the backs.
TEST(SpeakerLayouts, ASurroundPairStandsForTheOtherKind) {
    constexpr double kA = 0.585786;  // 1 / (1 + sqrt 1/2)
    constexpr double kB = 0.414214;
    struct Case {
        Layout source;
        int32_t asked;  ///< 0 leaves the count open
        /// For each channel of the output where it has the layout asked; empty where the pair moves.
        std::vector<std::vector<double>> gains{};
    };
    const Case kCases[] = {
        {{"quad", 0x33, "wav"}, 0x603},
        {{"quad(side)", 0x603, "wav"}, 0x33},
        {{"5.0", 0x37, "wav"}, 0x607},
        {{"5.0(side)", 0x607, "wav"}, 0x37},
        {{"5.1", 0x3F, "wav"}, 0x60F},
        {{"5.1(side)", 0x60F, "wav"}, 0x3F},
        {{"6.1", 0x70F, "wav"}, 0x13F},
        {{"6.1(back)", 0x13F, "wav"}, 0x70F},
        {{"hexagonal", 0x137, "wav"}, 0x707},
        {{"6.0", 0x707, "wav"}, 0x137},
        {{"hexagonal", 0x137, "wav"}, 0},
        {{"6.1(back)", 0x13F, "wav"}, 0},
        {{"7.1", 0x63F, "wav"},
         0x13F,
         {{kA, 0, 0, 0, 0, 0, kB, 0},
          {0, kA, 0, 0, 0, 0, 0, kB},
          {0, 0, kA, 0, 0, 0, 0, 0},
          {0, 0, 0, kA, 0, 0, 0, 0},
          {0, 0, 0, 0, kA, 0, kB, 0},
          {0, 0, 0, 0, 0, kA, 0, kB},
          {0, 0, 0, 0, 0, 0, 0, 0}}},
    };
    const struct {
        const char* name;
        int32_t streamType;
    } kOutputs[] = {
        {"speakers.wav", KST_STREAM_TYPE_LPCM},    {"speakers.pcm", KST_STREAM_TYPE_LPCM},
        {"speakers.mp4", KST_STREAM_TYPE_AAC},     {"speakers.ogg", KST_STREAM_TYPE_VORBIS},
        {"speakers.webm", KST_STREAM_TYPE_VORBIS}, {"speakers.mpg", KST_STREAM_TYPE_LPCM},
        {"speakers.m2ts", KST_STREAM_TYPE_LPCM},
    };
    for (const auto& [source, asked, gains] : kCases) {
        for (const auto& output : kOutputs) {
            const bool raw = std::string(output.name).ends_with(".pcm");
            if (raw && asked == 0) continue;
            SCOPED_TRACE(std::string(source.name) + " into " + output.name + " as " + std::to_string(asked));
            Pin pin = Audio(output.streamType);
            if (asked != 0)
                pin = pin.Channels(std::popcount(uint32_t(asked))).Set(AudioStreamInfo_setChannelLayout, asked);
            const Socket input = Socket::File(Tones(source));
            const Socket target = Socket::NewFile(output.name).Add(pin);
            const bool encoded = output.streamType != KST_STREAM_TYPE_LPCM;
            const bool asksOwn = encoded && asked != 0 &&
                                 (output.streamType == KST_STREAM_TYPE_AAC
                                      ? std::ranges::count(std::array{0x3F, 0x60F, 0x37, 0x607}, asked) != 0
                                      : std::ranges::count(std::array{0x33, 0x37, 0x3F, 0x70F}, asked) != 0);
            // No channel configuration of AAC has a back centre beside a back pair.
            const bool aacOpen = asked == 0 && output.streamType == KST_STREAM_TYPE_AAC;
            if ((encoded && asked != 0 && !asksOwn) || aacOpen) {
                EXPECT_NE(ErrorOf(input, target).hint, "");
                continue;
            }
            const Path file = Convert(input, target);
            const int32_t seen = raw ? asked : MaskOfName(referee::Probe(file).at(0).at("channel_layout"));
            ASSERT_NE(seen, 0);
            const int channels = std::popcount(uint32_t(seen));
            const std::string rawOptions = "-f s16le -ar 48000 -ac " + std::to_string(channels);
            if (!gains.empty() && seen == asked) {
                ExpectGains(ToneLevels(file, Tones(source), source, channels, raw ? rawOptions : ""), gains, false);
            } else if (HoldsEverySpeaker(seen, source.mask)) {
                ExpectGains(ToneLevels(file, Tones(source), source, channels, raw ? rawOptions : ""),
                            MovedGains(source, seen), false);
            } else {
                ExpectSpeakersKeptOrMixed(file, source, seen);
            }
        }
    }
}

// A/52, 7.8: the downmix of each speaker of an AC-3 stream into one or two channels, at the stream's cmixlev and
// surmixlev (ffmpeg's encoder writes code 1 of each: -4.5 dB and -6 dB), before the headroom that a downmix takes.
// One channel is the mono downmix (C = clev x sqrt 2 x C + (L + R + slev x surrounds) / sqrt 2); two are Lt/Rt,
// whose matrix puts every surround into both at -3 dB.
std::vector<std::vector<double>> Ac3DownmixGains(int32_t mask, int channels) {
    constexpr double kHalf = 1 / std::numbers::sqrt2;
    constexpr double kCentre = 0.5946035575;
    constexpr double kSurround = 0.5;
    const bool threeFronts = (mask & 0x7) == 0x7;
    std::vector<std::vector<double>> gains(channels);
    for (const int32_t speaker : ChannelSpeakers(mask)) {
        const bool surround = (speaker & 0x130) != 0;
        if (channels == 1) {
            double gain = 0;
            if (speaker == KST_SPEAKER_FRONT_LEFT || speaker == KST_SPEAKER_FRONT_RIGHT) gain = kHalf;
            if (speaker == KST_SPEAKER_FRONT_CENTER) gain = threeFronts ? 2 * kHalf * kCentre : 1;
            if (surround) gain = kHalf * kSurround;
            gains[0].push_back(gain);
            continue;
        }
        for (int side = 0; side < 2; ++side) {
            const int32_t front = side == 0 ? KST_SPEAKER_FRONT_LEFT : KST_SPEAKER_FRONT_RIGHT;
            double gain = speaker == front ? 1 : 0;
            if (speaker == KST_SPEAKER_FRONT_CENTER || surround) gain = kHalf;
            gains[side].push_back(gain);
        }
    }
    return gains;
}

// Every layout of AC-3 into one channel and into two: each speaker is heard at the level of A/52's downmix, the
// surrounds at the stream's surround mix level, where an Lt/Rt pair summed to one channel would cancel them (ffmpeg's
// `-ac 1` keeps them too), or, where the count is the stream's, on its own speaker.
TEST(SpeakerLayouts, Ac3IntoMonoAndStereoKeepsEverySpeaker) {
    const Layout kLayouts[] = {
        {"mono", 0x04, "ac3"}, {"stereo", 0x03, "ac3"},        {"3.0", 0x07, "ac3"}, {"3.0(back)", 0x103, "ac3"},
        {"4.0", 0x107, "ac3"}, {"quad", 0x33, "ac3"},          {"5.0", 0x37, "ac3"}, {"FC+LFE", 0x0C, "ac3"},
        {"2.1", 0x0B, "ac3"},  {"FL+FR+LFE+BC", 0x10B, "ac3"}, {"3.1", 0x0F, "ac3"}, {"4.1", 0x10F, "ac3"},
        {"5.1", 0x3F, "ac3"},
    };
    for (const Layout& layout : kLayouts) {
        for (const int channels : {1, 2}) {
            SCOPED_TRACE(std::string(layout.name) + " into " + std::to_string(channels) + " channel(s)");
            const Path wav =
                Convert(Socket::File(Tones(layout)),
                        Socket::NewFile("downmix.wav").Add(Audio(KST_STREAM_TYPE_LPCM).Channels(channels)));
            // A count that is the stream's own keeps its speakers, an LFE beside a centre too.
            const auto gains =
                Channels(layout) == channels ? MovedGains(layout, layout.mask) : Ac3DownmixGains(layout.mask, channels);
            ExpectGains(ToneLevels(wav, Tones(layout), layout, channels), gains, true);
        }
    }
}

// AAC's six channels are 5.1, which other encoders write with its sides: 6.0 asked for six channels of it keeps its
// side pair alone on the surround channels, and its back centre goes into the front pair at -3 dB, beside no other
// surround.
TEST(SpeakerLayouts, SixChannelsOfAacTake60WithItsSidesOnTheirOwn) {
    constexpr double kA = 0.585786;  // 1 / (1 + sqrt 1/2)
    constexpr double kB = 0.414214;
    const Layout source{"6.0", 0x707, "wav"};
    const Path aac =
        Convert(Socket::File(Tones(source)), Socket::NewFile("six.mp4").Add(Audio(KST_STREAM_TYPE_AAC).Channels(6)));
    EXPECT_EQ(referee::Probe(aac).at(0).at("channel_layout"), "5.1");
    // Tones FL FR FC BC SL SR, in ffmpeg's FL FR FC LFE BL BR.
    ExpectGains(ToneLevels(aac, Tones(source), source, 6),
                {{kA, 0, 0, kB, 0, 0},
                 {0, kA, 0, kB, 0, 0},
                 {0, 0, kA, 0, 0, 0},
                 {0, 0, 0, 0, 0, 0},
                 {0, 0, 0, 0, kA, 0},
                 {0, 0, 0, 0, 0, kA}},
                false);
}

// Layer II's multichannel extension has a centre, one or two surround channels and an LFE: asked for the input's count,
// a layout that it has is kept, and one that it has not (a back centre beside the side pair) is mixed into 3/2 with
// LFE. ffmpeg decodes only the extension's stereo base, so the speakers are not judged here.
TEST(SpeakerLayouts, MultichannelLayerTwoCodesTheInputsCount) {
    for (const Layout& layout : {Layout{"6.0", 0x707, "wav"}, Layout{"5.1(side)", 0x60F, "wav"},
                                 Layout{"quad(side)", 0x603, "wav"}, Layout{"3.0(back)", 0x103, "wav"}}) {
        SCOPED_TRACE(layout.name);
        const Pin pin = Audio(KST_STREAM_TYPE_MPEG_AUDIO)
                            .SubType(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2)
                            .Bitrate(384000)
                            .Channels(Channels(layout));
        const Path mp2 = Convert(Socket::File(Tones(layout)), Socket::NewFile("speakers.mp2").Add(pin));
        EXPECT_EQ(referee::Probe(mp2).at(0).at("codec_name"), "mp2");
    }
}

// ffmpeg's AVIs of 5.1 write WAVE_FORMAT_EXTENSIBLE, whose subformat and speakers are read; an AC-3 stream's channels
// are its frames', here under a plain tag whose header says 5.
TEST(SpeakerLayouts, AviSoundIsReadOnItsSpeakers) {
    const Layout layout{"5.1", 0x3F, "avi"};
    std::vector<int> tones;
    for (int channel = 0; channel < Channels(layout); ++channel) tones.push_back(ToneOf(layout, channel));
    const std::string sound = referee::Tones(tones, layout.name, kRate);
    const Path pcm = referee::Fixture("speakers_pcm24.avi", sound + "-c:a pcm_s24le");
    const Path floats = referee::Fixture("speakers_float.avi", sound + "-c:a pcm_f32le");
    const Path ac3 = referee::Fixture("speakers_ac3.avi", sound + "-c:a ac3 -b:a 448k");
    Bytes miscounted = ReadFile(ac3);
    const size_t format = FindChunk(miscounted, "strl/strf").value() + 8;
    miscounted = Damage(Damage(miscounted, format, Le16(0x2000)), format + 2, Le16(5));
    for (const Path& avi : {pcm, floats, ac3, TempFile("miscounted.avi", miscounted)}) {
        SCOPED_TRACE(avi);
        const Path wav = Convert(Socket::File(avi), Socket::NewFile("speakers.wav").Add(Audio(KST_STREAM_TYPE_LPCM)));
        EXPECT_EQ(referee::Probe(wav).at(0).at("channel_layout"), "5.1");
        ExpectEveryChannelInPlace(wav, layout);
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

// The speakers of WAVE_FORMAT_EXTENSIBLE, bit by bit, as ffmpeg names them.
constexpr const char* kSpeakerNames[] = {"FL", "FR", "FC", "LFE", "BL",  "BR",  "FLC", "FRC", "BC",
                                         "SL", "SR", "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};

// "FL+FR+SL" as a mask; 0 where a speaker has no bit of the WAVE mask (ffmpeg's wide pair, say).
int32_t MaskOfSpeakers(const std::string& names) {
    int32_t mask = 0;
    for (const std::string& name : Split(names, '+')) {
        const auto found = std::ranges::find(kSpeakerNames, name);
        if (found == std::end(kSpeakerNames)) return 0;
        mask |= 1 << (found - std::begin(kSpeakerNames));
    }
    return mask;
}

std::string SpeakerList(int32_t mask) {
    std::string names;
    for (const int32_t speaker : ChannelSpeakers(mask)) {
        names += (names.empty() ? "" : "+") + std::string(kSpeakerNames[std::countr_zero(uint32_t(speaker))]);
    }
    return names;
}

// The layouts that `ffmpeg -layouts` names, with their speakers, but DL+DR and 22.2, which WAVE's mask cannot name.
constexpr std::pair<const char*, const char*> kFfmpegLayouts[] = {
    {"mono", "FC"},
    {"stereo", "FL+FR"},
    {"2.1", "FL+FR+LFE"},
    {"3.0", "FL+FR+FC"},
    {"3.0(back)", "FL+FR+BC"},
    {"4.0", "FL+FR+FC+BC"},
    {"quad", "FL+FR+BL+BR"},
    {"quad(side)", "FL+FR+SL+SR"},
    {"3.1", "FL+FR+FC+LFE"},
    {"5.0", "FL+FR+FC+BL+BR"},
    {"5.0(side)", "FL+FR+FC+SL+SR"},
    {"4.1", "FL+FR+FC+LFE+BC"},
    {"5.1", "FL+FR+FC+LFE+BL+BR"},
    {"5.1(side)", "FL+FR+FC+LFE+SL+SR"},
    {"6.0", "FL+FR+FC+BC+SL+SR"},
    {"6.0(front)", "FL+FR+FLC+FRC+SL+SR"},
    {"hexagonal", "FL+FR+FC+BL+BR+BC"},
    {"6.1", "FL+FR+FC+LFE+BC+SL+SR"},
    {"6.1(back)", "FL+FR+FC+LFE+BL+BR+BC"},
    {"6.1(front)", "FL+FR+LFE+FLC+FRC+SL+SR"},
    {"7.0", "FL+FR+FC+BL+BR+SL+SR"},
    {"7.0(front)", "FL+FR+FC+FLC+FRC+SL+SR"},
    {"7.1", "FL+FR+FC+LFE+BL+BR+SL+SR"},
    {"7.1(wide)", "FL+FR+FC+LFE+BL+BR+FLC+FRC"},
    {"7.1(wide-side)", "FL+FR+FC+LFE+FLC+FRC+SL+SR"},
    {"octagonal", "FL+FR+FC+BL+BR+BC+SL+SR"},
    {"hexadecagonal", "FL+FR+FC+BL+BR+BC+SL+SR+TFL+TFC+TFR+TBL+TBC+TBR+WL+WR"},
};

// ffmpeg's own list, name by name.
std::map<std::string, std::string> FfmpegLayouts() {
    std::map<std::string, std::string> named;
    const ProcessResult listed = RunOrThrow("ffmpeg -hide_banner -layouts");
    bool standard = false;
    for (const std::string& line : Split(listed.output, '\n')) {
        if (line.starts_with("Standard channel layouts")) standard = true;
        std::vector<std::string> words;
        std::ranges::copy_if(Split(line, ' '), std::back_inserter(words),
                             [](const std::string& cell) { return !cell.empty(); });
        if (standard && words.size() == 2 && words[0] != "NAME") named[words[0]] = words[1];
    }
    return named;
}

// The speakers of ffprobe's name for a stream's layout: a name of `ffmpeg -layouts`, "3 channels (FL+FR+SL)", or
// "unknown" for channels that nothing names, which players take as mono or stereo.
int32_t SeenMask(const Path& file) {
    const auto stream = referee::Probe(file).at(0);
    const std::string& name = stream.at("channel_layout");
    const int channels = std::stoi(stream.at("channels"));
    if (name == "unknown") return channels == 1 ? 0x04 : channels == 2 ? 0x03 : 0;
    const size_t open = name.find(" channels (");
    if (open != std::string::npos && name.ends_with(')')) {
        const size_t first = open + std::string_view(" channels (").size();
        return MaskOfSpeakers(name.substr(first, name.size() - first - 1));
    }
    const auto known =
        std::ranges::find(kFfmpegLayouts, name, [](const auto& layout) { return std::string(layout.first); });
    return known == std::end(kFfmpegLayouts) ? 0 : MaskOfSpeakers(known->second);
}

struct SoundFamily {
    const char* name;
    const char* file;
    int32_t streamType;
    int32_t subType = KST_STREAM_SUBTYPE_UNKNOWN;
    std::vector<int32_t> holders{};  ///< the layouts that a count left open may get; empty for any
};

// Layer II's multichannel extension: the front pair with or without a centre and an LFE, and no surround, a back
// centre or a surround pair.
std::vector<int32_t> MultichannelLayouts() {
    std::vector<int32_t> layouts;
    for (const int32_t centre : {0, 0x04}) {
        for (const int32_t lfe : {0, 0x08}) {
            for (const int32_t surround : {0, 0x100, 0x30, 0x600}) {
                // An LFE alone is no extension: 2.1 goes into 5.1.
                if (centre != 0 || surround != 0 || lfe == 0) layouts.push_back(0x03 | centre | lfe | surround);
            }
        }
    }
    return layouts;
}

const SoundFamily kFamilies[] = {
    {"WAV", "table.wav", KST_STREAM_TYPE_LPCM},
    {"AAC", "table.mp4", KST_STREAM_TYPE_AAC, KST_STREAM_SUBTYPE_UNKNOWN, {0x04, 0x03, 0x07, 0x107, 0x37, 0x3F, 0x63F}},
    {"Vorbis",
     "table.ogg",
     KST_STREAM_TYPE_VORBIS,
     KST_STREAM_SUBTYPE_UNKNOWN,
     {0x04, 0x03, 0x07, 0x33, 0x37, 0x3F, 0x70F, 0x63F}},
    {"MP2", "table.mp2", KST_STREAM_TYPE_MPEG_AUDIO, KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2, MultichannelLayouts()},
    {"MP3", "table.mp3", KST_STREAM_TYPE_MPEG_AUDIO, KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER3, {0x04, 0x03}},
    {"WMA", "table.wma", KST_STREAM_TYPE_WMA, KST_STREAM_SUBTYPE_UNKNOWN, {0x04, 0x03}},
    {"DVD", "table.mpg", KST_STREAM_TYPE_LPCM},
    {"Blu-ray", "table.m2ts", KST_STREAM_TYPE_LPCM},
    {"G.711", "table.wav", KST_STREAM_TYPE_ALAW_PCM},
};

// `mask` without the speakers that the mixer does not know (those beside the centre and above), with the other
// speaker of each pair of which it has one, as ffmpeg's resampler takes only layouts of whole pairs.
int32_t ReferenceLayout(int32_t mask) {
    int32_t known = mask & 0x73F;
    for (const int32_t pair : {0x03, 0x30, 0x600}) {
        if ((known & pair) != 0) known |= pair;
    }
    // Nor does it take surrounds without a front, or one speaker alone other than the centre, which it takes as mono.
    return (known & 0x07) == 0 ? known | 0x03 : known;
}

// The level of each tone of `source` (one column each) in each channel of `pcm`, as amplitudes against the tone's own
// in the source; `rate` is ffmpeg's decode's.
std::vector<std::vector<double>> Amplitudes(std::span<const int16_t> pcm, int channels, std::span<const int> hertz) {
    std::vector<std::vector<double>> levels(channels, std::vector<double>(hertz.size()));
    for (size_t tone = 0; tone < hertz.size(); ++tone) {
        // A tone at 0.4 of full scale for a second has this power in Goertzel's measure.
        const double own = std::pow(0.4 * 32767 * kRate / 2, 2);
        for (int channel = 0; channel < channels; ++channel) {
            levels[channel][tone] = std::sqrt(PowerAt(pcm, channel, channels, hertz[tone]) / own);
        }
    }
    return levels;
}

std::vector<std::vector<double>> Amplitudes(std::span<const int16_t> pcm, int channels, const Layout& source,
                                            int tones) {
    std::vector<int> hertz;
    for (int tone = 0; tone < tones; ++tone) hertz.push_back(ToneOf(source, tone));
    return Amplitudes(pcm, channels, hertz);
}

// Where the mixer's rules part from ffmpeg's resampler, in `gains` (one column per speaker of `mask`) of a mix into
// `seen`: an LFE goes into the front pair at -3 dB where ffmpeg puts it into the centre; a back centre into the front
// pair where ffmpeg puts it into the sides; into mono a centre beside only one front speaker keeps its level, where
// ffmpeg raises it by 3 dB.
void FollowTheMixersRules(std::vector<std::vector<double>>& gains, int32_t mask, int32_t seen) {
    const auto speakers = ChannelSpeakers(mask);
    const auto places = ChannelSpeakers(seen);
    const auto column = [&](int32_t speaker) { return int(std::ranges::find(speakers, speaker) - speakers.begin()); };
    const auto row = [&](int32_t place) { return int(std::ranges::find(places, place) - places.begin()); };
    const auto has = [](int32_t layout, int32_t group) { return (layout & group) == group; };
    const auto move = [&](int32_t speaker, int32_t from, int32_t to, double scale) {
        const int tone = column(speaker);
        const double gain = gains[row(from)][tone];
        gains[row(from)][tone] = 0;
        gains[row(to)][tone] += gain * scale;
    };
    constexpr double kHalf = 1 / std::numbers::sqrt2;
    if (has(mask, 0x08) && !has(seen, 0x08) && has(seen, 0x07)) {
        move(0x08, 0x04, 0x01, kHalf);
        gains[row(0x02)][column(0x08)] = gains[row(0x01)][column(0x08)];
    }
    // Sides that stand for themselves, not for a back pair that the output is seen with as sides.
    const bool ownSides = has(mask, 0x600) && (mask & 0x30) == 0;
    if (has(mask, 0x100) && ownSides && (seen & 0x130) == 0 && has(seen, 0x603)) {
        move(0x100, 0x200, 0x01, 1);
        move(0x100, 0x400, 0x02, 1);
    }
    if (seen == 0x04 && has(mask, 0x04) && std::popcount(uint32_t(mask & 0x03)) == 1) {
        gains[0][column(0x04)] *= kHalf;
    }
}

// Where ffmpeg's resampler puts each tone of `source` in `seen`, at the mix levels of our mixer's rules: a centre at -3
// dB into a front pair and at +3 dB beside it into mono, surrounds and the LFE at their own level. Of the stereo base
// of Layer II (ISO/IEC 13818-3, 2.5.3.3, procedure 0) surround pairs go in at -3 dB, a back centre at its level into
// each side's -3 dB, and no LFE. Gains below -40 dB count as none.
std::vector<std::vector<double>> ReferenceGains(const Layout& source, int32_t seen, bool base,
                                                std::vector<int> hertz = {}) {
    if (hertz.empty()) {
        for (int tone = 0; tone < Channels(source); ++tone) hertz.push_back(ToneOf(source, tone));
    }
    static std::mutex lock;
    static std::map<std::string, std::vector<std::vector<double>>> made;
    const int32_t reference = ReferenceLayout(source.mask);
    const auto speakers = ChannelSpeakers(source.mask);
    std::string signals;
    for (const int32_t speaker : ChannelSpeakers(reference)) {
        const auto at = std::ranges::find(speakers, speaker) - speakers.begin();
        const bool present = (source.mask & speaker) != 0;
        signals += (signals.empty() ? "" : "|") +
                   (present ? "0.4*sin(2*PI*" + std::to_string(hertz[at]) + "*t)" : std::string("0"));
    }
    std::string mix;
    if (base) {
        const bool monoSurround = (source.mask & 0x730) == 0x100;
        mix = std::string("lfe_mix_level=0:surround_mix_level=") + (monoSurround ? "1" : "0.7071067811865476");
    } else {
        mix = std::string("lfe_mix_level=1:surround_mix_level=1") + (seen == 0x04 ? ":center_mix_level=1" : "");
    }
    const std::string arguments = "-f lavfi -i 'aevalsrc=" + signals + ":c=" + SpeakerList(reference) +
                                  ":s=48000:d=1' -af 'aresample=" + mix +
                                  ",aformat=channel_layouts=" + SpeakerList(seen) + "' -f s16le -";
    std::lock_guard guard(lock);
    if (const auto found = made.find(arguments); found != made.end()) return found->second;
    auto gains = Amplitudes(AsSamples<int16_t>(referee::Ffmpeg(arguments)), std::popcount(uint32_t(seen)), hertz);
    if (!base) FollowTheMixersRules(gains, source.mask, seen);
    double loudest = 0;
    for (const auto& row : gains) loudest = std::max(loudest, std::ranges::max(row));
    for (auto& row : gains) {
        for (double& gain : row) gain = gain < loudest / 100 ? 0 : gain;
    }
    return made[arguments] = gains;
}

std::string Table(const std::vector<std::vector<double>>& rows) {
    std::string text;
    for (const auto& row : rows) {
        for (const double value : row) text += std::to_string(int(std::lround(value))) + " ";
        text += "\n";
    }
    return text;
}

// `levels` (in dB against each tone in its own channel of the source) hold each tone where `gains` (amplitudes) put
// it within 2 dB, but for one factor common to all, the median of their differences, as a codec's or a mix's headroom
// has it; where `gains` has none, the tone stays 40 dB below the loudest.
void ExpectLevels(const std::vector<std::vector<double>>& levels, const std::vector<std::vector<double>>& gains) {
    ASSERT_EQ(levels.size(), gains.size());
    std::vector<double> differences;
    for (size_t channel = 0; channel < gains.size(); ++channel) {
        for (size_t tone = 0; tone < gains[channel].size(); ++tone) {
            if (gains[channel][tone] > 0)
                differences.push_back(levels[channel][tone] - 20 * std::log10(gains[channel][tone]));
        }
    }
    ASSERT_FALSE(differences.empty());
    std::ranges::nth_element(differences, differences.begin() + differences.size() / 2);
    const double offset = differences[differences.size() / 2];
    std::vector<std::vector<double>> expected = gains;
    bool held = true;
    for (size_t channel = 0; channel < gains.size(); ++channel) {
        for (size_t tone = 0; tone < gains[channel].size(); ++tone) {
            const double gain = gains[channel][tone];
            const double level = levels[channel][tone] - offset;
            expected[channel][tone] = gain > 0 ? 20 * std::log10(gain) : -999;
            held = held && (gain > 0 ? std::abs(level - expected[channel][tone]) <= 2 : level < -40);
        }
    }
    std::vector<std::vector<double>> shifted = levels;
    for (auto& row : shifted) {
        for (double& level : row) level = std::max(level - offset, -999.0);
    }
    // The common factor is a mix's headroom and a codec's loss, never a tone's absence.
    EXPECT_GT(offset, -30) << "the tones are lost";
    EXPECT_TRUE(held) << "heard, one row a channel and one column a tone (dB):\n"
                      << Table(shifted) << "where the rules put them:\n"
                      << Table(expected);
}

struct TableRow {
    Layout source;
    int32_t channels;  ///< of the source as the library reads it: more than its mask has where WAVE cannot name them
};

std::string RowName(const testing::TestParamInfo<TableRow>& info) {
    std::string name = std::string(info.param.source.name) + "_" + info.param.source.source;
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Whether `family` takes `source` with the count left open: where it has a layout that holds each of its speakers, or
// mixes what it has not. Mono and stereo of other speakers are mixed into mono or the stereo pair by the encoders that
// have no others.
// A layout holds the speakers that it has, and a surround pair where it has the other pair alone; one speaker of a
// pair alone stands for nothing.
bool HoldsAsNamed(int32_t layout, int32_t mask) {
    for (const auto& [pair, other] : {std::pair{0x600, 0x30}, {0x30, 0x600}}) {
        if ((mask & pair) == pair && (mask & other) == 0 && (layout & pair) == 0) mask = (mask & ~pair) | other;
    }
    return (mask & ~layout) == 0;
}

bool TakesCountLeftOpen(const SoundFamily& family, const TableRow& row) {
    const int32_t mask = row.source.mask;
    if (family.streamType == KST_STREAM_TYPE_ALAW_PCM) return row.channels == 1;
    // DVD and Blu-ray carry up to eight channels, and mix those that none of their layouts holds.
    if (family.holders.empty()) return std::string(family.name) == "WAV" || row.channels <= 8;
    if (family.streamType != KST_STREAM_TYPE_AAC && family.streamType != KST_STREAM_TYPE_VORBIS && row.channels <= 2)
        return true;
    if (mask == 0) return family.streamType == KST_STREAM_TYPE_VORBIS;
    return std::ranges::any_of(family.holders, [&](int32_t holder) { return HoldsAsNamed(holder, mask); });
}

class SpeakerLayoutTable : public testing::TestWithParam<TableRow> {};

// Each layout that ffmpeg names, and layouts of a few of their speakers (one alone, a pair without the fronts, a centre
// with an LFE, the fronts with one surround), into every family of sound output, with the count of channels left
// open, one and two. A count left open keeps the speakers where the output has a layout that holds them, each tone at
// its level on its own speaker or on its counterpart; otherwise the speakers are mixed, and each tone is where
// ffmpeg's resampler puts it at the mix levels of the library's rules (AC-3 at its own downmix), within 2 dB: no tone
// is lost and none is on a speaker that no rule names. The speakers beside the centre and above it are left out of a
// mix. An output that cannot take the layout refuses it, saying why.
TEST_P(SpeakerLayoutTable, EveryOutputHoldsEveryToneWhereTheRulesPutIt) {
    const TableRow& row = GetParam();
    const Layout& source = row.source;
    std::vector<int> tones;
    for (int channel = 0; channel < row.channels; ++channel) tones.push_back(ToneOf(source, channel));
    const std::string codec = std::string(source.source) == "ac3" ? "-b:a 448k" : "-c:a pcm_s16le";
    const Path file = referee::Fixture(std::string("table_") + source.name + "." + source.source,
                                       referee::Tones(tones, source.name, kRate) + codec);
    const bool ac3 = std::string(source.source) == "ac3";
    for (const SoundFamily& family : kFamilies) {
        for (const int asked : {0, 1, 2}) {
            SCOPED_TRACE(std::string(family.name) + ", " + (asked ? std::to_string(asked) : "open") + " channel(s)");
            const bool g711 = family.streamType == KST_STREAM_TYPE_ALAW_PCM;
            Pin pin = Audio(family.streamType);
            if (family.subType != KST_STREAM_SUBTYPE_UNKNOWN) pin = pin.SubType(family.subType);
            if (g711) pin = pin.SampleRate(8000);
            if (asked != 0) pin = pin.Channels(asked);
            const Socket input = Socket::File(file);
            const Socket output = Socket::NewFile(family.file).Add(pin);
            // The mixer knows no more than nine channels; G.711 has one.
            const bool takes = asked == 0 ? TakesCountLeftOpen(family, row)
                                          : (row.channels <= 9 || asked == row.channels) && (!g711 || asked == 1);
            if (!takes) {
                EXPECT_NE(ErrorOf(input, output).hint, "");
                continue;
            }
            const Path coded = Convert(input, output);
            const int channels = std::stoi(referee::Probe(coded).at(0).at("channels"));
            if (asked != 0) {
                EXPECT_EQ(channels, asked);
            }
            const auto levels = Amplitudes(referee::DecodeAudio(coded, "-ar 48000"), channels, source, row.channels);
            if (source.mask == 0 || Channels(source) != row.channels) {
                // Channels that WAVE cannot name are kept as they come.
                EXPECT_EQ(channels, row.channels);
                for (int channel = 0; channel < std::min(channels, Channels(source)); ++channel) {
                    const auto& heard = levels[channel];
                    EXPECT_EQ(std::ranges::max_element(heard) - heard.begin(), channel) << "channel " << channel;
                }
                continue;
            }
            // ffmpeg decodes only the stereo base of Layer II's multichannel sound.
            const bool base = family.subType == KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2 && asked == 0 && row.channels > 2;
            const int32_t seen = base ? 0x03 : SeenMask(coded);
            ASSERT_NE(seen, 0) << referee::Probe(coded).at(0).at("channel_layout");
            ASSERT_EQ(std::popcount(uint32_t(seen)), channels);
            std::vector<std::vector<double>> gains;
            if (base || (!ac3 && !HoldsEverySpeaker(seen, source.mask))) {
                gains = ReferenceGains(source, seen, base);
            } else if (HoldsEverySpeaker(seen, source.mask)) {
                gains = MovedGains(source, seen);
            } else {
                gains = Ac3DownmixGains(source.mask, channels);
            }
            std::vector<std::vector<double>> decibels = levels;
            for (auto& line : decibels) {
                for (double& level : line) level = 20 * std::log10(level + 1e-15);
            }
            ExpectLevels(decibels, gains);
        }
    }
}

std::vector<TableRow> TableRows() {
    std::vector<TableRow> rows;
    for (const auto& [name, speakers] : kFfmpegLayouts) {
        rows.push_back({{name, MaskOfSpeakers(speakers), "wav"}, int(Split(speakers, '+').size())});
    }
    for (const char* partial : {"FL", "FR", "SL", "BR", "LFE", "BC", "FC+LFE", "FL+FC", "FL+BL", "FC+BC", "FL+LFE",
                                "SL+SR", "BL+BR", "FL+FR+SL", "FL+FR+BR"}) {
        rows.push_back({{partial, MaskOfSpeakers(partial), "wav"}, int(Split(partial, '+').size())});
    }
    // An AC-3 stream's own downmix serves one or two channels.
    rows.push_back({{"FC+LFE", 0x0C, "ac3"}, 2});
    rows.push_back({{"5.1", 0x3F, "ac3"}, 6});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Layouts, SpeakerLayoutTable, testing::ValuesIn(TableRows()), RowName);

// The table above takes every layout that ffmpeg names, with ffmpeg's speakers, but those that WAVE cannot name.
TEST(SpeakerLayouts, TheTableTakesEveryLayoutThatFfmpegNames) {
    auto named = FfmpegLayouts();
    EXPECT_EQ(named.erase("downmix") + named.erase("22.2"), 2U);
    std::map<std::string, std::string> listed;
    for (const auto& [name, speakers] : kFfmpegLayouts) listed[name] = speakers;
    EXPECT_EQ(listed, named);
}

struct MultichannelRow {
    Layout source;
    std::vector<int> hertz;  ///< in WAVE order; the surrounds' in other subbands than the fronts' (750 Hz each)
    int32_t asked = 0;       ///< channels; 0 leaves the count open
};

class LayerTwoMultichannel : public testing::TestWithParam<MultichannelRow> {};

// ISO/IEC 13818-3, 2.5.3.3: the stereo base of Layer II's multichannel sound carries each channel that the matrix puts
// into it, so that a player of the base hears every surround on its side, at the rates where the frame is small too.
// ffmpeg and mpg123 decode the base, at the levels of the matrix as ffmpeg's resampler gives them; the library's own
// decode of the whole stream puts each tone on its own speaker, and none on another above -20 dB.
TEST_P(LayerTwoMultichannel, KeepsEverySurroundInTheBaseOnItsSide) {
    const auto& [source, hertz, asked] = GetParam();
    std::string signals;
    for (const int tone : hertz)
        signals += (signals.empty() ? "" : "|") + std::string("0.4*sin(2*PI*") + std::to_string(tone) + "*t)";
    const Path wav =
        referee::Fixture(std::string("layer2_") + source.name + "_" + std::to_string(hertz.back()) + ".wav",
                         "-f lavfi -i 'aevalsrc=" + signals + ":c=" + source.name + ":s=48000:d=1' -c:a pcm_s16le");
    // 6.1 into six channels is 5.1, its sides on the back pair and its back centre in both.
    const int32_t coded = asked == 0 ? source.mask : 0x3F;
    const int channels = std::popcount(uint32_t(coded));
    for (const int kilobits : {0, 128, 160, 192, 224}) {
        SCOPED_TRACE(std::to_string(kilobits) + " kbit/s");
        Pin pin = Audio(KST_STREAM_TYPE_MPEG_AUDIO).SubType(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2);
        if (kilobits != 0) pin = pin.Bitrate(kilobits * 1000);
        if (asked != 0) pin = pin.Channels(asked);
        const Path mp2 = Convert(Socket::File(wav), Socket::NewFile("multichannel.mp2").Add(pin));

        const auto base = ReferenceGains(source, 0x03, true, hertz);
        const std::string played = RunOrThrow("mpg123 -q -s " + Quote(mp2)).output;
        const std::vector<std::pair<const char*, std::vector<int16_t>>> decodes = {
            {"ffmpeg", referee::DecodeAudio(mp2)},
            {"mpg123", AsSamples<int16_t>(ByteSpan(reinterpret_cast<const uint8_t*>(played.data()), played.size()))}};
        for (const auto& [name, pcm] : decodes) {
            SCOPED_TRACE(name);
            std::vector<std::vector<double>> decibels = Amplitudes(pcm, 2, hertz);
            for (auto& line : decibels) {
                for (double& level : line) level = 20 * std::log10(level + 1e-15);
            }
            ExpectLevels(decibels, base);
        }

        const Path decoded = Convert(
            Socket::File(mp2),
            Socket::NewFile("multichannel.wav")
                .Add(Audio(KST_STREAM_TYPE_LPCM).Channels(channels).Set(AudioStreamInfo_setChannelLayout, coded)));
        const auto levels = Amplitudes(referee::DecodeAudio(decoded), channels, hertz);
        const auto from = ChannelSpeakers(source.mask);
        const auto to = ChannelSpeakers(coded);
        for (int channel = 0; channel < channels; ++channel) {
            for (size_t tone = 0; tone < hertz.size(); ++tone) {
                // Of 6.1 coded as 5.1 the sides stand on the back pair, and the back centre is heard from both.
                const bool backCentre = from[tone] == KST_SPEAKER_BACK_CENTER && (to[channel] & 0x30) != 0;
                if (Fits(from[tone], to[channel], coded) || (backCentre && (coded & from[tone]) == 0)) continue;
                EXPECT_LT(20 * std::log10(levels[channel][tone] + 1e-15), -20)
                    << SpeakerList(from[tone]) << "'s tone on " << SpeakerList(to[channel]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayerTwoMultichannel,
                         testing::Values(MultichannelRow{{"5.0", 0x37, "wav"}, {310, 470, 630, 1110, 1270}},
                                         MultichannelRow{{"5.1", 0x3F, "wav"}, {310, 470, 630, 60, 5000, 9400}},
                                         MultichannelRow{{"quad", 0x33, "wav"}, {310, 470, 9400, 1270}},
                                         MultichannelRow{{"5.0(side)", 0x607, "wav"}, {310, 470, 630, 5000, 1270}},
                                         MultichannelRow{{"5.1(side)", 0x60F, "wav"}, {310, 470, 630, 60, 1270, 9400}},
                                         MultichannelRow{{"quad(side)", 0x603, "wav"}, {310, 470, 1270, 5000}},
                                         MultichannelRow{
                                             {"6.1", 0x70F, "wav"}, {310, 470, 630, 60, 3500, 1270, 9400}, 6}),
                         [](const testing::TestParamInfo<MultichannelRow>& info) {
                             std::string name = info.param.source.name;
                             for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
}  // namespace test

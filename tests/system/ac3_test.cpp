// AC-3 through the C interface, judged by ffmpeg.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>

#include "support/compare.h"
#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

/// The first `frames` samples of one channel.
std::vector<int16_t> ChannelOf(std::span<const int16_t> interleaved, size_t channel, size_t channels, size_t frames) {
    std::vector<int16_t> samples;
    for (size_t frame = 0; frame < frames; ++frame) samples.push_back(interleaved[frame * channels + channel]);
    return samples;
}

TEST(Ac3System, WritesTheDownmixOfSixChannelsToWav) {
    const Path file = referee::Fixture("surround.ac3", referee::AudioSource(48000, 6) + " -b:a 640k");
    const Path wav =
        Convert(Socket::File(file), Socket::NewFile("out.wav").Add(Audio(KST_STREAM_TYPE_LPCM).Channels(2)));
    const auto expected = referee::DecodeAudio(
        file, "-af 'pan=stereo|c0=0.2917*c0+0.2063*c2-0.2063*c4-0.2063*c5|c1=0.2917*c1+0.2063*c2+0.2063*c4+0.2063*c5'");
    const auto pcm = referee::DecodeAudio(wav);
    EXPECT_EQ(pcm.size(), expected.size());
    EXPECT_GT(Snr(pcm, expected), 30);
}

struct Layout {
    const char* name;  ///< ffmpeg's
    int32_t mask;
    std::vector<int> tones;  ///< In Hz, one a channel in WAVE order; an LFE's lies below 120 Hz.
};

const Layout kLayouts[] = {
    {"5.1", 0x3F, {330, 500, 670, 60, 1010, 1180}},
    {"quad", 0x33, {330, 500, 670, 840}},
    {"3.0", 0x07, {330, 500, 670}},
};

/// A different tone in each channel, so that a channel in the wrong place cannot match.
Path Tones(const Layout& layout) {
    return referee::Fixture(std::string("tones_") + layout.name + ".ac3",
                            referee::Tones(layout.tones, layout.name) + "-b:a 448k");
}

// A pin that leaves the channels open gets the stream's own, in WAVE order, which is also ffmpeg's order for these
// layouts. Each channel is held against ffmpeg's: pure tones, whose mantissas of no bits are too quiet for the
// decoders' different dither to show, agree closely; the corpus's sample.ac3, whose dynrng both apply, agrees to about
// 50 dB, and the nearly silent monsters_inc file, whose loudest sample is 6, to a difference of 2 at most.
TEST(Ac3System, KeepsEveryChannelWhenThePinLeavesThemOpen) {
    struct Case {
        Path file;
        size_t channels;
        double minSnr;
    };
    std::vector<Case> cases;
    for (const Layout& layout : kLayouts) cases.push_back({Tones(layout), layout.tones.size(), 70});
    for (const char* name : {"ac3/sample.ac3", "ac3/monsters_inc_5.1_448_small.ac3"}) {
        if (corpus::Available() && std::filesystem::exists(corpus::File(name))) {
            cases.push_back({corpus::File(name), 6, 50});
        }
    }
    for (const auto& [file, channels, minSnr] : cases) {
        SCOPED_TRACE(file.filename().string());
        const Path wav =
            Convert(Socket::File(file), Socket::NewFile("open.wav").Add(Audio(KST_STREAM_TYPE_LPCM).Bits(16)));
        ASSERT_EQ(referee::Probe(wav).at(0).at("channels"), std::to_string(channels));

        const auto pcm = referee::DecodeAudio(wav);
        const auto expected = referee::DecodeAudio(file);
        // ffmpeg decodes a last frame that the end of the file cuts short; the reader does not deliver it.
        EXPECT_NEAR(double(pcm.size()), double(expected.size()), channels * 1536);
        const size_t frames = std::min(pcm.size(), expected.size()) / channels;
        for (size_t channel = 0; channel < channels; ++channel) {
            const auto ours = ChannelOf(pcm, channel, channels, frames);
            const auto theirs = ChannelOf(expected, channel, channels, frames);
            const double snr = Snr(ours, theirs);
            std::cout << "[ac3] " << file.filename().string() << " channel " << channel << ": " << snr
                      << " dB, largest difference " << MaxDifference(ours, theirs) << "\n";
            const auto silent = [](const std::vector<int16_t>& samples) {
                return std::ranges::count(samples, 0) == std::ssize(samples);
            };
            EXPECT_EQ(silent(ours), silent(theirs)) << "channel " << channel;
            EXPECT_TRUE(snr > minSnr || MaxDifference(ours, theirs) <= 2) << "channel " << channel << ": " << snr;
        }
    }
}

// An AAC pin that leaves the channels open gets all six, each with its own tone at its own level.
TEST(Ac3System, EncodesEveryChannelToAacWhenThePinLeavesThemOpen) {
    const Path file = Tones(kLayouts[0]);
    const Path aac = Convert(Socket::File(file), Socket::NewFile("open.aac").Add(Audio(KST_STREAM_TYPE_AAC)));
    ASSERT_EQ(referee::Probe(aac).at(0).at("channels"), "6");
    const auto pcm = referee::DecodeAudio(aac);
    const auto expected = referee::DecodeAudio(file);
    const size_t frames = std::min(pcm.size(), expected.size()) / 6;
    const auto level = [](const std::vector<int16_t>& samples) {
        double sum = 0;
        for (const int16_t sample : samples) sum += double(sample) * sample;
        return 10 * std::log10(sum / double(samples.size()) + 1);
    };
    for (size_t channel = 0; channel < 6; ++channel) {
        EXPECT_NEAR(level(ChannelOf(pcm, channel, 6, frames)), level(ChannelOf(expected, channel, 6, frames)), 1)
            << channel;
    }
}

// The rear pair of 2/2 stays apart in Blu-ray PCM, whose header has a code for it.
TEST(Ac3System, KeepsTheSpeakersOfTwoTwoInBluRayPcm) {
    const Path file = Tones(kLayouts[1]);
    const Path m2ts =
        Convert(Socket::File(file), Socket::NewFile("quad.m2ts").Add(Audio(KST_STREAM_TYPE_LPCM).Bits(16)));
    EXPECT_EQ(referee::Probe(m2ts).at(0).at("channel_layout"), "quad(side)");
    const auto pcm = referee::DecodeAudio(m2ts);
    const auto expected = referee::DecodeAudio(file);
    const size_t frames = std::min(pcm.size(), expected.size()) / 4;
    for (size_t channel = 0; channel < 4; ++channel) {
        EXPECT_GT(Snr(ChannelOf(pcm, channel, 4, frames), ChannelOf(expected, channel, 4, frames)), 70) << channel;
    }
}

// What MediaInfo says of a stream does not depend on its container.
TEST(Ac3System, DescribesTheStreamsChannelsInEveryContainer) {
    for (const Layout& layout : kLayouts) {
        const Path elementary = Tones(layout);
        // By extension: the elementary stream itself, a transport stream and a program stream.
        for (const auto& [extension, format] : {std::pair{"ac3", ""}, {"ts", "mpegts"}, {"vob", "vob"}}) {
            SCOPED_TRACE(std::string(layout.name) + " in ." + extension);
            const Path file = *format == 0 ? elementary
                                           : referee::Fixture(std::string("tones_") + layout.name + "." + extension,
                                                              "-i " + Quote(elementary) + " -c:a copy -f " + format);
            const Pin pin = Probe(file).PinAt(0);
            EXPECT_EQ(AudioStreamInfo_channels(pin.Info()), std::ssize(layout.tones));
            EXPECT_EQ(AudioStreamInfo_channelLayout(pin.Info()), layout.mask);
        }
    }
}

}  // namespace
}  // namespace test

// AAC and ALS to PCM through the C interface, against ffmpeg.
#include "support/compare.h"
#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

const std::string kUntrimmed = "-ignore_editlist 1";

Path Encoded(const std::string& name, int channels) {
    return referee::Fixture(name, referee::AudioSource(48000, channels) + " -c:a aac -aac_pns 0");
}

TEST(AacDecoding, FilesMatchTheRefereeInSpeakerOrder) {
    for (const int channels : {1, 2, 6}) {
        const Path mp4 = Encoded("clip.m4a", channels);
        EXPECT_LE(MaxDifference(DecodeAudio(mp4), referee::DecodeAudio(mp4, "", kUntrimmed)), 1) << channels;
    }
    for (const Path& file : {Encoded("clip.ts", 2), Encoded("clip.aac", 2), Encoded("clip.aac", 6)}) {
        EXPECT_LE(MaxDifference(DecodeAudio(file), referee::DecodeAudio(file)), 1) << file;
    }
}

TEST(AacDecoding, PushedAdtsGivesTheSamePcmInAnyPieces) {
    const Path file = Encoded("clip.aac", 2);
    for (const size_t size : {13, 20000}) {
        const Pin adts = Audio(KST_STREAM_TYPE_AAC).SubType(KST_STREAM_SUBTYPE_AAC_ADTS).SampleRate(48000).Channels(2);
        Job job(Socket::Bare().Add(adts), Socket::Bare().Add(Pcm(48000, 2)));
        ASSERT_TRUE(job.Open());
        const auto pcm = AsSamples<int16_t>(Join(job.Push(Cut(ReadFile(file), size))));
        EXPECT_LE(MaxDifference(pcm, referee::DecodeAudio(file)), 1) << size;
    }
}

TEST(AacDecoding, HighEfficiencyAndLosslessStreamsPlayAndLowDelayIsRefused) {
    SKIP_WITHOUT_CORPUS_FILES("aac/al_sbr_cm_48_2.mp4", "aac/tones_afconvert_44100_mono_aac_he.aac",
                              "aac/als_05_2ch48k16b.mp4", "aac/er_eld1001np_44_ep0.mp4");
    const Path highEfficiency = corpus::File("aac/al_sbr_cm_48_2.mp4");
    const Path wav = Convert(Socket::File(highEfficiency), Socket::NewFile("out.wav").Add(Pcm(48000, 2)));
    EXPECT_GE(Snr(referee::DecodeAudio(wav), referee::DecodeAudio(highEfficiency)), 70);

    // In ADTS nothing announces SBR, so the decoder stays at the core's rate and the transcoder has to resample.
    const Path implicit = corpus::File("aac/tones_afconvert_44100_mono_aac_he.aac");
    const Path resampled = Convert(Socket::File(implicit), Socket::NewFile("implicit.wav").Add(Pcm(44100, 2)));
    const auto ours = referee::DecodeAudio(resampled);
    const auto theirs = referee::DecodeAudio(implicit);
    EXPECT_NEAR(ours.size(), theirs.size(), 200);
    EXPECT_GE(Snr(ours, theirs, BestLag(ours, theirs, 2, 100)), 15);

    const corpus::Entry lossless = corpus::Find("aac/als_05_2ch48k16b.mp4");
    EXPECT_EQ(Md5(AsBytes(DecodeAudio(lossless.path))), lossless.md5);

    EXPECT_EQ(ErrorOf(Socket::File(corpus::File("aac/er_eld1001np_44_ep0.mp4")),
                      Socket::NewFile("eld.wav").Add(Pcm(44100, 1)))
                  .facility,
              KST_FACILITY_CODEC);
}

}  // namespace
}  // namespace test

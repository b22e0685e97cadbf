// A copy goes only into a container that can carry its codec; any other is refused before a file is made.
#include <filesystem>
#include <set>

#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

// Crosses each source with each output and accepts two outcomes: a file whose streams are all of
// the listed codecs, or an unsupported-codec error with a full hint and no file on disk. Which of
// the two a pair gives is left open here, so refusing everything would pass too; the test below
// pins down pairs that must be refused.
TEST(ContainerCodecs, ACopyHoldsOnlyWhatItsContainerCarriesOrIsRefused) {
    const Path movie = referee::Fixture("carried.mp4", referee::VideoSource() + referee::AudioSource(44100, 2, 0.4) +
                                                           "-c:v libx264 -c:a aac -shortest");
    const Path m4a = referee::Fixture("carried.m4a", referee::AudioSource(44100, 2, 0.4) + "-c:a aac");
    const Path mp3 = referee::Fixture("carried.mp3", referee::AudioSource(44100, 2, 0.4) + "-c:a libmp3lame");
    const struct {
        const char* name;
        Path source;
        bool audioOnly;
    } sources[] = {{"movie", movie, false}, {"movie's audio", movie, true}, {"m4a", m4a, false}, {"mp3", mp3, false}};
    // What ffprobe calls the codecs that each container carries.
    const std::pair<const char*, std::set<std::string>> outputs[] = {
        {"out.mp3", {"mp3"}}, {"out.aac", {"aac"}}, {"out.ogg", {"vorbis"}}, {"out.wav", {"pcm_s16le"}}};

    for (const auto& source : sources) {
        for (const auto& [name, carried] : outputs) {
            const std::string what = std::string(source.name) + " into " + name;
            const Socket input = Socket::File(source.source);
            Socket output = Socket::NewFile(name);
            if (source.audioOnly) {
                // One audio pin only, so the movie's H.264 has no part in the outcome and the AAC
                // alone decides it.
                output.Add(Audio());
            } else {
                // One output pin for each source pin, in the source's order: the movie asks for
                // two, and a single stream that the container cannot carry is enough for a
                // refusal.
                for (int32_t i = 0; i < Probe(source.source).PinCount(); ++i) {
                    const bool video =
                        StreamInfo_mediaType(Probe(source.source).PinAt(i).Info()) == KST_MEDIA_TYPE_VIDEO;
                    output.Add(video ? Video() : Audio());
                }
            }
            const Error error = ErrorOf(input, output);
            const Path file = output.FilePath();
            if (error == Error{}) {
                EXPECT_EQ(referee::Complaints(file), "") << what;
                // Every stream is checked, not just the first. The movie's audio into out.wav, for
                // example, may succeed only as pcm_s16le; AAC inside the WAV file would fail here.
                for (const auto& stream : referee::Probe(file)) {
                    EXPECT_TRUE(carried.contains(stream.at("codec_name"))) << what << ": " << stream.at("codec_name");
                }
                // What follows holds for refusals only; after a success the file must exist.
                continue;
            }
            EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED)) << what << ": " << error;
            EXPECT_NE(error.hint.find("cannot be written into"), std::string::npos) << what << ": " << error;
            EXPECT_NE(error.hint.find(file.string()), std::string::npos) << what << ": " << error;
            EXPECT_NE(error.hint.find("The preset \""), std::string::npos) << what << ": " << error;
            EXPECT_FALSE(std::filesystem::exists(file)) << what;
        }
    }
}

// The refusals that the rows above must reach, lest a container that takes everything pass them.
TEST(ContainerCodecs, EachContainerRefusesACodecItCannotCarry) {
    const Path movie = referee::Fixture("carried.mp4", referee::VideoSource() + referee::AudioSource(44100, 2, 0.4) +
                                                           "-c:v libx264 -c:a aac -shortest");
    // The flag picks the one stream asked for: true takes the movie's H.264, false its AAC, which
    // only the out.m2ts row does.
    const std::pair<const char*, bool> cases[] = {
        {"out.mp3", true}, {"out.aac", true}, {"out.ogg", true}, {"out.wav", true},   {"out.webm", true},
        {"out.pcm", true}, {"out.m2v", true}, {"out.mpg", true}, {"out.m2ts", false},
    };
    for (const auto& [name, video] : cases) {
        const Socket output = Socket::NewFile(name).Add(video ? Video() : Audio());
        const Error error = ErrorOf(Socket::File(movie), output);
        // These are the names used in the hint, not ffprobe's; the name must stand directly before
        // the phrase, so a hint that blames the other stream fails.
        const std::string codec = video ? "AVC/H.264" : "AAC";
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED)) << name << ": " << error;
        EXPECT_NE(error.hint.find(codec + " cannot be written into"), std::string::npos) << name << ": " << error;
        EXPECT_FALSE(std::filesystem::exists(output.FilePath())) << name;
    }
}

}  // namespace
}  // namespace test

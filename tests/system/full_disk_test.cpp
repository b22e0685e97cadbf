// A job whose output cannot grow fails with the system's reason and the output's name, whatever writes it.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>

#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

/// Limits the size of every file that this process writes, as a full disk or a quota does, for as long as it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        limited.rlim_cur = std::min(bytes, saved_.rlim_max);
        previous_ = signal(SIGXFSZ, SIG_IGN);  // A write past the limit then fails with EFBIG.
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    sighandler_t previous_ = SIG_DFL;
};

TEST(FullDisk, EveryWriterGivesTheSystemsReasonAndTheFilesName) {
    const Path movie = referee::Fixture(
        "full_disk.mp4", "-f lavfi -i 'testsrc2=size=640x480:rate=25:duration=4,noise=alls=30:allf=t' " +
                             referee::AudioSource(48000, 2, 4) + "-c:v libx264 -preset ultrafast -crf 20 -c:a aac");
    // 70 s, so that even AAC at 128 kbit/s passes the limit.
    const Path music = referee::Fixture("full_disk.wav", "-f lavfi -i 'anoisesrc=d=70:r=48000:a=0.5' -ac 2");
    const struct {
        const char* preset;
        const char* file;
        const Path& source;
    } cases[] = {
        {"mp4.h264.aac", "limited.mp4", movie},    {"hdv.m2t.720p.25p", "limited.m2t", movie},
        {"dvd.pal.4x3.mp2", "limited.mpg", movie}, {"webm.vp8.vorbis", "limited.webm", movie},
        {"wav.audiocd", "limited.wav", music},     {"aac", "limited.aac", music},
        {"ogg.vorbis.q8", "limited.ogg", music},
    };
    Path cutMovie;
    for (const auto& c : cases) {
        const Socket output = Socket::Preset(c.preset, c.file);
        if (c.file == std::string_view("limited.mp4")) cutMovie = output.FilePath();
        Error error;
        {
            const FileSizeLimit limit(1 << 20);
            error = ErrorOf(Socket::File(c.source), output);
        }
        EXPECT_EQ(error.message, "File too large") << c.preset << ": " << error;
        EXPECT_NE(error.hint.find(output.FilePath().string()), std::string::npos) << c.preset << ": " << error;
    }

    // ISO/IEC 14496-12, 4.2: the size of a media data box that was never finished is 0, "to the end of the file".
    const Bytes cut = ReadFile(cutMovie);
    const auto mdat = std::ranges::search(cut, std::string_view("mdat"));
    ASSERT_FALSE(mdat.empty());
    const auto at = static_cast<size_t>(mdat.begin() - cut.begin());
    ASSERT_GE(at, 4u);
    EXPECT_EQ(Bytes(cut.begin() + at - 4, cut.begin() + at), Bytes(4, 0));

    // A fast start keeps the media data in a temporary file, which meets the limit first.
    const Socket output = Socket::Preset("mp4.h264.aac", "limited_fast.mp4")
                              .Param(KST_PARAM_MUXER_MP4_FAST_START, 1)
                              .Param(KST_PARAM_MUXER_MP4_FAST_START_USE_TEMP_FILE, 1);
    Error error;
    {
        const FileSizeLimit limit(1 << 20);
        error = ErrorOf(Socket::File(movie), output);
    }
    EXPECT_EQ(error.message, "File too large") << error;
}

// transcoder.h: an output file that has had no sample is deleted, also one that holds what a multiplexer writes first.
TEST(FullDisk, AJobThatWritesNoSampleLeavesNoFile) {
    const Path movie = referee::Fixture("full_disk_short.mp4", referee::VideoSource(640, 360, 25) +
                                                                   referee::AudioSource(48000, 2, 1.0) +
                                                                   "-c:v libx264 -preset ultrafast -c:a aac");
    const Path music = referee::Fixture("full_disk_short.wav", referee::AudioSource(44100, 2, 1.0));
    const struct {
        const char* preset;
        const char* file;
        const Path& source;
        bool tempFile = false;
    } cases[] = {
        {"ipad.mp4.h264.720p", "empty.mp4", movie},
        {"ipad.mp4.h264.720p", "empty_fast.mp4", movie, true},
        {"hdv.m2t.720p.25p", "empty.m2t", movie},
        {"webm.vp8.vorbis", "empty.webm", movie},
        {"wav.audiocd", "empty.wav", music},
        {"dvd.pal.4x3.mp2", "empty.mpg", movie},
        {"aac", "empty.aac", music},  // An elementary stream, written without a multiplexer.
    };
    for (const auto& c : cases) {
        Socket output = Socket::Preset(c.preset, c.file);
        if (c.tempFile) {
            output.Param(KST_PARAM_MUXER_MP4_FAST_START, 1).Param(KST_PARAM_MUXER_MP4_FAST_START_USE_TEMP_FILE, 1);
        }
        // The disk has room again by the time the job is closed.
        Job job(Socket::File(c.source), output);
        {
            const FileSizeLimit limit(0);
            EXPECT_TRUE(job.Open()) << c.file;
            EXPECT_FALSE(Transcoder_run(job.Get())) << c.file;
        }
        const Error error = job.LastError();
        Transcoder_close(job.Get());
        EXPECT_EQ(error.message, "File too large") << c.file << ": " << error;
        EXPECT_FALSE(std::filesystem::exists(output.FilePath())) << c.file;
        // So the same command can be run again.
        EXPECT_EQ(ErrorOf(Socket::File(c.source), output), Error()) << c.file;
    }
}

}  // namespace
}  // namespace test

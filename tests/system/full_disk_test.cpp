// A job whose output cannot grow fails with the system's reason and the output's name, whatever writes it.
#include <signal.h>
#include <sys/resource.h>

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
    for (const auto& c : cases) {
        const Socket output = Socket::Preset(c.preset, c.file);
        Error error;
        {
            const FileSizeLimit limit(1 << 20);
            error = ErrorOf(Socket::File(c.source), output);
        }
        EXPECT_EQ(error.message, "File too large") << c.preset << ": " << error;
        EXPECT_NE(error.hint.find(output.FilePath().string()), std::string::npos) << c.preset << ": " << error;
    }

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

}  // namespace
}  // namespace test

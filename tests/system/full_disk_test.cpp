// A job whose output cannot grow fails with the system's reason and the output's name, whatever writes it.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

/// A writer to try: its preset and file name, what it reads, and how an MP4 lays out its fast start.
struct WriterCase {
    const char* preset;
    const char* file;
    const Path& source;
    bool fastStart = false;  ///< In place.
    bool tempFile = false;   ///< A fast start through a temporary file.
};

Socket OutputOf(const WriterCase& c, const std::string& file) {
    Socket output = Socket::Preset(c.preset, file);
    if (c.fastStart || c.tempFile) output.Param(KST_PARAM_MUXER_MP4_FAST_START, 1);
    if (c.tempFile) output.Param(KST_PARAM_MUXER_MP4_FAST_START_USE_TEMP_FILE, 1);
    return output;
}

const Path& FastStartSource() {
    static const Path movie = referee::Fixture("full_disk_fast_start.mp4",
                                               referee::VideoSource(320, 240, 100) + referee::AudioSource(48000, 2, 4) +
                                                   "-c:v libx264 -preset ultrafast -crf 20 -c:a aac");
    return movie;
}

Socket FastStartInPlace(const std::string& file) {
    return Socket::Preset("mp4.h264.aac", file).Param(KST_PARAM_MUXER_MP4_FAST_START, 1);
}

// The size of the file that the job writes where nothing limits it, and of its movie box.
struct Written {
    uintmax_t size = 0;
    uintmax_t movieBox = 0;
};

Written WrittenFreely(const Path& source, const Socket& output) {
    const Bytes bytes = ReadFile(Convert(Socket::File(source), output));
    Written written{.size = bytes.size()};
    // ISO/IEC 14496-12, 4.2: the top-level boxes, each a 32-bit size and a type.
    for (size_t at = 0; at + 8 <= bytes.size();) {
        const uintmax_t size =
            (uintmax_t{bytes[at]} << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
        if (std::string_view(reinterpret_cast<const char*>(&bytes[at + 4]), 4) == "moov") written.movieBox = size;
        if (size < 8) break;
        at += size;
    }
    return written;
}

// What a child that gives its outcome as its exit status says when it may not mount a file system.
constexpr int kMayNotMount = 77;

// The job runs in a child of its own, with a tmpfs in a mount namespace of its own; its exit status is the outcome.
int FastStartOnASmallDisk(const Path& folder) {
    const Written free = WrittenFreely(FastStartSource(), FastStartInPlace("fast_start_free.mp4"));
    // tmpfs counts whole pages: the last of them is where the movie box would end.
    constexpr uintmax_t kPage = 4096;
    const uintmax_t room = (free.size - 1) / kPage * kPage;
    if (free.movieBox == 0 || room + free.movieBox < free.size) {
        std::fprintf(stderr, "the movie box of %ju bytes must not fit, and the media data must\n", free.movieBox);
        return 2;
    }
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(room)).c_str()) != 0) {
        return kMayNotMount;
    }
    const Socket output = FastStartInPlace("unused");
    const Path file = folder / "fast_start.mp4";
    MediaSocket_setFile(output.Get(), file.u16string().c_str());
    const Error error = ErrorOf(Socket::File(FastStartSource()), output);
    const bool told = error.facility == KST_FACILITY_SYSTEM && error.code == KST_SYSTEM_ERROR_DISK_FULL &&
                      error.message == "No space left on device" && error.hint.find(file.string()) != std::string::npos;
    if (!told) std::fprintf(stderr, "%s\n", testing::PrintToString(error).c_str());
    return told ? 0 : 1;
}

// A disk that fills while the media data of a fast start moves in place: the movie box, which makes room in front
// of it, was still in the file's buffer when the move began reading. First, and all in the child, so that the parent
// has started none of the library's threads when it forks.
TEST(FullDisk, AFastStartInPlaceSaysThatTheDiskIsFull) {
    FastStartSource();
    const Path folder = TempPath("small_disk");
    std::filesystem::create_directory(folder);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(FastStartOnASmallDisk(folder));
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kMayNotMount) GTEST_SKIP() << "this process may not mount a file system of its own";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The last bytes of every kind of output wait in the file's buffer, and meet the limit only when they go out: at the
// end, or when the writer seeks back to finish a header, or reads what it has written.
TEST(FullDisk, AWriteThatTheBufferPutOffFailsWithTheSystemsReason) {
    const Path movie = FastStartSource();
    const Path music = referee::Fixture("full_disk_short.wav", referee::AudioSource(44100, 2, 1.0));
    const WriterCase cases[] = {
        {"mp4.h264.aac", "held.mp4", movie},
        {"mp4.h264.aac", "held_fast.mp4", movie, true},
        {"hdv.m2t.720p.25p", "held.m2t", movie},
        {"dvd.pal.4x3.mp2", "held.mpg", movie},
        {"webm.vp8.vorbis", "held.webm", movie},
        {"wav.audiocd", "held.wav", music},
        {"aac", "held.aac", music},
        {"mp3.44100hz.128kbps", "held.mp3", music},
        {"ogg.vorbis.q8", "held.ogg", music},
    };
    for (const WriterCase& c : cases) {
        const Written free = WrittenFreely(c.source, OutputOf(c, std::string("free_") + c.file));
        const Socket limited = OutputOf(c, c.file);
        Error error;
        {
            const FileSizeLimit limit(free.size - 1);
            error = ErrorOf(Socket::File(c.source), limited);
        }
        EXPECT_EQ(error.message, "File too large") << c.file << ": " << error;
        EXPECT_NE(error.hint.find(limited.FilePath().string()), std::string::npos) << c.file << ": " << error;
    }
}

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

// transcoder.h: a push returns with what the job has written on the disk, so the push that fills it says so.
TEST(FullDisk, APushThatCannotWriteFailsWithTheSystemsReason) {
    const Socket output = Socket::Preset("mp3.44100hz.128kbps", "pushed_limited.mp3");
    Job job(Socket::Bare().Add(Pcm(44100, 2)), output);
    ASSERT_TRUE(job.Open());
    const Bytes second(44100 * 4, 0);
    int pushed = 0;
    {
        const FileSizeLimit limit(100'000);  // 6.25 s at 128 kbit/s
        while (pushed < 20 && Transcoder_push(job.Get(), 0, MakeSample({second}).get())) ++pushed;
    }
    const Error error = job.LastError();
    EXPECT_EQ(pushed, 6) << error;
    EXPECT_EQ(error.message, "File too large") << error;
    EXPECT_NE(error.hint.find(output.FilePath().string()), std::string::npos) << error;
}

// transcoder.h: an output file that has had no sample is deleted, also one that holds what a multiplexer writes first.
TEST(FullDisk, AJobThatWritesNoSampleLeavesNoFile) {
    const Path movie = referee::Fixture("full_disk_short.mp4", referee::VideoSource(640, 360, 25) +
                                                                   referee::AudioSource(48000, 2, 1.0) +
                                                                   "-c:v libx264 -preset ultrafast -c:a aac");
    const Path music = referee::Fixture("full_disk_short.wav", referee::AudioSource(44100, 2, 1.0));
    const WriterCase cases[] = {
        {"ipad.mp4.h264.720p", "empty.mp4", movie},
        {"ipad.mp4.h264.720p", "empty_fast.mp4", movie, false, true},
        {"hdv.m2t.720p.25p", "empty.m2t", movie},
        {"webm.vp8.vorbis", "empty.webm", movie},
        {"wav.audiocd", "empty.wav", music},
        {"dvd.pal.4x3.mp2", "empty.mpg", movie},
        {"aac", "empty.aac", music},  // An elementary stream, written without a multiplexer.
    };
    for (const auto& c : cases) {
        const Socket output = OutputOf(c, c.file);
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

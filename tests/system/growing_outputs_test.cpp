// An output file is on the disk as the job makes it: a reader that follows a recording sees it grow, and a process
// that is killed leaves what it had made, short by at most about a second.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

using namespace std::chrono_literals;

constexpr int kRate = 44100;
constexpr int kChannels = 2;

// Outputs that stay readable when they are cut anywhere: an elementary stream, Ogg pages, and WAVE, whose sizes are
// written only at the end.
constexpr const char* kPresets[] = {"mp3.44100hz.128kbps", "ogg.vorbis.q8", "wav.audiocd"};

/// So many seconds of a tone with a little noise, as 16-bit stereo, starting at sample frame `first`.
Packet Sound(int64_t first, double seconds) {
    const auto frames = static_cast<int64_t>(std::lround(seconds * kRate));
    Bytes bytes;
    bytes.reserve(frames * kChannels * 2);
    std::mt19937 noise(static_cast<uint32_t>(first));
    for (int64_t frame = first; frame < first + frames; ++frame) {
        for (int channel = 0; channel < kChannels; ++channel) {
            const double tone = std::sin(2 * M_PI * (440.0 + 110.0 * channel) * frame / kRate);
            const auto value = static_cast<int16_t>(8000 * tone + static_cast<int>(noise() % 200) - 100);
            bytes.push_back(static_cast<uint8_t>(value));
            bytes.push_back(static_cast<uint8_t>(value >> 8));
        }
    }
    return {std::move(bytes)};
}

/// The seconds of sound that ffmpeg decodes from the file as it is on the disk now.
double SecondsOnDisk(const Path& file) {
    if (!std::filesystem::exists(file) || std::filesystem::file_size(file) == 0) return 0;
    const auto samples = referee::DecodeAudio(file, "-ac 2 -ar 44100").size();
    return static_cast<double>(samples) / (kChannels * kRate);
}

/// A job of pushed sound into a new file at `file`.
Job PushedJob(const char* preset, const Path& file) {
    const Socket output = Socket::Preset(preset, "unused");
    MediaSocket_setFile(output.Get(), file.u16string().c_str());
    return Job(Socket::Bare().Add(Pcm(kRate, kChannels)), output);
}

// Pushes pieces of a tenth of a second until it is killed, and says after each push how much it has pushed.
[[noreturn]] void PushUntilKilled(const char* preset, const Path& file, std::atomic<int64_t>& pushedFrames) {
    Job job = PushedJob(preset, file);
    if (!job.Open()) _exit(1);
    for (int64_t frames = 0; frames < 600 * kRate;) {
        const Packet piece = Sound(frames, 0.1);
        if (!Transcoder_push(job.Get(), 0, MakeSample(piece).get())) _exit(2);
        frames += static_cast<int64_t>(piece.data.size() / (kChannels * 2));
        pushedFrames.store(frames);
    }
    _exit(3);
}

// First, so that the parent has started none of the library's threads when it forks.
TEST(GrowingOutputs, AKilledProcessLeavesAllButAboutASecondOfWhatItHadMade) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (const char* preset : kPresets) {
        const Path file = TempPath(std::string("killed_") + preset);
        void* shared =
            mmap(nullptr, sizeof(std::atomic<int64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        auto& pushedFrames = *new (shared) std::atomic<int64_t>(0);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) PushUntilKilled(preset, file, pushedFrames);

        // Once the job is under way, at a point that no two runs share.
        int status = 0;
        bool ended = false;
        for (auto waited = 0ms; pushedFrames.load() < kRate && waited < 60s && !ended; waited += 1ms) {
            std::this_thread::sleep_for(1ms);
            ended = waitpid(child, &status, WNOHANG) == child;
        }
        const auto delay = std::chrono::microseconds(random() % 400'000);
        if (!ended) {
            std::this_thread::sleep_for(delay);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        const double made = static_cast<double>(pushedFrames.load()) / kRate;
        munmap(shared, sizeof(std::atomic<int64_t>));
        ASSERT_TRUE(WIFSIGNALED(status)) << preset << ": the job ended by itself with " << WEXITSTATUS(status);
        ASSERT_GE(made, 1.0) << preset;

        const double onDisk = SecondsOnDisk(file);
        EXPECT_GE(onDisk, made - 1.0) << preset << ": killed " << delay.count() << " us after the first second";
        EXPECT_LE(onDisk, made + 0.2) << preset;
    }
}

TEST(GrowingOutputs, APushedJobsFileGrowsOnTheDiskAsTheSoundIsPushed) {
    for (const char* preset : kPresets) {
        const Path file = TempPath(std::string("followed_") + preset);
        Job job = PushedJob(preset, file);
        ASSERT_TRUE(job.Open()) << preset << ": " << job.LastError();
        int64_t frames = 0;
        for (int second = 1; second <= 6; ++second) {
            // As a recording comes, in pieces of a quarter of a second.
            for (int piece = 0; piece < 4; ++piece) {
                job.Push({Sound(frames, 0.25)}, 0, false);
                frames += kRate / 4;
            }
            const double pushed = static_cast<double>(frames) / kRate;
            const double onDisk = SecondsOnDisk(file);
            EXPECT_GE(onDisk, pushed - 1.0) << preset << " after " << pushed << " s";
            EXPECT_LE(onDisk, pushed + 0.1) << preset << " after " << pushed << " s";
        }
        ASSERT_TRUE(Transcoder_flush(job.Get())) << preset << ": " << job.LastError();
        EXPECT_NEAR(SecondsOnDisk(file), static_cast<double>(frames) / kRate, 0.1) << preset;
    }
}

// Pictures that the application pulls hold up a pushed container's sound at each push, and the pulls then write it.
TEST(GrowingOutputs, AFileBesidePulledOutputsIsOnTheDiskWhenThePullsAskForInput) {
    const Path movie = referee::Fixture(
        "growing_beside_pulls.ts", referee::VideoSource(320, 240, 250) + referee::AudioSource(kRate, kChannels, 10) +
                                       "-c:v libx264 -preset ultrafast -c:a mp2 -b:a 128k -f mpegts");
    const Bytes bytes = ReadFile(movie);
    const Path file = TempPath("beside_pulls.mp3");
    const Socket output = Socket::Preset("mp3.44100hz.128kbps", "unused");
    MediaSocket_setFile(output.Get(), file.u16string().c_str());
    Job job(std::vector{Socket::Bare(KST_STREAM_TYPE_MPEG_TS)}, std::vector{Socket::Bare().Add(Video()), output});
    ASSERT_TRUE(job.Open()) << job.LastError();

    // Pieces of 1.5 s of sound, as ffprobe places its packets in the stream; each push pulls until input is needed.
    size_t pushed = 0;
    double first = -1;
    double next = 1.5;
    int pieces = 0;
    for (const referee::Record& packet : referee::Probe(movie, "-show_packets -select_streams a")) {
        if (!packet.contains("pts_time") || !packet.contains("pos") || packet.at("pos") == "N/A") continue;
        const double time = std::stod(packet.at("pts_time"));
        if (first < 0) first = time;
        if (time - first < next) continue;
        next += 1.5;
        const size_t end = std::stoul(packet.at("pos"));
        ASSERT_LE(end, bytes.size());
        job.Push({Packet{Bytes(bytes.begin() + pushed, bytes.begin() + end)}}, 0, false);
        pushed = end;
        ++pieces;
        const double onDisk = SecondsOnDisk(file);
        EXPECT_GE(onDisk, time - first - 1.0) << "after " << time - first << " s";
        EXPECT_LE(onDisk, time - first + 0.1) << "after " << time - first << " s";
    }
    EXPECT_GE(pieces, 5);
}

}  // namespace
}  // namespace test

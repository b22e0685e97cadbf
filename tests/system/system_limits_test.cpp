// A job in a process that the system lets start only so many threads, as a limit on its address space or a
// container's limit on tasks does. This program's `pthread_create` is also the library's.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/job.h"
#include "support/referee.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRUNE_SANITIZED 1  // The sanitizers start threads through their own `pthread_create`.
#endif

namespace {

/// How many more threads the system starts; -1 for no limit.
std::atomic<int> threadsLeft = -1;

}  // namespace

#ifndef KESTRUNE_SANITIZED
extern "C" [[gnu::visibility("default")]] int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                                             void* (*routine)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    for (int left = threadsLeft; left >= 0; left = threadsLeft) {
        if (left == 0) return EAGAIN;
        if (threadsLeft.compare_exchange_weak(left, left - 1)) break;
    }
    return create(thread, attributes, routine, argument);
}
#endif

namespace test {
namespace {

using namespace std::chrono_literals;

// In a process of its own, whose library has started no thread yet: a job that may start `threads` threads, then one
// that may start any number. 0 when both succeed and give the same pictures.
int TwoJobs(const Path& source, int threads) {
    // The children share the parent's folder and count of temporary files.
    const std::string name = std::to_string(threads) + ".mp4";
    const Socket limited = Socket::Preset("ipad.mp4.h264.720p", "limited_" + name);
    threadsLeft = threads;
    const Error error = ErrorOf(Socket::File(source), limited);
    threadsLeft = -1;
    if (error != Error()) {
        std::fprintf(stderr, "%d threads: %s\n", threads, testing::PrintToString(error).c_str());
        return 1;
    }
    const Socket free = Socket::Preset("ipad.mp4.h264.720p", "free_" + name);
    if (const Error again = ErrorOf(Socket::File(source), free); again != Error()) {
        std::fprintf(stderr, "then: %s\n", testing::PrintToString(again).c_str());
        return 2;
    }
    return referee::DecodeVideo(limited.FilePath()) == referee::DecodeVideo(free.FilePath()) ? 0 : 3;
}

// Its exit status, or the signal that ended it as a negative number; -100 when it has not ended in time.
int Outcome(pid_t child) {
    for (auto waited = 0ms; waited < 120s; waited += 50ms) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        std::this_thread::sleep_for(50ms);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -100;
}

// A worker that the system will not start leaves the work to the threads there are, down to the caller's alone;
// nothing throws on a thread of the library's own, and the next job has them all again.
TEST(SystemLimits, AJobRunsOnTheWorkersThatTheSystemStarts) {
#ifdef KESTRUNE_SANITIZED
    GTEST_SKIP() << "The sanitizers' own pthread_create cannot be replaced.";
#endif
    const Path source = referee::Fixture("limits_1080p.mp4", referee::VideoSource(1920, 1080, 25) +
                                                                 referee::AudioSource(48000, 2, 1.0) +
                                                                 "-c:v libx264 -preset ultrafast -c:a aac");
    for (const int threads : {0, 1, 2, 3, 4, 6, 10}) {
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(TwoJobs(source, threads));
        EXPECT_EQ(Outcome(child), 0) << threads << " threads (-100: it hangs; below 0: it ends by a signal)";
    }
}

// The VC-1 decoder hands each picture to workers of its own, so without them it cannot go on: the job fails, naming
// what could not start, and the next job runs.
TEST(SystemLimits, ADecoderWithoutItsWorkersSaysWhatCouldNotStart) {
#ifdef KESTRUNE_SANITIZED
    GTEST_SKIP() << "The sanitizers' own pthread_create cannot be replaced.";
#endif
    const Path pictures =
        referee::Fixture("limits_vc1_source.mp4", referee::VideoSource(320, 240, 25) + "-c:v libx264");
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent starts no thread of the library, so that none can hold a lock at the fork.
        const Socket vc1 = Socket::NewFile("limits.vc1").Type(KST_STREAM_TYPE_VC1);
        vc1.Add(Video(KST_STREAM_TYPE_VC1).Size(320, 240));
        const Path source = Convert(Socket::File(pictures), vc1);
        threadsLeft = 0;
        const Error error = ErrorOf(Socket::File(source).Type(KST_STREAM_TYPE_VC1),
                                    Socket::NewFile("limited.mp4").Add(Video(KST_STREAM_TYPE_H264)));
        threadsLeft = -1;
        const bool named =
            error.message == "Failed to allocate memory" && error.hint.find("thread") != std::string::npos;
        if (!named) std::fprintf(stderr, "%s\n", testing::PrintToString(error).c_str());
        const bool again = ErrorOf(Socket::File(source).Type(KST_STREAM_TYPE_VC1),
                                   Socket::NewFile("free.mp4").Add(Video(KST_STREAM_TYPE_H264))) == Error();
        _exit(named && again ? 0 : 1);
    }
    EXPECT_EQ(Outcome(child), 0);
}

}  // namespace
}  // namespace test

/*
 * Tests the parallel loop, the default thread count and the event. The loop tests count calls in
 * atomics, one for each index, so that a skipped or repeated index shows. Several tests block on
 * another thread's progress, so a fault in scheduling or signalling can show as a hang and not as
 * a failed check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/parallel.h"
#include "platform/processor.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Threads, ParallelForLetsAnIndexWaitForTheOneBefore) {
    for (const int threads : {0, 1, 3}) {
        std::vector<std::atomic<int>> calls(200);
        const auto body = [&](int index) {
            // Returns at once if the count is no longer 0. The loop hangs if a waiting index keeps
            // the one before it from starting.
            if (index > 0) calls[index - 1].wait(0);
            // Counts before it notifies; a waiter woken first could see 0 and sleep for good.
            ++calls[index];
            calls[index].notify_all();
        };
        ParallelFor(static_cast<int>(calls.size()), body, threads);
        for (const auto& count : calls) EXPECT_EQ(count, 1);
    }
}

TEST(Threads, ParallelForHandsAnExceptionToItsCaller) {
    const auto body = [](int index) {
        if (index == 5) throw std::length_error("index 5");
    };
    EXPECT_THROW(ParallelFor(16, body, 4), std::length_error);
}

TEST(Threads, ParallelForServesSeveralCallersAndLoopsInsideLoops) {
    constexpr int kCallers = 4;
    constexpr int kOuter = 40;
    constexpr int kInner = 8;
    std::vector<std::atomic<int>> calls(kCallers * kOuter * kInner);
    {
        // The block ends by joining the callers, so the counts are final when they are read.
        std::vector<std::jthread> callers;
        for (int caller = 0; caller < kCallers; ++caller) {
            callers.emplace_back([&, caller] {
                ParallelFor(kOuter, [&](int outer) {
                    ParallelFor(kInner, [&](int inner) { ++calls[(caller * kOuter + outer) * kInner + inner]; });
                });
            });
        }
    }
    for (const auto& count : calls) EXPECT_EQ(count, 1);
}

TEST(Processors, BoundTheDefaultThreadCount) {
    struct Case {
        int most;
        int processors;
        int expected;
    };
    // The smaller of the two numbers, but at least 1, also when either is 0.
    for (const auto [most, processors, expected] :
         {Case{16, 64, 16}, {16, 16, 16}, {16, 15, 15}, {8, 64, 8}, {16, 1, 1}, {16, 0, 1}, {0, 4, 1}}) {
        EXPECT_EQ(DefaultThreadCount(most, processors), expected) << most << " " << processors;
    }
    EXPECT_EQ(DefaultThreadCount(1024), ProcessorCount());
}

TEST(Threads, EventsResetAsTheirModeSays) {
    for (const auto mode : {Event::ResetMode::Automatic, Event::ResetMode::Manual}) {
        Event event(mode);
        // A pulse with nobody waiting must leave no signal behind.
        event.Pulse();
        EXPECT_FALSE(event.Wait(0ms));
        const std::jthread signaller([&] { event.Signal(); });
        EXPECT_TRUE(event.Wait());
        // The wait before this one used up the signal of an automatic event; a manual one keeps it
        // until Reset.
        EXPECT_EQ(event.Wait(0ms), mode == Event::ResetMode::Manual);
        event.Reset();
        EXPECT_FALSE(event.Wait(0ms));
    }
}

}  // namespace
}  // namespace platform

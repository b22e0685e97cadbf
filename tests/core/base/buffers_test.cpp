/*
 * Exercises a block allocator, a frame allocator and a sample ring, the last two under several
 * threads. The block test walks one block through lock, free and unlock to see when its memory may
 * be handed out again. The threaded tests mark or number their data, so a frame reused too early
 * or a misplaced byte shows up as a wrong value. Both ring tests take their sizes from SmallRing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "core/base/frame_allocator.h"
#include "core/base/sample_buffer.h"

namespace qre {
namespace {

TEST(MemoryAllocator, ReusesABlockOnlyWhenItIsFreedAndUnlocked) {
    DefaultMemoryAllocator allocator;
    MemID first = 0;
    // An alignment must be a power of two, so 3 is refused; SIZE_MAX leaves no room for any
    // rounding or bookkeeping.
    EXPECT_EQ(allocator.Alloc(&first, 100, 3), Status::InvalidParameter);
    EXPECT_EQ(allocator.Alloc(&first, SIZE_MAX, 16), Status::OutOfMemory);
    ASSERT_EQ(allocator.Alloc(&first, 100, 256), Status::Ok);
    EXPECT_EQ(allocator.Unlock(first), Status::Failed);
    const uint8_t* address = allocator.Lock(first);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(address) % 256, 0u);

    // Freeing a locked block succeeds and stops new locks, but its memory stays taken until the
    // old lock is released.
    ASSERT_EQ(allocator.Free(first), Status::Ok);
    EXPECT_EQ(allocator.Lock(first), nullptr);
    MemID next = 0;
    ASSERT_EQ(allocator.Alloc(&next, 100, 256), Status::Ok);
    EXPECT_NE(allocator.Lock(next), address);

    // Unlock still accepts the freed id. The memory then returns under a new id: first, first + 1
    // and now first + 2, so a stale id never names the new block.
    ASSERT_EQ(allocator.Unlock(first), Status::Ok);
    ASSERT_EQ(allocator.Alloc(&next, 100, 256), Status::Ok);
    EXPECT_EQ(next, first + 2);
    EXPECT_EQ(allocator.Lock(next), address);
}

TEST(FrameAllocatorThreads, NeverReusesAHeldFrameAndStopsGrowing) {
    constexpr int kThreads = 4;
    constexpr int kHeld = 3;
    VideoDataInfo info;
    ASSERT_EQ(info.Init(33, 17, ColorFormat::YUV420), Status::Ok);
    // Chroma sizes round up: (33 + 1) / 2 = 17 and (17 + 1) / 2 = 9.
    EXPECT_EQ(std::pair(info.planes[1].width, info.planes[1].height), std::pair(17, 9));

    DefaultFrameAllocator allocator;
    std::mutex mutex;
    std::set<const uint8_t*> memories;
    const auto work = [&](int thread) {
        std::vector<FrameData> held(kHeld);
        for (int round = 0; round < 500; ++round) {
            // Marks are unique per thread and slot: thread 2 in round 4 writes 2 * 3 + 1 = 7. A
            // slot is checked three rounds after it was filled, so another holder of the same
            // memory would have changed the byte.
            const auto mark = static_cast<uint8_t>(thread * kHeld + round % kHeld);
            FrameData& slot = held[round % kHeld];
            if (round >= kHeld) {
                ASSERT_EQ(*slot.GetPlane(2).pointer, mark);
            }
            FrameData fresh;
            ASSERT_EQ(fresh.Acquire(allocator, info), Status::Ok);
            *fresh.GetPlane(2).pointer = mark;
            slot = fresh;
            std::scoped_lock lock(mutex);
            memories.insert(slot.GetPlane(0).pointer);
        }
    };
    {
        std::vector<std::jthread> threads;
        for (int thread = 0; thread < kThreads; ++thread) threads.emplace_back(work, thread);
    }
    // The threads have joined at the end of the block above, so no lock is needed. Each holds
    // three frames plus the fresh one it acquires before replacing a slot, giving at most 4 * 4 =
    // 16 addresses.
    EXPECT_LE(memories.size(), size_t{kThreads * (kHeld + 1)});
}

constexpr size_t kLargestSample = 300;

// Random bytes and sizes; a sample's start time is its index.
std::vector<std::vector<uint8_t>> RandomSamples() {
    std::mt19937 random(1);
    std::vector<std::vector<uint8_t>> samples(3000);
    for (auto& sample : samples) {
        sample.resize(1 + random() % kLargestSample);
        // std::ref advances the one generator; a copy would make neighbouring samples repeat each
        // other's bytes.
        std::ranges::generate(sample, std::ref(random));
    }
    return samples;
}

// One buffer that takes the largest sample is far less than 3000 samples need, so the ring has to
// wrap many times.
MediaBufferParams SmallRing() {
    MediaBufferParams params;
    params.preferredInputSize = kLargestSample;
    params.numberOfBuffers = 1;
    return params;
}

TEST(SampleBufferThreads, DeliversEverySampleInOrderAcrossWrapsAndPartialReads) {
    const auto samples = RandomSamples();
    SampleBuffer buffer;
    MediaBufferParams params = SmallRing();
    ASSERT_EQ(buffer.Init(&params), Status::Ok);

    const std::jthread producer([&] {
        MediaData in;
        for (size_t index = 0; index < samples.size(); ++index) {
            while (buffer.LockInputBuffer(&in) == Status::NoBufferSpace) std::this_thread::yield();
            EXPECT_EQ(in.Append(samples[index]), Status::Ok);
            in.SetTime(static_cast<double>(index));
            // The last sample carries EndOfStream, which is what finally ends the reader's loop.
            EXPECT_EQ(buffer.UnLockInputBuffer(&in, index + 1 < samples.size() ? Status::Ok : Status::EndOfStream),
                      Status::Ok);
        }
    });

    std::mt19937 random(2);
    std::vector<std::vector<uint8_t>> received(samples.size());
    MediaData out;
    for (Status status; (status = buffer.LockOutputBuffer(&out)) != Status::EndOfStream;) {
        if (status == Status::NotEnoughData) {
            std::this_thread::yield();
            continue;
        }
        // The part may be empty or shorter than the data offered; what is not consumed must come
        // back under the same start time.
        const auto part = out.Data().first(std::min<size_t>(out.GetDataSize(), random() % kLargestSample));
        auto& sample = received.at(static_cast<size_t>(out.GetStartTime()));
        // Bytes for a sample may arrive only while its successor is still empty. The last sample
        // has no successor, so it is tested first to keep from reading past the vector.
        EXPECT_TRUE(&sample == &received.back() || (&sample + 1)->empty());
        sample.insert(sample.end(), part.begin(), part.end());
        out.Consume(part.size());
        EXPECT_EQ(buffer.UnLockOutputBuffer(&out), Status::Ok);
    }
    EXPECT_EQ(received, samples);
}

TEST(SampleBuffer, CommitsAllTheRoomThatItOffers) {
    SampleBuffer buffer;
    MediaData data;
    EXPECT_EQ(buffer.LockInputBuffer(&data), Status::NotInitialized);
    MediaBufferParams params = SmallRing();
    ASSERT_EQ(buffer.Init(&params), Status::Ok);

    ASSERT_EQ(buffer.LockInputBuffer(&data), Status::Ok);
    const size_t room = data.GetBufferSize();
    ASSERT_EQ(data.SetDataSize(room), Status::Ok);
    ASSERT_EQ(buffer.UnLockInputBuffer(&data), Status::Ok);
    // With all the offered room committed the ring is full, and the reader must get the same
    // amount in one piece.
    EXPECT_EQ(buffer.LockInputBuffer(&data), Status::NoBufferSpace);
    ASSERT_EQ(buffer.LockOutputBuffer(&data), Status::Ok);
    EXPECT_EQ(data.GetDataSize(), room);
}

}  // namespace
}  // namespace qre

#include "platform/file.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <csignal>
#include <random>
#include <thread>

#include "support/files.h"

namespace platform {
namespace {

test::Bytes RandomBytes(std::mt19937& random, size_t size) {
    test::Bytes bytes(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

TEST(File, BehavesLikeAnArrayWhateverItsBufferHolds) {
    const test::Path path = test::TempPath("random.bin");
    File file(path, {.read = true, .write = true, .create = true});
    test::Bytes model;
    std::mt19937 random(1);

    for (int step = 0; step < 3000; ++step) {
        const size_t position = file.Position();
        const size_t count = 1 + random() % (random() % 8 == 0 ? 400'000 : 3000);
        const unsigned choice = random() % 20;
        if (choice < 8) {
            const test::Bytes bytes = RandomBytes(random, count);
            file.Write(bytes);
            model.resize(std::max(model.size(), position + count));
            std::ranges::copy(bytes, model.begin() + position);
        } else if (choice < 14) {
            test::Bytes bytes(count);
            bytes.resize(file.Read(bytes));
            const auto clamp = [&](size_t offset) { return model.begin() + std::min(offset, model.size()); };
            ASSERT_EQ(bytes, test::Bytes(clamp(position), clamp(position + count))) << step;
        } else if (choice < 19) {
            file.Seek(random() % (model.size() + 100));
        } else {
            model.resize(random() % 300'000);
            file.Resize(model.size());
        }
        ASSERT_EQ(file.Size(), std::ssize(model)) << step;
    }
    file.Close();
    EXPECT_EQ(test::ReadFile(path), model);
}

// Another process that reads the file while it is being written (a player that follows a recording), or one that is
// left after this one is killed, finds all but the last few tens of KiB.
TEST(File, HoldsLessThan32KiBOfWhatIsWritten) {
    const test::Path path = test::TempPath("growing.bin");
    File file(path, {.write = true, .create = true});
    std::mt19937 random(3);
    test::Bytes written;
    while (written.size() < 3'000'000) {
        // Mostly small writes, as a multiplexer makes them, and now and then a large one.
        const size_t size = 1 + random() % (random() % 10 == 0 ? 100'000 : 2'000);
        const test::Bytes bytes = RandomBytes(random, size);
        file.Write(bytes);
        written.insert(written.end(), bytes.begin(), bytes.end());
        struct stat status{};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        ASSERT_GT(static_cast<int64_t>(status.st_size), std::ssize(written) - 32 * 1024) << written.size();
    }
    const test::Bytes onDisk = test::ReadFile(path);
    EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), written.begin()));
    file.Flush();
    EXPECT_EQ(test::ReadFile(path), written);
}

// A signal makes a blocked write to a pipe return early, with a short count or with EINTR.
TEST(File, FinishesWritesThatSignalsCutShort) {
    const test::Path path = test::TempPath("pipe");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    struct sigaction interrupt{};
    interrupt.sa_handler = [](int) {};
    ASSERT_EQ(sigaction(SIGUSR1, &interrupt, nullptr), 0);

    std::mt19937 random(2);
    const test::Bytes sent = RandomBytes(random, 2'000'000);
    // Pieces smaller and larger than the buffer takes, which must reach the pipe in their order.
    std::jthread writer([&] {
        File pipe(path, {.write = true});
        const std::span<const uint8_t> bytes(sent);
        for (size_t at = 0, piece = 0; at < bytes.size(); ++piece) {
            const size_t size = std::min<size_t>(bytes.size() - at, piece % 3 == 0   ? 300'000
                                                                    : piece % 3 == 1 ? 5'000
                                                                                     : 70'000);
            pipe.Write(bytes.subspan(at, size));
            at += size;
        }
    });

    File pipe(path, {.read = true});
    EXPECT_FALSE(pipe.Seekable());
    test::Bytes received;
    test::Bytes piece(5000);
    while (const size_t count = pipe.Read(piece)) {
        received.insert(received.end(), piece.begin(), piece.begin() + count);
        pthread_kill(writer.native_handle(), SIGUSR1);
    }
    EXPECT_TRUE(received == sent);
}

}  // namespace
}  // namespace platform

#include "platform/file.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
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

// The bytes that this process has had from read calls, cached or not (proc(5)).
int64_t BytesReadByThisProcess() {
    std::ifstream io("/proc/self/io");
    std::string name;
    int64_t value = 0;
    while (io >> name >> value) {
        if (name == "rchar:") return value;
    }
    return -1;
}

// An interleaved movie: each second a chunk of pictures and then one of sound, read in the order of their times, so
// that the reader goes back and forth between the two chunks. It reads from the system not much more than the file
// holds (one buffer would read it ten times over), and every read finds what the last writes left, also where the
// reader has been before.
TEST(File, ReadsTwoChunksInTurnAsOneWouldReadEachAlone) {
    std::mt19937 random(4);
    struct Sample {
        int64_t position;
        size_t size;
    };
    test::Bytes model;
    std::vector<std::pair<std::vector<Sample>, std::vector<Sample>>> chunks;
    for (int second = 0; second < 12; ++second) {
        auto& [pictures, sounds] = chunks.emplace_back();
        for (int i = 0; i < 25; ++i)
            pictures.push_back({std::ssize(model), 2'000 + random() % 28'000}),
                model.resize(model.size() + pictures.back().size);
        for (int i = 0; i < 43; ++i)
            sounds.push_back({std::ssize(model), 300 + random() % 200}),
                model.resize(model.size() + sounds.back().size);
    }
    for (uint8_t& byte : model) byte = static_cast<uint8_t>(random());
    const test::Path path = test::TempPath("interleaved.bin");
    test::WriteFile(path, model);

    for (const bool writing : {false, true}) {
        File file(path, {.read = true, .write = true});
        const int64_t before = BytesReadByThisProcess();
        for (const auto& [pictures, sounds] : chunks) {
            for (size_t picture = 0, sound = 0; picture < pictures.size() || sound < sounds.size();) {
                const bool soundFirst =
                    sound < sounds.size() && (picture == pictures.size() || sound * 1024 * 25 < picture * 44'100);
                const Sample sample = soundFirst ? sounds[sound++] : pictures[picture++];
                test::Bytes bytes(sample.size);
                file.Seek(sample.position);
                ASSERT_EQ(file.Read(bytes), sample.size);
                ASSERT_TRUE(std::ranges::equal(bytes, std::span(model).subspan(sample.position, sample.size)))
                    << sample.position;
                // Now and then a few bytes change in a sample of either chunk, read or still to be read.
                if (writing && random() % 10 == 0) {
                    const auto& chunk = random() % 2 ? pictures : sounds;
                    const int64_t at = std::min<int64_t>(chunk[random() % chunk.size()].position, model.size() - 100);
                    const test::Bytes change = RandomBytes(random, 1 + random() % 100);
                    std::ranges::copy(change, model.begin() + at);
                    file.Seek(at);
                    file.Write(change);
                }
            }
        }
        if (!writing) {
            EXPECT_LT(BytesReadByThisProcess() - before, std::ssize(model) * 3 / 2);
        }
    }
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

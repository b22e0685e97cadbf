#include "support/referee.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

namespace test::referee {
namespace {

bool AnyFixtureNamed(std::string_view name) {
    for (const auto& entry : std::filesystem::directory_iterator(FixtureDir())) {
        if (entry.path().filename().string().ends_with(name)) return true;
    }
    return false;
}

TEST(Fixture, FailsAndKeepsNothingWhenFfmpegWritesNothing) {
    const struct {
        const char* name;
        const char* arguments;
    } cases[] = {
        // ffmpeg succeeds and writes an empty file, as it does on a full disk.
        {"support-empty.yuv", "-f lavfi -i testsrc2=size=32x32 -frames:v 0 -f rawvideo"},
        // ffmpeg succeeds and writes no file at all.
        {"support-none.wav", "-f lavfi -i sine=d=0.1 -f null"},
        // ffmpeg fails.
        {"support-failed.wav", "-f lavfi -i no_such_source"},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(Fixture(c.name, c.arguments), std::runtime_error) << c.name;
        EXPECT_FALSE(AnyFixtureNamed(c.name)) << c.name;
    }
}

TEST(Fixture, ReplacesAnEmptyFixtureLeftBehind) {
    const std::string arguments = "-f lavfi -i sine=d=0.1";
    const Path made = Fixture("support-tone.wav", arguments);
    std::filesystem::resize_file(made, 0);
    const Path again = Fixture("support-tone.wav", arguments);
    EXPECT_EQ(again, made);
    EXPECT_GT(std::filesystem::file_size(again), 44u);
}

// Tests that run side by side make one fixture at once; ffmpeg gives each Ogg stream a serial number at random, and
// every one of them reads the same file all the same.
TEST(Fixture, GivesEveryMakerOfOneFixtureTheSameFile) {
    const std::string name = "support-race-" + std::to_string(getpid()) + ".ogg";
    const std::string arguments = "-f lavfi -i sine=d=0.1 -c:a libvorbis";
    std::vector<Bytes> read(4);
    std::vector<std::thread> makers;
    for (Bytes& bytes : read) makers.emplace_back([&] { bytes = ReadFile(Fixture(name, arguments)); });
    for (std::thread& maker : makers) maker.join();
    const Bytes last = ReadFile(Fixture(name, arguments));
    std::filesystem::remove(Fixture(name, arguments));
    for (const Bytes& bytes : read) EXPECT_TRUE(bytes == last);
}

}  // namespace
}  // namespace test::referee

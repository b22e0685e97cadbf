#include "support/referee.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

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

}  // namespace
}  // namespace test::referee

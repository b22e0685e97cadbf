/*
 * Checks preset lookup against the text of the public header, so a name listed there but not
 * accepted fails.
 */
#include "transcoder/presets/presets.h"

#include <gmock/gmock.h>

#include "support/files.h"

namespace dazud::kestrune {
namespace {

TEST(Presets, AreExactlyThoseOfThePublicHeader) {
    const test::Bytes header = test::ReadFile(test::SourceDir() / "include/kestrune/presets.h");
    int count = 0;
    for (const std::string& line : test::Split(std::string(header.begin(), header.end()), '\n')) {
        // A line ending `"aac"` splits at the quotes, leaving aac at index 1.
        if (!line.ends_with('"')) continue;
        EXPECT_TRUE(createMediaSocketFromPreset(test::Split(line, '"').at(1).c_str())) << line;
        ++count;
    }
    // Without this, a header with no matching lines would pass unchecked.
    EXPECT_EQ(count, 116);
    // Matching is exact: a trailing space is not trimmed, and null must be refused, not crash.
    for (const char* name : {"", "aac ", "mp4.aac", "webm-vp8-vorbis", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(createMediaSocketFromPreset(name));
    }
}

}  // namespace
}  // namespace dazud::kestrune

// Picture and sound in step through copies and transcodes, as ffmpeg presents the results: on clips whose pictures
// flash white and whose sound beeps at the same moments.
#include <gmock/gmock.h>

#include "support/av_sync.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

sync::Presentation Present(const Path& file) {
    sync::Presentation presentation = sync::Present(file);
    // The clips flash at least three times away from either end.
    EXPECT_GE(presentation.offsets.size(), 2U) << presentation.Describe();
    return presentation;
}

TEST(AvSync, FindsTheSourceInStepAsFfmpegWritesIt) {
    const struct {
        const char* name;
        sync::ClipOptions clip;
        const char* options;
        double soundDelay;
    } kCases[] = {
        {"h264-bf3-25.mp4", {}, "-c:v libx264 -bf 3 -c:a aac", 0},
        {"h264-bf3-2997.mp4", {.rate = "30000/1001", .sampleRate = 44100}, "-c:v libx264 -bf 3 -c:a aac", 0},
        // MPEG audio's filter bank delays the sound by 481 samples, which nothing in the stream says.
        {"mpeg2-open.ts", {}, "-c:v mpeg2video -bf 2 -g 12 -c:a mp2", 481.0 / 48000},
        // The measure sees a sound that is late.
        {"late-sound.mp4", {}, "-c:v libx264 -c:a aac -af adelay=100", 0.1},
    };
    for (const auto& source : kCases) {
        SCOPED_TRACE(source.name);
        const Path clip = referee::Fixture(source.name, sync::FlashAndBeepSource(source.clip) + source.options);
        const sync::Presentation presentation = Present(clip);
        EXPECT_GE(presentation.offsets.size(), 3U) << presentation.Describe();
        // Only the encoders' rounding of the onsets.
        EXPECT_NEAR(presentation.Earliest(), source.soundDelay, 0.001) << presentation.Describe();
        EXPECT_NEAR(presentation.Latest(), source.soundDelay, 0.001) << presentation.Describe();
    }
}

}  // namespace
}  // namespace test

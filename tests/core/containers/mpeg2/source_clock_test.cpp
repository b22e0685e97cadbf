#include <gmock/gmock.h>

#include "core/containers/mpeg2/demux/source_clock.h"

namespace test::mpeg2 {
namespace {

using qre::FrameTimes;
using qre::SourceClock;

constexpr double kClockRange = 0x1p33 / 90000;

TEST(SourceClock, UnwrapsTheClockAndKeepsShortGaps) {
    SourceClock clock;
    // Video with decoding times, and audio; the clock wraps between them and the video's decoding time.
    EXPECT_DOUBLE_EQ(clock.Map(0, {kClockRange - 0.1, kClockRange - 0.2}).start, kClockRange - 0.1);
    const FrameTimes audio = clock.Map(1, {0.05});
    EXPECT_DOUBLE_EQ(audio.start, kClockRange + 0.05);
    const FrameTimes video = clock.Map(0, {0.02, kClockRange - 0.16});
    EXPECT_DOUBLE_EQ(video.start, kClockRange + 0.02);
    EXPECT_DOUBLE_EQ(video.end, kClockRange - 0.16);
    // A gap of 2.5 s, as in a damaged recording, is kept.
    EXPECT_DOUBLE_EQ(clock.Map(1, {2.55}).start, kClockRange + 2.55);
    EXPECT_DOUBLE_EQ(clock.Map(0, {-1.0}).start, -1.0);
}

TEST(SourceClock, GoesOnWhereTheClockStartsAgainOrLeapsAhead) {
    SourceClock clock;
    for (int i = 0; i < 100; ++i) clock.Map(0, {1.0 + i * 0.04});
    clock.Map(1, {4.9});
    // The recorder starts again at 1.0 s: the video goes on one step after its last time, 4.96 s, and the audio with
    // it.
    EXPECT_NEAR(clock.Map(0, {1.0}).start, 5.0, 1e-9);
    EXPECT_NEAR(clock.Map(1, {1.1}).start, 5.1, 1e-9);
    // 100 s ahead.
    EXPECT_NEAR(clock.Map(0, {101.04}).start, 5.04, 1e-9);
    EXPECT_NEAR(clock.Map(0, {101.08}).start, 5.08, 1e-9);

    // Subtitles that come 30 s apart move nothing.
    clock.Map(2, {101.1}, false);
    EXPECT_NEAR(clock.Map(2, {131.1}, false).start, 35.1, 1e-9);
    EXPECT_NEAR(clock.Map(0, {101.12}).start, 5.12, 1e-9);

    // At the start of the source all is as it was; elsewhere only the tracks start again.
    clock.Restart(std::nullopt);
    EXPECT_NEAR(clock.Map(0, {102.0}).start, 6.0, 1e-9);
    clock.Restart(0.0);
    EXPECT_DOUBLE_EQ(clock.Map(0, {1.0}).start, 1.0);
}

TEST(SourceClock, KeepsThePauseOfOneTrack) {
    SourceClock clock;
    // Sound that is not sent from 5 s to 17 s, while the pictures go on: only a leap of every track moves the clock.
    for (int i = 0; i < 125; ++i) clock.Map(0, {i * 0.04});
    clock.Map(1, {4.976});
    for (int i = 125; i < 425; ++i) clock.Map(0, {i * 0.04});
    EXPECT_NEAR(clock.Map(1, {17.0}).start, 17.0, 1e-9);
    EXPECT_NEAR(clock.Map(0, {17.0}).start, 17.0, 1e-9);

    // When both leap, as after a join, both go on where they were.
    EXPECT_NEAR(clock.Map(0, {200.0}).start, 17.04, 1e-9);
    EXPECT_NEAR(clock.Map(1, {200.05}).start, 17.09, 1e-9);
}

// Each packet of a transport stream carries the times of its PES packet: given again and again, as they are, they map
// as they did the first time, and leave the clock as once, across a wrap, a restart of the recorder and a track's
// pause.
TEST(SourceClock, MapsTimesGivenAgainAsOnce) {
    struct Reading {
        int track;
        FrameTimes times;
        bool continuous = true;
    };
    const Reading readings[] = {
        {0, {kClockRange - 0.1, kClockRange - 0.2}},
        {1, {kClockRange - 0.05}},
        {0, {0.02, kClockRange - 0.16}},
        {1, {0.05}},
        {2, {0.1}, false},
        {0, {0.06, 0.0}},
        {0, {1.0}},
        {0, {1.0}},
        {1, {1.02}},
        {0, {1.04}},
        {2, {30.0}, false},
        {0, {200.0}},
        {1, {200.05}},
        {0, {200.04}},
    };
    SourceClock once, again;
    for (size_t i = 0; i < std::size(readings); ++i) {
        const auto& [track, times, continuous] = readings[i];
        const FrameTimes expected = once.Map(track, times, continuous);
        if (i == 7) {
            EXPECT_DOUBLE_EQ(expected.start, 1.0);
        }
        for (int copy = 0; copy < 3; ++copy) {
            const FrameTimes mapped = again.Map(track, times, continuous);
            EXPECT_DOUBLE_EQ(mapped.start, expected.start) << "reading " << i;
            EXPECT_DOUBLE_EQ(mapped.end, expected.end) << "reading " << i;
        }
        // A seek to the start, where the same reading comes again, on a line without the wrap.
        if (i == 6) {
            once.Restart(0.0);
            again.Restart(0.0);
        }
    }
}

}  // namespace
}  // namespace test::mpeg2

#include "codecs/sound_time_line.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace dazud::codecs {
namespace {

// Mono 8-bit frames at 1000 a second, so that a frame is a millisecond; every input is 100 frames of its own number
// (from 1), and silence is 0.
constexpr double kRate = 1000;
constexpr size_t kInputFrames = 100;

struct Placed {
    std::vector<uint8_t> sound;
    double origin = 0;

    // The frame at which input `index` (from 0) first shows, and how many of its frames there are.
    long StartOf(size_t index) const {
        const auto at = std::ranges::find(sound, static_cast<uint8_t>(index + 1));
        return at == sound.end() ? -1 : at - sound.begin();
    }
    long FramesOf(size_t index) const { return std::ranges::count(sound, static_cast<uint8_t>(index + 1)); }
};

// Feeds the inputs with these times, taking out the sound through rooms of a few sizes, and drains.
Placed Place(const std::vector<double>& times) {
    SoundTimeLine line;
    line.reset(1, kRate);
    Placed placed;
    std::vector<uint8_t> room;
    size_t turn = 0;
    const auto takeOut = [&](MediaSample* input) {
        room.assign(std::array<size_t, 3>{64, 7, 150}[turn++ % 3], 0xFF);
        const size_t count = line.fill(input, room);
        placed.sound.insert(placed.sound.end(), room.begin(), room.begin() + static_cast<ptrdiff_t>(count));
        return count;
    };
    for (size_t index = 0; index < times.size(); ++index) {
        const auto input = createMediaSample();
        input->setBuffer(createMediaBuffer(std::vector<uint8_t>(kInputFrames, static_cast<uint8_t>(index + 1))));
        input->setStartTime(times[index]);
        while (!isEmpty(input.get())) takeOut(input.get());
    }
    while (takeOut(nullptr) > 0 || line.pending()) continue;
    placed.origin = line.origin();
    return placed;
}

// Times of `count` inputs of 0.1 s from `start`, each moved by `shift(index)`.
std::vector<double> Times(size_t count, double start = 0, const std::function<double(size_t)>& shift = {}) {
    std::vector<double> times;
    for (size_t index = 0; index < count; ++index)
        times.push_back(start + 0.1 * static_cast<double>(index) + (shift ? shift(index) : 0));
    return times;
}

// Stamps each moved by a uniform draw within 20 ms either way, from `seed`; the first in place.
std::function<double(size_t)> Jitter(uint32_t seed) {
    return [random = std::make_shared<std::mt19937>(seed)](size_t index) {
        const double shift = std::uniform_real_distribution<double>(-0.020, 0.020)(*random);
        return index == 0 ? 0.0 : shift;
    };
}

TEST(SoundTimeLine, KeepsSoundInPlaceAcrossJitter) {
    const struct {
        const char* name;
        std::vector<double> times;
    } kCases[] = {
        {"on time", Times(30, 5)},
        {"rounded stamps", Times(30, 5, [](size_t index) { return index == 0       ? 0
                                                                  : index % 2 == 0 ? 0.008
                                                                                   : -0.009; })},
        {"one stamp 100 ms late", Times(30, 5, [](size_t index) { return index == 4 ? 0.1 : 0; })},
        {"two stamps early", Times(30, 5, [](size_t index) { return index == 4 || index == 5 ? -0.05 : 0; })},
        {"a run of 1.5 s 15 ms late", Times(40, 5, [](size_t index) { return index >= 5 && index < 20 ? 0.015 : 0; })},
        {"the last stamp late", Times(10, 5, [](size_t index) { return index == 9 ? 0.2 : 0; })},
    };
    for (const auto& [name, times] : kCases) {
        SCOPED_TRACE(name);
        const Placed placed = Place(times);
        EXPECT_EQ(placed.sound.size(), times.size() * kInputFrames);
        for (size_t index = 0; index < times.size(); ++index)
            EXPECT_EQ(placed.StartOf(index), static_cast<long>(index * kInputFrames)) << index;
        EXPECT_DOUBLE_EQ(placed.origin, 5);
    }
}

testing::AssertionResult Continuous(const Placed& placed, size_t count);

TEST(SoundTimeLine, FollowsADepartureThatItsSuccessorsKeep) {
    // 0.3 s lost before the third input: silence for it, and the rest where its times put it.
    const Placed gap = Place(Times(40, 0, [](size_t index) { return index >= 2 ? 0.3 : 0; }));
    EXPECT_EQ(gap.StartOf(2), 500);
    EXPECT_EQ(gap.StartOf(39), 4200);
    EXPECT_EQ(std::count(gap.sound.begin() + 200, gap.sound.begin() + 500, 0), 300);

    // A gap after the first input alone, as an encoder that stamps its first frame at the start of the recording
    // leaves it: the first goes on just before the sound after it, which keeps its place, and the line starts later.
    const Placed firstApart = Place(Times(40, 0, [](size_t index) { return index >= 1 ? 0.3 : 0; }));
    EXPECT_TRUE(Continuous(firstApart, 40));
    EXPECT_DOUBLE_EQ(firstApart.origin, 0.3);

    // Two recordings joined, the second's sound 50 ms earlier than the first's reaches: the overlap goes.
    const Placed overlap = Place(Times(40, 0, [](size_t index) { return index >= 2 ? -0.05 : 0; }));
    EXPECT_EQ(overlap.StartOf(2), 200);
    EXPECT_EQ(overlap.FramesOf(2), 50);
    EXPECT_EQ(overlap.StartOf(3), 250);
    EXPECT_EQ(overlap.sound.size(), 40 * kInputFrames - 50);

    // One departure and then another from it, before two seconds have passed: the first holds.
    const Placed twice = Place(Times(40, 0, [](size_t index) { return index >= 5 ? 0.2 : index >= 2 ? 0.1 : 0; }));
    EXPECT_EQ(twice.StartOf(2), 300);
    EXPECT_EQ(twice.StartOf(5), 700);
    EXPECT_EQ(twice.StartOf(39), 4100);

    // A gap of 50 ms half a second before the end, which the rest keeps to.
    const Placed late = Place(Times(20, 0, [](size_t index) { return index >= 15 ? 0.05 : 0; }));
    EXPECT_EQ(late.StartOf(15), 1550);

    // Among stamps that jitter by 20 ms, of any pattern, or whose clock runs 500 ppm slow, a gap of 0.3 s is still a
    // gap.
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        const auto jitter = Jitter(seed);
        const Placed jittered =
            Place(Times(60, 0, [&](size_t index) { return (index >= 20 ? 0.3 : 0) + jitter(index); }));
        EXPECT_NEAR(jittered.StartOf(20), 2300, 20) << seed;
        EXPECT_NEAR(jittered.sound.size(), 6300, 20) << seed;
    }
    // The gap is placed by the mean of the stamps held, not by the first alone: 19 ms late, before 19 in place, it
    // moves the gap by 1 ms, not 19.
    const Placed firstLate =
        Place(Times(60, 0, [](size_t index) { return (index >= 20 ? 0.3 : 0) + (index == 20 ? 0.019 : 0); }));
    EXPECT_NEAR(firstLate.StartOf(20), 2301, 2);
    const Placed drifting = Place(Times(
        300, 0, [](size_t index) { return (index >= 200 ? 0.3 : 0) - 0.0005 * 0.1 * static_cast<double>(index); }));
    EXPECT_NEAR(drifting.StartOf(200), 20300, 2);
    EXPECT_NEAR(drifting.sound.size(), 30300, 2);

    // A clock that starts again 20 s later moves the line, without silence.
    const Placed restart = Place(Times(40, 0, [](size_t index) { return index >= 2 ? 20 : 0; }));
    EXPECT_EQ(restart.StartOf(2), 200);
    EXPECT_EQ(restart.sound.size(), 40 * kInputFrames);
    EXPECT_DOUBLE_EQ(restart.origin, 20);
    // One that falls back 20 s is not followed: the sound goes on, and its times do not run backwards.
    const Placed back = Place(Times(40, 30, [](size_t index) { return index >= 2 ? -20 : 0; }));
    EXPECT_EQ(back.StartOf(2), 200);
    EXPECT_EQ(back.sound.size(), 40 * kInputFrames);
    EXPECT_DOUBLE_EQ(back.origin, 30);
}

// Whether every input's sound lies, whole, where it would without any departure.
testing::AssertionResult Continuous(const Placed& placed, size_t count) {
    if (placed.sound.size() != count * kInputFrames)
        return testing::AssertionFailure() << placed.sound.size() << " frames, not " << count * kInputFrames;
    for (size_t frame = 0; frame < placed.sound.size(); ++frame) {
        if (placed.sound[frame] != static_cast<uint8_t>(frame / kInputFrames + 1))
            return testing::AssertionFailure() << "frame " << frame << " holds " << int{placed.sound[frame]};
    }
    return testing::AssertionSuccess();
}

// Departures that are none: times that only seem to leave the line, where no sound may be added or dropped.
TEST(SoundTimeLine, KeepsSoundContinuousWhereTheTimesOnlySeemToDepart) {
    // Jitter of any pattern within 20 ms: a run of draws, from several seeds.
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const std::vector<double> times = Times(150, 1, Jitter(seed));
        EXPECT_TRUE(Continuous(Place(times), times.size())) << "jitter of 20 ms from seed " << seed;
    }
    const struct {
        const char* name;
        std::vector<double> times;
    } kCases[] = {
        // A decoder's pieces of one sample that all carry the sample's time.
        {"pieces of one time",
         [] {
             std::vector<double> times;
             for (size_t index = 0; index < 40; ++index) times.push_back(2 + 0.8 * static_cast<double>(index / 8));
             return times;
         }()},
        // 500 ppm slow over 60 s: the stamps fall 30 ms behind the sound.
        {"drift of 500 ppm", Times(600, 0, [](size_t index) { return -0.0005 * 0.1 * static_cast<double>(index); })},
        {"a fall back of 1 s at 8 s of 16", Times(160, 0, [](size_t index) { return index >= 80 ? -1.0 : 0; })},
        {"a fall back of 5 s at 8 s of 16", Times(160, 0, [](size_t index) { return index >= 80 ? -5.0 : 0; })},
    };
    for (const auto& [name, times] : kCases) {
        SCOPED_TRACE(name);
        const Placed placed = Place(times);
        EXPECT_TRUE(Continuous(placed, times.size()));
        EXPECT_DOUBLE_EQ(placed.origin, times.front());
    }
}

TEST(SoundTimeLine, PassesSoundWithoutTimesAsItComes) {
    const Placed placed = Place({-1, -1, -1});
    EXPECT_EQ(placed.StartOf(2), 200);
    EXPECT_EQ(placed.origin, 0);
}

}  // namespace
}  // namespace dazud::codecs

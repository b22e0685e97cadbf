// The times of MP4 files that the library writes: the time scale of each track, and where the movie starts.
#include <gmock/gmock.h>

#include "support/job.h"
#include "support/referee.h"
#include "support/stored_packets.h"

namespace test {
namespace {

Socket Copy() {
    return Socket::NewFile("copy.mp4").Add(Video()).Add(Audio());
}

// The presentation times of one stream as stored, in their order.
std::vector<double> ShownTimes(const Path& file, int stream) {
    std::vector<double> times;
    const auto packets = ProbePackets(file);
    for (const StoredPacket& packet : packets.at(stream)) times.push_back(packet.time);
    std::ranges::sort(times);
    return times;
}

// A rate of NTSC stays constant: each picture lasts as long as the others, and so does each frame of sound.
TEST(Mp4Times, EveryPictureOfAnNtscRateLastsTheSame) {
    constexpr double kTolerance = 5e-6;
    for (const std::string rate : {"30000/1001", "60000/1001", "24000/1001"}) {
        SCOPED_TRACE(rate);
        const Path source =
            referee::Fixture("ntsc.mp4", referee::VideoSource(96, 64, 40, rate) + " " +
                                             referee::AudioSource(44100, 2, 1.5) + " -c:v libx264 -bf 3 -c:a aac");
        const Path copy = Convert(Socket::File(source), Copy());
        const size_t slash = rate.find('/');
        const double period = std::stod(rate.substr(slash + 1)) / std::stod(rate.substr(0, slash));
        const std::vector<double> pictures = ShownTimes(copy, 0);
        ASSERT_EQ(pictures.size(), 40U);
        for (size_t index = 1; index < pictures.size(); ++index) {
            EXPECT_NEAR(pictures[index] - pictures[index - 1], period, kTolerance) << index;
        }
        const std::vector<double> sound = ShownTimes(copy, 1);
        for (size_t index = 1; index < sound.size(); ++index) {
            EXPECT_NEAR(sound[index] - sound[index - 1], 1024.0 / 44100, kTolerance) << index;
        }
    }
}

// A transport stream's clock may stand anywhere: the copy starts with its earliest stream, and lasts as long as its
// streams do, however late that clock stands.
TEST(Mp4Times, ACopyOfATransportStreamStartsWithItsStreams) {
    for (const int clock : {40000, 50000}) {
        SCOPED_TRACE(clock);
        const Path source = referee::Fixture(
            "late_clock.ts", referee::VideoSource(96, 64, 100) + " " + referee::AudioSource(48000, 2, 4) +
                                 " -c:v libx264 -bf 2 -c:a mp2 -output_ts_offset " + std::to_string(clock));
        const Path copy = Convert(Socket::File(source), Copy());
        const double duration = std::stod(referee::Probe(copy, "-show_format").at(0).at("duration"));
        EXPECT_NEAR(duration, 4, 0.1);
        for (const referee::Record& stream : referee::Probe(copy)) {
            EXPECT_LT(std::stod(stream.at("start_time")), 0.1) << stream.at("codec_type");
        }
    }
}

}  // namespace
}  // namespace test

// The times of MP4 files that the library writes: the time scale of each track, and where the movie starts.
#include <gmock/gmock.h>

#include "support/damage.h"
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

// A copy of MPEG-2 that begins with an I picture of an open group, whose B pictures coded after it are shown before it
// and refer to a picture that the copy lacks, is shown from that I picture, as ffmpeg's own copy is: the track starts
// with it, where ffmpeg's starts, with the sound in place, every picture that ffmpeg shows of its copy is there, and
// ffmpeg finds nothing to complain of. ffmpeg's `-ss` copies of transport streams of open groups, at 25 and at
// 30000/1001 pictures a second.
TEST(Mp4Times, ACopyThatBeginsWithAnOpenGroupIsShownFromItsIPicture) {
    for (const std::string rate : {"25", "30000/1001"}) {
        SCOPED_TRACE(rate);
        const Path whole = referee::Fixture("open-groups.ts", referee::VideoSource(176, 144, 100, rate) + " " +
                                                                  referee::AudioSource(48000, 2, 4) +
                                                                  " -c:v mpeg2video -bf 2 -c:a mp2");
        const Path cut = referee::Fixture("open-groups-cut.ts", "-ss 1.0 -i " + Quote(whole) + " -c copy");
        const Path ffmpegs = TempPath("ffmpeg-copy.mp4");
        RunOrThrow("ffmpeg -nostdin -v error -y -i " + Quote(cut) + " -c copy " + Quote(ffmpegs));
        const Path copy = Convert(Socket::File(cut), Copy());
        EXPECT_EQ(referee::Complaints(copy), "");
        const auto start = [](const Path& file) {
            return std::stod(referee::Probe(file, "-select_streams v -show_streams").at(0).at("start_time"));
        };
        EXPECT_NEAR(start(copy), start(ffmpegs), 1e-3);
        const auto frames = [](const Path& file) { return referee::Probe(file, "-select_streams v -show_frames"); };
        const std::vector<referee::Record> shown = frames(copy);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front().at("pict_type"), "I");
        EXPECT_NEAR(std::stod(shown.front().at("pts_time")), start(copy), 1e-3);
        EXPECT_EQ(shown.size(), frames(ffmpegs).size());
    }
}

uint64_t Be32At(const Bytes& file, size_t at) {
    return uint64_t{file.at(at)} << 24 | file.at(at + 1) << 16 | file.at(at + 2) << 8 | file.at(at + 3);
}

// ISO/IEC 14496-12, 8.4.2.2: the time scale and the duration, of 32 bits in version 0 and of 64 in version 1.
std::pair<uint64_t, uint64_t> MediaHeaderTimes(const Bytes& file, int track) {
    const size_t at = FindBox(file, "moov/trak/mdia/mdhd", track).value();
    if (file.at(at + 8) == 0) return {Be32At(file, at + 20), Be32At(file, at + 24)};
    return {Be32At(file, at + 28), Be32At(file, at + 32) << 32 | Be32At(file, at + 36)};
}

// ISO/IEC 14496-12, 8.6.1.2: the sum of the sample deltas.
uint64_t DecodingTimesSum(const Bytes& file, int track) {
    const size_t at = FindBox(file, "moov/trak/mdia/minf/stbl/stts", track).value();
    uint64_t sum = 0;
    for (uint64_t entry = 0; entry < Be32At(file, at + 12); ++entry) {
        sum += Be32At(file, at + 16 + 8 * entry) * Be32At(file, at + 20 + 8 * entry);
    }
    return sum;
}

// ISO/IEC 14496-12, 8.4.2.3: a track's media lasts as long as its samples; the delay of reordering B pictures
// belongs to the edit list and the composition offsets. A reader that takes the rate from the media's duration
// finds the pictures' own, in every layout and brand of the file.
TEST(Mp4Times, TheMediaLastsAsLongAsItsSamples) {
    const Path source =
        referee::Fixture("b_pictures.mp4", referee::VideoSource(96, 64, 75) + " " + referee::AudioSource(48000, 2, 3) +
                                               " -c:v libx264 -bf 3 -c:a aac");
    const auto copy = [](std::string_view name) { return Socket::NewFile(name).Add(Video()).Add(Audio()); };
    const Socket outputs[] = {
        copy("copy.mp4"),
        copy("copy.mov"),
        copy("copy.3gp"),
        copy("fast.mp4").Param(KST_PARAM_MUXER_MP4_FAST_START, 1),
        copy("fast_temp.mp4")
            .Param(KST_PARAM_MUXER_MP4_FAST_START, 1)
            .Param(KST_PARAM_MUXER_MP4_FAST_START_USE_TEMP_FILE, 1),
    };
    for (const Socket& output : outputs) {
        const Path file = Convert(Socket::File(source), output);
        SCOPED_TRACE(file);
        const Bytes bytes = ReadFile(file);
        for (const int track : {0, 1}) {
            EXPECT_EQ(MediaHeaderTimes(bytes, track).second, DecodingTimesSum(bytes, track)) << "track " << track;
        }
        EXPECT_NEAR(MediaHeaderTimes(bytes, 0).second / double(MediaHeaderTimes(bytes, 0).first), 3, 0.04);

        const referee::Record pictures = referee::Probe(file).at(0);
        EXPECT_NEAR(std::stod(pictures.at("duration")), 3, 0.04);
        const Socket described = Probe(file);
        EXPECT_NEAR(VideoStreamInfo_frameRate(described.PinAt(0).Info()), 25, 0.005 * 25);
    }
}

}  // namespace
}  // namespace test

// How the multiplexer paces its bytes for the devices that play them: the clock references of program and transport
// streams against the byte positions they stand at.
#include <kestrune/presets.h>

#include "support/job.h"
#include "support/referee.h"
#include "support/transport_timing.h"

namespace test {
namespace {

uint64_t BigEndian(const Bytes& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes.at(at + i);
    return value;
}

// Video CD 2.0, as ISO/IEC 11172-1 carries it: one pack in each Mode 2 Form 2 sector of 2324 bytes, 75 sectors a
// second, so the system clock advances 1200 ticks of 90 kHz from pack to pack and mux_rate is 75 x 2324 / 50.
TEST(Mpeg2Pacing, VideoCdPresetsWriteOnePackForEachSector) {
    constexpr size_t kSector = 2324;
    const Path clip = referee::Fixture("vcd-source.mp4",
                                       referee::VideoSource(352, 288, 50) + " " + referee::AudioSource(44100, 2, 2));
    for (const char* preset : {KST_PRESET_VCD_PAL, KST_PRESET_VCD_NTSC}) {
        SCOPED_TRACE(preset);
        const Path output = Convert(Socket::File(clip), Socket::Preset(preset, "vcd.mpg"));
        EXPECT_EQ(referee::Complaints(output), "");
        const Bytes file = ReadFile(output);
        ASSERT_GT(file.size(), 50 * kSector);
        ASSERT_EQ(file.size() % kSector, 0u);

        uint64_t lastClock = 0;
        for (size_t at = 0; at < file.size(); at += kSector) {
            ASSERT_EQ(BigEndian(file, at, 4), 0x000001BAu) << "at " << at;
            const uint64_t scr = BigEndian(file, at + 4, 5);
            const uint64_t clock = (scr >> 33 & 7) << 30 | (scr >> 17 & 0x7FFF) << 15 | (scr >> 1 & 0x7FFF);
            ASSERT_EQ(BigEndian(file, at + 9, 3) >> 1 & 0x3FFFFF, 75 * kSector / 50) << "at " << at;
            if (at > 0) {
                ASSERT_EQ(clock - lastClock, 1200u) << "at " << at;
            }
            lastClock = clock;
        }
    }
}

// A noisy picture, which the encoders spend their whole rate on, and a tone.
Path NoisyClip() {
    return referee::Fixture("noisy-1080p.mp4",
                            "-f lavfi -i \"testsrc2=size=1920x1080:rate=30000/1001,noise=alls=25:allf=t\" "
                            "-f lavfi -i \"sine=f=440:sample_rate=48000\" -t 2 -c:v libx264 -preset ultrafast -qp 18 "
                            "-c:a aac");
}

// ISO/IEC 13818-1, 2.4.2: bytes arrive at the rate that the PCRs around them give, and a decoder's transport buffer of
// 512 bytes takes no bursts. Each preset's stream stays under a ceiling a little above its nominal rate; HDV and
// Blu-ray keep a constant one; BD-ROM takes at most 48 Mbit/s.
TEST(Mpeg2Pacing, TransportStreamPresetsComeAtTheirMultiplexRate) {
    const struct {
        const char* preset;
        const char* file;
        double ceiling;  ///< Bit/s between any two PCRs.
        double floor;    ///< Of a constant rate: the streams' nominal rates.
    } cases[] = {
        {KST_PRESET_HDV_M2T_1080P_30P, "hdv.m2t", 30e6, 25e6 + 384e3},
        {KST_PRESET_BDAV_H264_1920X1080_24P_PCM, "bdav.m2ts", 48e6, 25e6 + 1536e3},
        {KST_PRESET_WIFI_WIDE_H264_1280X720_30P_4500K_AAC_128K, "wifi.ts", 15e6, 0},
    };
    const Path clip = NoisyClip();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        const Path output = Convert(Socket::File(clip), Socket::Preset(c.preset, c.file));
        EXPECT_EQ(referee::Complaints(output), "");
        const TransportTiming timing = ReadTransportTiming(ReadFile(output));
        ASSERT_GT(timing.pcrs.size(), 20u);

        EXPECT_LE(timing.LargestRateBetweenPcrs(), c.ceiling);
        EXPECT_LE(timing.LongestPcrInterval(), 0.1);
        // A constant rate leaves no stretch without packets: null packets fill it. The 192-byte form writes none once
        // the pictures are all written: the arrival stamps give the times of the sound that follows them.
        const Bytes bytes = ReadFile(output);
        size_t lastPicturePacket = timing.packets;
        if (!timing.arrivalStamps.empty()) {
            constexpr int kVideoPid = 0x1011;
            for (size_t packet = 0; packet < timing.packets; ++packet) {
                const uint8_t* header = &bytes[packet * timing.packetSize + 4];
                if (((header[1] & 0x1F) << 8 | header[2]) == kVideoPid) lastPicturePacket = packet;
            }
        }
        const std::vector<double> rates = timing.RatesBetweenPcrs();
        for (size_t i = 1; i < timing.pcrs.size() && timing.pcrs[i].packet <= lastPicturePacket; ++i) {
            EXPECT_GE(rates[i - 1], c.floor) << "before the PCR of packet " << timing.pcrs[i].packet;
        }
        if (!timing.arrivalStamps.empty()) {
            EXPECT_LE(timing.LargestArrivalRate(0.01), 48e6);
            for (size_t i = 1; i < timing.arrivalStamps.size(); ++i) {
                ASSERT_GT(timing.arrivalStamps[i], timing.arrivalStamps[i - 1]) << "packet " << i;
            }
        }
    }
}

// ffmpeg writes MPEG-2 without a ceiling on its rate with a bit_rate_value of 0x3FFFF, a variable rate: the stream's
// rate is unknown then, not 104.9 Mbit/s, and a copy into either form of transport stream is paced by what it carries,
// with no stretches of null packets.
TEST(Mpeg2Pacing, VariableRateVideoOfUnknownRateIsPacedByItsData) {
    const Path vob =
        referee::Fixture("variable-rate.vob", referee::VideoSource(720, 576, 100) +
                                                  " -f lavfi -i sine=d=4:sample_rate=48000 -c:v mpeg2video "
                                                  "-c:a ac3 -f vob");
    const Socket probed = Probe(vob);
    EXPECT_EQ(StreamInfo_bitrate(probed.PinAt(0).Info()), 0);

    const auto copy = [&](const char* name) {
        return Convert(Socket::File(vob), Socket::NewFile(name).Add(Video()).Add(Audio()));
    };
    const Bytes ts = ReadFile(copy("unknown-rate.ts"));
    EXPECT_GE(ReadTransportTiming(ts).LeastSlack(), 0.0);
    const Path m2ts = copy("unknown-rate.m2ts");
    EXPECT_EQ(referee::Complaints(m2ts), "");
    const Bytes bytes = ReadFile(m2ts);
    // Arrival stamps and the PCR PID's tables cost a few per cent more than the 188-byte form.
    EXPECT_LT(static_cast<double>(bytes.size()), 1.2 * static_cast<double>(ts.size()));
    const TransportTiming timing = ReadTransportTiming(bytes);
    EXPECT_LE(timing.LargestArrivalRate(0.01), 48e6);
    EXPECT_LE(timing.LongestPcrInterval(), 0.1);
    EXPECT_GE(timing.LeastSlack(), 0.0);
}

}  // namespace
}  // namespace test

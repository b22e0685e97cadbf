// How the multiplexer paces its bytes for the devices that play them: the clock references of program and transport
// streams against the byte positions they stand at.
#include <kestrune/presets.h>

#include "support/job.h"
#include "support/referee.h"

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

}  // namespace
}  // namespace test

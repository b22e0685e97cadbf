// Every program and transport stream of the corpus that a job reads by its name, pushed in pieces instead: the pushed
// job writes the bytes that the job by name writes, through a preset of DVD and one of MP4, in pieces of one transport
// packet and of 64 KiB.
#include <gtest/gtest.h>
#include <kestrune/presets.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/job.h"

namespace test {
namespace {

bool IsProgramOrTransportStream(const Path& file) {
    const std::string extension = file.extension().string();
    for (const char* known : {".ts", ".m2ts", ".mts", ".m2t", ".tod", ".mpg", ".mpeg", ".vob", ".mod", ".mpe"}) {
        if (extension == known) return true;
    }
    return false;
}

// A source whose first PCR lies just before a wrap of the 33-bit clock and its first PTS just after it (ISO/IEC
// 13818-1, 2.4.2.2) is read by its name on the PCR's clock, across the wrap, and pushed on its PTS alone, which the
// pushed reader has. Every time written is the same modulo the wrap; only the first pack's SCR (ISO/IEC
// 13818-1, 2.5.3.3), which lies before the first PTS, is the wrapped time where the file is read, and the earliest that
// can be written where it is pushed.
bool OnlyTheFirstClockDiffers(const Bytes& pushed, const Bytes& named) {
    constexpr size_t kScrBegin = 4;
    constexpr size_t kScrEnd = 10;
    constexpr uint8_t kPackStart[] = {0x00, 0x00, 0x01, 0xBA};
    if (pushed.size() != named.size() || named.size() < kScrEnd ||
        !std::equal(kPackStart, kPackStart + 4, named.begin()))
        return false;
    for (size_t at = 0; at < named.size(); ++at) {
        if ((at < kScrBegin || at >= kScrEnd) && pushed[at] != named[at]) return false;
    }
    return true;
}

// What a job writes, or nothing where it fails, with its error.
struct Written {
    Bytes bytes;
    Error error;
};

Written ByName(const Path& file, const char* preset) {
    const Socket output = Socket::Preset(preset, "by-name");
    Job job(Socket::File(file), output);
    if (!job.Run()) return {{}, job.LastError()};
    return {WithoutWritingTimes(ReadFile(output.FilePath())), {}};
}

Written Pushed(const Bytes& bytes, int32_t type, const char* preset, size_t pieceSize) {
    const Socket output = Socket::Preset(preset, "pushed");
    Job job(Socket::Bare(type), output);
    if (!job.Open()) return {{}, job.LastError()};
    try {
        job.Push(Cut(bytes, pieceSize));
    } catch (const std::exception&) {
        return {{}, job.LastError()};
    }
    Transcoder_close(job.Get());
    return {WithoutWritingTimes(ReadFile(output.FilePath())), {}};
}

TEST(PushedCorpus, EveryProgramAndTransportStreamGivesWhatItsFileGives) {
    SKIP_WITHOUT_CORPUS();
    int held = 0;
    for (const corpus::Entry& entry : corpus::Entries()) {
        if (!IsProgramOrTransportStream(entry.path)) continue;
        SCOPED_TRACE(entry.name);
        const Socket probed = Probe(entry.path);
        const int32_t type = MediaSocket_streamType(probed.Get());
        if (type != KST_STREAM_TYPE_MPEG_TS && type != KST_STREAM_TYPE_MPEG_PS) continue;
        const Bytes bytes = ReadFile(entry.path);
        for (const char* preset : {KST_PRESET_DVD_PAL_4X3_MP2, KST_PRESET_IPOD_MP4_H264_240P}) {
            const Written named = ByName(entry.path, preset);
            if (named.error != Error{}) {
                std::cout << "[pushed-corpus] " << entry.name << " " << preset << ": by name " << named.error << "\n";
                continue;
            }
            for (const size_t size : {188, 65536}) {
                const Written pushed = Pushed(bytes, type, preset, size);
                EXPECT_EQ(pushed.error, Error{}) << preset << " in pieces of " << size << ": " << pushed.error;
                const auto differs = std::ranges::mismatch(pushed.bytes, named.bytes);
                EXPECT_TRUE(pushed.bytes == named.bytes || OnlyTheFirstClockDiffers(pushed.bytes, named.bytes))
                    << preset << " in pieces of " << size << ": " << pushed.bytes.size() << " bytes where by name "
                    << named.bytes.size() << ", the first that differs at " << (differs.in1 - pushed.bytes.begin());
            }
            ++held;
        }
    }
    std::cout << "[pushed-corpus] " << held << " jobs by name held to their pushed jobs\n";
    if (held == 0) GTEST_SKIP() << "the corpus has no program or transport stream that a job reads";
}

}  // namespace
}  // namespace test

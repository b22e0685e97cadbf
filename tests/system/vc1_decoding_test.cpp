// The corpus's VC-1 streams through the C interface.
#include "support/compare.h"
#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

Bytes DecodeElementary(const Path& file) {
    const Socket output = Socket::NewFile("out.yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO));
    return ReadFile(Convert(Socket::File(file).Type(KST_STREAM_TYPE_VC1), output));
}

// A stream of the simple or main profile, out of its container.
Path AsRcv(const std::string& name) {
    return referee::Fixture(corpus::TestName(name) + ".rcv",
                            "-i " + Quote(corpus::File(name)) + " -an -c copy -f vc1test");
}

// The ASF form has a byte before its headers, and no frame start codes.
Path AsStartCodeStream(const std::string& name) {
    const std::string input = "-i " + Quote(corpus::File(name)) + " -an -c copy ";
    const Bytes frames = referee::Ffmpeg(input + "-f data -map 0:v -");
    const Bytes withHeaders = referee::Ffmpeg(input + "-frames:v 1 -bsf dump_extra -f data -map 0:v -");
    const auto packets = referee::Probe(corpus::File(name), "-show_packets -select_streams v");
    Bytes stream(withHeaders.begin() + 1, withHeaders.end() - std::stol(packets.at(0).at("size")));
    auto next = frames.begin();
    for (const auto& packet : packets) {
        const long size = std::stol(packet.at("size"));
        if (size < 3 || next[0] != 0 || next[1] != 0 || next[2] != 1) stream.insert(stream.end(), {0, 0, 1, 0x0D});
        stream.insert(stream.end(), next, next + size);
        next += size;
    }
    return TempFile("stream.vc1", stream);
}

TEST(Vc1Decoding, MatchesTheCorpusChecksums) {
    SKIP_WITHOUT_CORPUS_FILES("vc1/SMM0015.rcv", "vc1/elephants_dream_320x180.vc1", "vc1/timecode-short-vc1-simple.wmv",
                              "vc1/timecode-short-vc1-main.wmv", "vc1/vc1-wmapro.ismv");
    const std::pair<std::string, Path (*)(const std::string&)> kStreams[] = {
        {"vc1/SMM0015.rcv", nullptr},
        {"vc1/elephants_dream_320x180.vc1", nullptr},
        {"vc1/timecode-short-vc1-simple.wmv", AsRcv},
        {"vc1/timecode-short-vc1-main.wmv", AsRcv},
        {"vc1/vc1-wmapro.ismv", AsStartCodeStream},
    };
    for (const auto& [name, extract] : kStreams) {
        const corpus::Entry entry = corpus::Find(name);
        EXPECT_EQ(Md5(DecodeElementary(extract ? extract(name) : entry.path)), entry.md5) << name;
    }
}

// The checksum of this one has an overflow of the referee's vector code in it.
TEST(Vc1Decoding, MatchesTheRefereesPlainCode) {
    SKIP_WITHOUT_CORPUS_FILES("vc1/timecode-short-vc1-adv.wmv");
    const std::string name = "vc1/timecode-short-vc1-adv.wmv";
    EXPECT_TRUE(SameBytes(DecodeElementary(AsStartCodeStream(name)),
                          referee::DecodeVideo(corpus::File(name), "", "-cpuflags 0")));
}

// The referee does not limit the anchor's vector for direct mode. It matters in 870 macroblocks of 7 pictures, in 6
// of them only in the last 8 columns; the steps across those macroblocks' edges are smaller with the limit in 6 of
// the 7 (by a tenth overall), a sign that the encoder limited it too. The worst picture differs by 38.7 dB.
TEST(Vc1Decoding, DiffersFromTheRefereeOnlyInMainProfileBPictures) {
    SKIP_WITHOUT_CORPUS_FILES("vc1/SMM0005.rcv");
    constexpr size_t kFrameSize = 720 * 480 * 3 / 2;
    const Path file = corpus::File("vc1/SMM0005.rcv");
    const Bytes ours = DecodeElementary(file);
    const Bytes theirs = referee::DecodeVideo(file);
    ASSERT_GT(WorstFramePsnr(ours, theirs, kFrameSize), 38);
    for (size_t frame = 0; frame < ours.size() / kFrameSize; frame += 2) {  // The I and P pictures.
        EXPECT_TRUE(SameBytes(ByteSpan(ours).subspan(frame * kFrameSize, kFrameSize),
                              ByteSpan(theirs).subspan(frame * kFrameSize, kFrameSize)))
            << frame;
    }
}

// The referee lacks the main profile's exceptions to the loop filter (SMPTE 421M 8.6.4.1).
TEST(Vc1Decoding, StaysCloseToTheRefereeWithTheMainProfileLoopFilter) {
    SKIP_WITHOUT_CORPUS_FILES("vc1/timecode-long-with-audio.wmv", "vc1/valid_niceday.wmv");
    const std::string sound = "vc1/timecode-long-with-audio.wmv";
    EXPECT_GT(
        WorstFramePsnr(DecodeElementary(AsRcv(sound)), referee::DecodeVideo(corpus::File(sound)), 208 * 160 * 3 / 2),
        60);
    // One picture of this one is damaged, and the two conceal it differently.
    const std::string damaged = "vc1/valid_niceday.wmv";
    EXPECT_GT(Psnr(DecodeElementary(AsRcv(damaged)), referee::DecodeVideo(corpus::File(damaged))), 40);
}

}  // namespace
}  // namespace test

// Files with one header or table field damaged, as a damaged download or a fuzzer gives them: each is read as ffmpeg
// reads it, or refused with its cause, and never read in part with success.
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

/// An output stream that refuses to grow past `limit` bytes, so that a job that writes without bound fails.
struct BoundedOutput : AppStream {
    explicit BoundedOutput(int64_t limit) { failsFrom = limit; }
};

// Two pictures of 32x32 whose timing claims 262,176 pictures a second, and the second without a time of its own.
TEST(DamagedFiles, ACopyOfAStreamOfAWildRateStaysNearItsSize) {
    const Path input = SourceDir() / "fuzz/regressions/mpeg2_systems/h264-wild-rate.h264";
    const auto size = static_cast<int64_t>(ReadFile(input).size());
    for (const int32_t subType : {KST_STREAM_SUBTYPE_UNKNOWN, KST_STREAM_SUBTYPE_MPEG_TS_BDAV}) {
        BoundedOutput output(16 * size);
        const Socket copy = Socket::Stream(KST_STREAM_TYPE_MPEG_TS, output).Type(KST_STREAM_TYPE_MPEG_TS, subType);
        EXPECT_EQ(ErrorOf(Socket::File(input), copy.Add(Video())), Error{}) << subType;
        EXPECT_GT(output.bytes.size(), 0u) << subType;
    }
}

}  // namespace
}  // namespace test

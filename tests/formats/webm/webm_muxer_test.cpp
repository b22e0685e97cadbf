// The WebM writer at its own class.
#include <gtest/gtest.h>

#include "codecs/media/stream_classes.h"
#include "formats/webm/webm.h"
#include "support/fake_stream.h"

namespace dazud::codecs {
namespace {

// A segment without a block is no file that a player opens: a writer whose tracks all end without a frame has failed,
// and says so.
TEST(WebmMuxer, FailsWhereNoTrackHasAFrame) {
    auto video = createVideoStreamInfo();
    video->setStreamType(StreamType::VP8);
    video->setFrameWidth(96);
    video->setFrameHeight(64);
    video->setFrameRate(25);
    const auto output = makeRef<test::FakeStream>();
    const auto muxer = createWebMMuxer();
    muxer->inputs()->add(video.get());
    ASSERT_TRUE(muxer->open(output.get(), nullptr, nullptr));
    EXPECT_FALSE(muxer->endOfStream(0));
    EXPECT_TRUE(muxer->error()->is(CodecError::NoOutput));
    muxer->close();
}

}  // namespace
}  // namespace dazud::codecs

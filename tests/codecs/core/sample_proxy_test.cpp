/*
 * Checks the proxies that lend a sample's buffer to the core as MediaData and carry the results
 * back when they are released or destroyed. The sample may only be examined after that, hence the
 * inner scopes.
 */
#include "codecs/core/sample_proxy.h"

#include <gtest/gtest.h>

namespace dazud::codecs {
namespace {

RefPtr<MediaSample> sampleWithWindow(int32_t offset, int32_t size) {
    auto sample = createMediaSample();
    sample->setBuffer(createMediaBuffer(1000));
    sample->buffer()->setData(offset, size);
    return sample;
}

TEST(SampleProxy, RemovesWhatTheCoreConsumed) {
    const auto sample = sampleWithWindow(50, 100);
    sample->setStartTime(1.5);
    {
        SampleReadProxy proxy(sample.get());
        EXPECT_EQ(proxy.mediaData()->GetDataPointer(), sample->buffer()->data());
        EXPECT_EQ(proxy.mediaData()->GetStartTime(), 1.5);
        proxy.mediaData()->Consume(30);
        // The destructor still runs after this, and the 30 bytes must be counted once: 50 + 30 =
        // 80 and 100 - 30 = 70.
        proxy.release();
    }
    EXPECT_EQ(sample->buffer()->dataOffset(), 80);
    EXPECT_EQ(sample->buffer()->dataSize(), 70);
    // Without a sample the proxy still offers data, with a size of zero.
    EXPECT_EQ(SampleReadProxy(nullptr).mediaData()->GetDataSize(), 0);
}

TEST(SampleProxy, AppendsWhatTheCoreProduced) {
    const auto sample = sampleWithWindow(50, 100);
    {
        SampleWriteProxy proxy(sample.get());
        qre::MediaData& data = *proxy.mediaData();
        // Only the room behind the existing data counts: 1000 - 50 - 100.
        EXPECT_EQ(data.GetBufferSize(), 850);
        EXPECT_EQ(data.Append(std::vector<uint8_t>(300, 7)), qre::Status::Ok);
        data.SetTime(2, 3);
        data.frameType = qre::FrameType::I;
    }
    EXPECT_EQ(sample->bytes().size(), 400);
    // The first appended byte, right behind the 100 that were there.
    EXPECT_EQ(sample->bytes()[100], 7);
    EXPECT_EQ(sample->endTime(), 3);
    EXPECT_EQ(sample->flags(), kSampleKeyFrame);

    // The temporary proxy ends with this statement, so the frame type has reached the sample
    // before the next line.
    SampleWriteProxy(sample.get()).mediaData()->frameType = qre::FrameType::B;
    EXPECT_EQ(sample->pictureType(), PictureType::B);
    EXPECT_EQ(sample->flags(), 0);
}

}  // namespace
}  // namespace dazud::codecs

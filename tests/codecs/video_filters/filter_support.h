// Runs a video filter on one picture.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "codecs/media/video_frame.h"
#include "codecs/params/filter_params.h"
#include "codecs/video_filters/video_filters.h"
#include "support/compare.h"
#include "support/referee.h"

namespace dazud::codecs::filter_test {

using test::Bytes;

// Sets the format and size alone; a test that depends on the scan type or frame rate sets it on
// the returned object.
inline RefPtr<VideoStreamInfo> describe(ColorFormat format, int width, int height) {
    auto info = createVideoStreamInfo();
    info->setColorFormat(format);
    info->setFrameWidth(width);
    info->setFrameHeight(height);
    return info;
}

// `time` is in seconds. No end time is set here, so a test that needs one sets it afterwards.
inline RefPtr<MediaSample> sampleOf(test::ByteSpan bytes, double time = 0) {
    auto sample = createMediaSample();
    sample->setBuffer(createMediaBuffer(bytes));
    sample->setStartTime(time);
    return sample;
}

/// An empty sample whose room holds `stale` in every byte.
inline RefPtr<MediaSample> roomFor(Codec& filter, uint8_t stale = 0xA5) {
    // The filter must already be open, since its outputBufferSize() decides how much room there
    // is.
    auto sample = sampleOf(Bytes(filter.outputBufferSize(), stale));
    sample->buffer()->clear();
    return sample;
}

// The seed is fixed, so two calls for the same format and size give the same bytes and a failure
// can be repeated.
inline Bytes noise(const VideoStreamInfo& info) {
    Bytes bytes(MediaSample::videoBufferSizeInBytes(info.frameWidth(), info.frameHeight(), info.colorFormat()));
    std::ranges::generate(bytes, std::mt19937(1));
    return bytes;
}

// After a failure `picture` is empty and `error` holds the filter's code.
struct Outcome {
    Bytes picture;
    CodecError error = CodecError::None;
};

/// Runs the filter twice, over different stale bytes: what it writes must not depend on them.
inline Outcome run(const RefPtr<Codec>& filter, const RefPtr<VideoStreamInfo>& from, const RefPtr<VideoStreamInfo>& to,
                   const Bytes& picture, CodecParams* params = nullptr) {
    Bytes result;
    for (const uint8_t stale : {0x00, 0xFF}) {
        // Each pass opens the filter anew. A refused open and a failed process end alike, with the
        // code of the filter's error.
        const auto output = filter->open(from.get(), to.get(), params) ? roomFor(*filter, stale) : nullptr;
        if (!output || !filter->process(sampleOf(picture).get(), output.get()))
            return {{}, CodecError{filter->error()->code()}};
        // A byte that the filter skips would be 0x00 after the first pass and 0xFF after the
        // second. The first pass has nothing to compare with yet.
        if (stale != 0) {
            EXPECT_TRUE(test::SameBytes(output->bytes(), result)) << "unwritten output";
        }
        result.assign(output->bytes().begin(), output->bytes().end());
    }
    return {result};
}

/// What ffmpeg's `filters` make of a raw picture.
inline Bytes refereeFilter(const Bytes& picture, const std::string& format, int width, int height,
                           const std::string& filters) {
    return test::referee::Ffmpeg("-f rawvideo -pix_fmt " + format + " -s " + std::to_string(width) + "x" +
                                 std::to_string(height) + " -i " + test::Quote(test::TempFile("picture", picture)) +
                                 " -vf " + filters + " -f rawvideo -");
}

}  // namespace dazud::codecs::filter_test

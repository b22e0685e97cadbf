// Runs a stream through the MPEG-1/2 video decoder.
#pragma once

#include <gtest/gtest.h>

#include "core/mpeg2video/decoder/mpeg2_video_decoder.h"
#include "support/files.h"

namespace test {

// Copies plane.width samples of each row, so whatever lies between rows stays out and the planes
// follow one another without gaps.
inline void AppendPicture(const qre::VideoData& picture, Bytes& samples) {
    for (const qre::PlaneInfo& plane : picture.Planes()) {
        for (int y = 0; y < plane.height; ++y) samples.insert(samples.end(), plane.Row(y), plane.Row(y) + plane.width);
    }
}

struct Decoded {
    Bytes samples;
    std::vector<int> widths;
    int damagedFrames = 0;
    qre::Status failure = qre::Status::Ok;

    // The divisor is at least 1, so a stream that gave no picture yields 0. The result has meaning
    // only if all pictures are of one size.
    size_t FrameSize() const { return samples.size() / std::max<size_t>(widths.size(), 1); }
};

// GetFrame is called with the input until it stops returning Ok, then with a null source for
// pictures held back by reordering. `failure` keeps the status of Init alone, not the one that
// ended a loop.
inline Decoded DecodeStream(ByteSpan stream, int threads = 1, bool shortcuts = true) {
    qre::MediaData input(stream);
    qre::DataPointersCopy passThrough;
    qre::VideoDecoderParams params;
    params.initialData = &input;
    params.flags = qre::VideoDecoderParams::kReorder;
    params.postProcessing = &passThrough;
    params.numThreads = threads;
    qre::MPEG2VideoDecoder decoder(shortcuts);
    Decoded result;
    result.failure = decoder.Init(&params);
    qre::VideoData picture;
    for (qre::MediaData* source : {&input, static_cast<qre::MediaData*>(nullptr)}) {
        while (decoder.GetFrame(source, &picture) == qre::Status::Ok) {
            AppendPicture(picture, result.samples);
            result.widths.push_back(picture.GetWidth());
            result.damagedFrames += static_cast<int>(picture.flags);
        }
    }
    return result;
}

}  // namespace test

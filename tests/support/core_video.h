// Drives a video decoder of the core, for tests at its own class.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/video_decoder.h"
#include "support/files.h"

namespace test {

inline void AppendPlanes(const qre::VideoData& picture, Bytes& samples) {
    for (const qre::PlaneInfo& plane : picture.Planes()) {
        for (int y = 0; y < plane.height; ++y)
            samples.insert(samples.end(), plane.Row(y), plane.Row(y) + plane.RowBytes());
    }
}

struct CoreFrames {
    Bytes samples;  ///< The planes of all frames, back to back.
    std::vector<double> times;
    int damaged = 0;
    qre::Status status = qre::Status::Ok;  ///< The failure that ended decoding.

    size_t FrameSize() const { return samples.size() / std::max<size_t>(times.size(), 1); }
    ByteSpan operator[](size_t index) const { return ByteSpan(samples).subspan(index * FrameSize(), FrameSize()); }
};

/// Decodes `stream`, given as one input without a time, and drains the decoder.
inline CoreFrames DecodeAtCore(qre::VideoDecoder& decoder, ByteSpan stream,
                               const qre::VideoStreamInfo& info = {.width = 176, .height = 144}) {
    qre::DataPointersCopy passThrough;
    qre::VideoDecoderParams params;
    params.info = info;
    params.flags = qre::VideoDecoderParams::kReorder;
    params.postProcessing = &passThrough;
    EXPECT_EQ(decoder.Init(&params), qre::Status::Ok);

    CoreFrames frames;
    qre::MediaData input(stream);
    qre::VideoData picture;
    for (qre::MediaData* source : {&input, static_cast<qre::MediaData*>(nullptr)}) {
        while ((source == nullptr || input.GetDataSize() > 0) &&
               (frames.status = decoder.GetFrame(source, &picture)) == qre::Status::Ok) {
            AppendPlanes(picture, frames.samples);
            frames.times.push_back(picture.GetStartTime());
            frames.damaged += picture.invalid ? 1 : 0;
        }
        if (frames.status != qre::Status::Ok && frames.status != qre::Status::NotEnoughData) break;
    }
    return frames;
}

inline CoreFrames DecodeAtCore(qre::VideoDecoder&& decoder, ByteSpan stream,
                               const qre::VideoStreamInfo& info = {.width = 176, .height = 144}) {
    return DecodeAtCore(decoder, stream, info);
}

}  // namespace test

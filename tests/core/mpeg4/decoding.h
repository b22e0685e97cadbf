// Drives the MPEG-4 Visual decoder for the tests of both directions.
#pragma once

#include "core/mpeg4/decoder/mpeg4_video_decoder.h"
#include "support/compare.h"

namespace test {

struct Decoded {
    Bytes pictures;
    size_t frameSize = 0;
    int count = 0;
    int damaged = 0;
    qre::Status end = qre::Status::Ok;
};

// Gives the decoder the whole stream as one input, then passes null once it is used up, which
// draws out the pictures still held for reordering. Rows are appended without stride padding, so
// that results can be compared byte for byte.
inline Decoded DecodeMpeg4(ByteSpan stream) {
    qre::DataPointersCopy passThrough;
    qre::VideoDecoderParams params;
    params.info.width = params.info.height = 16;
    params.flags = qre::VideoDecoderParams::kReorder;
    params.postProcessing = &passThrough;
    qre::MPEG4VideoDecoder decoder;
    EXPECT_EQ(decoder.Init(&params), qre::Status::Ok);

    Decoded result;
    qre::MediaData input(stream);
    qre::VideoData picture;
    while (true) {
        const bool draining = input.GetDataSize() == 0;
        result.end = decoder.GetFrame(draining ? nullptr : &input, &picture);
        // Only a failure while draining ends the run, so `end` keeps that last status; failures
        // with input left are passed over and not counted in `damaged`.
        if (Failed(result.end) && draining) return result;
        if (Failed(result.end)) continue;

        const size_t before = result.pictures.size();
        for (const qre::PlaneInfo& plane : picture.Planes()) {
            for (int y = 0; y < plane.height; ++y) {
                result.pictures.insert(result.pictures.end(), plane.Row(y), plane.Row(y) + plane.width);
            }
        }
        // Overwritten for each picture, so after a change of size it fits the last one only.
        result.frameSize = result.pictures.size() - before;
        ++result.count;
        if (result.end == qre::Status::Warning) ++result.damaged;
    }
}

}  // namespace test

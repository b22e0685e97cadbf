// Drives the decoder for its tests, and takes byte streams apart and together again.
#pragma once

#include <gmock/gmock.h>

#include "core/h264dec/h264_video_decoder.h"
#include "core/syntax/h264/nal_unit.h"
#include "support/compare.h"
#include "support/referee.h"

namespace qre::h264::testbed {

using test::Bytes;
using test::ByteSpan;

struct Picture {
    Bytes samples;  ///< The planes back to back.
    VideoData description;
    Bytes userData;
};

/// An initialised decoder that keeps what it delivers.
class Decoding {
public:
    explicit Decoding(H264VideoDecoderParams params = WithThreads(1));
    static H264VideoDecoderParams WithThreads(int count);

    /// These return the first failure other than the need for more data.
    Status Feed(ByteSpan input, double time = kUnknownTime);
    Status Drain();

    /// Of all pictures so far.
    Bytes Samples() const;
    /// The first sample of each picture.
    std::vector<int> FirstSamples() const;

    H264VideoDecoder decoder;
    std::vector<Picture> pictures;

private:
    Status Step(MediaData* input);

    DataPointersCopy passThrough_;
};

/// The samples of a whole stream, which must decode without an error.
Bytes Decode(ByteSpan stream, int threads = 1);

/// A byte stream from x264, with ffmpeg's output `options`.
test::Path Encode(const std::string& options, int width = 176, int height = 144, int frames = 12);

std::vector<Bytes> SplitUnits(ByteSpan stream);
Bytes JoinUnits(const std::vector<Bytes>& units);
Bytes Concatenate(const std::vector<Bytes>& pieces);

}  // namespace qre::h264::testbed

// What the decoders of H.261 and H.263 have in common: their life cycle, and the search for start codes.
#pragma once

#include "bitstream/bit_reader.h"
#include "core/base/video_decoder.h"
#include "core/syntax/h26x/frame.h"

namespace qre::h26x {

/// Moves to the next place, at any alignment, where `length` bits have the value 1. False if there is none.
bool SeekStartCode(BitReader& bits, int length);

/// Skips PEI and the bytes that it announces.
void SkipExtraInformation(BitReader& bits);

class Decoder : public VideoDecoder {
public:
    /// `InitFailed` unless the parameters or their initial data give a size.
    Status Init(BaseCodecParams* params) override;
    /// A picture with concealed parts is delivered with `Ok` and the output's `invalid` flag.
    Status GetFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;

protected:
    /// Forgets the stream so far.
    virtual void Start(const VideoDecoderParams& params) = 0;
    /// Fills `info_` from the first picture header of `data`.
    virtual Status ReadFirstHeader(std::span<const uint8_t> data) = 0;
    /// `GetFrame`, with checked arguments.
    virtual Status Decode(MediaData* in, MediaData& out) = 0;

    Status Deliver(const Frame& frame, FrameType type, double time, bool damaged, MediaData& out);

    bool initialised_ = false;
    double firstTime_ = kUnknownTime;
};

}  // namespace qre::h26x

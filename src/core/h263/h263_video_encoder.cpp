#include "core/h263/h263_video_encoder.h"

#include <string>

#include "core/h263/encoder/picture_encoder.h"
#include "core/syntax/h263/source_format.h"

namespace qre {

using namespace h263;

namespace {

// Table 1: BPPmaxKb.
int MaxPictureBits(int samples) {
    // The argument is width times height: 352x288 is 101,376 samples, just under the second limit,
    // so it gets 256 * 1024 bits.
    if (samples < 25'360) return 64 * 1024;
    if (samples < 101'392) return 256 * 1024;
    return (samples < 405'520 ? 512 : 1024) * 1024;
}

// 5.1.5: a custom picture format counts in units of 4 samples.
std::string SizeRefusal(int width, int height) {
    const bool fits = width >= 4 && width <= 2048 && height >= 4 && height <= kLargestCustomHeight;
    if (fits && width % 4 == 0 && height % 4 == 0) return {};
    return "H.263 cannot code " + std::to_string(width) + "x" + std::to_string(height) +
           " pictures. It takes widths from 4 to 2048 and heights from 4 to " + std::to_string(kLargestCustomHeight) +
           " that are multiples of 4.";
}

}  // namespace

Status H263VideoEncoder::Init(BaseCodecParams* params) {
    const auto* given = DynamicCast<VideoEncoderParams>(params);
    // A parameter object of another type also ends here, before Close, so the present setup stays
    // in force.
    if (given == nullptr) return Status::NullArgument;
    static_cast<void>(Close());
    const auto setup = EncoderSetup::From(*given);
    if (!setup) return Refuse(Status::InvalidParameter, SizeRefusal(given->info.width, given->info.height));
    setup_ = *setup;
    rounding_ = 0;
    // Bits per second times seconds per picture, widened first: 64,000 bit/s with increment 1001
    // and clock 30,000 gives 2135.
    const int64_t targetBits = int64_t{setup_.BitRate} * setup_.ClockIncrement / setup_.PictureClock;
    return Start(params, setup_, targetBits, MaxPictureBits(setup_.Width * setup_.Height));
}

Status H263VideoEncoder::GetInfo(BaseCodecParams* params) {
    if (auto* own = DynamicCast<H263EncoderParams>(params)) *own = setup_;
    return Encoder::GetInfo(params);
}

Status H263VideoEncoder::Reset() {
    ForceIntra();
    return Status::Ok;
}

bool H263VideoEncoder::EncodePicture(BitWriter& bits, const EncoderFrames& frames, int64_t number, bool intra,
                                     int quant) {
    motion_.Resize(frames.source.Columns(), frames.source.Rows());
    sad_.resize(static_cast<size_t>(frames.source.Columns()) * frames.source.Rows());
    if (setup_.extended && !intra) rounding_ ^= 1;
    const PictureJob job{setup_, frames, motion_, sad_, quant, rounding_};
    // Nothing has been written to the stream yet when this gives up.
    if (!intra && !DecideModes(job)) return false;

    setup_.WritePictureHeader(bits, number, intra, quant, rounding_);
    PictureEncoder(bits, job, intra).Encode();
    frames.target.Extend();
    return true;
}

std::unique_ptr<VideoEncoder> CreateH263VideoEncoder() {
    return std::make_unique<H263VideoEncoder>();
}

}  // namespace qre

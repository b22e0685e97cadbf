/*
 * Init checks the picture size and vector range, turns the wanted frame rate into a whole number
 * of clock periods, and derives the bit budgets from that before it starts the shared encoder.
 * That encoder then calls EncodePicture for each picture, which writes the header and has a fresh
 * GobEncoder write the GOBs. The frame skip has to be settled first, because the described rate,
 * the target size and the temporal reference all depend on it.
 */
#include "core/h261/h261_video_encoder.h"

#include <string>

#include "core/h261/gob_encoder.h"

namespace qre {

using namespace h261;

Status H261EncoderParams::ReadParamFile(std::u16string_view fileName) {
    const auto lines =
        ReadParameterLines(fileName, {nullptr, nullptr, &Width, &Height, nullptr, &IntraQP, &InterQP, &IntraPeriod,
                                      &SearchRangeX, &SearchRangeY, &SearchAlgorithm, &ReconStatistics, &FrameSkip,
                                      &RateControl, &BitRate, &FrameSkipping, &MaxPictureKbit});
    if (!lines) return Status::Failed;

    // The last five lines may be left out, and then have their defaults.
    size_t line = 12;
    const H261EncoderParams defaults;
    using Field = int H261EncoderParams::*;
    // FrameSkip has index 12 in the list above, and the order here must match it. With 14 lines
    // read, FrameSkip and RateControl keep their values and the other three get defaults.
    for (const Field field : std::initializer_list<Field>{
             &H261EncoderParams::FrameSkip, &H261EncoderParams::RateControl, &H261EncoderParams::BitRate,
             &H261EncoderParams::FrameSkipping, &H261EncoderParams::MaxPictureKbit}) {
        if (line++ >= lines->size()) this->*field = defaults.*field;
    }
    Describe(kPictureClock / std::max(FrameSkip, 1));
    return Status::Ok;
}

Status H261VideoEncoder::Init(BaseCodecParams* params) {
    constexpr int kLongestVector = 15;
    constexpr double kLowestRate = 0.001;
    const auto* given = DynamicCast<VideoEncoderParams>(params);
    if (given == nullptr) return Status::NullArgument;
    // Comes after the null check, so a call without usable parameters leaves a running encoder as
    // it was.
    static_cast<void>(Close());
    const auto* own = DynamicCast<H261EncoderParams>(params);
    params_ = own != nullptr ? *own : H261EncoderParams();

    const Vector size{given->info.width, given->info.height};
    if (size != kQcif && size != kCif) {
        return Refuse(Status::InvalidParameter, "H.261 cannot code " + std::to_string(size.x) + "x" +
                                                    std::to_string(size.y) +
                                                    " pictures. It takes 176x144 and 352x288.");
    }
    if (!params_.Adopt(given->info)) return Status::InvalidParameter;
    if (std::max(params_.SearchRangeX, params_.SearchRangeY) > kLongestVector) return Status::InvalidParameter;

    // The lowest rate keeps 30000 / rate at 30 million, which fits an int.
    const double rate = given->info.frameRate > 0 ? std::max(given->info.frameRate, kLowestRate) : kPictureClock;
    // Rounds to the nearest number of periods of 1001/30000 s: a rate of 10 gives (3000 + 500) /
    // 1001 = 3, and 60 gives 0, which becomes 1. A larger skip in the parameters wins.
    params_.FrameSkip = std::max({params_.FrameSkip, (static_cast<int>(30000 / rate) + 500) / 1001, 1});
    params_.Describe(kPictureClock / params_.FrameSkip);
    params_.info.streamType = VideoStreamType::H261;
    // Samples of 12:11 make 352x288 as wide as 384x288, which is 4:3.
    params_.info.aspectRatioX = 12;
    params_.info.aspectRatioY = 11;

    // The upper clamp keeps the product at 2^30, within an int. The default of 0 becomes 256, so
    // CIF gets 262144 bits and QCIF 65536.
    const int maxPictureBits = std::clamp(params_.MaxPictureKbit, 256, 1 << 20) * 1024 / (size == kCif ? 1 : 4);
    // The bits for the time one picture lasts: a BitRate of 64000 and a skip of 3 give 6406. The
    // cast comes first so that the product is not formed in int.
    const double targetBits = static_cast<double>(params_.FrameSkip) * params_.BitRate * 1001 / 30000;
    return Start(params, params_, static_cast<int64_t>(targetBits), maxPictureBits);
}

Status H261VideoEncoder::GetInfo(BaseCodecParams* params) {
    // Assigns the whole object, so it has to precede the base call or it would overwrite anything
    // filled in there.
    if (auto* own = DynamicCast<H261EncoderParams>(params)) *own = params_;
    return Encoder::GetInfo(params);
}

bool H261VideoEncoder::EncodePicture(BitWriter& bits, const EncoderFrames& frames, int64_t number, bool intra,
                                     int quant) {
    constexpr uint32_t kStillImageOff = 2;
    const Vector size = frames.source.Size();
    bits.Write(kPictureStartCode, kPictureStartCodeLength);
    // Counts clock periods rather than pictures, so it rises by FrameSkip each time, as the
    // decoder's times require.
    bits.Write(static_cast<uint32_t>(number * params_.FrameSkip), 5);
    bits.Write((size == kCif ? kCifBit : 0) | kStillImageOff, 6);
    bits.WriteFlag(false);  // PEI.

    GobEncoder encoder(bits, frames, params_, quant);
    // QCIF steps over the even numbers and ends when HasGob refuses 7; CIF ends at 13.
    for (int gob = 1; HasGob(size, gob); gob += size == kCif ? 1 : 2) encoder.Encode(gob, intra);
    return true;
}

std::unique_ptr<VideoEncoder> CreateH261VideoEncoder() {
    return std::make_unique<H261VideoEncoder>();
}

}  // namespace qre

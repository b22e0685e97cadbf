// What the encoders of H.261 and H.263 have in common: their settings, and the cycle of pictures.
#pragma once

#include <optional>
#include <string>

#include "bitstream/bit_writer.h"
#include "core/base/video_encoder.h"
#include "core/syntax/h26x/motion_search.h"
#include "core/syntax/h26x/rate_control.h"

namespace qre::h26x {

/// `Init` takes the size and the frame rate from `info`; a bit rate there switches the rate control on.
struct EncoderParams : VideoEncoderParams {
    int Width = 352;
    int Height = 288;
    int IntraQP = 7;
    int InterQP = 7;
    /// In coded pictures: those that the rate control skips are not counted. Each codec has its own default.
    int IntraPeriod = 0;
    int SearchRangeX = 15;
    int SearchRangeY = 15;
    int SearchAlgorithm = 1;  ///< 0 is exhaustive.
    int ReconStatistics = 0;  ///< Without effect.
    int RateControl = 0;
    int BitRate = 0;
    int FrameSkipping = 1;

    /// Takes the size and the bit rate from `info`, and tells whether the common fields are then in range.
    bool Adopt(const VideoStreamInfo& stream);
    /// The other way round.
    void Describe(double frameRate);
    /// Searches from `start` as these settings say.
    Match Search(const BlockMatcher& matcher, Match start, const Window& window) const;
};

/// Reads each of `fields` that is not null from its line of a text file, and returns all the lines.
std::optional<std::vector<std::u16string>> ReadParameterLines(std::u16string_view fileName,
                                                              std::initializer_list<int*> fields);

/// The frames that one picture is coded with.
struct EncoderFrames {
    const Frame& source;
    const Frame& reference;
    Frame& target;
};

class Encoder : public VideoEncoder {
public:
    /// Without delay. `NotEnoughData` for a picture that the rate control skips; `NoBufferSpace` changes nothing.
    Status GetFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;

    /// What a decoder makes of the last coded picture.
    const Frame& Reconstruction() const { return *reference_; }

protected:
    /// Ends `Init`. `settings.info` describes the stream, and `targetBits` is a picture's share of the bit rate.
    Status Start(BaseCodecParams* params, const EncoderParams& settings, int64_t targetBits, int maxPictureBits);
    void ForceIntra() { sinceIntra_ = settings_.IntraPeriod; }
    /// Writes and reconstructs the picture that is `number` in the input. False asks for an intra picture instead.
    virtual bool EncodePicture(BitWriter& bits, const EncoderFrames& frames, int64_t number, bool intra, int quant) = 0;

private:
    Status Encode(MediaData& out, bool& intra);

    EncoderParams settings_;
    std::unique_ptr<Frame> source_;  ///< Null unless initialised.
    std::unique_ptr<Frame> current_;
    std::unique_ptr<Frame> reference_;
    std::optional<h26x::RateControl> rateControl_;
    size_t reserve_ = 0;  ///< The free bytes that an output must have.
    int64_t pictureNumber_ = 0;
    int64_t sinceIntra_ = 0;
};

}  // namespace qre::h26x

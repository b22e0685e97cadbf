/*
 * Codes raw 4:2:0 frames into VC-1 pictures through one `Stream` object that exists only between a
 * successful `Init` and `Close`. `Init` corrects a copy of the settings, sets up the rate control,
 * derives the headers and the level from both, and installs the stream last. A frame then goes
 * through the optional scene analyser into the GOP queue, from there to the picture coder with a
 * quantiser from the rate controller, and leaves as framed bytes whose size steers the next
 * quantiser. Pictures can come out later than their frames go in, so a caller ends by passing null
 * until `EndOfStream`.
 */
#include "core/vc1enc/vc1_video_encoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/vc1enc/header_checks.h"
#include "core/vc1enc/header_writer.h"
#include "core/vc1enc/picture_coder.h"
#include "core/vc1enc/rate_controller.h"
#include "core/vc1enc/scene_analyzer.h"

namespace qre {
namespace {

using vc1::PictureType;
using vc1::Profile;

constexpr int kHighestAdvancedLevel = 4;
constexpr uint32_t kMaxMainProfileBFrames = 7;
// A macroblock whose levels are all escaped, and the headers of a stream and a picture.
constexpr size_t kMaxMacroblockBytes = 1600;
constexpr size_t kMaxHeaderBytes = 128;

// Of the plain parameters only `info` is carried over. The others, such as the level, keep the
// defaults of `VC1EncoderParams`.
VC1EncoderParams WithDefaultTools(const VideoEncoderParams& plain) {
    VC1EncoderParams params;
    params.info = plain.info;
    params.profile = VC1EncoderParams::kAdvancedProfile;
    params.GOPLength = 12;
    params.BFramesLength = 4;
    return params;
}

// Refuses what cannot be coded, and corrects what the profile lacks.
Status CheckParams(VC1EncoderParams& params) {
    const bool advanced = params.profile == VC1EncoderParams::kAdvancedProfile;
    const bool simple = params.profile == VC1EncoderParams::kSimpleProfile;
    // Only the advanced profile may switch `FastUVMC` off. The other profiles are refused here
    // instead of being corrected like the settings below.
    if (!advanced && !params.FastUVMC) return Status::InvalidParameter;
    if (!advanced && !simple && params.profile != VC1EncoderParams::kMainProfile) return Status::InvalidParameter;
    // 4:2:0 chroma has half the luma's width and height, so an odd side would leave half a chroma
    // sample.
    for (const int side : {params.info.width, params.info.height}) {
        if (side <= 0 || side > kVC1EncoderMaxSide || side % 2 != 0) return Status::InvalidParameter;
    }
    // This must precede the next line, where a length of 0 minus 1 would wrap to the largest
    // unsigned number. The upper bound lets `Init` cast the length to int.
    params.GOPLength = std::clamp<uint32_t>(params.GOPLength, 1, INT_MAX);
    // At least one picture of each GOP is an anchor: a length of 12 leaves room for 11 B pictures,
    // a length of 1 for none.
    params.BFramesLength = std::min(params.BFramesLength, params.GOPLength - 1);
    // A main-profile GOP of 12 with 10 B pictures passes the line above unchanged and is cut to 7
    // here. The simple profile gets 0.
    if (!advanced) params.BFramesLength = std::min(params.BFramesLength, simple ? 0 : kMaxMainProfileBFrames);
    params.Deblocking = params.Deblocking && !simple;
    // Fields come only in the advanced profile.
    params.InterlaceField = params.InterlaceField && advanced;
    // Any value but these three counts as the first.
    if (params.RefField > 2) params.RefField = 0;
    // Numbers above the uniform quantiser's count as the uniform one.
    params.QuantType = std::min<uint32_t>(params.QuantType, vc1::kUniformQuantizer);
    return Status::Ok;
}

// The headers are checked before the level is known; the check's last message stays in `message`.
Status StreamOf(const VC1EncoderParams& params, const vc1::RateController::Settings& rate,
                vc1::StreamParameters& stream, std::u16string& message, std::string& refusal) {
    vc1::SequenceHeader sequence;
    // The parameters' 0, 4 and 12 become 0, 1 and 3.
    sequence.profile = static_cast<Profile>(params.profile / 4);  // PROFILE has two reserved bits in STRUCT_C.
    sequence.width = params.info.width;
    sequence.height = params.info.height;
    // Without a frame rate in the settings the header takes the one that the rate controller works
    // with, so that the two agree.
    sequence.frameRate = params.info.frameRate > 0 ? params.info.frameRate : rate.frameRate;
    sequence.maxBFrames = params.BFramesLength;
    sequence.interlace = params.InterlaceField;
    sequence.colour = params.info.colour;
    // Unless both numbers are positive, the header keeps its default aspect.
    if (params.info.aspectRatioX > 0 && params.info.aspectRatioY > 0) {
        sequence.sampleAspect = {static_cast<uint32_t>(params.info.aspectRatioX),
                                 static_cast<uint32_t>(params.info.aspectRatioY)};
    }
    sequence.tools = {.loopFilter = params.Deblocking,
                      .fastUvMc = params.FastUVMC,
                      .variableSizeTransform = params.VSTtransform,
                      .quantizer = params.QuantType};
    stream = vc1::StreamParameters(sequence);
    // On this return `refusal` is still empty, and what there is to say lies in `message`.
    if (const Status status = vc1::CheckSequenceHeader(stream, message); status != Status::Ok) return status;
    // Counted for whole progressive frames, even if the stream is coded as fields.
    const int macroblocks = stream.Columns() * stream.Rows(vc1::FrameCoding::Progressive);
    const auto level = vc1::ComputeLevel(sequence.profile, rate.bitRate, macroblocks, sequence.frameRate);
    if (!level) {
        refusal = vc1::LevelRefusal(sequence.profile, sequence.width, sequence.height, sequence.frameRate);
        return Status::InvalidParameter;
    }
    // `stream` was built from `sequence` before the level was known, so the level has to be set in
    // the copy that it holds.
    stream.sequence.level = *level;
    return Status::Ok;
}

// Each limit belongs to the faster method: 24 is still Full, 25 is Medium, 75 is Fast. The default
// of 66 gives Medium.
vc1::SearchMethod SearchMethodOf(uint32_t speed) {
    if (speed >= 75) return vc1::SearchMethod::Fast;
    return speed >= 25 ? vc1::SearchMethod::Medium : vc1::SearchMethod::Full;
}

FrameType FrameTypeOf(PictureType type) {
    if (type == PictureType::I) return FrameType::I;
    return type == PictureType::P ? FrameType::P : FrameType::B;
}

}  // namespace

// An open encoder.
class VC1VideoEncoder::Stream {
public:
    /// Borrows `message`, which receives the pictures' headers' warnings.
    Stream(const VC1EncoderParams& params, const vc1::RateController& rate, const vc1::StreamParameters& headers,
           std::u16string& message)
        : message_(message),
          params_(params),
          initialRate_(rate),
          rate_(rate),
          headers_(headers),
          gop_(headers_, rate.EffectiveSettings().gop),
          coder_(headers_, {.searchMethod = SearchMethodOf(params.MESearchSpeed),
                            .updateModels = params.UpdateFeedback,
                            .intraOnly = params.GOPLength == 1,
                            .fourVectors = params.MixedMV,
                            .trellis = params.UseTreillisQuantization,
                            .quarterSampleTrial = params.ChangeInterpPixelType,
                            .tableTrial = params.SelectVLCTables,
                            .searchSources = params.OriginalPredictedFrame,
                            .useFeedback = params.UseFeedback,
                            .fastFeedback = params.UseFeedback && params.UseFastFeedback,
                            .fields = params.InterlaceField,
                            .sameParityFields = params.RefField == 1,
                            .twoReferenceFields = params.RefField == 2}),
          payload_(kMaxMacroblockBytes * headers_.Columns() * headers_.Rows(vc1::FrameCoding::Progressive) +
                   kMaxHeaderBytes),
          secondField_(params.InterlaceField ? payload_.size() : 0) {}

    /// With `SceneAnalyzer`, what the analyser's Init answers.
    Status Start() {
        // The answer is kept as well as returned, because `Reset` drops it and `EncodeFrame` then
        // has to report the failure.
        analyserStatus_ = params_.SceneAnalyzer ? StartAnalyser() : Status::Ok;
        return analyserStatus_;
    }

    // Takes at most one frame and codes at most one picture per call. A null `in` means that the
    // input has ended, and each such call brings out one waiting picture.
    Status EncodeFrame(VideoData* in, MediaData& out) {
        // These three checks come before the frame is touched, so a refused frame is neither
        // queued nor consumed.
        if (analyserStatus_ != Status::Ok) return analyserStatus_;
        if (pictureLost_) return Status::NoBufferSpace;
        if (in != nullptr && !Fits(*in)) return Status::InvalidParameter;
        if (analyser_) {
            // It hands out each frame one call late, with the type that it chose.
            VideoData typed;
            // The analyser is also called with null, to get at frames that it still holds.
            // `NotEnoughData` is its normal answer while it has nothing to hand out; other
            // failures end the call before the input is marked as read.
            const Status analysed = analyser_->GetFrame(in, &typed);
            if (analysed != Status::Ok && analysed != Status::NotEnoughData) return analysed;
            if (analysed == Status::Ok) gop_.Add(typed);
        } else if (in != nullptr) {
            gop_.Add(*in);
        }
        if (in == nullptr) {
            // After the end of the input no later anchor can arrive for the B frames that still
            // wait, so this has to happen before `Next` is asked.
            gop_.PromoteLastBFrame();
        } else {
            // Marks the input as wholly read, once the queue or the analyser has taken it.
            in->Consume(in->GetDataSize());
        }
        // With input, an empty queue front is only the delay of reordering or look-ahead; without
        // input it means that all is coded.
        if (gop_.Next() == nullptr) return in != nullptr ? Status::NotEnoughData : Status::EndOfStream;
        pictureLost_ = !CodePicture(*gop_.Next(), out);
        // The queue moves on even when the picture was lost. The flag set above then stops later
        // calls, which would otherwise code pictures against a reference that the decoder never
        // got.
        gop_.Advance();
        return pictureLost_ ? Status::NoBufferSpace : Status::Ok;
    }

    // Starts from the settings as `CheckParams` corrected them, and replaces those that the
    // headers or the rate controller settled.
    VC1EncoderParams Info() const {
        VC1EncoderParams info = params_;
        info.initialData = nullptr;
        info.suggestedInputSize = 0;
        // The size of the bit buffer serves as the estimate. At 1920x1088 there are 120 * 68 =
        // 8160 macroblocks, which gives 1600 * 8160 + 128 = 13056128 bytes.
        info.suggestedOutputSize = payload_.size();
        info.numThreads = 0;
        info.level = static_cast<int>(headers_.sequence.level);
        info.qualityMeasure = -1;
        info.NumberOfFrames = gop_.FramesReceived();
        info.HRDBufferSize = rate_.FirstBucketSize();
        info.numEncodedFrames = static_cast<int>(gop_.FramesReceived());
        info.info = {
            .width = params_.info.width,
            .height = params_.info.height,
            .colorFormat = ColorFormat::YUV420,
            .bitrate = static_cast<int>(rate_.EffectiveSettings().bitRate),
            .aspectRatioX = static_cast<int>(headers_.sequence.sampleAspect.x),
            .aspectRatioY = static_cast<int>(headers_.sequence.sampleAspect.y),
            .frameRate = rate_.EffectiveSettings().frameRate,
            .streamType = VideoStreamType::Vc1,
            .streamSubType = VideoStreamSubType::Vc1StartCodes,
        };
        return info;
    }

    // Puts back the rate controller as it was at `Init` and empties the queue. `headersWritten_`
    // is left alone: once written, the headers do not come again, but if the very first picture
    // was lost they still go out with the next one.
    void Reset() {
        rate_ = initialRate_;
        gop_ = vc1::GOP(headers_, rate_.EffectiveSettings().gop);
        static_cast<void>(Start());  // A failure stays for the next frame.
        pictureLost_ = false;
    }

    vc1::Planes Reconstruction() { return coder_.LatestReconstruction(); }

private:
    // The size has to be that of `Init`, from which the headers and the buffers were made. Each
    // plane needs memory and one byte per sample.
    bool Fits(const VideoData& picture) const {
        const auto usable = [](const PlaneInfo& plane) { return plane.pointer != nullptr && plane.sampleSize == 1; };
        return picture.GetWidth() == params_.info.width && picture.GetHeight() == params_.info.height &&
               picture.GetColorFormat() == ColorFormat::YUV420 && std::ranges::all_of(picture.Planes(), usable);
    }

    // False if there is no room for it.
    bool CodePicture(vc1::Frame& frame, MediaData& out) {
        BitWriter bits(payload_);
        // Has no room at all unless fields are coded, so only `CodeFields` may write to it.
        BitWriter second(secondField_);
        // The quantiser is asked for before coding, and the true size is reported after it. Each
        // coded picture needs both calls, in this order.
        const vc1::Quantizer quantizer = rate_.GetQuant(frame.type);
        if (params_.InterlaceField) {
            coder_.CodeFields(frame, quantizer, bits, second, rate_.UniformQuantizer());
        } else {
            coder_.Code(frame, quantizer, bits, rate_.UniformQuantizer());
        }
        // An empty message does not wipe the last warning.
        if (!coder_.Message().empty()) message_ = coder_.Message();
        sample_.clear();
        if (!headersWritten_) vc1::WriteSequenceHeader(headers_, params_.numEncodedFrames, sample_);
        // The first sample holds the stream's headers too, and these are not charged to the
        // picture: with 30 bytes of headers and 5030 in all, the rate control hears of 5000.
        const ptrdiff_t headerBytes = std::ssize(sample_);
        vc1::AppendPicture(headers_, frame.type, bits, sample_, params_.InterlaceField ? &second : nullptr);
        // Overflow is tested first, so a truncated picture never reaches `out`. On failure
        // `headersWritten_` and the rate control stay as they were.
        if (bits.Overflow() || second.Overflow() || out.Append(sample_) != Status::Ok) return false;

        headersWritten_ = true;
        // The buffers' verdict only steers the quantisers: the controller accepts every picture, so even with
        // `FrameRecoding` none is coded twice.
        static_cast<void>(rate_.UpdateAfterFrame(frame.type, std::ssize(sample_) - headerBytes));
        out.frameType = FrameTypeOf(frame.type);
        // Pictures leave in coding order, an anchor before the B pictures shown ahead of it, so
        // these times do not rise steadily.
        out.SetTime(frame.time, 0.0);
        return true;
    }

    std::u16string& message_;
    VC1EncoderParams params_;
    // Copied after `Init` has added the decoder buffer, so a `Reset` gets that buffer back too.
    vc1::RateController initialRate_;
    vc1::RateController rate_;
    vc1::StreamParameters headers_;
    // Frames typed as a look-ahead into the scene finds them, with `SceneAnalyzer`.
    Status StartAnalyser() {
        SceneAnalyzerParams settings;
        // Read from the rate controller, as for `gop_`, so that the analyser and the queue work
        // with the same GOP.
        settings.gopLength = rate_.EffectiveSettings().gop.length;
        settings.bPictures = rate_.EffectiveSettings().gop.bPictures;
        settings.interlaceMode = params_.InterlaceField ? kFieldPairMode : 0;
        // A new analyser each time: on `Reset` the frames that the old one held go with it.
        analyser_ = std::make_unique<SceneAnalyzer>();
        return analyser_->Init(&settings);
    }

    // The field mode that the analyser gives a frame that it finds interlaced.
    static constexpr uint32_t kFieldPairMode = 2;

    // Null without `SceneAnalyzer`; frames then go straight into `gop_`.
    std::unique_ptr<SceneAnalyzer> analyser_;
    Status analyserStatus_ = Status::Ok;
    // Members are initialised in the order of declaration. `gop_`, `coder_` and `payload_` need
    // `headers_` and `rate_` above them, and `secondField_` takes its size from `payload_`.
    vc1::GOP gop_;
    vc1::PictureCoder coder_;
    std::vector<uint8_t> payload_;      // A picture's bits, before they are framed.
    std::vector<uint8_t> secondField_;  // Those of the second field of a pair.
    std::vector<uint8_t> sample_;
    bool headersWritten_ = false;
    bool pictureLost_ = false;  // Later ones would refer to it.
};

// Both are defined here because `unique_ptr` needs the complete `Stream` to destroy it, and the
// header only declares that class.
VC1VideoEncoder::VC1VideoEncoder() = default;
VC1VideoEncoder::~VC1VideoEncoder() = default;

// The old stream goes first and the new one is installed last, so after any failure past the
// argument check the encoder has none and `GetFrame` answers `NotInitialized`.
Status VC1VideoEncoder::Init(BaseCodecParams* params) {
    const auto* plain = DynamicCast<VideoEncoderParams>(params);
    if (plain == nullptr) return Status::NullArgument;
    const auto* own = DynamicCast<VC1EncoderParams>(params);
    // A copy: corrections do not reach the caller's object, but `GetInfo` shows them.
    VC1EncoderParams settings = own != nullptr ? *own : WithDefaultTools(*plain);

    stream_.reset();
    if (VideoEncoder::Close() != Status::Ok || VideoEncoder::Init(params) != Status::Ok) return Status::InitFailed;
    if (const Status status = CheckParams(settings); status != Status::Ok) return status;
    vc1::RateController rate;
    // A 4:2:0 frame has one and a half bytes per pixel: 1920 * 1080 * 3 / 2 = 3110400.
    const Status status = rate.Init({
        .rawFrameBytes = int64_t{settings.info.width} * settings.info.height * 3 / 2,
        .bitRate = settings.info.bitrate,
        .frameRate = settings.info.frameRate,
        .gop = {static_cast<int>(settings.GOPLength), static_cast<int>(settings.BFramesLength)},
        .constantQuantizer = settings.ConstQuantization,
    });
    if (status == Status::NoBufferSpace) {
        // The rate control gives each picture a whole number of bytes, at least one.
        const double pictures = rate.EffectiveSettings().frameRate;
        char rateText[32];
        // Prints 25 as "25", where `std::to_string` would give "25.000000".
        std::snprintf(rateText, sizeof rateText, "%g", pictures);
        // One byte a picture is 8 bits, rounded up to whole bits a second: at 29.97 pictures,
        // 239.76 becomes 240.
        return Refuse(status, "A bit rate of " + std::to_string(settings.info.bitrate) +
                                  " bit/s is less than a byte for each of the " + rateText +
                                  " pictures a second; VC-1 needs at least " +
                                  std::to_string(static_cast<int64_t>(std::ceil(8 * pictures))) + " bit/s.");
    }
    if (status != Status::Ok) return status;
    // The advanced profile's level is not known yet, so its buffer may be as large as the highest level allows.
    const bool advanced = settings.profile == VC1EncoderParams::kAdvancedProfile;
    const int level = advanced ? kHighestAdvancedLevel : settings.level;
    const auto profile = static_cast<Profile>(settings.profile / 4);
    // Has to come before the `Stream` is made, which takes its own copies of `rate`.
    if (const Status added = rate.AddBucket(profile, level, settings.HRDBufferSize, settings.HRDInitFullness);
        added != Status::Ok)
        return added;
    vc1::StreamParameters headers;
    std::string refusal;
    if (const Status checked = StreamOf(settings, rate.EffectiveSettings(), headers, message_, refusal);
        checked != Status::Ok)
        return Refuse(checked, std::move(refusal));
    // Built aside, so that an analyser that fails to start leaves `stream_` empty.
    auto stream = std::make_unique<Stream>(settings, rate, headers, message_);
    if (const Status started = stream->Start(); started != Status::Ok) return started;
    stream_ = std::move(stream);
    return Status::Ok;
}

// An `in` that is null or no `VideoData` reaches the stream as null, which means the end of the
// input.
Status VC1VideoEncoder::GetFrame(MediaData* in, MediaData* out) {
    if (!stream_) return Status::NotInitialized;
    if (out == nullptr) return Status::NullArgument;
    return stream_->EncodeFrame(DynamicCast<VideoData>(in), *out);
}

Status VC1VideoEncoder::GetInfo(BaseCodecParams* params) {
    if (params == nullptr) return Status::NullArgument;
    const VC1EncoderParams info = stream_ ? stream_->Info() : VC1EncoderParams{};
    // The most derived class is tested first: a `VC1EncoderParams` is also a `VideoEncoderParams`,
    // and that branch would fill only its base part. Without an open stream it is left untouched,
    // while the other two kinds receive defaults.
    if (auto* own = DynamicCast<VC1EncoderParams>(params)) {
        if (stream_) *own = info;
    } else if (auto* plain = DynamicCast<VideoEncoderParams>(params)) {
        *plain = info;
    } else {
        *params = info;
    }
    return Status::Ok;
}

// Frames still waiting are dropped; to keep them, drain with null input first.
Status VC1VideoEncoder::Close() {
    stream_.reset();
    return VideoEncoder::Close();
}

Status VC1VideoEncoder::Reset() {
    if (stream_) stream_->Reset();
    return Status::NotImplemented;
}

vc1::Planes VC1VideoEncoder::Reconstruction() {
    return stream_->Reconstruction();
}

std::unique_ptr<VideoEncoder> CreateVC1VideoEncoder() {
    return std::make_unique<VC1VideoEncoder>();
}

}  // namespace qre

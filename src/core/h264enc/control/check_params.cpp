#include "core/h264enc/control/check_params.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "core/syntax/h264/sps.h"
#include "platform/processor.h"

namespace qre::h264::enc {
namespace {

constexpr int kMaxDimension = 16384;
constexpr double kMinFrameRate = 1e-6;
constexpr double kMaxFrameRate = 1e6;
constexpr int kMaxBFrames = 16;
constexpr int kMaxSlices = 32767;
constexpr int kMaxSearchRange = 4096;
constexpr int kMaxSampleBits = 12;

bool IsWithin(int value, int low, int high) {
    return value >= low && value <= high;
}

void ReplaceOutside(int& value, int low, int high, int substitute) {
    if (!IsWithin(value, low, high)) value = substitute;
}

bool IsOneOf(int value, std::initializer_list<int> choices) {
    return std::ranges::find(choices, value) != choices.end();
}

int MacroblocksOfProgressiveFrame(const H264EncoderParams& params) {
    return WidthInMbs(params) * ((params.info.height + 15) / 16);
}

void CheckPictureTypes(H264EncoderParams& params) {
    if (params.key_frame_controls.interval == 1) {
        params.num_b_frames = 0;
        params.num_ref_frames = 1;
    }
    params.key_frame_controls.method = 1;
    if (params.key_frame_controls.interval < 1) params.key_frame_controls.interval = 250;
    if (params.key_frame_idr_interval < 0) params.key_frame_idr_interval = 4;
    params.num_b_frames = std::clamp(params.num_b_frames, 0, kMaxBFrames);
    params.treat_b_frames_as_reference = std::clamp(params.treat_b_frames_as_reference, 0, 2);
    params.num_ref_frames = std::clamp(params.num_ref_frames, 1, kMaxReferenceFrames);
    if (params.num_b_frames == 0) return;
    if (params.num_backward_refs <= 0) params.num_ref_frames = 2;
    params.num_backward_refs = std::clamp(params.num_backward_refs, 1, kMaxReferenceFrames - 1);
    params.num_ref_frames = std::max(params.num_ref_frames, params.num_backward_refs + 1);
}

// Every slice costs its header and the predictions that stop at its edges, so the slices that follow the threads when
// the caller names no count are few and tall enough that the stream hardly depends on the machine.
constexpr int kMostDefaultSlices = 16;
constexpr int kLeastDefaultSliceRows = 2;

// The levels of Table A-1 from the least. Levels 1b, 1.3 and 4.1 differ from 1.1, 2 and 4 only in the bit rate and
// the buffer: under constant quantisers, whose rate is not known, those are taken instead.
constexpr std::array kLevelsInOrder = {10, kLevel1b, 11, 12, 13, 20, 21, 22, 30, 31,
                                       32, 40,       41, 42, 50, 51, 52, 60, 61, 62};

bool IsRateLevel(int levelIdc) {
    return levelIdc == kLevel1b || levelIdc == 13 || levelIdc == 41;
}

int PicturesPerFrame(const H264EncoderParams& params) {
    return params.pic_coding_type != 0 ? 2 : 1;
}

// A.3.3 with Table A-4: the slices that a picture may hold at a level, in the profiles that limit them; 0 for no limit.
int MaxSlicesOfPicture(const LevelLimits& level, const H264EncoderParams& params) {
    if (level.sliceRate == 0 || params.profile_idc == kProfileBaseline) return 0;
    const double picturesPerSecond = params.info.frameRate * PicturesPerFrame(params);
    return std::max(1, static_cast<int>(level.maxMacroblocksPerSecond / (picturesPerSecond * level.sliceRate)));
}

// The frames that a level's decoded picture buffer holds, up to 16; a frame coded as fields counts twice.
int DpbFramesOf(const LevelLimits& level, const H264EncoderParams& params) {
    const int macroblocks = MacroblocksOfProgressiveFrame(params) * PicturesPerFrame(params);
    return std::min(kMaxReferenceFrames, level.maxDpbMacroblocks / macroblocks);
}

// The reference frames that the B frames need: the later ones they wait for, and one before them.
int LeastReferenceFrames(const H264EncoderParams& params) {
    return params.num_b_frames > 0 ? params.num_backward_refs + 1 : 1;
}

// Those asked for, as far as the level's buffer holds them, but never fewer than the B frames need: a level that
// cannot hold those is exceeded rather than the pictures broken.
int ReferenceFramesAt(const LevelLimits& level, const H264EncoderParams& params) {
    return std::max(LeastReferenceFrames(params), std::min(params.num_ref_frames, DpbFramesOf(level, params)));
}

// Table A-1 with A.3.1: the frame size, each side, the macroblock rate, the bit rate and the decoded picture buffer.
// No HRD is written, so a decoder takes the level's own CPB, which is never smaller than a second at its MaxBR.
bool Holds(const LevelLimits& level, const H264EncoderParams& params, std::span<const CodedFramePlan> order) {
    const int macroblocks = MacroblocksOfProgressiveFrame(params);
    const auto perSecond = static_cast<int64_t>(macroblocks * params.info.frameRate);
    const auto longestSide = static_cast<int>(std::sqrt(8.0 * level.maxFrameMacroblocks));
    const int64_t bitRate = params.rate_controls.method != 0 ? params.info.bitrate : 0;
    const int64_t maxBitRate = int64_t{level.maxBitRate} * CpbBrVclFactor(params.profile_idc);
    const Reordering reordering = PlanReordering(order, ReferenceFramesAt(level, params));
    return macroblocks <= level.maxFrameMacroblocks && WidthInMbs(params) <= longestSide &&
           (params.info.height + 15) / 16 <= longestSide && perSecond <= level.maxMacroblocksPerSecond &&
           bitRate <= maxBitRate && reordering.maxDecFrameBuffering <= DpbFramesOf(level, params);
}

std::string LevelName(int levelIdc) {
    if (levelIdc == kLevel1b) return "1b";
    return std::to_string(levelIdc / 10) + (levelIdc % 10 != 0 ? "." + std::to_string(levelIdc % 10) : "");
}

std::string Decimal(double value) {
    std::string text = std::to_string(std::round(value * 100) / 100);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
}

std::string ProfileName(int profileIdc) {
    switch (profileIdc) {
        case kProfileBaseline: return "Baseline";
        case kProfileMain: return "Main";
        case kProfileExtended: return "Extended";
        case kProfileHigh: return "High";
        case kProfileHigh10: return "High 10";
        case kProfileHigh422: return "High 4:2:2";
        default: return "High 4:4:4";
    }
}

// No picture that the encoder takes is wider or taller than the highest level allows (A.3.1), so only its frame size
// can pass that level's.
static_assert(int64_t{kMaxDimension / 16} * (kMaxDimension / 16) <=
              8 * int64_t{kLevelLimits.back().maxFrameMacroblocks});

// Why a stream is beyond the highest level of Table A-1, naming the limit that it passes first and what sets it; empty
// if that level holds it. Under constant quantisers the rate is not known, and only the pictures count.
std::string BeyondHighestLevel(const H264EncoderParams& params, std::span<const CodedFramePlan> order) {
    const LevelLimits& level = kLevelLimits.back();
    const std::string highest = "The highest level, " + LevelName(level.levelIdc) + ", ";
    const std::string size = std::to_string(params.info.width) + "x" + std::to_string(params.info.height);
    const int macroblocks = MacroblocksOfProgressiveFrame(params);
    if (macroblocks > level.maxFrameMacroblocks) {
        return "H.264 cannot code " + size + " pictures. " + highest + "takes at most " +
               std::to_string(level.maxFrameMacroblocks) + " macroblocks a frame (MaxFS, ITU-T H.264 Table A-1), not " +
               std::to_string(macroblocks) + ": give the output a smaller picture size.";
    }
    const auto perSecond = static_cast<int64_t>(macroblocks * params.info.frameRate);
    if (perSecond > level.maxMacroblocksPerSecond) {
        return "H.264 cannot code " + size + " frames at " + Decimal(params.info.frameRate) + " a second. " + highest +
               "takes at most " + std::to_string(level.maxMacroblocksPerSecond) +
               " macroblocks a second (MaxMBPS, ITU-T H.264 Table A-1), not " + std::to_string(perSecond) +
               ": give the output a lower frame rate or a smaller picture size.";
    }
    const int64_t maxBitRate = int64_t{level.maxBitRate} * CpbBrVclFactor(params.profile_idc);
    if (params.rate_controls.method != 0 && params.info.bitrate > maxBitRate) {
        return "H.264 cannot code " + std::to_string(params.info.bitrate) + " bit/s in the " +
               ProfileName(params.profile_idc) + " profile. " + highest + "takes at most " +
               Decimal(static_cast<double>(maxBitRate) / 1e6) +
               " Mbit/s there (MaxBR, ITU-T H.264 Tables A-1 and A-2): give the output a lower bit rate.";
    }
    const int frames = DpbFramesOf(level, params);
    const int needed = PlanReordering(order, ReferenceFramesAt(level, params)).maxDecFrameBuffering;
    if (needed > frames) {
        return "H.264 cannot reorder " + std::to_string(params.num_b_frames) + " B frames of " + size + ". " + highest +
               "holds at most " + std::to_string(frames) +
               " such frames in its decoded picture buffer (MaxDpbMbs, ITU-T H.264 Table A-1), and they need " +
               std::to_string(needed) +
               ": ask for fewer B frames (ENCODER_H264_NUM_B_FRAMES), or fewer of them as references.";
    }
    return {};
}

// A level named by the caller is written as named, as other encoders do, whether or not the stream keeps within it.
// One chosen here holds the stream, and a stream beyond the highest is refused rather than labelled with it.
Status CheckLevel(H264EncoderParams& params, std::string& refusal) {
    if (IsOneOf(params.level_idc, {10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51})) return Status::Ok;
    const std::vector<CodedFramePlan> order = PlanCodingOrder(params);
    const bool knowsRate = params.rate_controls.method != 0;
    const auto holding = std::ranges::find_if(kLevelsInOrder, [&](int level) {
        return (knowsRate || !IsRateLevel(level)) && Holds(*FindLevel(level), params, order);
    });
    if (holding == kLevelsInOrder.end()) {
        refusal = BeyondHighestLevel(params, order);
        return Status::InvalidParameter;
    }
    params.level_idc = *holding;
    return Status::Ok;
}

// A count asked for beyond the level's limit is refused; one of the encoder's own stays within it.
Status CheckSlices(H264EncoderParams& params, std::string& refusal) {
    if (params.numThreads < 1) params.numThreads = platform::ProcessorCount();
    const int rowsOfPicture = FrameHeightInMbs(params) >> params.pic_coding_type;
    const LevelLimits& level = *FindLevel(params.level_idc);
    const int mostOfLevel = MaxSlicesOfPicture(level, params);
    if (params.num_slices < 1) {
        const int most = std::clamp(rowsOfPicture / kLeastDefaultSliceRows, 1, kMostDefaultSlices);
        params.num_slices = std::min(params.numThreads, most);
        if (mostOfLevel != 0) params.num_slices = std::min(params.num_slices, mostOfLevel);
    }
    if (mostOfLevel != 0 && params.num_slices > mostOfLevel) {
        refusal = "A picture holds at most " + std::to_string(mostOfLevel) + " slices at level " +
                  LevelName(params.level_idc) + " with " + std::to_string(params.info.width) + "x" +
                  std::to_string(params.info.height) + (params.pic_coding_type != 0 ? " fields" : " frames") + " at " +
                  Decimal(params.info.frameRate) + " a second (ITU-T H.264, A.3.3 and Table A-4), not the " +
                  std::to_string(params.num_slices) + " asked for.";
        const auto holding = std::ranges::find_if(kLevelsInOrder, [&](int other) {
            const int most = MaxSlicesOfPicture(*FindLevel(other), params);
            return other > params.level_idc && (most == 0 || most >= params.num_slices);
        });
        if (holding != kLevelsInOrder.end())
            refusal.insert(refusal.size() - 1, ", which level " + LevelName(*holding) + " allows");
        return Status::InvalidParameter;
    }
    const int macroblocksOfPicture = WidthInMbs(params) * rowsOfPicture;
    params.num_slices = std::min({params.num_slices, macroblocksOfPicture, kMaxSlices});
    params.numThreads = std::min(params.numThreads, params.num_slices);
    return Status::Ok;
}

Status CheckProfile(H264EncoderParams& params) {
    int& profile = params.profile_idc;
    if (!IsOneOf(profile, {kProfileBaseline, kProfileMain, kProfileExtended, kProfileHigh, kProfileHigh10,
                           kProfileHigh422, kProfileHigh444})) {
        return Status::InvalidStream;
    }
    for (const int depth : {params.bit_depth_aux, params.bit_depth_chroma, params.bit_depth_luma}) {
        if (!IsWithin(depth, 8, kMaxSampleBits)) return Status::InvalidStream;
    }
    if (!IsWithin(params.chroma_format_idc, kMonochrome, kChroma422)) return Status::NotImplemented;

    const auto require = [&](bool needed, int lowestProfile) {
        if (needed) profile = std::max(profile, lowestProfile);
    };
    const bool cabac = params.entropy_coding_mode != 0;
    if (profile == kProfileExtended && params.entropy_coding_mode == 1) profile = kProfileMain;
    require(cabac || params.num_b_frames != 0 || params.pic_coding_type != 0, kProfileMain);
    require(params.alpha_incr_flag || params.alpha_opaque_value != 0 || params.alpha_transparent_value != 0,
            kProfileHigh);
    require(params.chroma_format_idc != kChroma420 || params.transform_8x8, kProfileHigh);
    require(MaxBitDepth(params) > 8, kProfileHigh10);
    require(params.chroma_format_idc == kChroma422, kProfileHigh422);
    require(params.qpprime_y_zero_transform_bypass_flag, kProfileHigh444);
    return Status::Ok;
}

void CheckCodingTools(H264EncoderParams& params) {
    auto& rates = params.rate_controls;
    for (int* qp : {&rates.quant_i, &rates.quant_p, &rates.quant_b})
        ReplaceOutside(*qp, -6 * (params.bit_depth_luma - 8), kMaxQp, 0);
    ReplaceOutside(params.me_method, 0, 31, 2);
    ReplaceOutside(params.me_split_mode, 0, 3, 1);
    for (int* range : {&params.me_range_search_x, &params.me_range_search_y}) {
        *range = *range < 0 ? 1 : std::min(*range, kMaxSearchRange);
    }
    ReplaceOutside(params.implicit_weighted_bipred, 0, 1, 0);
    ReplaceOutside(params.direct_pred_mode, 0, params.pic_coding_type == 0 ? 2 : 1, 1);
    if (params.direct_8x8_inference != 0 || params.profile_idc == kProfileExtended || params.level_idc >= 30 ||
        params.pic_coding_type != 0) {
        params.direct_8x8_inference = 1;
    }
    ReplaceOutside(params.deblocking_filter_idc, 0, 2, 0);
    for (int* offset : {&params.deblocking_filter_alpha, &params.deblocking_filter_beta}) {
        ReplaceOutside(*offset, -12, 12, 6);
        *offset &= ~1;  // The slice header carries half of it.
    }
    ReplaceOutside(params.entropy_coding_mode, 0, 1, 0);
    ReplaceOutside(params.cabac_init_idc, 0, 2, 0);
}

std::string NumberText(double value) {
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    return {text.data(), written.ptr};
}

std::string UnusableRates(int bitRate, double frameRate) {
    if (bitRate <= 0) return "H.264 cannot code a bit rate of " + std::to_string(bitRate) + " bits a second.";
    return "H.264 cannot code a frame rate of " + NumberText(frameRate) +
           " pictures a second. The encoder takes rates from " + NumberText(kMinFrameRate) + " to " +
           NumberText(kMaxFrameRate) + ".";
}

}  // namespace

Status CheckParams(H264EncoderParams& params, std::string* refusal) {
    const VideoStreamInfo& info = params.info;
    ReplaceOutside(params.pic_coding_type, 0, 1, 0);
    if (info.interlaceType != InterlaceType::Progressive) params.pic_coding_type = 1;
    int& method = params.rate_controls.method;
    if (method == 3 || info.bitrate == 0) method = 0;
    ReplaceOutside(method, 0, 5, 2);

    if (info.width < 1 || info.height < 1) return Status::InitFailed;
    if (info.width > kMaxDimension || info.height > kMaxDimension) {
        if (refusal != nullptr) {
            *refusal = "H.264 cannot code " + std::to_string(info.width) + "x" + std::to_string(info.height) +
                       " pictures. The encoder takes widths and heights from 1 to " + std::to_string(kMaxDimension) +
                       ".";
        }
        return Status::InvalidParameter;
    }
    const bool needsRates = method != 0 || info.frameRate != 0;
    if (needsRates && !AreUsableRates(method != 0 ? info.bitrate : 1, info.frameRate)) {
        if (refusal != nullptr) *refusal = UnusableRates(method != 0 ? info.bitrate : 1, info.frameRate);
        return Status::InvalidParameter;
    }

    CheckPictureTypes(params);
    if (const Status status = CheckProfile(params); Failed(status)) return status;
    std::string reason;
    if (const Status status = CheckLevel(params, reason); Failed(status)) {
        if (refusal != nullptr) *refusal = std::move(reason);
        return status;
    }
    if (const Status status = CheckSlices(params, reason); Failed(status)) {
        if (refusal != nullptr) *refusal = std::move(reason);
        return status;
    }
    params.num_ref_frames = ReferenceFramesAt(*FindLevel(params.level_idc), params);
    CheckCodingTools(params);
    return Status::Ok;
}

bool AreUsableRates(int bitRate, double frameRate) {
    return bitRate > 0 && frameRate >= kMinFrameRate && frameRate <= kMaxFrameRate;
}

int MaxDpbFrames(const H264EncoderParams& params) {
    return DpbFramesOf(*FindLevel(params.level_idc), params);
}

Reordering StreamReordering(const H264EncoderParams& params) {
    if (params.num_b_frames == 0) return {0, params.num_ref_frames};
    return PlanReordering(PlanCodingOrder(params), params.num_ref_frames);
}

int WidthInMbs(const H264EncoderParams& params) {
    return (params.info.width + 15) / 16;
}

int FrameHeightInMbs(const H264EncoderParams& params) {
    return params.pic_coding_type == 0 ? (params.info.height + 15) / 16 : (params.info.height + 31) / 32 * 2;
}

int MaxBitDepth(const H264EncoderParams& params) {
    return std::max({params.bit_depth_aux, params.bit_depth_luma, params.bit_depth_chroma});
}

int64_t RawPictureSize(const H264EncoderParams& params, int64_t pixels) {
    const int64_t samples = pixels * (params.aux_format_idc != 0 ? 2 : 1) + pixels * params.chroma_format_idc / 2;
    return samples * MaxBitDepth(params) / 8;
}

}  // namespace qre::h264::enc

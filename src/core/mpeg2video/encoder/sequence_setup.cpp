/*
 * Turns the settings a caller asks for into ones that a stream can signal, and derives the rest of
 * the sequence from them. SetUpSequence writes the settled values back into the same parameters,
 * so later steps read what earlier ones have corrected. The order matters: the frame rate is
 * settled before the bit rate, which is held to the raw pictures' rate; both decide the level; and
 * the level limits the buffer and the motion ranges. Sizes, frame rates and bit rates that cannot
 * be coded leave a sentence for the user in `refusal`.
 */
#include "core/mpeg2video/encoder/sequence_setup.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

#include "core/syntax/mpeg2video/tables.h"
#include "platform/processor.h"

namespace qre::mpeg2 {
namespace {

using Params = MPEG2EncoderParams;

constexpr int kFrameRateCodes = 8;
// Buffer sizes here count units of 16384 bits, so the 20 below is 327680 bits.
constexpr int kLargestMpeg1VbvBufferSize = (1 << 10) - 1;
constexpr int kLargestConstrainedVbvBufferSize = 20;

// fCode holds the largest horizontal, then vertical, f_code; sampleRate is in luma samples a
// second.
struct LevelLimits {
    std::array<int, 2> fCode;
    int width;
    int height;
    int sampleRate;
    int megabits;
    int vbvBufferSize;
};

// ISO/IEC 13818-2, Tables 8-8 to 8-13, by half the level's code; the row before High is for what no level holds.
constexpr LevelLimits kLevels[] = {
    {},
    {{9, 9}, 8192, 8192, INT_MAX, 1000, 10000},
    {{9, 5}, 1920, 1152, 62'668'800, 80, 597},
    {{9, 5}, 1440, 1152, 47'001'600, 60, 448},
    {{8, 5}, 720, 576, 10'368'000, 15, 112},
    {{7, 4}, 352, 288, 3'041'280, 4, 29},
};

bool IsCodable(int width, int height, bool mpeg1) {
    if (width < 1 || height < 1) return false;
    if (mpeg1) return width < 4096 && height <= kMaxHeightWithoutExtension;
    // The sequence header carries the low 12 bits of each size, which may not be 0, and an
    // extension carries two more. So 4096 and 8192 are refused, though 8200 is codable.
    return width % 4096 != 0 && height % 4096 != 0 && std::max(width, height) < 16384;
}

// Table 6-3.
int FindAspectRatioInformation(const VideoStreamInfo& info) {
    const int64_t x = info.aspectRatioX;
    const int64_t y = info.aspectRatioY;
    // A ratio that is exactly one of the display shapes is signalled as such, even if the samples
    // are square: 640x480 at 4:3 gives 2, not 1. At 3:2, 720x480 has square samples and no such
    // shape, so it gives 1.
    const bool exact = 3 * x == 4 * y || 9 * x == 16 * y || 100 * x == 221 * y;
    if (!exact && info.height * x == info.width * y) return 1;
    const double ratio = static_cast<double>(x) / static_cast<double>(y);
    if (ratio > 1.25 && ratio < 1.4) return 2;
    if (ratio > 1.67 && ratio < 1.88) return 3;
    return ratio > 2.1 && ratio < 2.3 ? 4 : 1;
}

int FindPelAspectRatio(const VideoStreamInfo& info) {
    // The height of a sample over its width: 352x288 shown at 4:3 gives 352 * 3 / (288 * 4), about
    // 0.917.
    const double shape = 1.0 * info.width * info.aspectRatioY / (1.0 * info.height * info.aspectRatioX);
    const auto distance = [&](double candidate) { return std::abs(candidate - shape); };
    const auto nearest = std::ranges::min_element(kPelAspectRatios, {}, distance);
    // Codes count from 1, so the place in the table is raised by one.
    return distance(*nearest) < 1 ? static_cast<int>(nearest - kPelAspectRatios.begin()) + 1 : 1;
}

// Table 6-4; MPEG-2 also multiplies a rate by the extension's (n + 1) / (d + 1). False for a rate that neither can
// express; an unknown one (0) becomes 30, or in MPEG-1 25.
bool FindFrameRateCode(double rate, SequenceSetup& setup) {
    setup.frameRateExtensionN = 0;
    setup.frameRateExtensionD = 0;
    for (setup.frameRateCode = 1; setup.frameRateCode <= kFrameRateCodes; ++setup.frameRateCode) {
        // Rounding in steps of 1/1001 lets a shortened decimal match: 29.97 and 30000/1001 both
        // come to 30000, while 30 comes to 30030.
        if (std::round(rate * 1001) == std::round(FrameRateOf(setup.frameRateCode) * 1001)) return true;
    }
    setup.frameRateCode = setup.mpeg1 ? 3 : 5;
    // Written so that a NaN also counts as unknown.
    if (!(rate > 0)) return true;
    if (setup.mpeg1 || rate < 525.0 / 1001) return false;

    double bestError = 1.49;
    for (int code = 1; code <= kFrameRateCodes; ++code) {
        for (int n = 1; n <= 4; ++n) {
            for (int d = 1; d <= 32; ++d) {
                const double coded = n * FrameRateOf(code);
                // A ratio of at least 1, whichever of the two rates is higher, with 1 for an exact
                // match.
                const double error = std::max(coded / (d * rate), d * rate / coded);
                // On a tie the earlier candidate stays: 15 becomes 25 * 3 / 5 (code 3, extension 2
                // and 4), as 30 / 2 comes later and is no better. The gcd test passes over
                // fractions that repeat a reduced one.
                if (std::gcd(n, d) != 1 || !(error < bestError)) continue;
                bestError = error;
                setup.frameRateCode = code;
                setup.frameRateExtensionN = n - 1;
                setup.frameRateExtensionD = d - 1;
            }
        }
    }
    return bestError < 1.49;
}

std::string Decimal(double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.6g", value);
    return text.data();
}

std::string SizeRefusal(int width, int height, bool mpeg1) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (mpeg1) {
        return "MPEG-1 video cannot code " + size + " pictures. It takes widths from 1 to 4095 and heights from 1 to " +
               std::to_string(kMaxHeightWithoutExtension) + ".";
    }
    return "MPEG-2 video cannot code " + size +
           " pictures. It takes widths and heights from 1 to 16383 that are not multiples of 4096.";
}

std::string FrameRateRefusal(double rate, bool mpeg1) {
    std::string reason = (mpeg1 ? "MPEG-1 video cannot signal " : "MPEG-2 video cannot signal ") + Decimal(rate) +
                         " frames per second. ";
    if (!mpeg1) return reason + "It takes rates from 0.525 to 357.";
    reason +=
        "It takes 23.976, 24, 25, 29.97, 30, 50, 59.94 and 60: give the output one of them, and the frame-rate "
        "filter converts the pictures, as the VCD presets do";
    // The search writes its findings into the setup it is given, so a scratch one is used here.
    SequenceSetup mpeg2;
    return reason + (FindFrameRateCode(rate, mpeg2) ? "; MPEG-2 video also takes " + Decimal(rate) + "." : ".");
}

// ISO/IEC 11172-2, 2.4.3.2: bit_rate counts 400 bit/s, and its largest value means a variable rate. MPEG-2 names a
// level in every stream (Table 8-13), and a rate asked beyond the highest would break the one it names.
constexpr int64_t kLargestMpeg1BitRate = int64_t{(1 << 18) - 2} * 400;

std::string BitRateRefusal(int64_t rate, bool mpeg1) {
    if (mpeg1) {
        return "MPEG-1 video cannot signal " + std::to_string(rate) + " bit/s. Its bit_rate takes at most " +
               std::to_string(kLargestMpeg1BitRate) + " bit/s.";
    }
    return "MPEG-2 video cannot code " + std::to_string(rate) +
           " bit/s. The highest level that the encoder writes, High level, takes at most " +
           std::to_string(kLevels[Params::kHighLevel / 2].megabits) + " Mbit/s.";
}

// Lower codes mean higher levels. The search starts at the level asked for, or at Low if that is
// no level, and only moves upwards until the size, sample rate and bit rate fit. The profile may
// change on the way. The caller gets the limits, while the codes are written to `params`.
const LevelLimits& ChooseProfileAndLevel(Params& params) {
    const VideoStreamInfo& info = params.info;
    int& level = params.level;
    if (level % 2 != 0 || level < Params::kHighLevel || level > Params::kLowLevel) level = Params::kLowLevel;
    if (params.profile < Params::kHighProfile || params.profile > Params::kSimpleProfile)
        params.profile = Params::kMainProfile;
    if (info.colorFormat != ColorFormat::YUV420) params.profile = Params::kHighProfile;
    // High profile is not defined at Low level.
    if (params.profile == Params::kHighProfile) level = std::min(level, Params::kMainLevel);
    if (info.frameRate > 30) level = std::min(level, Params::kHigh1440Level);

    const auto holds = [&](const LevelLimits& limits) {
        return info.width <= limits.width && info.height <= limits.height &&
               info.frameRate * info.width * info.height <= limits.sampleRate &&
               info.bitrate <= limits.megabits * 1'000'000;
    };
    while (level >= Params::kHighLevel && !holds(kLevels[level / 2])) level -= 2;
    // If not even High level fits, as with 3840x2160, the loop ends one row before it. The limits
    // come from that row, while the stream names High level.
    const LevelLimits& limits = kLevels[level / 2];
    level = std::max(level, Params::kHighLevel);
    // Simple profile has no B pictures and exists at Main level alone.
    if (params.profile == Params::kSimpleProfile && (params.ipDistance != 1 || level != Params::kMainLevel)) {
        params.profile = Params::kMainProfile;
    }
    return limits;
}

// ISO/IEC 11172-2, 2.4.3.2.
bool HasConstrainedParameters(const Params& params, const Geometry& geometry) {
    // The rate bound allows 396 macroblocks at 25 frames per second (352x288) or 330 at 30
    // (352x240): both make 9900.
    const int macroblocks = geometry.MbWidth() * geometry.MbHeight();
    const double rate = params.info.frameRate;
    return geometry.width <= 768 && geometry.height <= 576 && macroblocks <= 396 && macroblocks * rate <= 9900 &&
           rate <= 30 && params.vbvBufferSize <= kLargestConstrainedVbvBufferSize && params.info.bitrate <= 1'856'000 &&
           params.rateMode == Params::RateMode::Constant;
}

std::vector<MotionRanges> MakeRanges(Params& params, const LevelLimits& limits) {
    const int m = params.ipDistance;
    // An f_code reaches 4 << f_code whole samples, so a range is widened to what its code covers.
    const auto rounded = [](int range) { return 4 << FCodeOf(range); };
    std::vector<MotionRanges> ranges(m);
    for (const int t : {0, 1}) {
        const int longest = 4 << limits.fCode[t];
        ranges[0][0][t] = params.pRange[t] = std::min(rounded(params.pRange[t]), longest);
        const int near = params.bNearRange[t] = std::clamp(params.bNearRange[t], 0, longest);
        const int far = params.bFarRange[t] = std::clamp(params.bFarRange[t], 0, longest);
        for (int k = 1; k < m; ++k) {
            // The weights add up to m - 1. With m = 3, near 16 and far 32, the first B picture
            // gets 16 forward and 32 backward, and the second 24 each way, before rounding. With m
            // = 1 the loop does not run, so nothing is divided by 0.
            ranges[k][0][t] = rounded(((m - k) * near + (k - 1) * far) / (m - 1));
            ranges[k][1][t] = rounded(((m - k) * far + (k - 1) * near) / (m - 1));
        }
    }
    return ranges;
}

void LimitBitRate(VideoStreamInfo& info, const Geometry& geometry) {
    constexpr int kUnit = 400;
    // A rate of 0 asks for fixed quantisers and must stay 0.
    if (info.bitrate == 0) return;
    const double raw = 8 * info.frameRate * static_cast<double>(geometry.FrameSize());
    // The room left below INT_MAX keeps the rounding that follows from overflowing.
    const double rate = std::min(std::clamp<double>(info.bitrate, raw / 500, raw), double{INT_MAX - kUnit});
    // Rounds up to the unit of bit_rate: 1'000'100 becomes 1'000'400.
    info.bitrate = (static_cast<int>(rate) + kUnit - 1) / kUnit * kUnit;
}

// Brings each setting into its range before anything is derived from it. The MPEG-1 block must
// come before the progressive one, because it makes the video progressive.
void CheckSettings(Params& params, bool mpeg1) {
    VideoStreamInfo& info = params.info;
    info.streamType = mpeg1 ? VideoStreamType::Mpeg1 : VideoStreamType::Mpeg2;
    info.bitrate = std::max(info.bitrate, 0);
    if (mpeg1 || (info.colorFormat != ColorFormat::YUV422 && info.colorFormat != ColorFormat::YUV444)) {
        info.colorFormat = ColorFormat::YUV420;
    }
    if (info.aspectRatioX < 1 || info.aspectRatioY < 1) {
        info.aspectRatioX = info.width;
        info.aspectRatioY = info.height;
    }
    params.gopSize = std::clamp(params.gopSize, 1, Params::kMaxGopSize);
    // At least 1 and no more than the group, so that MakeRanges has an entry for P pictures and
    // the rate control counts at least one anchor in a group.
    params.ipDistance = std::clamp(params.ipDistance, 1, params.gopSize);
    if (params.vbvBufferSize <= 0) params.vbvBufferSize = mpeg1 ? 20 : 112;
    if (!params.loadIntraMatrix) params.intraMatrix = kDefaultIntraMatrix;
    if (!params.loadNonIntraMatrix) params.nonIntraMatrix = kDefaultNonIntraMatrix;
    if (mpeg1) {
        info.interlaceType = InterlaceType::Progressive;
        // MPEG-1 ranges follow from the anchor distance, whatever was asked: a distance of 3 gives
        // 12 for P pictures and 6 for B pictures.
        params.pRange.fill(std::min(4 * params.ipDistance, 64));
        params.bNearRange.fill(params.pRange[0] / 2);
        params.bFarRange = params.bNearRange;
    }
    if (info.interlaceType == InterlaceType::Progressive) {
        params.fieldPictures = false;
        params.framePredFrameDct.fill(true);
    }
}

}  // namespace

// Parameters may already be changed when this returns an error, so a failed setup is not the one
// that was passed in.
Status SetUpSequence(SequenceSetup& setup) {
    Params& params = setup.params;
    VideoStreamInfo& info = params.info;
    setup.mpeg1 = info.streamType == VideoStreamType::Mpeg1;
    if (!IsCodable(info.width, info.height, setup.mpeg1)) {
        setup.refusal = SizeRefusal(info.width, info.height, setup.mpeg1);
        return Status::InvalidParameter;
    }
    // Must precede ChooseProfileAndLevel, which accepts any code from High to Simple.
    if (params.profile > Params::kHighProfile && params.profile < Params::kMainProfile) return Status::Failed;
    CheckSettings(params, setup.mpeg1);
    // Tests the rate as asked, before LimitBitRate can lower it.
    if (!setup.mpeg1 && info.bitrate > int64_t{kLevels[Params::kHighLevel / 2].megabits} * 1'000'000) {
        setup.refusal = BitRateRefusal(info.bitrate, false);
        return Status::InvalidParameter;
    }
    // The standard forbids 0 in a quantiser matrix. By now the defaults have replaced matrices
    // that are not loaded, so only a loaded one can fail here.
    if (std::min(std::ranges::min(params.intraMatrix), std::ranges::min(params.nonIntraMatrix)) == 0) {
        return Status::InvalidParameter;
    }

    setup.geometry = {info.width, info.height, info.colorFormat, info.interlaceType == InterlaceType::Progressive};
    setup.aspectCode = setup.mpeg1 ? FindPelAspectRatio(info) : FindAspectRatioInformation(info);
    if (!FindFrameRateCode(info.frameRate, setup)) {
        setup.refusal = FrameRateRefusal(info.frameRate, setup.mpeg1);
        return Status::InvalidParameter;
    }
    // From here on the rate is the one the stream signals: an unknown 0 has become 30 or 25, and
    // the rate control can divide by it.
    info.frameRate =
        (setup.frameRateExtensionN + 1) * FrameRateOf(setup.frameRateCode) / (setup.frameRateExtensionD + 1);

    // The level and the flag hold the rate that the header will say, held to that of the raw pictures.
    LimitBitRate(info, setup.geometry);
    // A copy, because MPEG-1 changes its f_codes below.
    LevelLimits limits = ChooseProfileAndLevel(params);
    if (setup.mpeg1) limits.fCode.fill(limits.fCode[1]);  // One f_code serves both components.
    // Settled before the buffer is cut, since the flag decides how far: a buffer asked for above
    // 20 clears the flag instead of being reduced to fit.
    params.constrainedParameters = setup.mpeg1 && HasConstrainedParameters(params, setup.geometry);
    // MPEG-1 has no levels: a constrained stream keeps its buffer within the constraints, any other within the 10
    // bits of vbv_buffer_size (ISO/IEC 11172-2, 2.4.3.2).
    setup.largestVbvBufferSize = !setup.mpeg1                   ? limits.vbvBufferSize
                                 : params.constrainedParameters ? kLargestConstrainedVbvBufferSize
                                                                : kLargestMpeg1VbvBufferSize;
    // The limit is kept in `setup` too, because the rate control may enlarge the buffer later and
    // holds it to the same bound.
    params.vbvBufferSize = std::min(params.vbvBufferSize, setup.largestVbvBufferSize);
    setup.ranges = MakeRanges(params, limits);
    // Unlike the MPEG-2 test, this one sees the rate after LimitBitRate, so a rate above that of
    // the raw pictures has been lowered first.
    if (setup.mpeg1 && info.bitrate > kLargestMpeg1BitRate) {
        setup.refusal = BitRateRefusal(info.bitrate, true);
        return Status::InvalidParameter;
    }

    // A band needs at least one row of macroblocks, and a field has half the rows of a frame.
    const int mostBands = setup.geometry.MbHeight() / (setup.geometry.progressive ? 1 : 2);
    // Zero threads asks for one per processor.
    params.numThreads =
        std::clamp(params.numThreads == 0 ? platform::ProcessorCount() : params.numThreads, 1, mostBands);
    return Status::Ok;
}

}  // namespace qre::mpeg2

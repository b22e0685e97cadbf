/*
 * Holds one list of rows, built on first use, that says what each named parameter takes and which
 * settings it fills, and walks that list to copy a parameter list into a record of settings. Each
 * field of a row is a pair of functions made from a pointer to a member: one reads the list into
 * the member, the other gives the member's default. The type of the member picks the `read`
 * overload, and a cast at run time skips a record of another type, so one walk serves every kind
 * of record. Small makers build the rows, and `onSocket` and `limiting` wrap a maker's result to
 * change its place or add conflicts.
 */
#include "transcoder/parameters/parameter_table.h"

#include <kestrune/named_parameters.h>

#include <algorithm>
#include <concepts>
#include <iterator>
#include <limits>
#include <type_traits>

#include "codecs/params/audio_params.h"
#include "codecs/params/container_params.h"
#include "codecs/params/filter_params.h"
#include "codecs/params/video_params.h"
#include "transcoder/parameters/named_parameters.h"

namespace dazud::kestrune {

using namespace codecs;
using enum ParameterKind;

namespace {

// Each overwrites the field when the list holds the name with a fitting type.
void read(const ParameterList* list, const char* name, int32_t& field) {
    // The field's present value is the fallback, so the default that the record was made with
    // survives a list without the name.
    field = readIntParameter(list, name).value_or(field);
}

// Separate from the 32-bit overload, since the reference must bind to a member of exactly this
// type; an `int64_t` member keeps values that 32 bits could not hold.
void read(const ParameterList* list, const char* name, int64_t& field) {
    field = readInt64Parameter(list, name).value_or(field);
}

void read(const ParameterList* list, const char* name, bool& field) {
    field = readBoolParameter(list, name).value_or(field);
}

void read(const ParameterList* list, const char* name, double& field) {
    field = readDoubleParameter(list, name).value_or(field);
}

// An optional member that starts empty stays empty unless the list gives a number, which keeps
// "not given" apart from every number, 0 included.
void read(const ParameterList* list, const char* name, std::optional<double>& field) {
    if (const auto value = readDoubleParameter(list, name)) field = value;
}

// An entry of another type leaves the field alone, whereas an empty string in a string entry does
// overwrite it.
void read(const ParameterList* list, const char* name, std::u16string& field) {
    if (const auto* parameter = findParameter<StringParameter>(list, name)) field = parameter->value();
}

void read(const ParameterList* list, const char* name, RefPtr<MediaBuffer>& field) {
    // An entry whose buffer is null overwrites the field with null, unlike the overload for a
    // description, which leaves the field as it is then.
    if (const auto* parameter = findParameter<MediaBufferParameter>(list, name)) field = parameter->buffer();
}

void read(const ParameterList* list, const char* name, RefPtr<VideoStreamInfo>& field) {
    const auto* parameter = findParameter<VideoStreamInfoParameter>(list, name);
    // The record gets a clone of its own, so later changes to it do not reach the description in
    // the application's list. The test for null comes first because the clone is made through the
    // pointer.
    if (parameter && parameter->videoStreamInfo()) field = parameter->videoStreamInfo()->clone();
}

// Every entry of the name, in order; none leaves the field empty.
void read(const ParameterList* list, const char* name, std::vector<uint32_t>& field) {
    // Unlike the other overloads, this one replaces what the field held even when the list lacks
    // the name, so a default other than an empty vector would not survive the walk.
    field = readRepeatedIntParameter(list, name);
}

// Splits the type of a pointer to a member into its record and its value. The general form is left
// undefined, so `fills` with anything else does not compile.
template <class Member>
struct MemberOf;

// A member that is named through a derived record but declared in its base has the base as
// `Owner`. Its row then fills every record that derives from that base.
template <class Value_, class Owner_>
struct MemberOf<Value_ Owner_::*> {
    using Owner = Owner_;
    using Value = Value_;
};

// One function is made for each member, all with the signature of `ParameterField::read`. The
// member is a template argument because a plain function pointer has no room to carry it.
template <auto member>
void readMember(Reference& settings, const ParameterList* list, const char* name) {
    using Owner = typename MemberOf<decltype(member)>::Owner;
    // The cast gives null when `settings` is of another record, and the row is passed over without
    // an error. With a crop row, for example, a `ResizeParams` is filled and an `AacEncoderParams`
    // is left untouched.
    if (auto* owner = dynamic_cast<Owner*>(&settings)) read(list, name, owner->*member);
}

// Makes a fresh record and reads the member from it, so the default is written in one place, the
// record itself, and cannot drift from a second copy in the table.
template <auto member>
std::optional<int64_t> initialMember() {
    using Traits = MemberOf<decltype(member)>;
    // `bool` counts as integral, so a flag's default comes out as 0 or 1. Text, buffers,
    // floating-point numbers and enumerations have no default here. The test must be made at
    // compile time, since a member such as a string does not convert to the return type.
    if constexpr (std::is_integral_v<typename Traits::Value>) {
        return typename Traits::Owner().*member;
    } else {
        return std::nullopt;
    }
}

/// The row fills this member of a record of settings.
template <auto member>
constexpr ParameterField fills{&readMember<member>, &initialMember<member>};

// Both bounds are taken as valid values. No fields at all is allowed: such a row states what the
// parameter takes, while its value is read elsewhere.
template <std::same_as<ParameterField>... Fields>
ParameterRow integer(const char* name, double low, double high, Fields... fields) {
    return {name, Integer, low, high, {}, ParameterPlace::Pin, {fields...}};
}

// The two zeros stand in for a range that goes unused while there are choices. An empty `choices`
// would turn the row into the range 0 to 0.
template <std::same_as<ParameterField>... Fields>
ParameterRow oneOf(const char* name, std::vector<int64_t> choices, Fields... fields) {
    return {name, Integer, 0, 0, std::move(choices), ParameterPlace::Pin, {fields...}};
}

template <std::same_as<ParameterField>... Fields>
ParameterRow real(const char* name, double low, double high, Fields... fields) {
    return {name, Real, low, high, {}, ParameterPlace::Pin, {fields...}};
}

// The bounds hold for each entry of the name by itself. The field should be a vector member, whose
// `read` gathers all entries; a plain integer member would get a single value.
ParameterRow repeated(const char* name, double low, double high, ParameterField field) {
    return {name, RepeatedInteger, low, high, {}, ParameterPlace::Pin, {field}};
}

/// A flag, a text, a buffer or a description: a kind without a range.
template <std::same_as<ParameterField>... Fields>
ParameterRow any(ParameterKind kind, const char* name, Fields... fields) {
    // Not for `Integer` or `Real`, for which the zeros would mean a range from 0 to 0.
    return {name, kind, 0, 0, {}, ParameterPlace::Pin, {fields...}};
}

// The makers put every row on a pin, so a row for the output socket's list has to pass through
// here. The row is taken by value, changed and handed back, which lets the calls nest.
ParameterRow onSocket(ParameterRow row) {
    row.place = ParameterPlace::Socket;
    return row;
}

// The row given is the limit, and each conflict names the other setting, the one that asks.
// Profile is the limit and B frames ask, for example. The conflicts replace those that the row
// had, so they must all come in one call.
ParameterRow limiting(ParameterRow row, std::vector<ParameterConflict> conflicts) {
    row.conflicts = std::move(conflicts);
    return row;
}

// Bounds are kept as `double`, which holds every 32-bit integer exactly.
constexpr double kInt32Low = std::numeric_limits<int32_t>::min();
constexpr double kInt32High = std::numeric_limits<int32_t>::max();
constexpr double kInt64Low = static_cast<double>(std::numeric_limits<int64_t>::min());
// A `double` cannot hold 9223372036854775807 and rounds it up to 9223372036854775808, one more
// than `int64_t` takes. The bound serves for comparing; turning it back into an `int64_t` would
// overflow. The lower bound, a power of two, is exact.
constexpr double kInt64High = static_cast<double>(std::numeric_limits<int64_t>::max());
// The greatest crop or pad: a picture side of MP4, the widest that any writer here takes.
constexpr double kMostPixels = 65'535;

bool isBaseline(int64_t profile) {
    return profile == kH264Baseline;
}

// With `held` false the text ends in " by default", which tells an application that never set the
// profile where the number comes from. The leading `std::string` makes each `+` join text rather
// than add to a pointer.
std::string profileText(int64_t profile, bool held) {
    return std::string(KST_PARAM_ENCODER_H264_PROFILE_IDC) + " is " + std::to_string(profile) +
           (held ? "" : " by default");
}

// States the profile as one that the list holds. That fits while the default of
// `H264EncoderParams::profile` is not Baseline; with such a default, `held` would have to be
// passed in, as the refusal for the 8x8 transform does.
std::string lacksOfBaseline(const char* name, const char* tool) {
    return std::string(name) + " asks for " + tool + ", which the Baseline profile lacks, but " +
           profileText(kH264Baseline, true) + ".";
}

// ITU-T H.264, A.2.1: Baseline has no B slices, no CABAC and no field coding; A.2.4: only High has the 8x8 transform.
const std::vector<ParameterConflict>& h264ProfileConflicts() {
    // Built on the first call and shared after that. Each entry gives the setting that asks, the
    // test, the value that each side yields to, and the hint. The tools yield to 0, which passes
    // every test here; the profile yields to one that has the tool.
    static const std::vector<ParameterConflict> kConflicts = {
        {KST_PARAM_ENCODER_H264_TRANSFORM8X8,
         [](int64_t asked, int64_t profile) {
             // This test is stricter than the three after it: Main fails here but passes there.
             // The profile therefore yields to High, which passes all four, while Main is enough
             // for the others. Profiles other than Baseline and Main, 0 included, pass.
             return asked != 0 && (profile == kH264Baseline || profile == kH264Main);
         },
         [](int64_t) -> int64_t { return 0; }, [](int64_t) -> int64_t { return kH264High; },
         [](int64_t, int64_t profile, bool held) {
             // `held` matters here: a list may set the transform and no profile, and is then
             // judged by the record's default profile.
             return std::string(KST_PARAM_ENCODER_H264_TRANSFORM8X8) +
                    " asks for the 8x8 transform, which needs the High profile, but " + profileText(profile, held) +
                    ".";
         }},
        {KST_PARAM_ENCODER_H264_NUM_B_FRAMES,
         [](int64_t asked, int64_t profile) { return asked != 0 && isBaseline(profile); },
         [](int64_t) -> int64_t { return 0; }, [](int64_t) -> int64_t { return kH264Main; },
         [](int64_t, int64_t, bool) { return lacksOfBaseline(KST_PARAM_ENCODER_H264_NUM_B_FRAMES, "B pictures"); }},
        {KST_PARAM_ENCODER_H264_ENTROPY_CODING_MODE,
         [](int64_t asked, int64_t profile) { return asked != 0 && isBaseline(profile); },
         [](int64_t) -> int64_t { return 0; }, [](int64_t) -> int64_t { return kH264Main; },
         [](int64_t, int64_t, bool) { return lacksOfBaseline(KST_PARAM_ENCODER_H264_ENTROPY_CODING_MODE, "CABAC"); }},
        {KST_PARAM_ENCODER_H264_PIC_CODING_TYPE,
         [](int64_t asked, int64_t profile) { return asked != 0 && isBaseline(profile); },
         [](int64_t) -> int64_t { return 0; }, [](int64_t) -> int64_t { return kH264Main; },
         [](int64_t, int64_t, bool) {
             // The row of this name takes 0 and 1, so 1 is the value that conflicts.
             return lacksOfBaseline(KST_PARAM_ENCODER_H264_PIC_CODING_TYPE, "field coding");
         }},
    };
    return kConflicts;
}

// libvpx takes a least distance between key frames only when it is 0 or the greatest distance.
const ParameterConflict kVp8LeastDistance = {
    KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE,
    [](int64_t least, int64_t most) { return least != 0 && least != most; },
    [](int64_t most) { return most; },
    [](int64_t least) { return least; },
    [](int64_t least, int64_t most, bool) {
        // With a greatest distance of 30, a least distance of 0 or 30 passes and 10 is refused. If
        // a preset set both to 30 and the application sets the greatest to 60, the preset's least
        // distance yields to 60; if the application sets the least to 10 instead, the greatest
        // yields to 10.
        return std::string(KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE) + " is " + std::to_string(least) +
               ", but it must be 0 or equal to " + KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE + ", which is " +
               std::to_string(most) + ".";
    },
};

// The codecs' rows, then those of the filters and containers.
std::vector<ParameterRow> codecRows() {
    // Shared by the AAC and MPEG audio rows, so both encoders take the same modes.
    const std::vector<int64_t> stereoModes = {KST_STEREO_MODE_LEFT_RIGHT, KST_STEREO_MODE_MID_SIDE,
                                              KST_STEREO_MODE_JOINT};
    // The order of the rows decides which of several bad values is named first. A row with two
    // fields serves two records, as the decoder configuration does for audio and video. A row
    // inside `limiting` needs an integer member as its first field, since that member's default is
    // the limit when the list lacks the name.
    return {
        oneOf(KST_PARAM_REENCODE_STREAM, {0, 1}),
        // Decoders.
        any(Buffer, KST_PARAM_DECODER_CONFIG, fills<&AudioDecoderParams::decoderConfig>,
            fills<&VideoDecoderParams::decoderConfig>),
        any(Flag, KST_PARAM_DECODER_VIDEO_CONCEAL_DEFECTS, fills<&VideoDecoderParams::concealDefects>),
        integer(KST_PARAM_DECODER_H264_MAX_DEC_FRAME_BUFFERING, -1, 16,
                fills<&H264DecoderParams::maxDecFrameBuffering>),
        // Audio encoders.
        oneOf(KST_PARAM_ENCODER_AAC_STEREOMODE, stereoModes, fills<&AacEncoderParams::stereoMode>),
        oneOf(KST_PARAM_ENCODER_MPEGAUDIO_STEREOMODE, stereoModes, fills<&MpegAudioEncoderParams::stereoMode>),
        any(Flag, KST_PARAM_ENCODER_MPEGAUDIO_FORCE_V1, fills<&MpegAudioEncoderParams::forceMpeg1>),
        real(KST_PARAM_ENCODER_VORBIS_QUALITY, -0.1, 1.0, fills<&VorbisEncoderParams::quality>),
        integer(KST_PARAM_ENCODER_WMA_QUALITY, 0, 100, fills<&WMAEncoderParams::quality>),
        // H.264: the profiles and levels of ITU-T H.264, Annex A, that the encoders write.
        limiting(oneOf(KST_PARAM_ENCODER_H264_PROFILE_IDC, {0, 66, 77, 88, 100, 110, 122, 244, kH264ConferencingHigh},
                       fills<&H264EncoderParams::profile>),
                 h264ProfileConflicts()),
        oneOf(KST_PARAM_ENCODER_H264_LEVEL_IDC, {0, 10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51},
              fills<&H264EncoderParams::level>),
        oneOf(KST_PARAM_ENCODER_H264_ENTROPY_CODING_MODE, {0, 1}, fills<&H264EncoderParams::entropyCodingMode>),
        integer(KST_PARAM_ENCODER_H264_NUM_B_FRAMES, 0, 16, fills<&H264EncoderParams::numBFrames>),
        any(Flag, KST_PARAM_ENCODER_H264_TREAT_B_FRAMES_AS_REFERENCE,
            fills<&H264EncoderParams::treatBFramesAsReference>),
        integer(KST_PARAM_ENCODER_H264_NUM_REF_FRAMES, 1, 16, fills<&H264EncoderParams::numRefFrames>),
        integer(KST_PARAM_ENCODER_H264_NUM_SLICES, 0, 32'767, fills<&H264EncoderParams::numSlices>),
        integer(KST_PARAM_ENCODER_H264_DEBLOCKING_FILTER_IDC, 0, 2, fills<&H264EncoderParams::deblockingFilterIdc>),
        integer(KST_PARAM_ENCODER_H264_DEBLOCKING_FILTER_ALPHA, -6, 6,
                fills<&H264EncoderParams::deblockingFilterAlpha>),
        integer(KST_PARAM_ENCODER_H264_DEBLOCKING_FILTER_BETA, -6, 6, fills<&H264EncoderParams::deblockingFilterBeta>),
        any(Flag, KST_PARAM_ENCODER_H264_TRANSFORM8X8, fills<&H264EncoderParams::transform8x8>),
        integer(KST_PARAM_ENCODER_H264_DIRECT_PRED_MODE, 0, 2, fills<&H264EncoderParams::directPredMode>),
        integer(KST_PARAM_ENCODER_H264_QUALITY_SPEED, 0, 6, fills<&H264EncoderParams::qualitySpeed>),
        integer(KST_PARAM_ENCODER_H264_ME_RANGE_SEARCH_X, 0, 4096, fills<&H264EncoderParams::meRangeSearchX>),
        integer(KST_PARAM_ENCODER_H264_ME_RANGE_SEARCH_Y, 0, 4096, fills<&H264EncoderParams::meRangeSearchY>),
        integer(KST_PARAM_ENCODER_H264_ME_SPLIT_MODE, 0, 3, fills<&H264EncoderParams::meSplitMode>),
        integer(KST_PARAM_ENCODER_H264_ME_METHOD, 0, 31, fills<&H264EncoderParams::meMethod>),
        integer(KST_PARAM_ENCODER_H264_PIC_CODING_TYPE, 0, 1, fills<&H264EncoderParams::picCodingType>),
        integer(KST_PARAM_ENCODER_H264_RATE_CONTROL_METHOD, 0, 5, fills<&H264EncoderParams::rateControlMethod>),
        integer(KST_PARAM_ENCODER_H264_RATE_CONTROL_QUANT_I, 0, 51, fills<&H264EncoderParams::rateControlQuantI>),
        integer(KST_PARAM_ENCODER_H264_RATE_CONTROL_QUANT_P, 0, 51, fills<&H264EncoderParams::rateControlQuantP>),
        integer(KST_PARAM_ENCODER_H264_RATE_CONTROL_QUANT_B, 0, 51, fills<&H264EncoderParams::rateControlQuantB>),
        integer(KST_PARAM_ENCODER_H264_KEY_FRAME_INTERVAL, 1, kInt32High, fills<&H264EncoderParams::keyFrameInterval>),
        integer(KST_PARAM_ENCODER_H264_KEY_FRAME_IDR_INTERVAL, 0, kInt32High,
                fills<&H264EncoderParams::keyFrameIdrInterval>),
        any(Flag, KST_PARAM_ENCODER_H264_ACCESS_UNIT_DELIMITERS, fills<&H264EncoderParams::accessUnitDelimiters>),
        any(Flag, KST_PARAM_ENCODER_H264_FIXED_FRAMERATE, fills<&H264EncoderParams::fixedFramerate>),
        // HEVC, which only hardware encodes: whatever its encoders take, in 32 bits.
        integer(KST_PARAM_ENCODER_H265_PROFILE_IDC, kInt32Low, kInt32High, fills<&H265EncoderParams::profile>),
        integer(KST_PARAM_ENCODER_H265_LEVEL_IDC, kInt32Low, kInt32High, fills<&H265EncoderParams::level>),
        integer(KST_PARAM_ENCODER_H265_TIER, kInt32Low, kInt32High, fills<&H265EncoderParams::tier>),
        integer(KST_PARAM_ENCODER_H265_GOP_LENGTH, kInt32Low, kInt32High, fills<&H265EncoderParams::gopLength>),
        // MPEG-2 video: ISO/IEC 13818-2 has 18 bits for vbv_buffer_size.
        integer(KST_PARAM_ENCODER_MPEG2VIDEO_GOPSIZE, 1, 132, fills<&Mpeg2EncoderParams::gopSize>),
        integer(KST_PARAM_ENCODER_MPEG2VIDEO_IPDISTANCE, 1, 132, fills<&Mpeg2EncoderParams::ipDistance>),
        integer(KST_PARAM_ENCODER_MPEG2VIDEO_VBV_BUFFER_SIZE, 0, (1 << 18) - 1,
                fills<&Mpeg2EncoderParams::vbvBufferSize>),
        // VP8.
        limiting(integer(KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE, 0, kInt32High,
                         fills<&VP8EncoderParams::keyFrameMaxDistance>),
                 {kVp8LeastDistance}),
        integer(KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE, 0, kInt32High,
                fills<&VP8EncoderParams::keyFrameMinDistance>),
        // Hardware encoders; the choice of encoder is read where the encoder is made.
        integer(KST_PARAM_HARDWARE_ENCODER, KST_HARDWARE_ENCODER_OFF, KST_HARDWARE_ENCODER_NVIDIA),
        oneOf(KST_PARAM_HARDWARE_ENCODER_API,
              {KST_HARDWARE_ENCODER_API_ANY, KST_HARDWARE_ENCODER_API_AMD_OPENVIDEO, KST_HARDWARE_ENCODER_API_AMD_MFT}),
        integer(KST_PARAM_HARDWARE_ENCODER_DEVICE, kInt64Low, kInt64High, fills<&H264EncoderParams::hardwareDevice>,
                fills<&H265EncoderParams::hardwareDevice>),
    };
}

std::vector<ParameterRow> filterAndContainerRows() {
    // A range between two named constants also takes every integer between them, so a constant
    // added outside the ends needs a new bound. Packet IDs have 13 bits in a transport stream,
    // hence 8191, and program numbers 16 bits, hence 65535. Overlay positions may be negative,
    // which puts the overlay partly or wholly off the picture's left or top edge.
    return {
        // Video filters; whether the frame-rate filter runs is read where the chain is built.
        integer(KST_PARAM_VIDEO_FRAME_RATE_FILTER, KST_FRAME_RATE_FILTER_OFF, KST_FRAME_RATE_FILTER_AUTO),
        any(Flag, KST_PARAM_VIDEO_FRAME_RATE_FILTER_REAL_TIME, fills<&FrameRateParams::realTime>),
        integer(KST_PARAM_DEINTERLACING_METHOD, KST_DEINTERLACING_DUPLICATE, KST_DEINTERLACING_CONTENT_ADAPTIVE,
                fills<&DeinterlaceParams::method>),
        integer(KST_PARAM_DEINTERLACING_THRESHOLD, 0, 255, fills<&DeinterlaceParams::threshold>),
        oneOf(KST_PARAM_RESIZE_INTERPOLATION_METHOD,
              {KST_INTERPOLATION_NEAREST_NEIGHBOR, KST_INTERPOLATION_LINEAR, KST_INTERPOLATION_CUBIC,
               KST_INTERPOLATION_SUPER_SAMPLING, KST_INTERPOLATION_LANCZOS},
              fills<&ResizeParams::interpolationMethod>),
        integer(KST_PARAM_CROP_LEFT, 0, kMostPixels, fills<&ResizeParams::cropLeft>),
        integer(KST_PARAM_CROP_RIGHT, 0, kMostPixels, fills<&ResizeParams::cropRight>),
        integer(KST_PARAM_CROP_TOP, 0, kMostPixels, fills<&ResizeParams::cropTop>),
        integer(KST_PARAM_CROP_BOTTOM, 0, kMostPixels, fills<&ResizeParams::cropBottom>),
        integer(KST_PARAM_PAD_LEFT, 0, kMostPixels, fills<&ResizeParams::padLeft>),
        integer(KST_PARAM_PAD_RIGHT, 0, kMostPixels, fills<&ResizeParams::padRight>),
        integer(KST_PARAM_PAD_TOP, 0, kMostPixels, fills<&ResizeParams::padTop>),
        integer(KST_PARAM_PAD_BOTTOM, 0, kMostPixels, fills<&ResizeParams::padBottom>),
        integer(KST_PARAM_PAD_COLOR, 0, 0xFFFFFF, fills<&ResizeParams::padColor>),
        any(Buffer, KST_PARAM_OVERLAY_FOREGROUND_BUFFER, fills<&VideoOverlayParams::foregroundBuffer>),
        any(Description, KST_PARAM_OVERLAY_FOREGROUND_BUFFER_FORMAT,
            fills<&VideoOverlayParams::foregroundBufferFormat>),
        integer(KST_PARAM_OVERLAY_MODE, KST_OVERLAY_MODE_OVER, KST_OVERLAY_MODE_PLUS, fills<&VideoOverlayParams::mode>),
        integer(KST_PARAM_OVERLAY_LOCATION_X, kInt32Low, kInt32High, fills<&VideoOverlayParams::locationX>),
        integer(KST_PARAM_OVERLAY_LOCATION_Y, kInt32Low, kInt32High, fills<&VideoOverlayParams::locationY>),
        real(KST_PARAM_OVERLAY_FOREGROUND_ALPHA, 0, 1, fills<&VideoOverlayParams::foregroundAlpha>),
        real(KST_PARAM_OVERLAY_BACKGROUND_ALPHA, 0, 1, fills<&VideoOverlayParams::backgroundAlpha>),
        // Containers.
        onSocket(any(Flag, KST_PARAM_MUXER_MP4_FAST_START, fills<&Mp4MuxerParams::fastStart>)),
        onSocket(any(Flag, KST_PARAM_MUXER_MP4_FAST_START_USE_TEMP_FILE, fills<&Mp4MuxerParams::useTempFile>)),
        onSocket(
            any(Text, KST_PARAM_MUXER_MP4_FAST_START_TEMP_FILE_DIRECTORY, fills<&Mp4MuxerParams::tempFileDirectory>)),
        onSocket(repeated(KST_PARAM_DEMUXER_MPEG_PROGRAM_NUMBER, 0, 65'535, fills<&MpegTsFilterParams::programs>)),
        onSocket(repeated(KST_PARAM_DEMUXER_MPEG_PACKET_ID, 0, 8'191, fills<&MpegTsFilterParams::pids>)),
    };
}

}  // namespace

std::span<const ParameterRow> parameterTable() {
    // Filled once, on the first call, and not changed afterwards, so the span handed out stays
    // valid while the program runs.
    static const std::vector<ParameterRow> kTable = [] {
        std::vector<ParameterRow> table = codecRows();
        // Moves the rows out of the temporary vector, which spares a copy of the vectors and texts
        // inside each row.
        std::ranges::move(filterAndContainerRows(), std::back_inserter(table));
        return table;
    }();
    return kTable;
}

// Neither ranges nor conflicts are looked at here, so the list should already have been settled
// and checked; a value out of range would go into the record as it is. The row's place is not
// looked at either: the caller picks the list, and the type of `settings` picks the rows.
void readParameterFields(Reference& settings, const ParameterList* list) {
    for (const ParameterRow& row : parameterTable()) {
        // The hardware device, for example, has a field for H.264 and one for HEVC, and the one
        // that matches `settings` takes effect.
        for (const ParameterField& field : row.fields) field.read(settings, list, row.name);
    }
}

}  // namespace dazud::kestrune

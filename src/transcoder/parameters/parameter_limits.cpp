#include "transcoder/parameters/parameter_limits.h"

#include <kestrune/named_parameters.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "api/component_errors.h"
#include "codecs/params/video_params.h"
#include "foundation/text.h"
#include "transcoder/parameters/named_parameters.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

enum class Kind {
    Integer,          ///< An integer, or a string that holds one, within `low` and `high` or among `choices`.
    Flag,             ///< An integer or such a string; any value, of which only zero is off.
    Real,             ///< A float, an integer or a string that holds a number, within `low` and `high`.
    Text,             ///< A string.
    Buffer,           ///< A media buffer.
    Description,      ///< A video description.
    RepeatedInteger,  ///< Integers alone, each within `low` and `high`; every entry counts.
};

enum class Place { Pin, Socket };

struct Limit {
    const char* name;
    Kind kind;
    double low = 0;
    double high = 0;
    std::vector<int64_t> choices = {};
    Place place = Place::Pin;
};

constexpr double kInt32Low = std::numeric_limits<int32_t>::min();
constexpr double kInt32High = std::numeric_limits<int32_t>::max();
constexpr double kInt64Low = static_cast<double>(std::numeric_limits<int64_t>::min());
constexpr double kInt64High = static_cast<double>(std::numeric_limits<int64_t>::max());
// The greatest crop or pad: a picture side of MP4, the widest that any writer here takes.
constexpr double kMostPixels = 65'535;

Limit integer(const char* name, double low, double high) {
    return {name, Kind::Integer, low, high};
}

Limit oneOf(const char* name, std::vector<int64_t> choices) {
    return {name, Kind::Integer, 0, 0, std::move(choices)};
}

Limit flag(const char* name, Place place = Place::Pin) {
    return {name, Kind::Flag, 0, 0, {}, place};
}

Limit real(const char* name, double low, double high) {
    return {name, Kind::Real, low, high};
}

const std::vector<Limit>& limits() {
    static const std::vector<Limit> kLimits = {
        oneOf(KST_PARAM_REENCODE_STREAM, {0, 1}),
        // Decoders.
        {KST_PARAM_DECODER_CONFIG, Kind::Buffer},
        flag(KST_PARAM_DECODER_VIDEO_CONCEAL_DEFECTS),
        integer(KST_PARAM_DECODER_H264_MAX_DEC_FRAME_BUFFERING, -1, 16),
        // Audio encoders.
        oneOf(KST_PARAM_ENCODER_AAC_STEREOMODE,
              {KST_STEREO_MODE_LEFT_RIGHT, KST_STEREO_MODE_MID_SIDE, KST_STEREO_MODE_JOINT}),
        oneOf(KST_PARAM_ENCODER_MPEGAUDIO_STEREOMODE,
              {KST_STEREO_MODE_LEFT_RIGHT, KST_STEREO_MODE_MID_SIDE, KST_STEREO_MODE_JOINT}),
        flag(KST_PARAM_ENCODER_MPEGAUDIO_FORCE_V1),
        real(KST_PARAM_ENCODER_VORBIS_QUALITY, -0.1, 1.0),
        integer(KST_PARAM_ENCODER_WMA_QUALITY, 0, 100),
        // H.264: the profiles and levels of ITU-T H.264, Annex A, that the encoders write.
        oneOf(KST_PARAM_ENCODER_H264_PROFILE_IDC, {0, 66, 77, 88, 100, 110, 122, 244, kH264ConferencingHigh}),
        oneOf(KST_PARAM_ENCODER_H264_LEVEL_IDC, {0, 10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51}),
        oneOf(KST_PARAM_ENCODER_H264_ENTROPY_CODING_MODE, {0, 1}),
        integer(KST_PARAM_ENCODER_H264_NUM_B_FRAMES, 0, 16),
        flag(KST_PARAM_ENCODER_H264_TREAT_B_FRAMES_AS_REFERENCE),
        integer(KST_PARAM_ENCODER_H264_NUM_REF_FRAMES, 1, 16),
        integer(KST_PARAM_ENCODER_H264_NUM_SLICES, 0, 32'767),
        integer(KST_PARAM_ENCODER_H264_DEBLOCKING_FILTER_IDC, 0, 2),
        integer(KST_PARAM_ENCODER_H264_DEBLOCKING_FILTER_ALPHA, -6, 6),
        integer(KST_PARAM_ENCODER_H264_DEBLOCKING_FILTER_BETA, -6, 6),
        flag(KST_PARAM_ENCODER_H264_TRANSFORM8X8),
        integer(KST_PARAM_ENCODER_H264_DIRECT_PRED_MODE, 0, 2),
        integer(KST_PARAM_ENCODER_H264_QUALITY_SPEED, 0, 6),
        integer(KST_PARAM_ENCODER_H264_ME_RANGE_SEARCH_X, 0, 4096),
        integer(KST_PARAM_ENCODER_H264_ME_RANGE_SEARCH_Y, 0, 4096),
        integer(KST_PARAM_ENCODER_H264_ME_SPLIT_MODE, 0, 3),
        integer(KST_PARAM_ENCODER_H264_ME_METHOD, 0, 31),
        integer(KST_PARAM_ENCODER_H264_PIC_CODING_TYPE, 0, 1),
        integer(KST_PARAM_ENCODER_H264_RATE_CONTROL_METHOD, 0, 5),
        integer(KST_PARAM_ENCODER_H264_RATE_CONTROL_QUANT_I, 0, 51),
        integer(KST_PARAM_ENCODER_H264_RATE_CONTROL_QUANT_P, 0, 51),
        integer(KST_PARAM_ENCODER_H264_RATE_CONTROL_QUANT_B, 0, 51),
        integer(KST_PARAM_ENCODER_H264_KEY_FRAME_INTERVAL, 1, kInt32High),
        integer(KST_PARAM_ENCODER_H264_KEY_FRAME_IDR_INTERVAL, 0, kInt32High),
        flag(KST_PARAM_ENCODER_H264_ACCESS_UNIT_DELIMITERS),
        flag(KST_PARAM_ENCODER_H264_FIXED_FRAMERATE),
        // HEVC, which only hardware encodes: whatever its encoders take, in 32 bits.
        integer(KST_PARAM_ENCODER_H265_PROFILE_IDC, kInt32Low, kInt32High),
        integer(KST_PARAM_ENCODER_H265_LEVEL_IDC, kInt32Low, kInt32High),
        integer(KST_PARAM_ENCODER_H265_TIER, kInt32Low, kInt32High),
        integer(KST_PARAM_ENCODER_H265_GOP_LENGTH, kInt32Low, kInt32High),
        // MPEG-2 video: ISO/IEC 13818-2 has 18 bits for vbv_buffer_size.
        integer(KST_PARAM_ENCODER_MPEG2VIDEO_GOPSIZE, 1, 132),
        integer(KST_PARAM_ENCODER_MPEG2VIDEO_IPDISTANCE, 1, 132),
        integer(KST_PARAM_ENCODER_MPEG2VIDEO_VBV_BUFFER_SIZE, 0, (1 << 18) - 1),
        // VP8.
        integer(KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE, 0, kInt32High),
        integer(KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE, 0, kInt32High),
        // Hardware encoders.
        integer(KST_PARAM_HARDWARE_ENCODER, KST_HARDWARE_ENCODER_OFF, KST_HARDWARE_ENCODER_NVIDIA),
        oneOf(KST_PARAM_HARDWARE_ENCODER_API,
              {KST_HARDWARE_ENCODER_API_ANY, KST_HARDWARE_ENCODER_API_AMD_OPENVIDEO, KST_HARDWARE_ENCODER_API_AMD_MFT}),
        integer(KST_PARAM_HARDWARE_ENCODER_DEVICE, kInt64Low, kInt64High),
        // Video filters.
        integer(KST_PARAM_VIDEO_FRAME_RATE_FILTER, KST_FRAME_RATE_FILTER_OFF, KST_FRAME_RATE_FILTER_AUTO),
        flag(KST_PARAM_VIDEO_FRAME_RATE_FILTER_REAL_TIME),
        integer(KST_PARAM_DEINTERLACING_METHOD, KST_DEINTERLACING_DUPLICATE, KST_DEINTERLACING_CONTENT_ADAPTIVE),
        integer(KST_PARAM_DEINTERLACING_THRESHOLD, 0, 255),
        oneOf(KST_PARAM_RESIZE_INTERPOLATION_METHOD,
              {KST_INTERPOLATION_NEAREST_NEIGHBOR, KST_INTERPOLATION_LINEAR, KST_INTERPOLATION_CUBIC,
               KST_INTERPOLATION_SUPER_SAMPLING, KST_INTERPOLATION_LANCZOS}),
        integer(KST_PARAM_CROP_LEFT, 0, kMostPixels),
        integer(KST_PARAM_CROP_RIGHT, 0, kMostPixels),
        integer(KST_PARAM_CROP_TOP, 0, kMostPixels),
        integer(KST_PARAM_CROP_BOTTOM, 0, kMostPixels),
        integer(KST_PARAM_PAD_LEFT, 0, kMostPixels),
        integer(KST_PARAM_PAD_RIGHT, 0, kMostPixels),
        integer(KST_PARAM_PAD_TOP, 0, kMostPixels),
        integer(KST_PARAM_PAD_BOTTOM, 0, kMostPixels),
        integer(KST_PARAM_PAD_COLOR, 0, 0xFFFFFF),
        {KST_PARAM_OVERLAY_FOREGROUND_BUFFER, Kind::Buffer},
        {KST_PARAM_OVERLAY_FOREGROUND_BUFFER_FORMAT, Kind::Description},
        integer(KST_PARAM_OVERLAY_MODE, KST_OVERLAY_MODE_OVER, KST_OVERLAY_MODE_PLUS),
        integer(KST_PARAM_OVERLAY_LOCATION_X, kInt32Low, kInt32High),
        integer(KST_PARAM_OVERLAY_LOCATION_Y, kInt32Low, kInt32High),
        real(KST_PARAM_OVERLAY_FOREGROUND_ALPHA, 0, 1),
        real(KST_PARAM_OVERLAY_BACKGROUND_ALPHA, 0, 1),
        // Containers.
        flag(KST_PARAM_MUXER_MP4_FAST_START, Place::Socket),
        flag(KST_PARAM_MUXER_MP4_FAST_START_USE_TEMP_FILE, Place::Socket),
        {KST_PARAM_MUXER_MP4_FAST_START_TEMP_FILE_DIRECTORY, Kind::Text, 0, 0, {}, Place::Socket},
        {KST_PARAM_DEMUXER_MPEG_PROGRAM_NUMBER, Kind::RepeatedInteger, 0, 65'535, {}, Place::Socket},
        {KST_PARAM_DEMUXER_MPEG_PACKET_ID, Kind::RepeatedInteger, 0, 8'191, {}, Place::Socket},
    };
    return kLimits;
}

std::string numberText(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return {text, result.ptr};
}

std::string listText(const std::vector<int64_t>& choices) {
    std::string text;
    size_t index = 0;
    for (const int64_t choice : choices) {
        text += index == 0 ? "" : index + 1 == choices.size() ? " or " : ", ";
        text += std::to_string(choice);
        ++index;
    }
    return text;
}

std::string takes(const Limit& limit) {
    switch (limit.kind) {
        case Kind::Integer:
        case Kind::RepeatedInteger:
            if (!limit.choices.empty()) return "it takes " + listText(limit.choices) + ".";
            return "it takes an integer from " + numberText(limit.low) + " to " + numberText(limit.high) + ".";
        case Kind::Flag: return "it takes an integer, 0 for off.";
        case Kind::Real:
            return "it takes a number from " + numberText(limit.low) + " to " + numberText(limit.high) + ".";
        case Kind::Text: return "it takes a string.";
        case Kind::Buffer: return "it takes a media buffer.";
        case Kind::Description: return "it takes a video description.";
    }
    return {};
}

[[noreturn]] void refuse(const Limit& limit, const std::string& value) {
    throw Failure({CodecError::InvalidParameter, std::string(limit.name) + " is " + value + "; " + takes(limit)});
}

// The whole text as a number, blanks around it aside; one sign is allowed, plus or minus.
template <class Number>
std::optional<Number> wholeNumber(const StringParameter& parameter) {
    std::string text = toAnsiString(parameter.value());
    constexpr const char* kBlanks = " \t\n\v\f\r";
    text.erase(0, text.find_first_not_of(kBlanks));
    text.erase(text.find_last_not_of(kBlanks) + 1);
    if (text.starts_with('+')) {
        text.erase(0, 1);
        if (text.starts_with('-')) return std::nullopt;
    }
    Number value{};
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
    if constexpr (std::is_floating_point_v<Number>) {
        if (!std::isfinite(value)) return std::nullopt;
    }
    return value;
}

std::string quoted(const StringParameter& parameter) {
    return "\"" + toUtf8(parameter.value()) + "\"";
}

std::string typeText(const Parameter& parameter) {
    switch (parameter.type()) {
        case ParameterType::Float:
            return "a float (" + numberText(static_cast<const FloatParameter&>(parameter).value()) + ")";
        case ParameterType::MediaBuffer: return "a media buffer";
        case ParameterType::VideoStreamInfo: return "a video description";
        case ParameterType::String: return "the string " + quoted(static_cast<const StringParameter&>(parameter));
        case ParameterType::Int:
            return "the integer " + std::to_string(static_cast<const IntParameter&>(parameter).value());
    }
    return "of an unknown type";
}

// The integer of an Int parameter or of a string that holds one; anything else is refused.
int64_t integerOf(const Limit& limit, const Parameter& parameter) {
    if (const auto* number = dynamic_cast<const IntParameter*>(&parameter)) return number->value();
    if (const auto* text = dynamic_cast<const StringParameter*>(&parameter)) {
        if (const auto value = wholeNumber<int64_t>(*text)) return *value;
    }
    refuse(limit, typeText(parameter));
}

void requireInteger(const Limit& limit, const Parameter& parameter) {
    const int64_t value = integerOf(limit, parameter);
    const bool fits = !limit.choices.empty()
                          ? std::ranges::find(limit.choices, value) != limit.choices.end()
                          : static_cast<double>(value) >= limit.low && static_cast<double>(value) <= limit.high;
    if (!fits) refuse(limit, std::to_string(value));
}

void requireReal(const Limit& limit, const Parameter& parameter) {
    std::optional<double> value;
    if (const auto* number = dynamic_cast<const FloatParameter*>(&parameter)) value = number->value();
    if (const auto* number = dynamic_cast<const IntParameter*>(&parameter))
        value = static_cast<double>(number->value());
    if (const auto* text = dynamic_cast<const StringParameter*>(&parameter)) value = wholeNumber<double>(*text);
    if (!value) refuse(limit, typeText(parameter));
    // A NaN lies in no range.
    if (!(*value >= limit.low && *value <= limit.high)) refuse(limit, numberText(*value));
}

void requireOfType(const Limit& limit, const Parameter& parameter, ParameterType type) {
    if (parameter.type() != type) refuse(limit, typeText(parameter));
}

void requireValid(const Limit& limit, const ParameterList& list) {
    if (limit.kind == Kind::RepeatedInteger) {
        for (const auto& parameter : list) {
            if (!parameter || std::strncmp(parameter->name(), limit.name, 64) != 0) continue;
            requireOfType(limit, *parameter, ParameterType::Int);
            requireInteger(limit, *parameter);
        }
        return;
    }
    const Parameter* parameter = findParameter(&list, limit.name);
    if (!parameter) return;
    switch (limit.kind) {
        case Kind::Integer: return requireInteger(limit, *parameter);
        case Kind::Flag: integerOf(limit, *parameter); return;
        case Kind::Real: return requireReal(limit, *parameter);
        case Kind::Text: return requireOfType(limit, *parameter, ParameterType::String);
        case Kind::Buffer: return requireOfType(limit, *parameter, ParameterType::MediaBuffer);
        case Kind::Description: return requireOfType(limit, *parameter, ParameterType::VideoStreamInfo);
        case Kind::RepeatedInteger: return;
    }
}

// Two settings that are each valid but do not go together: `asking` (when the list holds it) asks for what
// `limiting` rules out. Where one of the two is a preset's entry and the other the application's, the preset's gives
// way to the value that its `...Yields` function returns.
struct Conflict {
    const char* asking;
    const char* limiting;
    std::optional<int64_t> limitingDefault;  ///< Empty: only a value that the list holds rules anything out.
    bool (*conflicts)(int64_t asked, int64_t limit);
    int64_t (*askingYields)(int64_t limit);
    int64_t (*limitingYields)(int64_t asked);
    /// The hint of the refusal, from the two values and whether the list holds the limiting one.
    std::string (*refusal)(int64_t asked, int64_t limit, bool held);
};

bool isBaseline(int64_t profile) {
    return profile == kH264Baseline;
}

std::string profileText(int64_t profile, bool held) {
    return std::string(KST_PARAM_ENCODER_H264_PROFILE_IDC) + " is " + std::to_string(profile) +
           (held ? "" : " by default");
}

std::string lacksOfBaseline(const char* name, const char* tool) {
    return std::string(name) + " asks for " + tool + ", which the Baseline profile lacks, but " +
           profileText(kH264Baseline, true) + ".";
}

// ITU-T H.264, A.2.1: Baseline has no B slices, no CABAC and no field coding; A.2.4: only High has the 8x8 transform.
// libvpx takes a least distance between key frames only when it is 0 or the greatest distance.
const Conflict kConflicts[] = {
    {KST_PARAM_ENCODER_H264_TRANSFORM8X8, KST_PARAM_ENCODER_H264_PROFILE_IDC, kH264Main,
     [](int64_t asked, int64_t profile) { return asked != 0 && (profile == kH264Baseline || profile == kH264Main); },
     [](int64_t) -> int64_t { return 0; }, [](int64_t) -> int64_t { return kH264High; },
     [](int64_t, int64_t profile, bool held) {
         return std::string(KST_PARAM_ENCODER_H264_TRANSFORM8X8) +
                " asks for the 8x8 transform, which needs the High profile, but " + profileText(profile, held) + ".";
     }},
    {KST_PARAM_ENCODER_H264_NUM_B_FRAMES, KST_PARAM_ENCODER_H264_PROFILE_IDC, std::nullopt,
     [](int64_t asked, int64_t profile) { return asked != 0 && isBaseline(profile); },
     [](int64_t) -> int64_t { return 0; }, [](int64_t) -> int64_t { return kH264Main; },
     [](int64_t, int64_t, bool) { return lacksOfBaseline(KST_PARAM_ENCODER_H264_NUM_B_FRAMES, "B pictures"); }},
    {KST_PARAM_ENCODER_H264_ENTROPY_CODING_MODE, KST_PARAM_ENCODER_H264_PROFILE_IDC, std::nullopt,
     [](int64_t asked, int64_t profile) { return asked != 0 && isBaseline(profile); },
     [](int64_t) -> int64_t { return 0; }, [](int64_t) -> int64_t { return kH264Main; },
     [](int64_t, int64_t, bool) { return lacksOfBaseline(KST_PARAM_ENCODER_H264_ENTROPY_CODING_MODE, "CABAC"); }},
    {KST_PARAM_ENCODER_H264_PIC_CODING_TYPE, KST_PARAM_ENCODER_H264_PROFILE_IDC, std::nullopt,
     [](int64_t asked, int64_t profile) { return asked != 0 && isBaseline(profile); },
     [](int64_t) -> int64_t { return 0; }, [](int64_t) -> int64_t { return kH264Main; },
     [](int64_t, int64_t, bool) { return lacksOfBaseline(KST_PARAM_ENCODER_H264_PIC_CODING_TYPE, "field coding"); }},
    {KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE, KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE,
     VP8EncoderParams().keyFrameMaxDistance, [](int64_t least, int64_t most) { return least != 0 && least != most; },
     [](int64_t most) { return most; }, [](int64_t least) { return least; },
     [](int64_t least, int64_t most, bool) {
         return std::string(KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE) + " is " + std::to_string(least) +
                ", but it must be 0 or equal to " + KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE + ", which is " +
                std::to_string(most) + ".";
     }},
};

bool isPresetEntry(const Parameter* parameter) {
    return parameter && parameter->isPresetEntry();
}

bool isOwnEntry(const Parameter* parameter) {
    return parameter && !parameter->isPresetEntry();
}

// The preset's entry of the pair gives way, in a later entry of its name that the builders read in its place.
void settle(const Conflict& conflict, ParameterList& list) {
    const Parameter* asking = findParameter(&list, conflict.asking);
    const Parameter* limiting = findParameter(&list, conflict.limiting);
    const auto asked = readInt64Parameter(&list, conflict.asking);
    const auto limit = readInt64Parameter(&list, conflict.limiting);
    if (!asked || !limit || !conflict.conflicts(*asked, *limit)) return;
    const char* yielding = nullptr;
    int64_t value = 0;
    if (isPresetEntry(asking) && isOwnEntry(limiting)) {
        yielding = conflict.asking;
        value = conflict.askingYields(*limit);
    } else if (isOwnEntry(asking) && isPresetEntry(limiting)) {
        yielding = conflict.limiting;
        value = conflict.limitingYields(*asked);
    } else {
        return;
    }
    if (!list.addInt(yielding, value)) throw Failure(CodecError::OutOfMemory);
    list.lastByName(yielding)->markAsPresetEntry();
}

// Settings that are each valid but do not go together. Only names that the list holds count: a default gives way.
void requireCompatible(const ParameterList& list) {
    for (const Conflict& conflict : kConflicts) {
        const auto asked = readInt64Parameter(&list, conflict.asking);
        const auto held = readInt64Parameter(&list, conflict.limiting);
        const auto limit = held ? held : conflict.limitingDefault;
        if (!asked || !limit || !conflict.conflicts(*asked, *limit)) continue;
        throw Failure({CodecError::InvalidParameter, conflict.refusal(*asked, *limit, held.has_value())});
    }
}

void requireValidIn(const ParameterList* list, Place place) {
    if (!list) return;
    for (const Limit& limit : limits()) {
        if (limit.place == place) requireValid(limit, *list);
    }
    if (place == Place::Pin) requireCompatible(*list);
}

}  // namespace

RefPtr<ParameterList> settlePinParameters(ParameterList* list) {
    if (!list || std::ranges::none_of(*list, [](const auto& parameter) { return isPresetEntry(parameter.get()); }))
        return RefPtr<ParameterList>(list);
    auto settled = allocated(list->clone());
    for (const Conflict& conflict : kConflicts) settle(conflict, *settled);
    return settled;
}

void requireValidPinParameters(const ParameterList* list) {
    requireValidIn(list, Place::Pin);
}

void requireValidSocketParameters(const ParameterList* list) {
    requireValidIn(list, Place::Socket);
}

bool hasParameterLimits(std::string_view name) {
    return std::ranges::any_of(limits(), [name](const Limit& limit) { return limit.name == name; });
}

}  // namespace dazud::kestrune

/*
 * Finds a parameter by name and converts it to a plain number or flag, taking text as well as
 * typed values. The 32-bit and boolean readers both go through readInt64Parameter, so they agree
 * on what is absent and how text is read. Malformed text raises no error here: it gives the number
 * at its start, or 0.
 */
#include "transcoder/parameters/named_parameters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/text.h"

namespace dazud::kestrune {
namespace {

// The text from the point where `from_chars` can take over: it knows neither white space nor a plus sign.
std::string numberText(const StringParameter& parameter) {
    std::string text = toAnsiString(parameter.value());
    // For text of blanks only the search returns npos, and the erase leaves an empty string, which
    // parses as 0.
    text.erase(0, text.find_first_not_of(" \t\n\v\f\r"));
    // The plus of "+-5" stays, so parsing stops at once and gives 0; without it the text would
    // read as -5.
    if (text.starts_with('+') && !text.starts_with("+-")) text.erase(0, 1);
    return text;
}

int32_t parseInt(const std::string& text) {
    using Limits = std::numeric_limits<int32_t>;
    int32_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // On overflow `from_chars` leaves `value` untouched, so the sign picks the bound:
    // "-99999999999" gives -2147483648.
    if (result.ec == std::errc::result_out_of_range) return text.starts_with('-') ? Limits::min() : Limits::max();
    return value;
}

double parseDouble(const std::string& text) {
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    // `from_chars` also accepts "inf" and "nan"; both become 0 here. "1e999" is out of range and
    // leaves the initial 0.
    return std::isfinite(value) ? value : 0.0;
}

}  // namespace

std::optional<int64_t> readInt64Parameter(const ParameterList* list, const char* name) {
    // An integer keeps its 64 bits while text is clamped: 5000000000 stays as it is, but
    // "5000000000" gives 2147483647.
    if (const auto* number = findParameter<IntParameter>(list, name)) return number->value();
    if (const auto* text = findParameter<StringParameter>(list, name)) return parseInt(numberText(*text));
    return std::nullopt;
}

std::optional<int32_t> readIntParameter(const ParameterList* list, const char* name) {
    const auto value = readInt64Parameter(list, name);
    // 4294967297 becomes 1 here.
    return value ? std::optional(static_cast<int32_t>(*value)) : std::nullopt;
}

std::optional<bool> readBoolParameter(const ParameterList* list, const char* name) {
    const auto value = readInt64Parameter(list, name);
    // Tested before any narrowing: 4294967296 is true, though readIntParameter gives 0 for it.
    return value ? std::optional(*value != 0) : std::nullopt;
}

std::optional<double> readDoubleParameter(const ParameterList* list, const char* name) {
    if (const auto* number = findParameter<FloatParameter>(list, name)) return number->value();
    if (const auto* number = findParameter<IntParameter>(list, name)) return static_cast<double>(number->value());
    if (const auto* text = findParameter<StringParameter>(list, name)) return parseDouble(numberText(*text));
    return std::nullopt;
}

std::vector<uint32_t> readRepeatedIntParameter(const ParameterList* list, const char* name) {
    std::vector<uint32_t> values;
    if (!list) return values;
    // Walks the list itself because a lookup by name yields only the last entry. Strings are
    // skipped, even those that hold a number.
    for (const auto& parameter : *list) {
        const auto* number = dynamic_cast<const IntParameter*>(parameter.get());
        // A negative value wraps: -1 is stored as 4294967295.
        if (number && std::strcmp(number->name(), name) == 0) values.push_back(static_cast<uint32_t>(number->value()));
    }
    return values;
}

bool hasCropOrPadParams(const ParameterList* list) {
    constexpr const char* kNames[] = {KST_PARAM_CROP_LEFT,   KST_PARAM_CROP_RIGHT, KST_PARAM_CROP_TOP,
                                      KST_PARAM_CROP_BOTTOM, KST_PARAM_PAD_LEFT,   KST_PARAM_PAD_RIGHT,
                                      KST_PARAM_PAD_TOP,     KST_PARAM_PAD_BOTTOM};
    // With a null list each lookup gives null, so the answer is false.
    return std::ranges::any_of(kNames, [list](const char* name) { return findParameter(list, name) != nullptr; });
}

bool hasOverlayParams(const ParameterList* list) {
    return findParameter(list, KST_PARAM_OVERLAY_FOREGROUND_BUFFER) ||
           findParameter(list, KST_PARAM_OVERLAY_FOREGROUND_BUFFER_FORMAT);
}

bool hasMpegTsSelection(const ParameterList* list) {
    return findParameter(list, KST_PARAM_DEMUXER_MPEG_PROGRAM_NUMBER) ||
           findParameter(list, KST_PARAM_DEMUXER_MPEG_PACKET_ID);
}

}  // namespace dazud::kestrune

/*
 * Checks the parameters of a pin or socket against the rows of parameterTable and throws a Failure
 * that names the parameter, its value and what it takes. Each row is checked alone; for a pin,
 * pairs of settings that conflict are then checked too. settlePinParameters resolves conflicts
 * between a preset's entries and the caller's own, so it has to run before the check, which would
 * refuse them. Text is judged more strictly than by the readers: "12abc" reads as 12 there but is
 * refused here.
 */
#include "transcoder/parameters/parameter_limits.h"

#include <kestrune/named_parameters.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "api/component_errors.h"
#include "foundation/text.h"
#include "transcoder/parameters/named_parameters.h"
#include "transcoder/parameters/parameter_table.h"

namespace dazud::kestrune {

namespace {

// Gives the shortest text that reads back as the same value, so 51.0 prints as "51" and 0.1 as
// "0.1". That fits in 32 characters for every double. `to_chars` writes no terminator, hence the
// end pointer in the result.
std::string numberText(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return {text, result.ptr};
}

std::string listText(const std::vector<int64_t>& choices) {
    std::string text;
    size_t index = 0;
    for (const int64_t choice : choices) {
        // The separator depends on the position: {1, 2, 3} gives "1, 2 or 3", and a single choice
        // stands alone.
        text += index == 0 ? "" : index + 1 == choices.size() ? " or " : ", ";
        text += std::to_string(choice);
        ++index;
    }
    return text;
}

std::string takes(const ParameterRow& row) {
    switch (row.kind) {
        case ParameterKind::Integer:
        case ParameterKind::RepeatedInteger:
            // Choices take precedence over the range, as they do in requireInteger, so the message
            // states the rule that was applied.
            if (!row.choices.empty()) return "it takes " + listText(row.choices) + ".";
            return "it takes an integer from " + numberText(row.low) + " to " + numberText(row.high) + ".";
        case ParameterKind::Flag: return "it takes an integer, 0 for off.";
        case ParameterKind::Real:
            return "it takes a number from " + numberText(row.low) + " to " + numberText(row.high) + ".";
        case ParameterKind::Text: return "it takes a string.";
        case ParameterKind::Buffer: return "it takes a media buffer.";
        case ParameterKind::Description: return "it takes a video description.";
    }
    return {};
}

// Never returns, which is why integerOf can end with a call to it. For a row from 0 to 51 and the
// value 60 the text ends "is 60; it takes an integer from 0 to 51."
[[noreturn]] void refuse(const ParameterRow& row, const std::string& value) {
    throw Failure({CodecError::InvalidParameter, std::string(row.name) + " is " + value + "; " + takes(row)});
}

// The whole text as a number, blanks around it aside; one sign is allowed, plus or minus.
template <class Number>
std::optional<Number> wholeNumber(const StringParameter& parameter) {
    std::string text = toAnsiString(parameter.value());
    constexpr const char* kBlanks = " \t\n\v\f\r";
    text.erase(0, text.find_first_not_of(kBlanks));
    // For text that is all blanks the search returns npos, and npos + 1 wraps to 0, a valid
    // position in the string that is empty by now.
    text.erase(text.find_last_not_of(kBlanks) + 1);
    if (text.starts_with('+')) {
        text.erase(0, 1);
        // Without this test "+-5" would pass as -5 once its plus is gone.
        if (text.starts_with('-')) return std::nullopt;
    }
    Number value{};
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // `from_chars` stops at the first character it cannot use, so the end pointer is what rejects
    // "12abc" and "1.5" as an integer. Overflow arrives as an error code and is refused, not
    // clamped.
    if (text.empty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
    if constexpr (std::is_floating_point_v<Number>) {
        // "inf" and "nan" parse without an error, so they are turned away here.
        if (!std::isfinite(value)) return std::nullopt;
    }
    return value;
}

std::string quoted(const StringParameter& parameter) {
    return "\"" + toUtf8(parameter.value()) + "\"";
}

// The wording has to follow "is" in the message of `refuse`, as in "is a float (1.5); it takes".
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
int64_t integerOf(const ParameterRow& row, const Parameter& parameter) {
    // A float parameter is refused for an integer row even when its value is whole, such as 2.0.
    if (const auto* number = dynamic_cast<const IntParameter*>(&parameter)) return number->value();
    if (const auto* text = dynamic_cast<const StringParameter*>(&parameter)) {
        if (const auto value = wholeNumber<int64_t>(*text)) return *value;
    }
    refuse(row, typeText(parameter));
}

void requireInteger(const ParameterRow& row, const Parameter& parameter) {
    const int64_t value = integerOf(row, parameter);
    // When a row has choices its range is ignored: with {0, 2} the value 1 is refused although it
    // lies between them.
    const bool fits = !row.choices.empty()
                          ? std::ranges::find(row.choices, value) != row.choices.end()
                          : static_cast<double>(value) >= row.low && static_cast<double>(value) <= row.high;
    if (!fits) refuse(row, std::to_string(value));
}

void requireReal(const ParameterRow& row, const Parameter& parameter) {
    std::optional<double> value;
    if (const auto* number = dynamic_cast<const FloatParameter*>(&parameter)) value = number->value();
    if (const auto* number = dynamic_cast<const IntParameter*>(&parameter))
        value = static_cast<double>(number->value());
    if (const auto* text = dynamic_cast<const StringParameter*>(&parameter)) value = wholeNumber<double>(*text);
    // Still empty for a buffer, a description or text that is no number; the message then names
    // the type, as there is no number to show.
    if (!value) refuse(row, typeText(parameter));
    // A NaN lies in no range.
    if (!(*value >= row.low && *value <= row.high)) refuse(row, numberText(*value));
}

void requireOfType(const ParameterRow& row, const Parameter& parameter, ParameterType type) {
    if (parameter.type() != type) refuse(row, typeText(parameter));
}

void requireValid(const ParameterRow& row, const ParameterList& list) {
    // readRepeatedIntParameter returns every integer entry of the name, so each one is checked,
    // not just the last.
    if (row.kind == ParameterKind::RepeatedInteger) {
        for (const auto& parameter : list) {
            if (!parameter || std::strncmp(parameter->name(), row.name, 64) != 0) continue;
            // Text is refused here even if it holds a number, because readRepeatedIntParameter
            // would skip it silently. integerOf alone would let it through.
            requireOfType(row, *parameter, ParameterType::Int);
            requireInteger(row, *parameter);
        }
        return;
    }
    // Only the last entry of the name counts, since that is the one the readers use; an earlier
    // one that it replaces is not checked.
    const Parameter* parameter = findParameter(&list, row.name);
    if (!parameter) return;
    switch (row.kind) {
        case ParameterKind::Integer: return requireInteger(row, *parameter);
        // Any integer will do for a flag, so the value is dropped and the call serves only to
        // refuse other content.
        case ParameterKind::Flag: integerOf(row, *parameter); return;
        case ParameterKind::Real: return requireReal(row, *parameter);
        case ParameterKind::Text: return requireOfType(row, *parameter, ParameterType::String);
        case ParameterKind::Buffer: return requireOfType(row, *parameter, ParameterType::MediaBuffer);
        case ParameterKind::Description: return requireOfType(row, *parameter, ParameterType::VideoStreamInfo);
        case ParameterKind::RepeatedInteger: return;
    }
}

// Null gives false here and in isOwnEntry, so an entry that is not in the list is neither the
// preset's nor the caller's.
bool isPresetEntry(const Parameter* parameter) {
    return parameter && parameter->isPresetEntry();
}

bool isOwnEntry(const Parameter* parameter) {
    return parameter && !parameter->isPresetEntry();
}

// The preset's entry of the pair gives way, in a later entry of its name that the builders read in its place.
void settle(const ParameterRow& row, const ParameterConflict& conflict, ParameterList& list) {
    const Parameter* asking = findParameter(&list, conflict.asking);
    const Parameter* limiting = findParameter(&list, row.name);
    const auto asked = readInt64Parameter(&list, conflict.asking);
    const auto limit = readInt64Parameter(&list, row.name);
    // Both entries must be in the list; a limit that exists only as a default is left to
    // requireCompatible.
    if (!asked || !limit || !conflict.conflicts(*asked, *limit)) return;
    const char* yielding = nullptr;
    int64_t value = 0;
    // Just a mixed pair is settled. If both entries are the caller's, or both the preset's, the
    // list stays as it is and requireCompatible refuses the pair.
    if (isPresetEntry(asking) && isOwnEntry(limiting)) {
        yielding = conflict.asking;
        // The new value is worked out from the caller's entry, which itself stays unchanged.
        value = conflict.askingYields(*limit);
    } else if (isOwnEntry(asking) && isPresetEntry(limiting)) {
        yielding = row.name;
        value = conflict.limitYields(*asked);
    } else {
        return;
    }
    // The old entry remains in the list; the added one takes effect because lookups return the
    // last of a name.
    if (!list.addInt(yielding, value)) throw Failure(CodecError::OutOfMemory);
    // The mark lets this entry yield again to a later conflict in the table. Without it the entry
    // would pass for the caller's own.
    list.lastByName(yielding)->markAsPresetEntry();
}

// Settings that are each valid but do not go together. Of the two, the one that asks counts only where the list holds
// it; the limit is its default where the list lacks it.
void requireCompatible(const ParameterList& list) {
    for (const ParameterRow& row : parameterTable()) {
        if (row.conflicts.empty()) continue;
        const auto held = readInt64Parameter(&list, row.name);
        // Reads as: the held value if there is one or the row has no fields, else the initial
        // value of the first field. A row with neither has no limit, and its conflicts are passed
        // over.
        const auto limit = held || row.fields.empty() ? held : row.fields.front().initial();
        for (const ParameterConflict& conflict : row.conflicts) {
            const auto asked = readInt64Parameter(&list, conflict.asking);
            if (!asked || !limit || !conflict.conflicts(*asked, *limit)) continue;
            // The last argument tells the message whether the limit came from the list or is the
            // default.
            throw Failure({CodecError::InvalidParameter, conflict.refusal(*asked, *limit, held.has_value())});
        }
    }
}

void requireValidIn(const ParameterList* list, ParameterPlace place) {
    if (!list) return;
    for (const ParameterRow& row : parameterTable()) {
        // The walk goes over the table and not the list, so a name without a row for this place is
        // not reported.
        if (row.place == place) requireValid(row, *list);
    }
    // Comes after the single checks because it reads text leniently: by now a pin value such as
    // "12abc" has been refused and cannot be compared as 12.
    if (place == ParameterPlace::Pin) requireCompatible(*list);
}

}  // namespace

RefPtr<ParameterList> settlePinParameters(ParameterList* list) {
    // With no preset entry there is nothing to settle, and the result is the caller's own list or
    // null, not a copy.
    if (!list || std::ranges::none_of(*list, [](const auto& parameter) { return isPresetEntry(parameter.get()); }))
        return RefPtr<ParameterList>(list);
    // Replacement entries go into a clone, so the caller's list does not grow.
    auto settled = allocated(list->clone());
    for (const ParameterRow& row : parameterTable()) {
        // The conflicts are taken in table order, and each sees the entries added by those before
        // it.
        for (const ParameterConflict& conflict : row.conflicts) settle(row, conflict, *settled);
    }
    return settled;
}

void requireValidPinParameters(const ParameterList* list) {
    requireValidIn(list, ParameterPlace::Pin);
}

void requireValidSocketParameters(const ParameterList* list) {
    // Sockets get the single checks only; pairs are compared for pins alone.
    requireValidIn(list, ParameterPlace::Socket);
}

}  // namespace dazud::kestrune

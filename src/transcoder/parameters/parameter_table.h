// The one table of named parameters: for each, what it takes, whether it belongs to a pin or a socket, the settings
// that it fills and the settings that it rules out. The builders, the check at open and the test against
// docs/parameters.md all read it; a new parameter is a new row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/parameter.h"

namespace dazud::kestrune {

enum class ParameterKind {
    Integer,          ///< An integer, or a string that holds one, within `low` and `high` or among `choices`.
    Flag,             ///< An integer or such a string; any value, of which only zero is off.
    Real,             ///< A float, an integer or a string that holds a number, within `low` and `high`.
    Text,             ///< A string.
    Buffer,           ///< A media buffer.
    Description,      ///< A video description.
    RepeatedInteger,  ///< Integers alone, each within `low` and `high`; every entry counts.
};

enum class ParameterPlace { Pin, Socket };

/// A member of one of the components' records of settings, which a row fills.
struct ParameterField {
    /// Copies the list's value of `name` into the member when `settings` is of the record that holds it, and the list
    /// holds the name with a type that the member can take; else leaves `settings` as they are. The list may be null.
    void (*read)(Reference& settings, const ParameterList* list, const char* name);
    /// The member's default, where it is an integer.
    std::optional<int64_t> (*initial)();
};

/// A setting, `asking`, that asks for what the row's own parameter (the limit) rules out. Each is valid alone. Where
/// one of the two is a preset's entry and the other the application's, the preset's gives way to the value that its
/// `...Yields` function returns.
struct ParameterConflict {
    const char* asking;
    bool (*conflicts)(int64_t asked, int64_t limit);
    int64_t (*askingYields)(int64_t limit);
    int64_t (*limitYields)(int64_t asked);
    /// The hint of the refusal, from the two values and whether the list holds the limit.
    std::string (*refusal)(int64_t asked, int64_t limit, bool held);
};

struct ParameterRow {
    const char* name;
    ParameterKind kind;
    double low = 0;
    double high = 0;
    std::vector<int64_t> choices = {};  ///< Where not empty, the integers taken, in place of `low` to `high`.
    ParameterPlace place = ParameterPlace::Pin;
    std::vector<ParameterField> fields = {};
    /// Checked in this order. A list that lacks the row's name rules out by the first field's default.
    std::vector<ParameterConflict> conflicts = {};
};

/// Every named parameter that the library reads, in the order in which the check at open looks at them.
std::span<const ParameterRow> parameterTable();

/// Fills each member of `settings` that a row names from `list`, unchecked. The list may be null.
void readParameterFields(Reference& settings, const ParameterList* list);

}  // namespace dazud::kestrune

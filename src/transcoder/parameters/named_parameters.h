// Reading one named value from a parameter list. The list may be null; a missing list, a missing name and a parameter
// of a type that the reader does not accept all count as absent. Of two entries of one name, the later is read.
#pragma once

#include <kestrune/named_parameters.h>

#include <optional>
#include <vector>

#include "api/parameter.h"

namespace dazud::kestrune {

/// The last parameter of that name if it is a `Typed`, borrowed; else null. A later entry of a name replaces an
/// earlier one, whatever the types of the two.
template <class Typed = Parameter>
Typed* findParameter(const ParameterList* list, const char* name) {
    return list ? dynamic_cast<Typed*>(list->lastByName(name)) : nullptr;
}

/// An integer, or the decimal number at the start of a string: 0 if there is none, and clamped to 32 bits.
std::optional<int64_t> readInt64Parameter(const ParameterList* list, const char* name);
/// The low 32 bits of the same.
std::optional<int32_t> readIntParameter(const ParameterList* list, const char* name);
/// Whether any of the 64 bits is set.
std::optional<bool> readBoolParameter(const ParameterList* list, const char* name);
/// A float, an integer, or the decimal number at the start of a string: 0 if there is none.
std::optional<double> readDoubleParameter(const ParameterList* list, const char* name);
/// The low 32 bits of every integer parameter of that name, in order.
std::vector<uint32_t> readRepeatedIntParameter(const ParameterList* list, const char* name);

/// Whether any of the eight crop and pad names is there, of whatever type.
bool hasCropOrPadParams(const ParameterList* list);
/// Whether the overlay's picture or its format is there, of whatever type: an overlay takes both.
bool hasOverlayParams(const ParameterList* list);
/// Whether a program or a packet id of a transport stream is named, by a parameter of whatever type.
bool hasMpegTsSelection(const ParameterList* list);

}  // namespace dazud::kestrune

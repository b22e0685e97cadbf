// The check at open, by the rows of parameter_table.h. A value outside what its parameter takes, or of a type that
// cannot be read as the parameter's, is a mistake of the caller, refused at open before any component is made, and
// never changed without a word.
#pragma once

#include "api/parameter.h"

namespace dazud::kestrune {

/// The list that the check and the builders read: `list` itself, unless it holds a preset's entries that conflict with
/// the application's own, which then give way in a copy. Of the two, the application's entry wins (a profile that it
/// sets drops the preset's 8x8 transform, say). Throws when memory runs out. The list may be null.
RefPtr<ParameterList> settlePinParameters(ParameterList* list);

/// Throws "Invalid parameter", with a hint that names the parameter, its value and what it takes, for the first named
/// parameter of an output pin's list that the library cannot take as it is. Of a name given more than once only the
/// last entry is looked at, since only that one is read. Names of the output socket's list, and unknown names, are
/// not looked at here. The list may be null.
void requireValidPinParameters(const ParameterList* list);

/// The same for the list of an output socket, and the names that belong there.
void requireValidSocketParameters(const ParameterList* list);

}  // namespace dazud::kestrune

// The step of a deep copy that deals with an optional member.
#pragma once

#include <kestrune/cxx/reference.h>

namespace dazud {

/// Makes `target` a clone of `source`, or null when `source` is. False when the clone could not be made.
template <class T>
[[nodiscard]] bool cloneInto(RefPtr<T>& target, const RefPtr<T>& source) {
    target = source ? source->clone() : nullptr;
    return target || !source;
}

}  // namespace dazud

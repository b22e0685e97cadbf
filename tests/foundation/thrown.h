// Checking what the base library throws.
#pragma once

#include "foundation/exceptions.h"
#include "foundation/text.h"

namespace dazud {

/// The message, in UTF-8, of the `Expected` that `action` throws. Any other exception fails the test.
template <class Expected, class Action>
std::string messageThrown(Action action) {
    try {
        action();
    } catch (const Expected& exception) {
        return toUtf8(exception.message());
    }
    return "nothing was thrown";
}

}  // namespace dazud

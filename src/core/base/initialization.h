// The codec core's start-up.
#pragma once

namespace qre {

/// Selects the inner loops for this processor. Any thread may call it, any number of times; it always succeeds, and
/// nothing needs undoing afterwards.
bool InitializeCore();

}  // namespace qre

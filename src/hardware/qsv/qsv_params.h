// What the Quick Sync encoder asks of the driver.
#pragma once

#include "hardware/hardware_encoder.h"
#include "platform/gpu/quick_sync.h"

namespace dazud::codecs {

/// Leaves out what a runtime of `version` does not know. Throws for what the driver cannot be told.
gpu::qsv::Params makeQsvParams(const EncodeJob& job, gpu::qsv::Version version);

inline bool isAtLeast(gpu::qsv::Version version, int minorOfVersion1) {
    return version.major > 1 || (version.major == 1 && version.minor >= minorOfVersion1);
}

}  // namespace dazud::codecs

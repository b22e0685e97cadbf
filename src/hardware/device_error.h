// How the code under a hardware encoder reports a failure.
#pragma once

#include <exception>
#include <string>

#include "foundation/error_info.h"

namespace platform::gpu {}

namespace dazud::codecs {

namespace gpu = platform::gpu;

/// Thrown by devices and sessions; an encoder records it and a probe passes it over.
class DeviceError : public std::exception {
public:
    explicit DeviceError(ErrorInfo error) : error_(std::move(error)) {}
    DeviceError(CodecError code, const std::string& hint) : error_(code, hint) {}
    /// The hint is the step, a colon and the value.
    DeviceError(CodecError code, const std::string& step, int64_t value)
        : DeviceError(code, step + ":" + std::to_string(value)) {}

    const ErrorInfo& error() const { return error_; }
    const char* what() const noexcept override { return "a hardware encoder failed"; }

private:
    ErrorInfo error_;
};

/// Throws unless the status of `step` is 0.
inline void checkStep(int32_t status, const char* step, CodecError code = CodecError::Failed) {
    if (status != 0) throw DeviceError(code, step, status);
}

}  // namespace dazud::codecs

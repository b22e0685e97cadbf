// Carries a failure from the depths of the H.264 decoder to where it is concealed or reported.
#pragma once

#include <exception>

#include "core/base/status.h"

namespace qre::h264 {

class h264_exception : public std::exception {
public:
    explicit h264_exception(Status status) : status_(status) {}
    Status GetStatus() const { return status_; }

private:
    Status status_;
};

[[noreturn, gnu::cold, gnu::noinline]] inline void ThrowInvalidStream() {
    throw h264_exception(Status::InvalidStream);
}

/// Abandons the slice unless `condition` holds.
inline void RequireValid(bool condition) {
    if (!condition) ThrowInvalidStream();
}

}  // namespace qre::h264

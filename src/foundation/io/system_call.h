// How a failure of the platform layer's file functions becomes an `IOException`.
#pragma once

#include <string_view>
#include <system_error>

#include "foundation/exceptions.h"

namespace dazud::io {

/// The exception for an `errno` value: of `Facility::System` if it has a counterpart there, else of the C run-time.
IOException makeIOException(std::u16string_view path, int errorNumber);

/// Runs `call`, which works on the file `path`, and returns its result.
template <class Call>
auto systemCall(std::u16string_view path, Call call) {
    try {
        return call();
    } catch (const std::system_error& failure) {
        throw makeIOException(path, failure.code().value());
    }
}

}  // namespace dazud::io

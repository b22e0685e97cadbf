// The outcome of every operation of the codec core.
#pragma once

#include <cstdint>

namespace qre {

/// Negative values are failures; positive ones are successes with a remark.
enum class [[nodiscard]] Status : int32_t {
    Ok = 0,
    Warning = 1,    ///< Delivered, with a remark: a damaged picture, a file that ends early, changed programs.
    Filling = 2,    ///< A reader is still filling its buffers.
    NoInfoYet = 3,  ///< `GetInfo` of an audio decoder before its first frame.
    Failed = -999,
    NotInitialized = -998,
    NotEnoughData = -996,
    NullArgument = -995,  ///< Null, or not of the class required.
    Timeout = -987,
    InitFailed = -899,
    SyncNotFound = -897,
    NoBufferSpace = -896,
    EndOfStream = -895,
    OpenFailed = -894,
    OutOfMemory = -883,
    InvalidStream = -882,
    LockFailed = -881,
    Unsupported = -879,
    NotImplemented = -878,
    InvalidParameter = -876,
};

constexpr bool Failed(Status status) {
    return status < Status::Ok;
}

/// The checked down-cast for arguments that arrive as a base pointer: null for null and for a foreign class.
template <class Derived, class Base>
Derived* DynamicCast(Base* object) {
    return dynamic_cast<Derived*>(object);
}

}  // namespace qre

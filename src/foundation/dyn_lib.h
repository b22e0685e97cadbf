// An optional library, loaded by name.
#pragma once

#include <string>

#include "platform/shared_library.h"

namespace dazud {

/// Keeps the library loaded while it lives. A missing library or symbol throws `SystemException`.
class DynLib {
public:
    explicit DynLib(std::u16string name);

    const std::u16string& name() const { return name_; }
    /// An entry point, for the caller to cast to its signature.
    void* getProcAddress(std::u16string_view symbol) const;

private:
    std::u16string name_;
    platform::SharedLibrary library_;
};

}  // namespace dazud

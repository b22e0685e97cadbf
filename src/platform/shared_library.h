// A library that is loaded by name while the program runs.
#pragma once

#include <memory>
#include <string>

namespace platform {

class SharedLibrary {
public:
    /// Looks where the dynamic linker looks, unless `name` has a slash in it. `Loaded` tells whether it was found.
    explicit SharedLibrary(const std::string& name);

    bool Loaded() const { return handle_ != nullptr; }
    /// The address of an exported symbol, valid while this object lives; null when there is none.
    void* Symbol(const std::string& name) const;

private:
    struct Unload {
        void operator()(void* handle) const;
    };

    std::unique_ptr<void, Unload> handle_;
};

}  // namespace platform

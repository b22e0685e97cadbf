#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

// To `dlopen` an empty name means the program itself.
SharedLibrary::SharedLibrary(const std::string& name)
    : handle_(name.empty() ? nullptr : dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

void* SharedLibrary::Symbol(const std::string& name) const {
    return handle_ ? dlsym(handle_.get(), name.c_str()) : nullptr;
}

void SharedLibrary::Unload::operator()(void* handle) const {
    dlclose(handle);
}

}  // namespace platform

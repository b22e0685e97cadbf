#include "platform/windows_media/codec_provider.h"

#include <dlfcn.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace platform::windows_media {
namespace {

struct Loading {
    std::mutex mutex;
    const CodecProvider* provider = nullptr;
    LoadFailure failure;
};

Loading& State() {
    static Loading loading;
    return loading;
}

// The plug-in is never unloaded: the libraries that it brings keep state of their own. A file that is there but does
// not load leaves its reason in `failure`.
const CodecProvider* Load(const std::filesystem::path& file, LoadFailure& failure) {
    errno = 0;
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const int number = errno;
        const char* text = dlerror();
        std::error_code ignored;
        // Where the linker looks, a name that it finds nowhere is simply missing.
        const bool there = file.has_parent_path() ? std::filesystem::exists(file, ignored) : number != ENOENT;
        if (there && failure.text.empty()) failure = {number, text != nullptr ? text : ""};
        return nullptr;
    }
    void* entry = dlsym(library, "kestrune_codec_provider");
    return entry != nullptr ? reinterpret_cast<decltype(&kestrune_codec_provider)>(entry)() : nullptr;
}

}  // namespace

const CodecProvider* LoadCodecProvider() {
    Loading& state = State();
    const std::lock_guard lock(state.mutex);
    if (state.provider != nullptr) return state.provider;
    // A failure may pass (files or memory that were short at the time), so each use tries again until one loads it.
    state.failure = {};
    Dl_info self{};
    const bool located = dladdr(reinterpret_cast<void*>(&LoadCodecProvider), &self) != 0;
    const CodecProvider* beside =
        located ? Load(std::filesystem::path(self.dli_fname).replace_filename(kProviderFileName), state.failure)
                : nullptr;
    state.provider = beside != nullptr ? beside : Load(kProviderFileName, state.failure);
    return state.provider;
}

LoadFailure LastLoadFailure() {
    Loading& state = State();
    const std::lock_guard lock(state.mutex);
    return state.failure;
}

}  // namespace platform::windows_media

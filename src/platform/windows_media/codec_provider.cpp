#include "platform/windows_media/codec_provider.h"

#include <dlfcn.h>

#include <filesystem>

namespace platform::windows_media {
namespace {

// The plug-in is never unloaded: the libraries that it brings keep state of their own.
const CodecProvider* Load(const std::filesystem::path& file) {
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = library != nullptr ? dlsym(library, "kestrune_codec_provider") : nullptr;
    return entry != nullptr ? reinterpret_cast<decltype(&kestrune_codec_provider)>(entry)() : nullptr;
}

}  // namespace

const CodecProvider* LoadCodecProvider() {
    static const CodecProvider* const provider = [] {
        Dl_info self{};
        const bool located = dladdr(reinterpret_cast<void*>(&LoadCodecProvider), &self) != 0;
        const CodecProvider* beside =
            located ? Load(std::filesystem::path(self.dli_fname).replace_filename(kProviderFileName)) : nullptr;
        return beside != nullptr ? beside : Load(kProviderFileName);
    }();
    return provider;
}

}  // namespace platform::windows_media

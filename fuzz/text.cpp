// The UTF-8 and UTF-16 decoders, which see the texts of every tag. What comes out of either must be well formed, and
// so survive a second trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using platform::Utf16ToUtf8;
    using platform::Utf8ToUtf16;

    const std::u16string wide = Utf8ToUtf16({reinterpret_cast<const char*>(data), size});
    if (Utf8ToUtf16(Utf16ToUtf8(wide)) != wide) std::abort();

    std::u16string units(size / 2, 0);
    std::memcpy(units.data(), data, units.size() * 2);
    const std::string narrow = Utf16ToUtf8(units);
    if (Utf16ToUtf8(Utf8ToUtf16(narrow)) != narrow) std::abort();
    return 0;
}

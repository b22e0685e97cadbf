#include "foundation/io/system_call.h"

#include "foundation/text.h"
#include "platform/system_error.h"

namespace dazud::io {

IOException makeIOException(std::u16string_view path, int errorNumber) {
    const auto systemError = platform::SystemErrorFromErrno(errorNumber);
    const uint32_t code = systemError.value_or(errorNumber);
    return IOException(formatString(u"IO Error %d. Path: %s", {code, path}), code,
                       systemError ? Facility::System : Facility::CRuntime);
}

}  // namespace dazud::io

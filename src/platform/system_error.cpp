#include "platform/system_error.h"

#include <cerrno>
#include <system_error>

namespace platform {

std::optional<uint32_t> SystemErrorFromErrno(int number) {
    switch (number) {
        case ENOENT: return kErrorFileNotFound;
        case ENOTDIR: return kErrorDirectoryNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR: return kErrorAccessDenied;
        case EEXIST: return kErrorFileExists;
        case ENOSPC:
        case EDQUOT: return kErrorDiskFull;
        default: return std::nullopt;
    }
}

std::string SystemErrorText(uint32_t code) {
    switch (code) {
        case kErrorFileNotFound:
        case kErrorDirectoryNotFound: return ErrnoText(ENOENT);
        case kErrorAccessDenied: return ErrnoText(EACCES);
        case kErrorFileExists: return ErrnoText(EEXIST);
        case kErrorDiskFull: return ErrnoText(ENOSPC);
        case kErrorLibraryNotFound: return ErrnoText(ELIBACC);
        case kErrorSymbolNotFound: return ErrnoText(ENOSYS);
        default: return {};
    }
}

std::string ErrnoText(int number) {
    return std::generic_category().message(number);
}

void ThrowErrno() {
    throw std::system_error(errno, std::generic_category());
}

}  // namespace platform

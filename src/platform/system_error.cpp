/*
 * Translates between `errno` values, the library's own error codes and message text. The text of a
 * code is found by going back to one `errno` value that represents it, so it can differ from the
 * message of the original failure.
 */
#include "platform/system_error.h"

#include <cerrno>
#include <system_error>

#include <kestrune/error_codes.h>

namespace platform {

std::optional<uint32_t> SystemErrorFromErrno(int number) {
    switch (number) {
        case ENOENT: return KST_SYSTEM_ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return KST_SYSTEM_ERROR_DIRECTORY_NOT_FOUND;
        // These three share a code, so a read-only file system is later described with the text of
        // `EACCES`.
        case EACCES:
        case EPERM:
        case EROFS: return KST_SYSTEM_ERROR_ACCESS_DENIED;
        case EEXIST: return KST_SYSTEM_ERROR_FILE_EXISTS;
        case ENOSPC:
        case EDQUOT: return KST_SYSTEM_ERROR_DISK_FULL;
        default: return std::nullopt;
    }
}

std::string SystemErrorText(uint32_t code) {
    switch (code) {
        case KST_SYSTEM_ERROR_FILE_NOT_FOUND:
        case KST_SYSTEM_ERROR_DIRECTORY_NOT_FOUND: return ErrnoText(ENOENT);
        case KST_SYSTEM_ERROR_ACCESS_DENIED: return ErrnoText(EACCES);
        case KST_SYSTEM_ERROR_FILE_EXISTS: return ErrnoText(EEXIST);
        case KST_SYSTEM_ERROR_DISK_FULL: return ErrnoText(ENOSPC);
        case KST_SYSTEM_ERROR_LIBRARY_NOT_FOUND: return ErrnoText(ELIBACC);
        case KST_SYSTEM_ERROR_SYMBOL_NOT_FOUND: return ErrnoText(ENOSYS);
        default: return {};
    }
}

std::string ErrnoText(int number) {
    return std::generic_category().message(number);
}

// Call this straight after the failure, before another call can overwrite `errno`.
void ThrowErrno() {
    throw std::system_error(errno, std::generic_category());
}

}  // namespace platform

/*
 * Fills error records and finds the text that belongs to a code. The constructors store no text:
 * `message()` looks it up at the first reading and keeps it for later calls.
 * `setFromCurrentException` sorts a caught exception into the same form, so that a failure can
 * travel on as a record.
 */
#include "foundation/error_info.h"

#include <system_error>

#include "foundation/exceptions.h"
#include "platform/system_error.h"

namespace dazud::error {
namespace {

NullableString textOfCode(Facility facility, uint32_t code) {
    switch (facility) {
        case Facility::Library: return libraryErrorText(LibraryError{code});
        case Facility::Transcoder: return transcoderErrorText(TranscoderError{code});
        case Facility::Codec: return codecErrorText(CodecError{code});
        default: return systemErrorText(facility, code);
    }
}

}  // namespace

ErrorInfo::ErrorInfo(Facility facility, uint32_t code, NullableString hint)
    : facility_(facility), code_(code), hint_(std::move(hint)) {}

// Unlike the two constructors below, this one goes through `setCodecError`, so `CodecError::None`
// makes a record that has not failed. The hint comes second because `set` clears it.
ErrorInfo::ErrorInfo(CodecError code, NullableString hint) {
    setCodecError(code);
    setHint(std::move(hint));
}

ErrorInfo::ErrorInfo(TranscoderError code, NullableString hint)
    : ErrorInfo(Facility::Transcoder, static_cast<uint32_t>(code), std::move(hint)) {}

ErrorInfo::ErrorInfo(LibraryError code, NullableString hint)
    : ErrorInfo(Facility::Library, static_cast<uint32_t>(code), std::move(hint)) {}

// Components fail with "no output" for every other sample, so the text is not made until somebody reads it.
const char16_t* ErrorInfo::message() const {
    if (message_.isNull()) message_ = textOfCode(facility_, code_);
    return message_.wideOrEmpty();
}

void ErrorInfo::setCodecError(CodecError code) {
    set(code == CodecError::None ? Facility::None : Facility::Codec, static_cast<uint32_t>(code));
}

void ErrorInfo::setFromCurrentException() noexcept {
    // The record fails from the start, so an exception that no handler below can classify, or a
    // `SystemException` without a facility, still ends as `Failed`.
    setCodecError(CodecError::Failed);
    try {
        // Rethrowing lets the handlers see the type of the exception now being handled; with none
        // in progress, it ends the program.
        throw;
    } catch (const SystemException& failure) {
        if (failure.facility() != Facility::None) set(failure.facility(), failure.code());
    } catch (const UnauthorizedAccessException&) {
        set(Facility::System, KST_SYSTEM_ERROR_ACCESS_DENIED);
    } catch (const std::bad_alloc&) {
        setCodecError(CodecError::OutOfMemory);
    } catch (const std::system_error& failure) {
        // What std::thread throws when the system will not start one: its stack is address space, as memory is.
        if (failure.code() == std::errc::resource_unavailable_try_again) {
            // The code goes in before the hint: `set` would erase the hint, and building its text
            // can itself run out of memory.
            setCodecError(CodecError::OutOfMemory);
            try {
                setHint("A thread could not be started: " + platform::ErrnoText(failure.code().value()) + ".");
            } catch (...) {
                // The code says enough.
            }
        }
    } catch (...) {
        // It stays an unknown failure.
    }
}

void ErrorInfo::set(Facility facility, uint32_t code) {
    facility_ = facility;
    code_ = code;
    // The cached message must go with the old code, or `message()` would keep returning the old
    // text.
    message_.reset();
    hint_.reset();
    block_.reset();
}

NullableString systemErrorText(Facility facility, uint32_t code) {
    std::string text;
    if (facility == Facility::System) text = platform::SystemErrorText(code);
    if (facility == Facility::CRuntime) text = platform::ErrnoText(static_cast<int>(code));
    return text.empty() ? NullableString() : NullableString(text);
}

}  // namespace dazud::error

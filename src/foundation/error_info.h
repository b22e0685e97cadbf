// The record in which the public objects, the components and the streams say why an operation failed.
#pragma once

#include <kestrune/cxx/reference.h>

#include "foundation/error_codes.h"
#include "foundation/nullable_string.h"

namespace dazud::error {

/// Facility, code, message, hint and block (the registry name of the failing component). It can be copied and returned
/// by value; one that an application may see is made with `makeRef`, since the application may retain it.
class ErrorInfo final : public ReferenceImp<> {
public:
    ErrorInfo() = default;
    /// A record of one code, with an optional hint.
    ErrorInfo(CodecError code, NullableString hint = {});
    ErrorInfo(TranscoderError code, NullableString hint = {});
    ErrorInfo(LibraryError code, NullableString hint = {});
    ErrorInfo(Facility facility, uint32_t code, NullableString hint = {});

    Facility facility() const { return facility_; }
    uint32_t code() const { return code_; }
    bool failed() const { return facility_ != Facility::None; }
    bool is(CodecError code) const { return facility_ == Facility::Codec && CodecError{code_} == code; }
    bool is(TranscoderError code) const { return facility_ == Facility::Transcoder && TranscoderError{code_} == code; }

    /// Never null, and valid until the record changes. Unless one was set, the message is that of the code.
    const char16_t* message() const;
    const char16_t* hint() const { return hint_.wideOrEmpty(); }
    const char16_t* block() const { return block_.wideOrEmpty(); }

    /// Each changes one field and leaves the others.
    void setFacility(Facility facility) { facility_ = facility; }
    void setCode(uint32_t code) { code_ = code; }
    void setMessage(NullableString message) { message_ = std::move(message); }
    void setHint(NullableString hint) { hint_ = std::move(hint); }
    void setBlock(NullableString block) { block_ = std::move(block); }

    /// Each replaces the whole record. None allocates memory.
    void reset() { set(Facility::None, 0); }
    void setCodecError(CodecError code);
    void setTranscoderError(TranscoderError code) { set(Facility::Transcoder, static_cast<uint32_t>(code)); }
    void setLibraryError(LibraryError code) { set(Facility::Library, static_cast<uint32_t>(code)); }
    void setFailed(bool failed) { setCodecError(failed ? CodecError::Failed : CodecError::None); }

    /// Inside a `catch` block: records a system exception's facility and code, lack of memory (also a thread that the
    /// system would not start, which the hint then names), or an unknown failure.
    void setFromCurrentException() noexcept;

    void assign(const ErrorInfo& other) { *this = other; }
    RefPtr<ErrorInfo> clone() const { return makeRef<ErrorInfo>(*this); }

private:
    void set(Facility facility, uint32_t code);

    Facility facility_ = Facility::None;
    uint32_t code_ = 0;
    mutable NullableString message_;
    NullableString hint_;
    NullableString block_;
};

/// The system's text for a code of the system or of the C run-time; null for any other facility.
NullableString systemErrorText(Facility facility, uint32_t code);

}  // namespace dazud::error

namespace dazud {
using error::ErrorInfo;
}

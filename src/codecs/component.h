// What every codec, demultiplexer and multiplexer is built on: counting and an error record.
#pragma once

#include <string>

#include "core/base/status.h"
#include "foundation/error_info.h"

namespace dazud::codecs {

/// Only `Status::Ok` is no error: a warning that the caller has not dealt with counts as an unknown failure.
CodecError codecErrorFromStatus(qre::Status status);

/// Implements the counting and `error` of a component interface. An operation that can fail starts with `clearError`
/// and leaves through `return fail(...)`.
template <class Interface>
class Component : public ReferenceImp<Interface> {
public:
    Component() = default;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    ErrorInfo* error() const final { return error_.get(); }

protected:
    void clearError() { error_->reset(); }

    /// Records why the operation failed. Returns false.
    bool fail(CodecError code, NullableString hint = {}) {
        error_->setCodecError(code);
        error_->setHint(std::move(hint));
        return false;
    }
    bool fail(const ErrorInfo& reason) {
        error_->assign(reason);
        return false;
    }

    /// Records an outcome, good or bad. True for `CodecError::None`.
    bool report(CodecError outcome) {
        error_->setCodecError(outcome);
        return outcome == CodecError::None;
    }
    bool setStatus(qre::Status status) { return report(codecErrorFromStatus(status)); }
    /// Gives a failure that has no hint the reason that a core gave for it. Returns false.
    bool explain(const std::string& reason) {
        if (!reason.empty() && *error_->hint() == u'\0') error_->setHint(reason);
        return false;
    }

    /// Starts an operation that needs an open component: clears the error, or fails with "Not initialized".
    bool requireOpen() { return report(this->isOpen() ? CodecError::None : CodecError::NotInitialized); }

    /// Runs the body of an operation, which answers a bool. An exception, such as lack of memory, becomes its failure.
    template <class Operation>
    bool guarded(Operation operation) {
        try {
            return operation();
        } catch (...) {
            error_->setFromCurrentException();
            return false;
        }
    }

private:
    RefPtr<ErrorInfo> error_ = makeRef<ErrorInfo>();
};

}  // namespace dazud::codecs

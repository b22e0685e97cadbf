// What the codecs that drive another library share.
#pragma once

#include <memory>

#include "codecs/codec.h"

namespace dazud::codecs {

/// `Session` holds all that lives from `open` to `close`, with the members `inputBufferSize` and `outputBufferSize`.
/// Use while closed is an invalid operation.
template <class Session>
class LibraryCodec : public CodecBase {
public:
    const char* shortName() const final { return name(); }
    int32_t inputBufferSize() final { return requireSession() ? session_->inputBufferSize : 0; }
    int32_t outputBufferSize() final { return requireSession() ? session_->outputBufferSize : 0; }

    bool close() final {
        clearError();
        setClosed();
        session_.reset();
        return true;
    }

protected:
    bool requireSession() { return report(isOpen() ? CodecError::None : CodecError::InvalidOperation); }

    /// Starts a `process` that writes into the caller's buffer.
    bool prepareOutput(MediaSample* output) {
        if (!requireSession()) return false;
        if (!output || !output->buffer()) return fail(CodecError::NullPointer);
        if (output->buffer()->capacity() < session_->outputBufferSize) return fail(CodecError::NotEnoughBuffer);
        output->reset();
        return true;
    }

    std::unique_ptr<Session> session_;
};

}  // namespace dazud::codecs

/*
 * Translates the core's status codes into the error codes that codecs report, so callers need not
 * know the core's own. It keeps no state, and every status gets an answer.
 */
#include "codecs/component.h"

namespace dazud::codecs {

CodecError codecErrorFromStatus(qre::Status status) {
    using qre::Status;
    switch (status) {
        case Status::Ok: return CodecError::None;
        case Status::NotInitialized: return CodecError::NotInitialized;
        // Too little data and no sync found are reported alike: this call has no output.
        case Status::NotEnoughData:
        case Status::SyncNotFound: return CodecError::NoOutput;
        case Status::NullArgument: return CodecError::NullPointer;
        case Status::InitFailed: return CodecError::InitFailed;
        case Status::NoBufferSpace: return CodecError::NotEnoughBuffer;
        case Status::EndOfStream: return CodecError::EndOfStream;
        case Status::OutOfMemory: return CodecError::OutOfMemory;
        case Status::InvalidStream: return CodecError::InvalidStream;
        case Status::Unsupported: return CodecError::Unsupported;
        case Status::NotImplemented: return CodecError::NotImplemented;
        case Status::InvalidParameter: return CodecError::InvalidParameter;
        // Also catches any status added to the core without a case here.
        default: return CodecError::Failed;
    }
}

}  // namespace dazud::codecs

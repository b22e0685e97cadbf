#include "foundation/error_codes.h"

namespace dazud {

const char* libraryErrorText(LibraryError code) {
    return code == LibraryError::NotInitialized ? "Library not initialized" : nullptr;
}

const char* transcoderErrorText(TranscoderError code) {
    switch (code) {
        case TranscoderError::NoChain: return "No chain";
        case TranscoderError::UndefinedSocketType: return "Undefined socket type";
        case TranscoderError::UnsupportedInterlacedConversion: return "Unsupported interlaced video conversion";
        case TranscoderError::NoCodec: return "No codec";
        case TranscoderError::UnsupportedVideoConversion: return "Unsupported uncompressed video conversion";
        case TranscoderError::InputFull: return "Input full";
        case TranscoderError::InputNeeded: return "Input needed";
    }
    return nullptr;
}

const char* codecErrorText(CodecError code) {
    switch (code) {
        case CodecError::None: break;
        case CodecError::InitFailed: return "Failed to initialize codec";
        case CodecError::NoDecoderConfig: return "No decoder configuration data";
        case CodecError::NoOutput: return "No output / insufficient input data";
        case CodecError::NotEnoughBuffer: return "Not enough buffer for output data";
        case CodecError::Unsupported: return "Unsupported format/operation";
        case CodecError::Failed: return "Unknown failure. See error hint for more info.";
        case CodecError::NotInitialized: return "Not initialized";
        case CodecError::NullPointer: return "Null pointer parameter";
        case CodecError::EndOfStream: return "End of stream";
        case CodecError::OutOfMemory: return "Failed to allocate memory";
        case CodecError::InvalidStream: return "Invalid stream";
        case CodecError::NotImplemented: return "Operation not implemented";
        case CodecError::InvalidParameter: return "Invalid parameter";
        case CodecError::InvalidOperation: return "Invalid operation";
        case CodecError::MissingDependency: return "Missing dependency";
        case CodecError::StreamOpen: return "Failed to open a user stream";
        case CodecError::StreamRead: return "Failed to read from a user stream";
        case CodecError::StreamWrite: return "Failed to write to a user stream";
        case CodecError::StreamSeek: return "Failed to seek in a user stream";
        case CodecError::BuffersFull: return "Internal buffers are full";
        case CodecError::QuickSyncNotFound: return "Intel Quick Sync Video not found";
        case CodecError::AmdVceNotFound: return "AMD VCE not found";
        case CodecError::NvencNotFound: return "Nvidia NVENC not found";
    }
    return nullptr;
}

}  // namespace dazud

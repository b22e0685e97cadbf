// The facilities and codes of an error record, and their messages.
#pragma once

#include <cstdint>

#include <kestrune/error_codes.h>

namespace dazud {

/// Who reports an error, and so what its code means.
enum class Facility : uint32_t {
    None = KST_FACILITY_NONE,
    System = KST_FACILITY_SYSTEM,
    CRuntime = KST_FACILITY_C_RUNTIME,
    Library = KST_FACILITY_LIBRARY,
    Transcoder = KST_FACILITY_TRANSCODER,
    Codec = KST_FACILITY_CODEC,
};

/// Failures of the operating system. The hint names the file.
enum class SystemError : uint32_t {
    FileNotFound = KST_SYSTEM_ERROR_FILE_NOT_FOUND,
    DirectoryNotFound = KST_SYSTEM_ERROR_DIRECTORY_NOT_FOUND,
    AccessDenied = KST_SYSTEM_ERROR_ACCESS_DENIED,
    FileExists = KST_SYSTEM_ERROR_FILE_EXISTS,
    DiskFull = KST_SYSTEM_ERROR_DISK_FULL,
    LibraryNotFound = KST_SYSTEM_ERROR_LIBRARY_NOT_FOUND,
    SymbolNotFound = KST_SYSTEM_ERROR_SYMBOL_NOT_FOUND,
};

/// Failures of the library as a whole.
enum class LibraryError : uint32_t {
    NotInitialized = KST_LIBRARY_ERROR_NOT_INITIALIZED,
};

/// Failures to build or to drive a transcoder.
enum class TranscoderError : uint32_t {
    NoChain = KST_TRANSCODER_ERROR_NO_CHAIN,
    UndefinedSocketType = KST_TRANSCODER_ERROR_UNDEFINED_SOCKET_TYPE,
    UnsupportedInterlacedConversion = KST_TRANSCODER_ERROR_UNSUPPORTED_INTERLACED_CONVERSION,
    NoCodec = KST_TRANSCODER_ERROR_NO_CODEC,
    UnsupportedVideoConversion = KST_TRANSCODER_ERROR_UNSUPPORTED_VIDEO_CONVERSION,
    InputFull = KST_TRANSCODER_ERROR_INPUT_FULL,
    InputNeeded = KST_TRANSCODER_ERROR_INPUT_NEEDED,
};

/// Failures of a codec, filter, demultiplexer or multiplexer.
enum class CodecError : uint32_t {
    None = KST_CODEC_ERROR_NONE,
    InitFailed = KST_CODEC_ERROR_INIT_FAILED,
    NoDecoderConfig = KST_CODEC_ERROR_NO_DECODER_CONFIG,
    NoOutput = KST_CODEC_ERROR_NO_OUTPUT,
    NotEnoughBuffer = KST_CODEC_ERROR_NOT_ENOUGH_BUFFER,
    Unsupported = KST_CODEC_ERROR_UNSUPPORTED,
    Failed = KST_CODEC_ERROR_FAILED,
    NotInitialized = KST_CODEC_ERROR_NOT_INITIALIZED,
    NullPointer = KST_CODEC_ERROR_NULL_POINTER,
    EndOfStream = KST_CODEC_ERROR_END_OF_STREAM,
    OutOfMemory = KST_CODEC_ERROR_OUT_OF_MEMORY,
    InvalidStream = KST_CODEC_ERROR_INVALID_STREAM,
    NotImplemented = KST_CODEC_ERROR_NOT_IMPLEMENTED,
    InvalidParameter = KST_CODEC_ERROR_INVALID_PARAMETER,
    InvalidOperation = KST_CODEC_ERROR_INVALID_OPERATION,
    MissingDependency = KST_CODEC_ERROR_MISSING_DEPENDENCY,
    StreamOpen = KST_CODEC_ERROR_STREAM_OPEN,
    StreamRead = KST_CODEC_ERROR_STREAM_READ,
    StreamWrite = KST_CODEC_ERROR_STREAM_WRITE,
    StreamSeek = KST_CODEC_ERROR_STREAM_SEEK,
    BuffersFull = KST_CODEC_ERROR_BUFFERS_FULL,
    QuickSyncNotFound = KST_CODEC_ERROR_QUICK_SYNC_NOT_FOUND,
    AmdVceNotFound = KST_CODEC_ERROR_AMD_VCE_NOT_FOUND,
    NvencNotFound = KST_CODEC_ERROR_NVENC_NOT_FOUND,
};

/// The message of a code, or null for a code that has none.
const char* libraryErrorText(LibraryError code);
const char* transcoderErrorText(TranscoderError code);
const char* codecErrorText(CodecError code);

}  // namespace dazud

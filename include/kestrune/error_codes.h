/* The facilities and codes that an error record can hold. */
#pragma once

/** Who reports an error, and so what its code means. */
enum KstFacility {
    KST_FACILITY_NONE = 0,       /**< No error. */
    KST_FACILITY_SYSTEM = 1,     /**< The code is a `KstSystemError`. */
    KST_FACILITY_C_RUNTIME = 4,  /**< The code is an `errno` value: `EISDIR` for a directory named as a file. */
    KST_FACILITY_LIBRARY = 5,    /**< The code is a `KstLibraryError`. */
    KST_FACILITY_TRANSCODER = 6, /**< The code is a `KstTranscoderError`. */
    KST_FACILITY_CODEC = 9,      /**< The code is a `KstCodecError`. */
};

/** Failures of the operating system. The hint names the file. */
enum KstSystemError {
    KST_SYSTEM_ERROR_FILE_NOT_FOUND = 2,
    KST_SYSTEM_ERROR_DIRECTORY_NOT_FOUND = 3,
    KST_SYSTEM_ERROR_ACCESS_DENIED = 5,
    KST_SYSTEM_ERROR_FILE_EXISTS = 80, /**< Output files are never overwritten. */
    KST_SYSTEM_ERROR_DISK_FULL = 112,
    KST_SYSTEM_ERROR_LIBRARY_NOT_FOUND = 126,
    KST_SYSTEM_ERROR_SYMBOL_NOT_FOUND = 127,
};

/** Failures of the library as a whole. */
enum KstLibraryError {
    KST_LIBRARY_ERROR_NOT_INITIALIZED = 10, /**< `kst_initialize` has not been called. */
};

/** Failures to build or to drive a transcoder. */
enum KstTranscoderError {
    KST_TRANSCODER_ERROR_NO_CHAIN = 1,
    KST_TRANSCODER_ERROR_UNDEFINED_SOCKET_TYPE = 2,
    KST_TRANSCODER_ERROR_UNSUPPORTED_INTERLACED_CONVERSION = 3,
    KST_TRANSCODER_ERROR_NO_CODEC = 4,
    KST_TRANSCODER_ERROR_UNSUPPORTED_VIDEO_CONVERSION = 5,
    KST_TRANSCODER_ERROR_INPUT_FULL = 6,   /**< Pull before pushing more. */
    KST_TRANSCODER_ERROR_INPUT_NEEDED = 7, /**< Push before pulling more. */
};

/** Failures of a codec, filter, demultiplexer or multiplexer. */
enum KstCodecError {
    KST_CODEC_ERROR_NONE = 0,
    KST_CODEC_ERROR_INIT_FAILED = 1,
    KST_CODEC_ERROR_NO_DECODER_CONFIG = 2,
    KST_CODEC_ERROR_NO_OUTPUT = 3, /**< Not a failure: more input is needed. */
    KST_CODEC_ERROR_NOT_ENOUGH_BUFFER = 4,
    KST_CODEC_ERROR_UNSUPPORTED = 5,
    KST_CODEC_ERROR_FAILED = 6, /**< The hint may say more. */
    KST_CODEC_ERROR_NOT_INITIALIZED = 7,
    KST_CODEC_ERROR_NULL_POINTER = 8,
    KST_CODEC_ERROR_END_OF_STREAM = 9, /**< Not a failure: everything has been delivered. */
    KST_CODEC_ERROR_OUT_OF_MEMORY = 10,
    KST_CODEC_ERROR_INVALID_STREAM = 11,
    KST_CODEC_ERROR_NOT_IMPLEMENTED = 12,
    KST_CODEC_ERROR_INVALID_PARAMETER = 13,
    KST_CODEC_ERROR_INVALID_OPERATION = 14,
    KST_CODEC_ERROR_MISSING_DEPENDENCY = 15,
    KST_CODEC_ERROR_STREAM_OPEN = 16,
    KST_CODEC_ERROR_STREAM_READ = 17,
    KST_CODEC_ERROR_STREAM_WRITE = 18,
    KST_CODEC_ERROR_STREAM_SEEK = 19,
    KST_CODEC_ERROR_BUFFERS_FULL = 20,
    KST_CODEC_ERROR_QUICK_SYNC_NOT_FOUND = 21,
    KST_CODEC_ERROR_AMD_VCE_NOT_FOUND = 22,
    KST_CODEC_ERROR_NVENC_NOT_FOUND = 23,
};

// The interface of the speech codecs: a constant table of functions that work in memory which the caller provides.
//
// A caller takes the defaults from QueryInfo, adjusts them, provides the banks that QueryBanks describes, calls Init
// and then codes frame by frame. Discarding the banks ends the use. One handle serves one thread at a time.
#pragma once

#include <cstdint>

#include "primitives/audio/g711.h"

namespace dazud::codecs::speech {

using primitives::PcmLaw;

enum class SpeechStatus : int32_t {
    Ok = 0,
    NullArgument = -1,
    UnsupportedVad = -2,
    UnsupportedBitRate = -4,
    UnsupportedPcmFormat = -5,
    NoOperation = -6,  ///< wrong direction, too little PCM, no output buffer, unknown frame type, not supported
    NullHandle = -7,
    EmptyBank = -8,
    OutOfRange = -10,
};

enum class Direction : int32_t {
    Encode = 0,
    Decode = 1,
    Duplex = 2,  ///< PCM in and out; only QueryOutputSize knows it
};

/// What a G.711 frame holds. G.726 has one kind of frame and ignores the type.
enum class FrameType : int32_t {
    Lost = -1,
    NoData = 0,              ///< the silence goes on
    SilenceDescription = 1,  ///< a SID frame of 2 bytes
    Speech = 3,
};

struct PcmFormat {
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;
    int32_t channels = 0;

    bool operator==(const PcmFormat&) const = default;
};

struct SpeechCodecModes {
    int32_t bitRate = 0;
    int32_t reserved1 = 0;
    int32_t vad = 0;  ///< 1: the encoder detects voice activity and describes silence instead of coding it
    int32_t reserved2 = 0;
    int32_t postFilter = 0;  ///< 1: the decoder post-filters comfort noise
    int32_t channelMode = 0;
};

struct SpeechCodecOptions {
    Direction direction = Direction::Encode;
    PcmLaw law = PcmLaw::Linear;
    int32_t frameBytes = 0;  ///< of PCM
    PcmFormat pcmFormat;
    int32_t modeCount = 0;  ///< words in `modes`
    SpeechCodecModes modes;
};

struct SpeechCodecInfo {
    const char* name = nullptr;
    int32_t maxFrameBytes = 0;  ///< of the largest coded frame
    int32_t pcmFormatCount = 0;
    const PcmFormat* pcmFormats = nullptr;
    int32_t bitRateCount = 0;
    const int32_t* bitRates = nullptr;
    SpeechCodecOptions options;
};

enum class BankKind : int32_t {
    Persistent = 0,
    Scratch = 1,  ///< its contents need not survive from one call to the next
};

struct MemoryBank {
    void* data = nullptr;  ///< set by the caller
    int32_t byteCount = 0;
    int32_t alignment = 0;
    BankKind kind = BankKind::Persistent;
    int32_t space = 0;
};

/// 16-bit samples, which need not be aligned. After a call, `byteCount` is what was consumed or produced.
struct PcmStream {
    void* data = nullptr;
    int32_t byteCount = 0;
    PcmFormat format;
    int32_t bitRate = 0;
};

/// Coded bytes. After a call, `byteCount` is what was consumed or produced.
struct SpeechBitstream {
    uint8_t* data = nullptr;
    int32_t byteCount = 0;
    FrameType frameType = FrameType::NoData;
    int32_t bitRate = 0;
};

/// An initialised codec: the address of its first bank.
using SpeechHandle = void*;

struct SpeechCodecFunctions {
    int32_t kind;
    /// The size of a SpeechCodecInfo.
    SpeechStatus (*QueryInfoSize)(int32_t* size);
    /// The codec's abilities, with the options of `handle` or, if that is null, the defaults.
    SpeechStatus (*QueryInfo)(SpeechHandle handle, SpeechCodecInfo* info);
    SpeechStatus (*QueryBankCount)(const SpeechCodecOptions* options, int32_t* count);
    SpeechStatus (*QueryBanks)(const SpeechCodecOptions* options, MemoryBank* banks);
    SpeechStatus (*Init)(const SpeechCodecOptions* options, const MemoryBank* banks, SpeechHandle* handle);
    /// Forgets all history and takes new modes.
    SpeechStatus (*Reset)(const SpeechCodecModes* modes, SpeechHandle handle);
    /// Takes new modes and keeps the history.
    SpeechStatus (*SetModes)(const SpeechCodecModes* modes, SpeechHandle handle);
    /// Codes at most one frame.
    SpeechStatus (*Encode)(SpeechHandle handle, PcmStream* input, SpeechBitstream* output);
    /// Decodes at most one frame. A null `input` stands for a lost frame.
    SpeechStatus (*Decode)(SpeechHandle handle, SpeechBitstream* input, PcmStream* output);
    /// The most bytes that `inputBytes` of input can give.
    SpeechStatus (*QueryOutputSize)(const SpeechCodecOptions* options, int32_t bitRate, int32_t inputBytes,
                                    int32_t* outputBytes);
    SpeechStatus (*SetFrameSize)(const SpeechCodecOptions* options, SpeechHandle handle, int32_t frameSize);
};

/// "G711A" and "G711U": 64 kbit/s, with silence suppression and concealment. The decoder lags by 30 samples.
extern const SpeechCodecFunctions g711ALawFunctions;
extern const SpeechCodecFunctions g711MuLawFunctions;

/// "G726" at 16 to 40 kbit/s, with the first code word in the lowest or the highest bits of a byte. A decoder whose
/// `law` is not Linear puts one G.711 code into each output sample.
extern const SpeechCodecFunctions g726LsbFirstFunctions;
extern const SpeechCodecFunctions g726MsbFirstFunctions;

}  // namespace dazud::codecs::speech

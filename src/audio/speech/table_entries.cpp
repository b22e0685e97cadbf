/*
 * Checks arguments, describes abilities and memory, and works out sizes for codecs whose PCM frame
 * is fixed. Nothing is stored here: results go into the caller's objects, and a refusal comes back
 * as a status. The caller attaches memory between describeStateBank and checkBank.
 */
#include "audio/speech/table_entries.h"

#include <limits>

namespace dazud::codecs::speech {

SpeechStatus queryInfoSize(int32_t* size) {
    if (size == nullptr) return SpeechStatus::NullArgument;
    *size = sizeof(SpeechCodecInfo);
    return SpeechStatus::Ok;
}

SpeechStatus refuseFrameSize(const SpeechCodecOptions* options, SpeechHandle handle, int32_t frameSize) {
    if (options == nullptr) return SpeechStatus::NullArgument;
    if (handle == nullptr) return SpeechStatus::NullHandle;
    return frameSize < 1 ? SpeechStatus::OutOfRange : SpeechStatus::NoOperation;
}

void describeCodec(const char* name, int32_t maxFrameBytes, std::span<const int32_t> bitRates, SpeechCodecInfo& info) {
    info.name = name;
    info.maxFrameBytes = maxFrameBytes;
    info.pcmFormatCount = 1;
    info.pcmFormats = &kTelephonePcm;
    info.bitRateCount = static_cast<int32_t>(bitRates.size());
    // Only the pointer is kept, so the array behind the span must outlive the use of `info`.
    info.bitRates = bitRates.data();
    info.options.frameBytes = kPcmFrameBytes;
    info.options.pcmFormat = kTelephonePcm;
    info.options.modeCount = sizeof(SpeechCodecModes) / sizeof(int32_t);
}

SpeechStatus describeStateBank(Direction direction, size_t encoderBytes, size_t decoderBytes, MemoryBank& bank) {
    // This overwrites the data pointer too, so memory is attached only afterwards. A refused
    // direction such as Duplex leaves the size at 0.
    bank = {.alignment = kBankAlignment, .kind = BankKind::Persistent};
    if (direction != Direction::Encode && direction != Direction::Decode) return SpeechStatus::NoOperation;
    bank.byteCount = static_cast<int32_t>(direction == Direction::Encode ? encoderBytes : decoderBytes);
    return SpeechStatus::Ok;
}

SpeechStatus checkBank(const MemoryBank& bank) {
    if (bank.data == nullptr) return SpeechStatus::NullArgument;
    return bank.byteCount < 1 ? SpeechStatus::EmptyBank : SpeechStatus::Ok;
}

SpeechStatus outputSizeFor(Direction direction, int32_t codedFrameBytes, int32_t inputBytes, int32_t& outputBytes) {
    const int64_t samples = inputBytes / kSampleBytes;
    // Less than one frame counts as none, but above that a partial frame counts in full: one and a
    // half frames give two.
    const int64_t pcmFrames = samples < kFrameSamples ? 0 : (samples + kFrameSamples - 1) / kFrameSamples;
    int64_t bytes = 0;
    switch (direction) {
        case Direction::Encode: bytes = pcmFrames * codedFrameBytes; break;
        // Coded input is rounded down: 25 bytes in coded frames of 10 give two PCM frames.
        // `codedFrameBytes` must not be 0.
        case Direction::Decode: bytes = int64_t{inputBytes / codedFrameBytes} * kPcmFrameBytes; break;
        case Direction::Duplex: bytes = pcmFrames * kPcmFrameBytes; break;
    }
    if (bytes == 0) return SpeechStatus::NoOperation;
    if (bytes > std::numeric_limits<int32_t>::max()) return SpeechStatus::OutOfRange;
    outputBytes = static_cast<int32_t>(bytes);
    return SpeechStatus::Ok;
}

}  // namespace dazud::codecs::speech

#include "audio/convert/pcm_converter.h"

#include <algorithm>

namespace dazud::codecs {

bool PcmConverter::open(StreamInfo* input, StreamInfo* output, CodecParams* /*params*/) {
    close();
    clearError();
    if (!input || !output) return fail(CodecError::NullPointer);
    const auto* audioInput = dynamic_cast<AudioStreamInfo*>(input);
    const auto* audioOutput = dynamic_cast<AudioStreamInfo*>(output);
    if (!audioInput || !audioOutput) return fail(CodecError::InvalidParameter);

    const RefPtr<AudioStreamInfo> inputInfo = audioInput->clone();
    const RefPtr<AudioStreamInfo> outputInfo = audioOutput->clone();
    completeBytesPerFrame(*inputInfo);
    completeBytesPerFrame(*outputInfo);
    if (const ErrorInfo error = converter_.open(*inputInfo, *outputInfo); error.failed()) return fail(error);

    input_ = {static_cast<size_t>(inputInfo->bytesPerFrame()), static_cast<double>(inputInfo->sampleRate())};
    output_ = {static_cast<size_t>(outputInfo->bytesPerFrame()), static_cast<double>(outputInfo->sampleRate())};
    setOpen(inputInfo, outputInfo);
    return true;
}

bool PcmConverter::process(MediaSample* input, MediaSample* output) {
    clearError();
    if (!isOpen()) return fail(CodecError::InvalidOperation);
    if (!output || !output->buffer()) return fail(CodecError::NullPointer);

    if (input && nextInputTime_ && input->startTime() > *nextInputTime_ + kSoundGapTolerance) {
        gaps_ += input->startTime() - *nextInputTime_;
    }
    // Whole frames are converted where they lie. One that is split between inputs is put together first.
    const std::span<const uint8_t> bytes = input ? input->bytes() : std::span<uint8_t>();
    const bool split = !bytes.empty() && (!partialFrame_.empty() || bytes.size() < input_.frameBytes);
    const size_t frames = split ? 1 : std::min(bytes.size() / input_.frameBytes, converter_.blockSize());
    const std::span<uint8_t> room = output->buffer()->freeBytes();
    if (room.size() < converter_.outputFramesFor(frames) * output_.frameBytes)
        return fail(CodecError::InvalidParameter);

    const auto taken =
        bytes.first(std::min(bytes.size(), frames * input_.frameBytes - (split ? partialFrame_.size() : 0)));
    if (split) partialFrame_.insert(partialFrame_.end(), taken.begin(), taken.end());
    size_t delivered = 0;
    if (!split || partialFrame_.size() == input_.frameBytes) {
        delivered = converter_.convert(split ? partialFrame_.data() : taken.data(), frames, room.data());
        partialFrame_.clear();
    }
    if (!taken.empty()) consume(*input, taken.size());
    if (delivered > 0) deliver(*output, delivered);
    return true;
}

bool PcmConverter::close() {
    setClosed();
    converter_ = {};
    partialFrame_.clear();
    firstStartTime_.reset();
    nextInputTime_.reset();
    gaps_ = 0;
    outputFramesTotal_ = 0;
    return true;
}

int32_t PcmConverter::outputBufferSize() {
    if (!requireOpen()) return 0;
    return static_cast<int32_t>(converter_.outputFramesFor(converter_.blockSize()) * output_.frameBytes);
}

int32_t PcmConverter::inputBufferSize() {
    return requireOpen() ? static_cast<int32_t>(converter_.blockSize() * input_.frameBytes) : 0;
}

bool PcmConverter::flush() {
    if (!isOpen()) return fail(CodecError::InvalidOperation);
    std::vector<uint8_t> discarded(outputBufferSize());
    converter_.convert(nullptr, 0, discarded.data());
    partialFrame_.clear();
    nextInputTime_.reset();
    gaps_ = 0;
    outputFramesTotal_ = 0;
    return true;
}

void PcmConverter::consume(MediaSample& input, size_t bytes) {
    input.buffer()->remove(static_cast<int32_t>(bytes));
    const double start = input.startTime();
    if (start < 0) return;
    if (!firstStartTime_) firstStartTime_ = start;
    input.setStartTime(start + static_cast<double>(bytes) / static_cast<double>(input_.frameBytes) / input_.sampleRate);
    nextInputTime_ = input.startTime();
}

void PcmConverter::deliver(MediaSample& output, size_t frames) {
    output.buffer()->commit(static_cast<int32_t>(frames * output_.frameBytes));
    output.setStartTime(firstStartTime_.value_or(0) + gaps_ +
                        static_cast<double>(outputFramesTotal_) / output_.sampleRate);
    output.setEndTime(kNoTime);
    outputFramesTotal_ += frames;
}

RefPtr<Codec> createPcmConverter() {
    return makeRef<PcmConverter>();
}

}  // namespace dazud::codecs

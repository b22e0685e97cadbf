/*
 * Wraps the block converter as a codec that takes samples of any byte length and stamps its output
 * with times. Each call either hands out frames held back earlier or converts new input,
 * completing a frame split between inputs first. Consumed input leaves anchors, pairs of a byte
 * offset and a time, wherever its stamps depart from a continuous line. Output is cut at those
 * anchors, so that one delivered sample never spans a jump in time; the rest waits as pending.
 * Running totals of input bytes and output frames tie both sides together.
 */
#include "audio/convert/pcm_converter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/media_clock.h"

namespace dazud::codecs {

bool PcmConverter::open(StreamInfo* input, StreamInfo* output, CodecParams* /*params*/) {
    // Closing first means that a failed open leaves the codec closed, even if it was open before.
    close();
    clearError();
    if (!input || !output) return fail(CodecError::NullPointer);
    const auto* audioInput = dynamic_cast<AudioStreamInfo*>(input);
    const auto* audioOutput = dynamic_cast<AudioStreamInfo*>(output);
    if (!audioInput || !audioOutput) return fail(CodecError::InvalidParameter);

    // Works on clones, so that filling in the bytes per frame does not alter the caller's
    // descriptions.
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
    // Held frames go out before new input is looked at. Such a call consumes nothing, so the
    // caller has to offer the same input again.
    if (pendingOffset_ < pending_.size()) return deliverPending(*output);
    // Whole frames are converted where they lie. One that is split between inputs is put together first.
    const std::span<const uint8_t> bytes = input ? input->bytes() : std::span<uint8_t>();
    // With frames of 4 bytes, an input of 2 bytes is stored and yields nothing. If 8 bytes follow,
    // 2 of them complete the frame, that one frame is converted, and 6 bytes stay for the next
    // call.
    const bool split = !bytes.empty() && (!partialFrame_.empty() || bytes.size() < input_.frameBytes);
    const size_t frames = split ? 1 : std::min(bytes.size() / input_.frameBytes, converter_.blockSize());
    const std::span<uint8_t> room = output->buffer()->freeBytes();
    // Tested before anything is taken, so after this failure the input and the partial frame are
    // intact and the call can be repeated with more room.
    if (room.size() < converter_.outputFramesFor(frames) * output_.frameBytes)
        return fail(CodecError::InvalidParameter);

    const auto taken =
        bytes.first(std::min(bytes.size(), frames * input_.frameBytes - (split ? partialFrame_.size() : 0)));
    if (split) partialFrame_.insert(partialFrame_.end(), taken.begin(), taken.end());
    size_t delivered = 0;
    if (!split || partialFrame_.size() == input_.frameBytes) {
        // Writes straight into the free space of the output; the bytes count as its data only once
        // `deliver` commits them. Without input, `frames` is 0 and the resampler is drained.
        delivered = converter_.convert(split ? partialFrame_.data() : taken.data(), frames, room.data());
        // When draining, this also drops an incomplete frame that no further input will finish.
        partialFrame_.clear();
    }
    // Must precede `deliver`, which needs the anchor of this input to cut and time the frames.
    if (!taken.empty()) consume(*input, taken.size());
    if (delivered > 0) deliver(*output, room.data(), delivered);
    return true;
}

bool PcmConverter::close() {
    setClosed();
    converter_ = {};
    partialFrame_.clear();
    firstStartTime_.reset();
    anchors_.clear();
    inputBytesTotal_ = 0;
    outputFramesTotal_ = 0;
    pending_.clear();
    pendingOffset_ = 0;
    return true;
}

int32_t PcmConverter::outputBufferSize() {
    if (!requireOpen()) return 0;
    return static_cast<int32_t>(converter_.outputFramesFor(converter_.blockSize()) * output_.frameBytes);
}

int32_t PcmConverter::inputBufferSize() {
    return requireOpen() ? static_cast<int32_t>(converter_.blockSize() * input_.frameBytes) : 0;
}

// Stays open but discards the sound in flight: one call without input drains the resampler into a
// throwaway buffer. Anchors and totals restart together, since anchor offsets count from the byte
// total. `firstStartTime_` survives, unlike in `close`.
bool PcmConverter::flush() {
    if (!isOpen()) return fail(CodecError::InvalidOperation);
    std::vector<uint8_t> discarded(outputBufferSize());
    converter_.convert(nullptr, 0, discarded.data());
    partialFrame_.clear();
    anchors_.clear();
    inputBytesTotal_ = 0;
    outputFramesTotal_ = 0;
    pending_.clear();
    pendingOffset_ = 0;
    return true;
}

void PcmConverter::consume(MediaSample& input, size_t bytes) {
    input.buffer()->remove(static_cast<int32_t>(bytes));
    const double start = input.startTime();
    // A negative start counts as no time: no anchor is set, but the bytes still add to the total,
    // so later offsets stay right.
    if (start >= 0) {
        if (!firstStartTime_) firstStartTime_ = start;
        const auto seconds = [&](uint64_t count) {
            // For example, 1920 bytes in frames of 4 at 48000 Hz are 480 frames, or 0.01 seconds.
            // If the last anchor is at offset 0 and time 0, a next start of 0.01 continues its
            // line, while 0.5 sets an anchor at offset 1920.
            return static_cast<double>(count) / static_cast<double>(input_.frameBytes) / input_.sampleRate;
        };
        // An input whose time lies within a stamp's rounding of where the input before it reaches continues its line.
        const bool departs =
            anchors_.empty() || std::abs(anchors_.back().time + seconds(inputBytesTotal_ - anchors_.back().offset) -
                                         start) > platform::kSoundStampRounding;
        if (departs) anchors_.push_back({inputBytesTotal_, start});
        // What remains in the input gets the time of its own first byte, so offering it again
        // continues the line.
        input.setStartTime(start + seconds(bytes));
    }
    inputBytesTotal_ += bytes;
}

// The output frames from `firstFrame` on that come from the input before the next anchor, which starts a sample of its
// own. Anchors that lie behind `firstFrame` are forgotten but for the one it counts from.
size_t PcmConverter::framesBeforeNextAnchor(uint64_t firstFrame) {
    const double inputPerOutputFrame = input_.sampleRate / output_.sampleRate;
    const auto inputFrame = [&](const Anchor& anchor) {
        return static_cast<double>(anchor.offset) / static_cast<double>(input_.frameBytes);
    };
    // The output position in input frames. Anchors are compared as fractions of frames, because an
    // input may begin in the middle of one.
    const double position = static_cast<double>(firstFrame) * inputPerOutputFrame;
    while (anchors_.size() > 1 && inputFrame(anchors_[1]) <= position) anchors_.pop_front();
    // No later anchor means no limit, so the caller's own count decides.
    if (anchors_.size() < 2) return std::numeric_limits<size_t>::max();
    // Rounds up to the first output frame at or past the anchor. From 48000 to 24000 Hz, an anchor
    // at input frame 481 gives 241, so 41 frames remain from frame 200. The result is at least 1,
    // which keeps delivery moving.
    const auto next = static_cast<uint64_t>(std::ceil(inputFrame(anchors_[1]) / inputPerOutputFrame));
    return static_cast<size_t>(std::max<uint64_t>(next, firstFrame + 1) - firstFrame);
}

double PcmConverter::timeOfOutputFrame(uint64_t frame) const {
    // Input that had no times counts from the first start ever seen, or from 0.
    if (anchors_.empty()) return firstStartTime_.value_or(0) + static_cast<double>(frame) / output_.sampleRate;
    // Relies on `framesBeforeNextAnchor` having just dropped outdated anchors. With the anchor at
    // input frame 480 and time 0.5, output frame 300 at 24000 Hz is input frame 600 at 48000 Hz,
    // hence 0.5 + 120 / 48000 = 0.5025.
    const Anchor& anchor = anchors_.front();
    const double anchorFrame = static_cast<double>(anchor.offset) / static_cast<double>(input_.frameBytes);
    return anchor.time +
           (static_cast<double>(frame) * input_.sampleRate / output_.sampleRate - anchorFrame) / input_.sampleRate;
}

// Of `count` frames written behind the output's data, those that the next anchor does not reach are delivered; the
// others wait for the next call.
void PcmConverter::deliver(MediaSample& output, const uint8_t* frames, size_t count) {
    const size_t now = std::min(count, framesBeforeNextAnchor(outputFramesTotal_));
    // `pending_` is empty here, as `process` converts nothing while frames wait, so assigning
    // loses none.
    if (now < count) {
        pending_.assign(frames + now * output_.frameBytes, frames + count * output_.frameBytes);
        pendingOffset_ = 0;
    }
    std::ignore = output.buffer()->commit(static_cast<int32_t>(now * output_.frameBytes));
    // Reads the total before it advances, as the time belongs to the first frame delivered.
    output.setStartTime(timeOfOutputFrame(outputFramesTotal_));
    output.setEndTime(kNoTime);
    outputFramesTotal_ += now;
}

bool PcmConverter::deliverPending(MediaSample& output) {
    const std::span<uint8_t> room = output.buffer()->freeBytes();
    // Pending frames may cross further anchors, so they can take several calls, each with its own
    // start time.
    const size_t frames = std::min({(pending_.size() - pendingOffset_) / output_.frameBytes,
                                    room.size() / output_.frameBytes, framesBeforeNextAnchor(outputFramesTotal_)});
    // Reached only if the room is less than one frame, because the other two limits are at least 1
    // here.
    if (frames == 0) return fail(CodecError::InvalidParameter);
    std::copy_n(pending_.begin() + static_cast<ptrdiff_t>(pendingOffset_), frames * output_.frameBytes, room.begin());
    std::ignore = output.buffer()->commit(static_cast<int32_t>(frames * output_.frameBytes));
    output.setStartTime(timeOfOutputFrame(outputFramesTotal_));
    output.setEndTime(kNoTime);
    outputFramesTotal_ += frames;
    pendingOffset_ += frames * output_.frameBytes;
    // Emptying both lets the next `process` take input again.
    if (pendingOffset_ >= pending_.size()) {
        pending_.clear();
        pendingOffset_ = 0;
    }
    return true;
}

RefPtr<Codec> createPcmConverter() {
    return makeRef<PcmConverter>();
}

}  // namespace dazud::codecs

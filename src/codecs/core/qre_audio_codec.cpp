#include "codecs/core/qre_audio_codec.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

#include "codecs/core/core_types.h"
#include "codecs/core/sample_proxy.h"
#include "codecs/params/audio_params.h"
#include "platform/media_clock.h"

namespace dazud::codecs {

using qre::Status;

namespace {

constexpr int32_t kDefaultBitrate = 128000;

// False for a failure, and for the end of the stream.
bool canGoOn(Status status) {
    return status == Status::Ok || status == Status::NotEnoughData;
}

}  // namespace

bool QreAudioCodec::open(StreamInfo* input, StreamInfo* output, CodecParams* params) {
    if (isOpen()) return fail(CodecError::InvalidOperation);
    clearError();
    if (!asAudio(input) || !asAudio(output)) return fail(CodecError::InvalidParameter);
    if (input->streamType() != inputType_ || output->streamType() != outputType_) return fail(CodecError::Failed);
    return guarded([&] { return openCore(*asAudio(input), *asAudio(output), params); });
}

bool QreAudioCodec::openCore(const AudioStreamInfo& input, const AudioStreamInfo& output, CodecParams* params) {
    outputInfo_ = output.clone();
    const auto coreParams = configureParams(input, output, params);
    if (!coreParams) return false;
    core_ = createCore();
    if (!setStatus(core_->Init(coreParams.get()))) return explain(core_->TakeRefusal());

    // A decoder suggests its sizes before it knows anything else.
    qre::AudioCodecParams sizes;
    std::ignore = core_->GetInfo(&sizes);
    inputFrameSize_ = static_cast<int32_t>(sizes.suggestedInputSize);
    outputFrameSize_ = static_cast<int32_t>(sizes.suggestedOutputSize);

    staging_.reset();
    if (coreParams->inputInfo.streamType != qre::AudioStreamType::AacMp4) {
        staging_ = createMediaSample();
        staging_->setBuffer(createMediaBuffer(inputFrameSize_));
        if (!staging_->buffer()) return fail(CodecError::OutOfMemory);
    }
    timeBase_ = kNoTime;
    timed_ = false;
    silentFramesFed_ = 0;
    fed_ = false;
    delivered_ = false;
    lastRefusal_.clear();
    inputTimes_.clear();
    bytesStaged_ = 0;
    bytesConsumed_ = 0;
    decodedEnd_ = 0;
    pcmFrameBytes_ = inputType_ == StreamType::LPCM ? input.bytesPerFrame() : 0;
    timeline_.reset(pcmFrameBytes_, input.sampleRate());
    refreshOutputInfo();
    setOpen(input.clone(), outputInfo_);
    return report(CodecError::None);
}

bool QreAudioCodec::process(MediaSample* input, MediaSample* output) {
    if (!isOpen()) return fail(CodecError::Failed);
    if (!output) return fail(CodecError::NullPointer);
    if (!staging_ && (!input || !input->buffer())) {
        output->reset();
        return !endedWithoutSound(/*draining=*/true, Status::EndOfStream, *output) && fail(CodecError::NoOutput);
    }
    if (!output->buffer() || output->buffer()->freeLinearSpace() < outputFrameSize_)
        return fail(CodecError::NotEnoughBuffer);
    if (timeBase_ < 0 && !isEmpty(input)) {
        timeBase_ = std::max(0.0, input->startTime());
        timed_ = input->startTime() >= 0;
    }

    const bool draining = isEmpty(input);
    fed_ = fed_ || !draining;
    return guarded([&] {
        const Status status = staging_ ? codeStagedFrame(input, *output) : codeFrame(input, *output);
        const std::string reason = core_->TakeRefusal();
        if (!reason.empty()) lastRefusal_ = reason;
        if (endedWithoutSound(draining, status, *output)) return false;
        return ((!canGoOn(status) || refreshOutputInfo()) && setStatus(status)) || explain(reason);
    });
}

// Fails, saying why the last frame was passed over, when a decoder is drained without having given any sound; a job
// would otherwise succeed with none. Damaged frames among decoded ones stay concealed.
bool QreAudioCodec::endedWithoutSound(bool draining, Status status, const MediaSample& output) {
    const bool decodes = inputType_ != StreamType::LPCM && outputType_ == StreamType::LPCM;
    // A concealed frame is output too: the draining goes on after it.
    const bool ended = draining && isEmpty(&output) &&
                       (canGoOn(status) || status == Status::SyncNotFound || status == Status::EndOfStream);
    if (!decodes || !ended || !fed_ || delivered_ || core_->PassedOverLeadInAlone()) return false;
    std::string hint = "The stream ended without a frame that could be decoded.";
    if (!lastRefusal_.empty()) hint += " The last was refused: " + lastRefusal_;
    fail(CodecError::InvalidStream, hint);
    return true;
}

bool QreAudioCodec::close() {
    const Status status = core_ ? core_->Close() : Status::Ok;
    core_.reset();
    staging_.reset();
    setClosed();
    return setStatus(status);
}

bool QreAudioCodec::passDecoderConfig(CodecParams* params, qre::AudioCodecParams& core) {
    const auto* decoderParams = dynamic_cast<const AudioDecoderParams*>(params);
    if (!decoderParams) return true;
    const MediaBuffer* config = decoderParams->decoderConfig.get();
    if (!config || config->dataSize() < 1) return fail(CodecError::Failed);

    configBytes_ = createMediaBuffer(config->bytes());
    if (!configBytes_) return fail(CodecError::OutOfMemory);
    config_.SetData(configBytes_->bytes());
    core.initialData = &config_;
    return true;
}

bool QreAudioCodec::describeEncoderStreams(const AudioStreamInfo& input, const AudioStreamInfo& output,
                                           qre::AudioCodecParams& core) {
    if (input.channels() < 1) return fail(CodecError::InvalidParameter);
    core.inputInfo.streamType = qre::AudioStreamType::Lpcm;
    core.inputInfo.channels = input.channels();
    core.inputInfo.channelMask = static_cast<uint32_t>(input.channelLayout());
    core.inputInfo.sampleFrequency = input.sampleRate();
    core.inputInfo.bitsPerSample = static_cast<int>(int64_t{input.bytesPerFrame()} * 8 / input.channels());
    core.outputInfo.bitrate = output.bitrate() >= 1 ? output.bitrate() : kDefaultBitrate;
    return true;
}

// Sound that an encoder's time line released, held back to tell a gap from jitter, can fill frame after frame without
// taking from `input`; it is coded until a frame gives output or `input` is taken from, since a call that does
// neither would look to the caller like a codec that cannot go on.
Status QreAudioCodec::codeStagedFrame(MediaSample* input, MediaSample& output) {
    if (isEmpty(input)) return drainStaging(output);
    const size_t offered = input->bytes().size();
    stage(*input);
    Status status = Status::Ok;
    while (staging_->buffer()->freeSpace() == 0) {
        const size_t staged = staging_->bytes().size();
        status = codeFrame(staging_.get(), output);
        const bool coded = staging_->bytes().size() < staged;
        if (!canGoOn(status)) return status;
        stage(*input);
        if (!coded || !isEmpty(&output) || input->bytes().size() < offered) return status;
    }
    return status;
}

// A call without output ends the caller's draining, so this goes on for as long as the core only consumes. What a
// decoder has staged then ends its stream: nothing follows it for a frame to wait for.
Status QreAudioCodec::drainStaging(MediaSample& output) {
    const size_t outputBefore = output.bytes().size();
    const bool encodes = inputType_ == StreamType::LPCM;
    while (true) {
        if (encodes) {
            if (pcmFrameBytes_ > 0) stagePcm(nullptr);
            if (!timeline_.pending()) stageSilence();
        }
        const size_t staged = staging_->bytes().size();
        const Status status =
            codeFrame(staged == 0 && drainsWithNullInput() ? nullptr : staging_.get(), output, !encodes);
        if (!canGoOn(status) || output.bytes().size() > outputBefore || staging_->bytes().size() == staged)
            return status;
    }
}

Status QreAudioCodec::codeFrame(MediaSample* input, MediaSample& output, bool endsStream) {
    // The staged input carries a time, from `timeBase_`, only where a gap has moved its first frame.
    const bool staged = input && input == staging_.get();
    if (staged) input->setStartTime(timeOfNextFrame());
    const bool countsFromZero = !input || staged || input->startTime() < 0;
    const size_t bytesBefore = input ? input->bytes().size() : 0;
    SampleReadProxy source(input);
    source.mediaData()->endsStream = endsStream;
    SampleWriteProxy target(&output);
    Status status = core_->GetFrame(input ? source.mediaData() : nullptr, target.mediaData());
    // A sample that gives several frames (an access unit of ALS holds many) has what is left of it start where the
    // frames taken end: the core moves its time on past them.
    const double leftTime = source.mediaData()->GetStartTime();
    source.release();
    target.release();
    if (!staged && !countsFromZero && !isEmpty(input) && leftTime >= 0) input->setStartTime(leftTime);
    if (status == Status::InvalidStream && concealsDamagedFrames()) {
        status = Status::Ok;  // The frame is passed over; its silence keeps its time.
        // Before the first decoded frame the silence has no format yet, so nothing stands for it.
        if (!delivered_ && output.buffer()) output.buffer()->clear();
    } else if (!isEmpty(&output)) {
        delivered_ = true;
    }
    if (staged) {
        input->setStartTime(kNoTime);
        bytesConsumed_ += bytesBefore - input->bytes().size();
    }
    if (!isEmpty(&output) && output.endTime() > 0) decodedEnd_ = output.endTime();

    if (countsFromZero && timeBase_ > 0) {
        if (output.startTime() >= 0) output.setStartTime(output.startTime() + timeBase_);
        if (output.endTime() > 0) output.setEndTime(output.endTime() + timeBase_);
    }
    return status;
}

// A decoder notes the time of each input at its first byte, once.
void QreAudioCodec::stage(MediaSample& input) {
    if (pcmFrameBytes_ > 0) {
        stagePcm(&input);
        return;
    }
    if (input.startTime() >= 0 && timed_) {
        inputTimes_.push_back({bytesStaged_, input.startTime() - timeBase_});
        input.setStartTime(kNoTime);
    }
    MediaBuffer& staged = *staging_->buffer();
    const int32_t count = std::min(staged.freeSpace(), input.buffer()->dataSize());
    staged.append(input.bytes().first(count));
    input.buffer()->remove(count);
    bytesStaged_ += static_cast<uint64_t>(count);
}

// An encoder's PCM goes where its times put it; the output counts from the line's start.
void QreAudioCodec::stagePcm(MediaSample* input) {
    MediaBuffer& staged = *staging_->buffer();
    staged.normalize();
    const size_t count = timeline_.fill(input, staged.freeBytes());
    std::ignore = staged.commit(static_cast<int32_t>(count));
    bytesStaged_ += count;
    if (timed_ && timeline_.started()) timeBase_ = std::max(0.0, timeline_.origin());
}

// The first frame that starts at or after an input's first byte is at that input's time, when that departs from
// where the output before it reaches by more than `platform::kSoundGapTolerance`: a stream without gaps is timed by its
// decoded samples alone, and any other departure is passed on as it is, for an encoder's time line to judge, but for
// a fall back of a clock that started again, after which the output goes on without a leap back.
double QreAudioCodec::timeOfNextFrame() {
    std::optional<InputTime> latest;
    while (!inputTimes_.empty() && inputTimes_.front().offset <= bytesConsumed_) {
        latest = inputTimes_.front();
        inputTimes_.pop_front();
    }
    if (!latest || latest->time < 0) return kNoTime;
    const double departure = latest->time - decodedEnd_;
    const bool fallsBack = departure < 0 && platform::ClockStartedAgain(departure);
    const bool departs = std::abs(departure) > platform::kSoundGapTolerance && !fallsBack;
    return departs ? latest->time : kNoTime;
}

// Completes an encoder's last frame with zeros, and after it makes the frames of silence.
void QreAudioCodec::stageSilence() {
    MediaBuffer& staged = *staging_->buffer();
    if (staged.dataSize() == 0) {
        if (silentFramesFed_ >= flushFrameCount()) return;
        ++silentFramesFed_;
    }
    staged.normalize();
    std::ranges::fill(staged.freeBytes(), 0);
    staged.commit(staged.freeLinearSpace());
}

bool QreAudioCodec::refreshOutputInfo() {
    qre::AudioCodecParams report;
    const Status status = core_->GetInfo(&report);
    if (status == Status::NoInfoYet) return true;
    if (!setStatus(status)) return false;

    outputInfo_->setPcmFlags(0);
    if (!audioInfoFromCore(report.outputInfo, *outputInfo_)) return fail(CodecError::Failed);
    refineOutputInfo(*outputInfo_, report);
    return true;
}

int32_t coreStereoMode(int32_t stereoMode, int32_t channels) {
    const bool chosen =
        channels == 2 && (stereoMode == KST_STEREO_MODE_MID_SIDE || stereoMode == KST_STEREO_MODE_JOINT);
    return (chosen ? stereoMode : KST_STEREO_MODE_LEFT_RIGHT) - 1;
}

}  // namespace dazud::codecs

/*
 * Drives one of the core's encoders through open, process and close. Opening merges the input's
 * and output's descriptions, starts the core, and takes the output's description and the buffer
 * sizes from what the core reports. The picture layout is worked out then, in `frame_` and
 * `picture_`, and each later call only points both at the new sample's bytes. The free functions
 * at the end decide, field by field, whether the output's wish or the input's value counts.
 */
#include "codecs/core/qre_video_encoder.h"

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>

#include "codecs/core/core_types.h"
#include "codecs/core/sample_proxy.h"

namespace dazud::codecs {

using qre::Status;

namespace {

constexpr int32_t kFallbackBytesPerPixel = 4;

// Sizes are handed out as int32_t, so a larger one stops at 2147483647 instead of turning
// negative.
int32_t clampedSize(size_t size) {
    return static_cast<int32_t>(std::min<size_t>(size, std::numeric_limits<int32_t>::max()));
}

}  // namespace

bool QreVideoEncoder::open(StreamInfo* input, StreamInfo* output, CodecParams* params) {
    close();
    if (!asVideo(input)) return fail(CodecError::NullPointer);
    if (guarded([&] { return openCore(*asVideo(input), asVideo(output), params); })) return true;
    // `openCore` may fail after it has made the core. Its last step is `setOpen`, so dropping the
    // core here leaves the encoder plainly closed.
    core_.reset();
    return false;
}

bool QreVideoEncoder::openCore(const VideoStreamInfo& input, const VideoStreamInfo* output, const CodecParams* params) {
    const auto inputInfo = input.clone();
    if (!checkInput(*inputInfo, params)) return false;
    if (!prepareInputPicture(*inputInfo)) return fail(CodecError::InvalidParameter);
    const auto coreParams = createCoreParams(*inputInfo, output, params);
    if (!coreParams) return false;

    core_ = createCore();
    qre::VideoEncoderParams report;
    if (!setStatus(core_->Init(coreParams.get()))) return explain(core_->Refusal());
    if (!setStatus(core_->GetInfo(&report))) return false;
    // Described from the core's report after `Init`, not from the request, so a setting that the
    // core changed shows here.
    const auto outputInfo = createVideoStreamInfo();
    if (!videoInfoFromCore(report.info, *outputInfo)) return fail(CodecError::Failed);

    // The cast comes first so that the product is formed in size_t: 32768 * 16384 * 4 is already
    // too much for a signed 32-bit number.
    const size_t fallbackSize = static_cast<size_t>(frame_.width()) * frame_.height() * kFallbackBytesPerPixel;
    inputBufferSize_ = clampedSize(report.suggestedInputSize);
    outputBufferSize_ = clampedSize(report.suggestedOutputSize > 0 ? report.suggestedOutputSize : fallbackSize);
    setOpen(inputInfo, outputInfo);
    return true;
}

bool QreVideoEncoder::process(MediaSample* input, MediaSample* output) {
    if (!isOpen()) return failNamed(CodecError::NotInitialized);
    if (!output || !output->buffer()) return failNamed(CodecError::NullPointer);
    if (output->buffer()->capacity() < outputBufferSize_) return failNamed(CodecError::InvalidParameter);
    // An empty sample counts as null: nothing is bound, and the core is called with a null
    // picture.
    return guarded([&] { return encode(isEmpty(input) ? nullptr : input, *output); });
}

bool QreVideoEncoder::close() {
    if (core_) std::ignore = core_->Close();
    core_.reset();
    picture_.Close();
    setClosed();
    return report(CodecError::None);
}

std::unique_ptr<qre::VideoEncoderParams> QreVideoEncoder::createCoreParams(const VideoStreamInfo& input,
                                                                           const VideoStreamInfo* output,
                                                                           const CodecParams* /*params*/) {
    auto coreParams = std::make_unique<qre::VideoEncoderParams>();
    coreParams->info = fillEncoderStreamInfo(input, output);
    // Tested after the merge, so interlaced input passes when the output asks for progressive; the
    // input's scan type counts only where the output's is unknown.
    if (coreParams->info.interlaceType == qre::InterlaceType::Progressive) return coreParams;
    fail(CodecError::Unsupported,
         std::string(name()) + " codes progressive pictures only, and these are interlaced (" +
             (coreParams->info.interlaceType == qre::InterlaceType::TopFieldFirst ? "top" : "bottom") +
             " field first): ask for a progressive output, which deinterlaces them.");
    return nullptr;
}

bool QreVideoEncoder::failNamed(CodecError code, NullableString hint) {
    fail(code, std::move(hint));
    error()->setBlock(name());
    return false;
}

bool QreVideoEncoder::prepareInputPicture(const VideoStreamInfo& input) {
    if (!frame_.init(&input)) return false;
    picture_.Reset();
    if (picture_.Init(frame_.width(), frame_.height(), colorFormatToCore(frame_.colorFormat())) != Status::Ok)
        return false;
    // Taken from the input, since it tells how the pictures arrive, whatever scan type the output
    // asks for.
    picture_.pictureStructure = pictureStructureOf(input.scanType());

    // A zero term means that no ratio is given, which is fine. A negative one gives false below,
    // and the open fails with `InvalidParameter`.
    if (input.displayRatioWidth() == 0 || input.displayRatioHeight() == 0) return true;
    picture_.aspectRatioX = input.displayRatioWidth();
    picture_.aspectRatioY = input.displayRatioHeight();
    return picture_.aspectRatioX > 0 && picture_.aspectRatioY > 0;
}

bool QreVideoEncoder::bindInputPicture(const MediaSample& input) {
    const auto bytes = input.bytes();
    if (!frame_.attach(bytes.data(), std::ssize(bytes))) return false;
    if (picture_.SetBufferPointer(bytes.data(), bytes.size()) != Status::Ok) return false;
    // The planes are set after the buffer pointer, so the addresses and strides of `frame_` are
    // those that stand. They point into the sample's memory and must be renewed for each picture.
    for (int32_t i = 0; i < frame_.planeCount(); ++i)
        picture_.SetPlane(i, frame_.plane(i)->data, frame_.plane(i)->stride);
    picture_.SetTime(input.startTime());
    return true;
}

bool QreVideoEncoder::encode(MediaSample* input, MediaSample& output) {
    if (input && !bindInputPicture(*input)) return failNamed(CodecError::InvalidParameter);
    output.reset();
    SampleWriteProxy target(&output);
    const Status status = core_->GetFrame(input ? &picture_ : nullptr, target.mediaData());
    // Released here and not by the destructor, because release writes the core's times into the
    // sample and would otherwise overwrite the end time set next.
    target.release();
    output.setEndTime(kNoTime);
    // Only one picture's bytes go, and only on `Ok`; after any other status, errors included, the
    // input is left whole.
    if (input && status == Status::Ok) input->buffer()->remove(frame_.sizeInBytes());
    return setStatus(status);
}

qre::VideoStreamInfo fillEncoderStreamInfo(const VideoStreamInfo& input, const VideoStreamInfo* output,
                                           int32_t maxAspectTerm) {
    const auto wanted = output ? output->clone() : createVideoStreamInfo();
    wanted->setFrameWidth(input.frameWidth());
    wanted->setFrameHeight(input.frameHeight());
    wanted->setColorFormat(input.colorFormat());
    wanted->setDuration(input.duration());
    wanted->setBitrate(std::max(0, wanted->bitrate()));
    if (wanted->frameRate() <= 0) wanted->setFrameRate(input.frameRate());
    if (wanted->scanType() == ScanType::Unknown) wanted->setScanType(input.scanType());
    // The colour values are taken together from one side, so an output that describes its colours
    // never gets the input's matrix mixed in.
    if (!wanted->colourDescribed() && input.colourDescribed()) {
        wanted->setColourDescribed(true);
        wanted->setColourPrimaries(input.colourPrimaries());
        wanted->setTransferCharacteristics(input.transferCharacteristics());
        wanted->setMatrixCoefficients(input.matrixCoefficients());
    }
    // Either side can turn full range on; an output cannot turn off the input's.
    wanted->setFullRange(wanted->fullRange() || input.fullRange());

    const Rational display = encoderDisplayRatio(input, output);
    // Both terms must be positive, or both are cleared: 16:0 goes on as 0:0.
    const bool shaped = display.num > 0 && display.den > 0;
    wanted->setDisplayRatioWidth(shaped ? display.num : 0);
    wanted->setDisplayRatioHeight(shaped ? display.den : 0);

    qre::VideoStreamInfo info = videoInfoToCore(*wanted);
    // Limited after the conversion, because the limit is for the pixel's terms: 720 by 576 shown
    // at 16:9 has pixels of 64:45.
    const Rational pixel = clampRational({info.aspectRatioX, info.aspectRatioY}, maxAspectTerm);
    info.aspectRatioX = pixel.num;
    info.aspectRatioY = pixel.den;
    return info;
}

// Both terms come from the same side: an output of 16:0 with an input of 4:3 gives 4:3. The result
// may still hold zero or negative terms, which the caller has to check.
Rational encoderDisplayRatio(const VideoStreamInfo& input, const VideoStreamInfo* output) {
    const bool outputSays = output && output->displayRatioWidth() != 0 && output->displayRatioHeight() != 0;
    const VideoStreamInfo& source = outputSays ? *output : input;
    return {source.displayRatioWidth(), source.displayRatioHeight()};
}

}  // namespace dazud::codecs

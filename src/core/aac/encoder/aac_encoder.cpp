/*
 * Turns 16-bit PCM into AAC frames, one for each successful `GetFrame`, and wraps them as ADTS,
 * ADIF or raw data. `Init` turns the caller's parameters into `Settings`, has a plan made of them
 * and gives it to the `FrameEncoder`; later calls read rates and sizes back from that plan.
 * `GetFrame` checks room and input, encodes through `WriteFrame`, then stamps the times and
 * consumes the PCM. The count of frames decides where the ADIF header goes and what `GetDuration`
 * gives. Until `Init` succeeds, and again after `Close`, these calls return `NotInitialized`.
 */
#include "core/aac/encoder/aac_encoder.h"

#include <string>

#include "bitstream/crc.h"
#include "core/aac/encoder/frame_encoder.h"
#include "core/syntax/aac/adts.h"

namespace qre {
namespace {

using namespace aac;
using namespace aac::encoder;

// A full block and any header fit into this much for each channel, and this much more.
constexpr size_t kOutputBytesPerChannel = 784;
constexpr size_t kOutputExtraBytes = 13;
constexpr size_t kAdtsCrcSize = 2;
// The frame encoder's lag: a decoder gives two frames before the first sample coded, which the frames' times do not
// count (ISO/IEC 14496-3, 4.6.11: a frame completes the overlap of the one before it).
constexpr int kDecoderLag = 2 * kFrameLength;

// A number that names no mode, such as 7 or -1, falls through to `LeftRight`, so it does not make
// `Init` fail.
StereoMode ToStereoMode(int number) {
    if (number == 0 || number == static_cast<int>(StereoMode::Joint)) return StereoMode::Joint;
    return number == static_cast<int>(StereoMode::MidSide) ? StereoMode::MidSide : StereoMode::LeftRight;
}

// SBR can be asked for by either type field. Given as `objectType` alone it becomes LC with the
// SBR flag; given as `extObjectType` it leaves `objectType` as it is. With SBR in both, the object
// type stays SBR, which `Init` refuses.
Settings ToSettings(const AudioCodecParams& audio, const AACEncoderParams& options) {
    const bool sbrByType = options.objectType == ObjectType::SBR && options.extObjectType != ObjectType::SBR;
    const bool sbr = sbrByType || options.extObjectType == ObjectType::SBR;
    // With SBR the core codes at half the input's rate: 48000 Hz in gives 24000 Hz here.
    return {.sampleRate = audio.inputInfo.sampleFrequency / (sbr ? 2 : 1),
            .channels = audio.inputInfo.channels,
            .channelMask = audio.inputInfo.channelMask,
            .bitRate = audio.outputInfo.bitrate,
            .objectType = sbrByType ? ObjectType::LC : options.objectType,
            .sbr = sbr,
            .stereoMode = ToStereoMode(options.stereoMode),
            .bandWise = options.bandWiseMode};
}

// A count for which there is no ADTS channel configuration maps to 0, which is what refuses it. A
// value outside the enum is refused too.
bool CanCarry(AACOutputFormat format, int channels) {
    if (format == AACOutputFormat::Adts) return ConfigurationOfChannelCount(channels) != 0;
    return format == AACOutputFormat::Adif || format == AACOutputFormat::Raw;
}

// `frameSize` must count the header and the CRC word as well as the block.
AdtsHeader MakeAdtsHeader(const StreamPlan& plan, size_t frameSize) {
    // An `id` of 1 marks MPEG-2 and 0 MPEG-4. LTP exists only in MPEG-4, so only LC may carry the
    // 1.
    return {.fixed = {.id = plan.settings.objectType == ObjectType::LC ? 1 : 0,
                      .protectionAbsent = false,
                      .profile = static_cast<int>(plan.settings.objectType) - 1,
                      .samplingFrequencyIndex = plan.rateIndex,
                      .channelConfiguration = ConfigurationOfChannelCount(plan.settings.channels)},
            .variable = {.frameLength = static_cast<int>(frameSize), .bufferFullness = kAdtsVariableRate}};
}

// ISO/IEC 14496-3, 1.A.2.1. Returns the bytes written.
size_t WriteAdifHeader(const StreamPlan& plan, std::span<uint8_t> out) {
    constexpr int kBitRateBits = 23;
    BitWriter bits(out);
    bits.Write(FourCc("ADIF"), 32);
    bits.Write(0, 3);      // copyright_id_present, original_copy, home
    bits.WriteFlag(true);  // bitstream_type: variable rate
    // A rate too great for the field is written as its maximum, 8388607, so that it cannot lose
    // its upper bits.
    bits.Write(std::min(plan.settings.bitRate, (1 << kBitRateBits) - 1), kBitRateBits);
    // The field holds the number of programs less one. With a variable rate no buffer fullness is
    // sent, so the program config element follows at once.
    bits.Write(0, 4);  // one program
    EncodeProgramConfigElement(bits, DescribeProgram(plan));
    return bits.Flush().size();
}

}  // namespace

// Defined here and not in the header, where `FrameEncoder` is only declared: the `unique_ptr`
// needs the whole type to destroy it.
AACEncoder::AACEncoder() = default;
AACEncoder::~AACEncoder() = default;

Status AACEncoder::Init(BaseCodecParams* params) {
    const auto* audio = DynamicCast<AudioCodecParams>(params);
    if (!audio) return Status::NullArgument;
    const auto* given = DynamicCast<AACEncoderParams>(params);
    const AACEncoderParams options = given ? *given : AACEncoderParams();

    const Settings settings = ToSettings(*audio, options);
    // SBR given as `objectType` alone has already become LC by now, so this does not turn it away.
    if (settings.objectType != ObjectType::LC && settings.objectType != ObjectType::LTP) return Status::InitFailed;
    std::optional<StreamPlan> plan = PlanStream(settings);
    if (!plan) return Refuse(Status::InitFailed, RefusalOf(settings));
    if (!CanCarry(options.outputFormat, settings.channels)) {
        return Refuse(Status::InitFailed, "ADTS cannot carry " + std::to_string(settings.channels) +
                                              " channels. It takes 1 to 6 and 8; ADIF and raw AAC take more.");
    }
    if (Failed(AudioCodec::Init(params))) return Status::OutOfMemory;

    // Reached only when all checks have passed. The plan is moved from, so it must be read through
    // `encoder_->Plan()` from here on. A count of 0 makes the next ADIF frame carry the header.
    encoder_ = std::make_unique<FrameEncoder>(std::move(*plan));
    outputFormat_ = options.outputFormat;
    frameCount_ = 0;
    time_ = 0;
    return Status::Ok;
}

Status AACEncoder::GetFrame(MediaData* in, MediaData* out) {
    if (!in || !out) return Status::NullArgument;
    if (!encoder_) return Status::NotInitialized;
    // The frame replaces what `out` holds, so the bytes in use count as room along with the free
    // ones.
    const std::span room(out->GetDataPointer(), out->GetDataSize() + out->FreeSpace().size());
    // The worst case is asked for, even if the frame turns out smaller. This check and the next
    // come before encoding, so a call they turn away consumes no input and can be repeated.
    if (room.size() < MaxOutputFrameSize()) return Status::NoBufferSpace;
    if (in->GetDataSize() < InputFrameSize()) return Status::NotEnoughData;

    const size_t size = WriteFrame(in->GetDataPointer(), room);
    // A negative start time stands for none given; the frame then begins where the last one ended.
    const double start = in->GetStartTime() < 0 ? time_ : in->GetStartTime();
    // Frame length and rate are both the core's, which holds with SBR too: 2048 input samples at
    // 48000 Hz last as long as 1024 at 24000 Hz, about 42.7 ms.
    time_ = start + static_cast<double>(kFrameLength) / encoder_->Plan().settings.sampleRate;
    out->SetTime(start, time_);
    in->Consume(InputFrameSize());
    // What is left in `in` begins where this frame ends.
    in->SetTime(time_, 0);
    // A size of 0 means that encoding failed. The input is consumed by then, but the frame is not
    // counted, so an ADIF header still waits for the first frame that succeeds.
    if (Failed(out->SetDataSize(size)) || size == 0) return Status::Failed;
    ++frameCount_;
    return Status::Ok;
}

Status AACEncoder::GetInfo(BaseCodecParams* params) {
    if (!params) return Status::NullArgument;
    if (!encoder_) return Status::NotInitialized;
    params->suggestedInputSize = InputFrameSize();
    params->suggestedOutputSize = MaxOutputFrameSize();

    // Plain `BaseCodecParams` get the two sizes and nothing more.
    auto* audio = DynamicCast<AudioCodecParams>(params);
    if (!audio) return Status::Ok;
    const Settings& settings = encoder_->Plan().settings;
    // The whole struct is assigned, so fields not named here, `channelMask` among them, go back to
    // their defaults.
    audio->inputInfo = {.channels = settings.channels,
                        .sampleFrequency = settings.sampleRate,
                        .bitsPerSample = 16,
                        .streamType = AudioStreamType::Pcm};
    audio->outputInfo = {.channels = settings.channels,
                         .sampleFrequency = settings.sampleRate,
                         .bitrate = settings.bitRate,
                         .streamType = AudioStreamType::Aac,
                         .encoderDelay = kDecoderLag};
    audio->frameCount = frameCount_;
    return Status::Ok;
}

// Counts the frames written so far, without the decoder's lag: 100 frames at 48000 Hz give 102400
// / 48000, about 2.13 seconds.
Status AACEncoder::GetDuration(float* seconds) {
    if (!seconds) return Status::NullArgument;
    if (!encoder_) return Status::NotInitialized;
    *seconds =
        static_cast<float>(frameCount_ * kFrameLength) / static_cast<float>(encoder_->Plan().settings.sampleRate);
    return Status::Ok;
}

Status AACEncoder::Close() {
    encoder_.reset();
    return AudioCodec::Close();
}

// Needs `encoder_`. Stereo takes 2 x 2 x 1024 = 4096 bytes, and twice that with SBR.
size_t AACEncoder::InputFrameSize() const {
    const Settings& settings = encoder_->Plan().settings;
    return sizeof(int16_t) * settings.channels * settings.InputFrameLength();
}

// Needs `encoder_`. Stereo gives 784 x 2 + 13 = 1581 bytes.
size_t AACEncoder::MaxOutputFrameSize() const {
    return kOutputBytesPerChannel * encoder_->Plan().settings.channels + kOutputExtraBytes;
}

size_t AACEncoder::WriteFrame(const uint8_t* pcm, std::span<uint8_t> out) {
    if (outputFormat_ == AACOutputFormat::Adts) return WriteAdtsFrame(pcm, out);
    const bool beginsAdif = outputFormat_ == AACOutputFormat::Adif && frameCount_ == 0;
    // The header shares the frame's room: the block is coded straight behind it and gets that much
    // less.
    const size_t headerSize = beginsAdif ? WriteAdifHeader(encoder_->Plan(), out) : 0;
    const auto block = encoder_->EncodeAACFrame(pcm, out.subspan(headerSize));
    return block.empty() ? 0 : headerSize + block.size();
}

size_t AACEncoder::WriteAdtsFrame(const uint8_t* pcm, std::span<uint8_t> out) {
    constexpr size_t kHeaderSize = kAdtsHeaderSize + kAdtsCrcSize;
    // The block is coded first, at its final place, because the header states the length of the
    // whole frame. The gap left before it takes the header and the CRC word.
    const auto block = encoder_->EncodeAACFrame(pcm, out.subspan(kHeaderSize));
    if (block.empty()) return 0;

    BitWriter header(out.first(kAdtsHeaderSize));
    EncodeAdtsHeader(header, MakeAdtsHeader(encoder_->Plan(), kHeaderSize + block.size()));
    // The CRC runs over the finished header and goes on through the block, so the header must be
    // flushed before this.
    StoreBigEndian(&out[kAdtsHeaderSize], encoder_->ContinueAdtsCrc(Crc16(header.Flush()), block));
    return kHeaderSize + block.size();
}

}  // namespace qre

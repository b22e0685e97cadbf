#include "formats/vp8/vp8_codecs.h"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "codecs/params/video_params.h"
#include "codecs/video_filters/video_filter.h"
#include "formats/library_codec.h"

namespace dazud::codecs {
namespace {

// The encoder's time base: fine enough for the pictures of any common rate to keep their own times.
constexpr int kTicksPerSecond = 90000;
// The highest target, in kbit/s, that libvpx's variable-rate control holds.
constexpr unsigned kMostVariableKbps = 8947;
constexpr double kDefaultFrameRate = 30;

struct VpxSession {
    VpxSession() = default;
    ~VpxSession() { vpx_codec_destroy(&context); }
    VpxSession(const VpxSession&) = delete;
    VpxSession& operator=(const VpxSession&) = delete;

    /// The time of frame `number`, or none if the rate is unknown.
    double timeOf(int64_t number) const {
        return pictures->frameRate() > 0 ? static_cast<double>(number) / pictures->frameRate() : kNoTime;
    }

    int32_t inputBufferSize = 1;
    int32_t outputBufferSize = 1;
    RefPtr<VideoStreamInfo> pictures;  // The uncompressed side.
    VideoFrame frame;
    vpx_codec_ctx_t context{};
    vpx_codec_iter_t iterator = nullptr;
    int64_t frameCount = 0;
    std::optional<int64_t> lastTicks;  // The encoder's time of the last picture.
};

class VP8Decoder final : public LibraryCodec<VpxSession> {
public:
    const char* name() const override { return "vp8-dec"; }
    int32_t bufferFlags() const override { return kCodecSuppliesBuffer; }

    bool open(StreamInfo* input, StreamInfo* /*output*/, CodecParams* /*params*/) override {
        close();
        if (!input) return fail(CodecError::NullPointer);
        if (!asVideo(input)) return fail(CodecError::InvalidParameter);
        session_ = std::make_unique<VpxSession>();
        if (vpx_codec_dec_init(&session_->context, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK)
            return fail(CodecError::InitFailed);

        session_->pictures = asVideo(input)->clone();
        session_->pictures->setStreamType(StreamType::UncompressedVideo);
        session_->pictures->setColorFormat(ColorFormat::YUV420);
        session_->pictures->setStride(0);
        setOpen(input->clone(), session_->pictures);
        return true;
    }

    bool process(MediaSample* input, MediaSample* output) override {
        if (!requireSession()) return false;
        if (!output) return fail(CodecError::NullPointer);
        if (isEmpty(input)) return fail(CodecError::NoOutput);  // A VP8 frame never gives more than one picture.

        VpxSession& session = *session_;
        if (vpx_codec_decode(&session.context, input->bytes().data(), input->buffer()->dataSize(), nullptr, 0) !=
            VPX_CODEC_OK) {
            return fail(CodecError::InitFailed, "Frame " + std::to_string(session.frameCount + 1) + ": " +
                                                    refusalOf(input->bytes(), session.context));
        }
        input->buffer()->clear();
        session.iterator = nullptr;
        const vpx_image_t* image = vpx_codec_get_frame(&session.context, &session.iterator);
        if (!image) return fail(CodecError::NoOutput);

        const double counted = session.timeOf(session.frameCount++);
        output->setStartTime(input->startTime() >= 0 ? input->startTime() : counted);
        output->setBuffer(nullptr);
        if (!copyPicture(*image)) return fail(CodecError::OutOfMemory);
        output->setBuffer(buffer_);
        return true;
    }

private:
    // What is wrong with a frame that libvpx refuses. RFC 6386 9.1: a key frame's three bytes of tag are followed by
    // its start code.
    static std::string refusalOf(std::span<const uint8_t> frame, vpx_codec_ctx_t& context) {
        constexpr uint8_t kStartCode[] = {0x9D, 0x01, 0x2A};
        const bool key = !frame.empty() && (frame[0] & 1) == 0;
        if (key && frame.size() >= 6 && !std::ranges::equal(frame.subspan(3, 3), kStartCode))
            return "its key frame start code is not 9d 01 2a (RFC 6386 9.1).";
        const char* detail = vpx_codec_error_detail(&context);
        return std::string("libvpx refuses it: ") + vpx_codec_error(&context) +
               (detail ? std::string(" (") + detail + ")." : std::string("."));
    }

    bool copyPicture(const vpx_image_t& image) {
        VideoFrame& frame = session_->frame;
        session_->pictures->setFrameWidth(static_cast<int32_t>(image.d_w));
        session_->pictures->setFrameHeight(static_cast<int32_t>(image.d_h));
        if (!frame.init(session_->pictures.get())) return false;

        // The last picture's buffer serves again once the caller has let go of it.
        if (!buffer_ || buffer_->count() > 1) buffer_ = createMediaBuffer();
        buffer_->clear();
        if (!buffer_->alloc(frame.sizeInBytes(), false) || !bindFrameToFreeSpace(*buffer_, frame)) return false;
        const PictureView target = viewOf(frame, false);
        for (int i = 0; i < target.planeCount; ++i) CopyPlane({image.planes[i], image.stride[i]}, target.planes[i]);
        commitFrameData(*buffer_, frame);
        return true;
    }

    RefPtr<MediaBuffer> buffer_;
};

// At the real-time deadline libvpx picks its speed by how long the pictures before took to code, unless a negative
// speed fixes it; fixed, the output does not depend on the machine's load. Speed 4 is what it picks where coding keeps
// up with the pictures, as it does up to 720p on one core.
constexpr int kFixedSpeed = -4;

vpx_codec_err_t configure(const VideoStreamInfo& pictures, const StreamInfo& output, const VP8EncoderParams& params,
                          vpx_codec_enc_cfg_t& config) {
    if (const vpx_codec_err_t status = vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0)) return status;
    const int32_t bitrate = output.bitrate();
    // libvpx's own rate control for a constant rate, which also holds a rate far above what the pictures need.
    if (output.bitrateMode() == BitrateMode::CBR) config.rc_end_usage = VPX_CBR;
    const uint64_t area = static_cast<uint64_t>(pictures.frameWidth()) * pictures.frameHeight();
    config.rc_target_bitrate = bitrate >= 1000
                                   ? bitrate / 1000
                                   : std::max<uint64_t>(area * config.rc_target_bitrate / config.g_w / config.g_h, 1);
    config.g_w = pictures.frameWidth();
    config.g_h = pictures.frameHeight();
    config.kf_min_dist = params.keyFrameMinDistance;
    config.kf_max_dist = params.keyFrameMaxDistance;
    // libvpx shares the bit rate out by the pictures' times.
    config.g_timebase = {1, kTicksPerSecond};
    // libvpx 1.12's variable-rate control spends a fraction of what it is asked for once the target passes 8,947
    // kbit/s (2^31 / 240 bit/s, whatever the picture size, frame rate, timebase or buffer). A higher rate reaches it as
    // a k-th of the rate on a clock k times slower, which leaves each picture's share of the bits as asked; the
    // packets still carry the times as given.
    if (config.rc_end_usage == VPX_VBR && config.rc_target_bitrate > kMostVariableKbps) {
        const unsigned slower = (config.rc_target_bitrate + kMostVariableKbps - 1) / kMostVariableKbps;
        config.rc_target_bitrate = (config.rc_target_bitrate + slower / 2) / slower;
        config.g_timebase.num = static_cast<int>(slower);
    }
    return VPX_CODEC_OK;
}

class VP8Encoder final : public LibraryCodec<VpxSession> {
public:
    const char* name() const override { return "vp8-enc"; }

    bool open(StreamInfo* input, StreamInfo* output, CodecParams* params) override {
        close();
        if (!input || !output) return fail(CodecError::NullPointer);
        if (!asVideo(input) || !asVideo(output)) return fail(CodecError::InvalidParameter);
        const auto* given = dynamic_cast<VP8EncoderParams*>(params);

        // RFC 6386, 9.1: a key frame codes each side in 14 bits.
        constexpr int32_t kLargestSide = 16383;
        const VideoStreamInfo& source = *asVideo(input);
        if (source.frameWidth() > kLargestSide || source.frameHeight() > kLargestSide) {
            return fail(CodecError::InvalidParameter,
                        "VP8 codes pictures of at most 16383 pixels a side (RFC 6386, 9.1), not " +
                            std::to_string(source.frameWidth()) + "x" + std::to_string(source.frameHeight()) + ".");
        }
        session_ = std::make_unique<VpxSession>();
        VpxSession& session = *session_;
        session.pictures = asVideo(input)->clone();
        vpx_codec_enc_cfg_t config{};
        if (!session.frame.init(session.pictures.get()) || session.frame.colorFormat() != ColorFormat::YUV420 ||
            configure(*session.pictures, *output, given ? *given : VP8EncoderParams(), config) != VPX_CODEC_OK ||
            vpx_codec_enc_init(&session.context, vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK ||
            vpx_codec_control(&session.context, VP8E_SET_CPUUSED, kFixedSpeed) != VPX_CODEC_OK) {
            return fail(CodecError::InitFailed);
        }
        session.outputBufferSize = session.frame.width() * session.frame.height() * 4;
        const auto coded = session.pictures->clone();
        coded->setStreamType(StreamType::VP8);
        setOpen(session.pictures, coded);
        return true;
    }

    bool process(MediaSample* input, MediaSample* output) override {
        if (!prepareOutput(output)) return false;
        const vpx_codec_cx_pkt_t* packet = nextFramePacket();
        if (!packet && !isEmpty(input)) {
            if (!encode(*input)) return false;
            packet = nextFramePacket();
        }
        if (!packet) return true;

        const auto& coded = packet->data.frame;
        if (!output->buffer()->append({static_cast<const uint8_t*>(coded.buf), coded.sz}))
            return fail(CodecError::NotEnoughBuffer);
        output->setStartTime(static_cast<double>(coded.pts) / kTicksPerSecond);
        output->setFlags(coded.flags & VPX_FRAME_IS_KEY ? kSampleKeyFrame : 0);
        return true;
    }

private:
    const vpx_codec_cx_pkt_t* nextFramePacket() {
        while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&session_->context, &session_->iterator)) {
            if (packet->kind == VPX_CODEC_CX_FRAME_PKT) return packet;
        }
        return nullptr;
    }

    /// The picture's own time in ticks, and a frame period in ticks. A picture that has no time of its own, or one that
    /// is not later than the last, goes a period after the last.
    std::pair<int64_t, unsigned long> ticksOf(const MediaSample& input) const {
        const VpxSession& session = *session_;
        const double rate = session.pictures->frameRate() > 0 ? session.pictures->frameRate() : kDefaultFrameRate;
        const auto period = std::max<unsigned long>(1, std::lround(kTicksPerSecond / rate));
        const std::optional<int64_t> last = session.lastTicks;
        const double time = input.startTime();
        if (time >= 0 && time * kTicksPerSecond < 0x1p62) {
            const int64_t ticks = std::llround(time * kTicksPerSecond);
            if (!last || ticks > *last) return {ticks, period};
        }
        return {last ? *last + static_cast<int64_t>(period) : 0, period};
    }

    bool encode(MediaSample& input) {
        MediaBuffer& pictures = *input.buffer();
        VideoFrame& frame = session_->frame;
        if (!bindFrameToData(pictures, frame)) return fail(CodecError::NoOutput);
        vpx_image_t image{};
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, frame.width(), frame.height(), 1, frame.data());
        for (int i = 0; i < frame.planeCount(); ++i) {
            image.planes[i] = frame.plane(i)->data;
            image.stride[i] = frame.plane(i)->stride;
        }
        session_->iterator = nullptr;
        const auto [ticks, duration] = ticksOf(input);
        if (vpx_codec_encode(&session_->context, &image, ticks, duration, 0, VPX_DL_REALTIME) != VPX_CODEC_OK)
            return fail(CodecError::InitFailed);
        session_->lastTicks = ticks;
        consumeFrameData(pictures, frame);
        return true;
    }
};

}  // namespace

RefPtr<Codec> createVP8Decoder() {
    return makeRef<VP8Decoder>();
}

RefPtr<Codec> createVP8Encoder() {
    return makeRef<VP8Encoder>();
}

}  // namespace dazud::codecs

/*
 * Turns compressed Windows Media packets into PCM sound or YV12 pictures through libavcodec. The
 * shared base class notes an input's time, copies the bytes into one reused packet, sends it and
 * drains the frames that come back; the two subclasses convert those frames and queue them with
 * their times. A damaged packet is reported to the subclass too, which either marks a gap to fill
 * with silence or drops the packet's time. A subclass has to set up the codec context from the
 * media type before it opens the codec.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "platform/media_clock.h"
#include "platform/windows_media/provider/av_codec_object.h"

namespace platform::windows_media {
namespace {

AVCodecID CodecOf(FormatTag tag) {
    switch (tag) {
        case FormatTag::Wma1: return AV_CODEC_ID_WMAV1;
        case FormatTag::Wma2: return AV_CODEC_ID_WMAV2;
        case FormatTag::WmaProfessional: return AV_CODEC_ID_WMAPRO;
        case FormatTag::WmaLossless: return AV_CODEC_ID_WMALOSSLESS;
        default: return AV_CODEC_ID_NONE;
    }
}

AVCodecID CodecOf(uint32_t compression) {
    switch (compression) {
        case CompressionCode("WMV1"): return AV_CODEC_ID_WMV1;
        case CompressionCode("WMV2"): return AV_CODEC_ID_WMV2;
        case CompressionCode("WMV3"): return AV_CODEC_ID_WMV3;
        case CompressionCode("WMVA"):
        case CompressionCode("WVC1"): return AV_CODEC_ID_VC1;
        default: return AV_CODEC_ID_NONE;
    }
}

class Decoder : public AvCodecObject {
public:
    void SetOutputType(const MediaType& /*type*/) final {}  // There is only one.

    void ProcessInput(std::span<const uint8_t> bytes, std::optional<Ticks> time, std::optional<Ticks> duration) final {
        // The time has to be noted before Decode, since a picture that comes out during that call
        // may take it.
        if (time) NoteTime(*time, duration);
        // packet_ is reused, and av_new_packet does not release what the packet held before.
        av_packet_unref(packet_.get());
        if (av_new_packet(packet_.get(), static_cast<int>(bytes.size())) < 0) throw std::bad_alloc();
        std::ranges::copy(bytes, packet_->data);
        packet_->pts = time ? time->count() : AV_NOPTS_VALUE;
        Decode(packet_.get());
    }

    // A null packet makes libavcodec give out the frames it still holds back.
    void Discontinuity() final { Decode(nullptr); }

protected:
    void Open(const std::vector<uint8_t>& codecData) {
        // The context frees its extradata itself, so the memory has to come from libavutil's
        // allocator. The zeroed padding is there for bit readers that read past the end.
        context_->extradata = static_cast<uint8_t*>(av_mallocz(codecData.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context_->extradata == nullptr) throw std::bad_alloc();
        context_->extradata_size = static_cast<int>(codecData.size());
        std::ranges::copy(codecData, context_->extradata);
        context_->pkt_timebase = {1, Ticks::period::den};
        if (avcodec_open2(context_.get(), nullptr, nullptr) < 0) throw Failure{Result::UnsupportedFormat};
    }

private:
    // So many damaged packets in a row, with nothing decoded between them, are a stream that cannot be decoded.
    static constexpr int kMostDamagedPackets = 64;

    virtual void NoteTime(Ticks time, std::optional<Ticks> duration) = 0;
    virtual void Queue(const AVFrame& frame) = 0;
    /// What a damaged packet that is passed over leaves behind.
    virtual void PassOver() = 0;

    // A packet that libavcodec finds damaged is passed over, as a player conceals it, unless nothing decodes at all.
    void Decode(const AVPacket* packet) {
        // EAGAIN and EOF only steer the exchange, and ENOMEM is no fault of the data, so these
        // three go to Check. A flush has no packet to blame.
        const auto damaged = [&](int status) {
            return packet != nullptr && status < 0 && status != AVERROR(EAGAIN) && status != AVERROR_EOF &&
                   status != AVERROR(ENOMEM);
        };
        int status = avcodec_send_packet(context_.get(), packet);
        if (!damaged(status)) {
            Check(status);
            // A damaged status ends the loop before Check sees it. Frames that came out ahead of
            // it stay queued.
            while (!damaged(status = avcodec_receive_frame(context_.get(), frame_.get())) && Check(status)) {
                Queue(*frame_);
                damagedInARow_ = 0;
                decoded_ = true;
            }
        }
        if (damaged(status)) {
            PassOver();
            if (++damagedInARow_ >= kMostDamagedPackets) throw Failure{Result::InvalidData};
        }
        // A short stream may end before the limit is reached. With 3 damaged packets and no frame
        // since the decoder was made, the flush reports the failure instead of ending without any
        // output.
        if (packet == nullptr && !decoded_ && damagedInARow_ > 0) throw Failure{Result::InvalidData};
    }

    int damagedInARow_ = 0;
    bool decoded_ = false;
};

class AudioDecoder final : public Decoder {
public:
    explicit AudioDecoder(const AudioFormat& input) : blockAlign_(input.blockAlign) {
        constexpr uint16_t kMaxChannels = 8;
        if (input.channels == 0 || input.channels > kMaxChannels || input.sampleRate == 0)
            throw Failure{Result::UnsupportedFormat};
        context_ = CreateContext(avcodec_find_decoder(CodecOf(input.tag)));
        av_channel_layout_default(&context_->ch_layout, input.channels);
        context_->sample_rate = static_cast<int>(input.sampleRate);
        context_->bit_rate = int64_t{8} * input.bytesPerSecond;
        context_->block_align = input.blockAlign;
        context_->bits_per_coded_sample = input.bitsPerSample;
        Open(input.codecData);

        // Sources above 16 bits come out as packed 24-bit samples: stereo then takes 2 * 24 / 8 =
        // 6 bytes per frame.
        const uint16_t bits = input.bitsPerSample > 16 ? 24 : 16;
        const auto frameBytes = static_cast<uint16_t>(input.channels * bits / 8);
        pcm_ = {FormatTag::Pcm, input.channels, input.sampleRate, input.sampleRate * frameBytes, frameBytes, bits};
    }

    std::vector<MediaType> OutputTypes() const override { return {pcm_}; }
    size_t InputSize() const override { return blockAlign_; }
    // Queue and FillGap split the sound at the same limit, so no output exceeds this: 8192 * 4 =
    // 32768 bytes for 16-bit stereo.
    size_t OutputSize() const override { return size_t{kSamplesPerOutput} * pcm_.blockAlign; }

private:
    static constexpr int kSamplesPerOutput = 8192;

    void NoteTime(Ticks time, std::optional<Ticks> /*duration*/) override { firstTime_ = firstTime_.value_or(time); }

    void PassOver() override { gap_ = true; }

    // After a damaged packet, silence up to the time of the next frame, so that the sound keeps its place. A leap
    // longer than a gap can be is a clock that started again (a recording spliced after the damage): the sound goes on
    // from where it was, without silence.
    void FillGap(const AVFrame& frame) {
        const int64_t pts = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
        // The flag is cleared first, even if the gap then cannot be measured, so later frames do
        // not try to fill it again.
        if (!std::exchange(gap_, false) || !soundStart_ || pts == AV_NOPTS_VALUE) return;
        const Ticks gap = Ticks(pts) - SoundTime();
        if (ClockStartedAgain(std::chrono::duration<double>(gap).count())) return;
        // Half a second at 48000 Hz is 24000 samples, queued as 8192, 8192 and 7616. A negative
        // count, from a frame that overlaps the sound so far, queues nothing.
        const int64_t count = gap.count() * context_->sample_rate / Ticks::period::den;
        for (int64_t done = 0; done < count; done += kSamplesPerOutput) {
            const int64_t samples = std::min<int64_t>(count - done, kSamplesPerOutput);
            QueueSound(std::vector<uint8_t>(samples * pcm_.blockAlign), samples);
        }
    }

    // The result is scaled to the output's 16 or 24 bits: 16-bit input times 256 fills 24 bits,
    // and 32-bit input loses its low 8 or 16 bits.
    int32_t SampleAt(const AVFrame& frame, int channel, int index) const {
        const uint8_t* plane = frame.extended_data[channel];
        const int bits = pcm_.bitsPerSample;
        if (frame.format == AV_SAMPLE_FMT_S16P)
            return reinterpret_cast<const int16_t*>(plane)[index] * (1 << (bits - 16));
        if (frame.format == AV_SAMPLE_FMT_S32P) return reinterpret_cast<const int32_t*>(plane)[index] >> (32 - bits);
        // Floats count from -1 to 1. For 16 bits, 1.0 times 32768 is cut to 32767. A NaN fails the
        // comparison in std::min and comes out as the largest value.
        const auto scale = static_cast<float>(1 << (bits - 1));
        return static_cast<int32_t>(
            std::lrint(std::max(-scale, std::min(scale - 1, reinterpret_cast<const float*>(plane)[index] * scale))));
    }

    void Queue(const AVFrame& frame) override {
        // SampleAt reads whatever is not one of the two integer formats as floats, so other
        // formats have to stop here.
        const bool known = frame.format == AV_SAMPLE_FMT_S16P || frame.format == AV_SAMPLE_FMT_S32P ||
                           frame.format == AV_SAMPLE_FMT_FLTP;
        if (!known || frame.ch_layout.nb_channels != pcm_.channels) throw Failure{Result::UnsupportedFormat};
        // The sound starts at the time of the packet that its first frame came from: a decoder that holds back the
        // frames of its first packets (WMA's overlapping transforms) begins later than the stream's first time.
        if (!soundStart_) {
            const int64_t pts = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
            soundStart_ = pts != AV_NOPTS_VALUE ? Ticks(pts) : firstTime_;
        }
        FillGap(frame);
        const size_t sampleBytes = pcm_.bitsPerSample / 8;
        for (int first = 0; first < frame.nb_samples; first += kSamplesPerOutput) {
            const int count = std::min(frame.nb_samples - first, kSamplesPerOutput);
            // The extra bytes take the overhang of the last copy, as four bytes are written for a
            // sample of two or three.
            std::vector<uint8_t> bytes(count * pcm_.blockAlign + sizeof(int32_t));
            uint8_t* out = bytes.data();
            for (int index = first; index < first + count; ++index) {
                for (int channel = 0; channel < pcm_.channels; ++channel, out += sampleBytes) {
                    const int32_t value = SampleAt(frame, channel, index);
                    std::memcpy(out, &value, sizeof value);  // The next sample overwrites its upper bytes.
                }
            }
            bytes.resize(out - bytes.data());
            QueueSound(std::move(bytes), count);
        }
    }

    size_t blockAlign_;
    AudioFormat pcm_;
    std::optional<Ticks> firstTime_;  // That of the first input.
    bool gap_ = false;                // A damaged packet was passed over since the last frame.
};

class VideoDecoder final : public Decoder {
public:
    // A negative height, which Windows uses for rows stored top down, counts by its size. The 12
    // bits per pixel are one luma byte per pixel and two chroma bytes per four pixels.
    explicit VideoDecoder(const VideoFormat& input)
        : pictures_{input.width,   std::abs(input.height), 12, CompressionCode("YV12"),
                    input.bitRate, input.timePerFrame} {
        constexpr int kMaxDimension = 8192;
        if (std::max(pictures_.width, pictures_.height) > kMaxDimension) throw Failure{Result::UnsupportedFormat};
        context_ = CreateContext(avcodec_find_decoder(CodecOf(input.compression)));
        context_->codec_tag = input.compression;
        context_->width = pictures_.width;
        context_->height = pictures_.height;
        Open(input.codecData);
    }

    std::vector<MediaType> OutputTypes() const override { return {pictures_}; }
    size_t InputSize() const override { return 1; }
    // Odd sizes round up: 5 x 3 has chroma planes of 3 x 2 and luma rows of 6 bytes, so 2 * 3 * (3
    // + 2) = 30 bytes.
    size_t OutputSize() const override { return 2 * ChromaWidth() * (pictures_.height + ChromaHeight()); }

private:
    size_t ChromaWidth() const { return (pictures_.width + 1) / 2; }
    size_t ChromaHeight() const { return (pictures_.height + 1) / 2; }

    // Pictures come out in the order of time, at most one behind the input.
    void NoteTime(Ticks time, std::optional<Ticks> duration) override {
        // At most two times stay. lastTime_ may point to the one erased here, but the next line
        // replaces it.
        if (times_.size() > 1) times_.erase(times_.begin());
        lastTime_ = times_.emplace(time, duration);
    }

    // Its time goes with a packet that is passed over; a picture that came of it has taken it already.

    void PassOver() override {
        // The iterator is set back before its entry goes, so a second call cannot erase the same
        // entry again.
        if (lastTime_ != times_.end()) times_.erase(std::exchange(lastTime_, times_.end()));
    }

    void Queue(const AVFrame& frame) override {
        if (frame.format != AV_PIX_FMT_YUV420P || frame.width != pictures_.width || frame.height != pictures_.height)
            throw Failure{Result::UnsupportedFormat};
        Sample& sample = outputs_.emplace_back(Sample{std::vector<uint8_t>(OutputSize())});
        uint8_t* out = sample.bytes.data();
        // Rows in the frame are linesize apart, which may exceed the width. In the output, a row
        // of odd width ends in a zero byte left from the vector.
        for (int y = 0; y < frame.height; ++y, out += 2 * ChromaWidth())
            std::copy_n(frame.data[0] + y * frame.linesize[0], frame.width, out);
        // YV12 stores V, which is plane 2, ahead of U.
        for (const int plane : {2, 1}) {
            for (size_t y = 0; y < ChromaHeight(); ++y)
                out = std::copy_n(frame.data[plane] + y * frame.linesize[plane], ChromaWidth(), out);
        }
        if (times_.empty()) return;
        // The earliest waiting time goes to this picture: packets timed 0, 80 and 40 ms, with
        // pictures one packet behind, come out at 0, 40 and 80.
        std::tie(sample.time, sample.duration) = *times_.begin();
        // The entry is about to go, so PassOver must not find it any more.
        if (lastTime_ == times_.begin()) lastTime_ = times_.end();
        times_.erase(times_.begin());
    }

    VideoFormat pictures_;
    std::multimap<Ticks, std::optional<Ticks>> times_;
    std::multimap<Ticks, std::optional<Ticks>>::iterator lastTime_ = times_.end();  // Of the latest input.
};

}  // namespace

std::unique_ptr<CodecObject> CreateAvDecoder(const MediaType& input) {
    if (const auto* audio = std::get_if<AudioFormat>(&input)) return std::make_unique<AudioDecoder>(*audio);
    if (const auto* video = std::get_if<VideoFormat>(&input)) return std::make_unique<VideoDecoder>(*video);
    throw Failure{Result::UnsupportedFormat};
}

}  // namespace platform::windows_media

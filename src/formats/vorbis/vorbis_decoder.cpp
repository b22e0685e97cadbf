#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "formats/library_codec.h"
#include "formats/vorbis/vorbis_codecs.h"
#include "formats/vorbis/vorbis_stream.h"

namespace dazud::codecs {
namespace {

constexpr int kMaxChannels = 255;
constexpr int kOutputBytesPerChannel = 8192;

int16_t toPcm(float sample) {
    return static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, sample * 32767.0f)));
}

// The headers of one link of a chain, and libvorbis's state for them.
struct VorbisSetup {
    VorbisHeaders headers;
    VorbisState state;
};

struct DecoderSession {
    int32_t inputBufferSize = 0;
    int32_t outputBufferSize = 0;
    RefPtr<AudioStreamInfo> announced;
    std::unique_ptr<VorbisSetup> setup = std::make_unique<VorbisSetup>();
    bool initialised = false;
    bool laterLink = false;  // The headers are a later link's, whose format need not be the one announced.
    int64_t packets = kVorbisHeaderCount;
    int64_t samplesDelivered = 0;
    double origin = 0;  // The time of the first sample, in seconds.
    // Of a link's last packet, the samples that its granule position leaves it; none before that packet.
    std::optional<int64_t> samplesLeft;
};

class VorbisDecoder final : public LibraryCodec<DecoderSession> {
public:
    const char* name() const override { return "vorbis-dec"; }

    bool open(StreamInfo* input, StreamInfo* /*output*/, CodecParams* /*params*/) override {
        close();
        if (!input) return fail(CodecError::NullPointer);
        const AudioStreamInfo* audio = asAudio(input);
        if (!audio || audio->channels() < 1 || audio->channels() > kMaxChannels)
            return fail(CodecError::InvalidParameter);

        session_ = std::make_unique<DecoderSession>();
        session_->announced = audio->clone();
        session_->outputBufferSize = audio->channels() * kOutputBytesPerChannel;
        setOpen(session_->announced, describePcm(*audio, audio->channels(), audio->sampleRate()));
        return true;
    }

    bool process(MediaSample* input, MediaSample* output) override {
        if (!prepareOutput(output)) return false;
        DecoderSession& session = *session_;
        if (!session.initialised) {
            if (isEmpty(input)) return true;
            if (!takeHeader(input->bytes())) return fail(CodecError::InitFailed, headerRefusal());
            input->buffer()->clear();
            return true;
        }

        output->setStartTime(session.origin + static_cast<double>(session.samplesDelivered) /
                                                  static_cast<double>(session.setup->headers.info.rate));
        if (!movePcm(*output->buffer()) || isEmpty(input)) return true;
        if ((input->flags() & kSampleFirstPacket) != 0 && isVorbisHeader(input->bytes(), 0)) return startLink(*input);
        // Vorbis I, A.2: the first packet only primes the overlap, so the first sample is the one at its end. From
        // the start of a stream that end is its start; from a position within it, the packet's samples come before.
        if (session.packets == kVorbisHeaderCount && input->endTime() >= 0) {
            session.origin = input->endTime();
            output->setStartTime(session.origin);
        }
        ogg_packet packet = packetOver(input->bytes(), session.packets++);
        // Vorbis I 4.3: a packet that is no audio packet, or whose mode is damaged, is passed over, as ffmpeg passes
        // it over; its time, where the container gives it, is filled with silence. libvorbis overlaps the next packet
        // with the one before.
        const bool decoded = vorbis_synthesis(&session.setup->state.block, &packet) == 0;
        if (decoded && vorbis_synthesis_blockin(&session.setup->state.dsp, &session.setup->state.block) != 0) {
            return fail(CodecError::Unsupported, "Audio packet " +
                                                     std::to_string(session.packets - kVorbisHeaderCount) +
                                                     " does not decode: its mode or its floor and residue data are "
                                                     "damaged (Vorbis I 4.3).");
        }
        // Vorbis I, A.2: the last packet's granule position may end it before its block does.
        const double seconds = input->endTime() - input->startTime();
        if (decoded && (input->flags() & kSampleEndOfStream) != 0 && input->startTime() >= 0 && seconds >= 0)
            session.samplesLeft = std::llround(seconds * static_cast<double>(session.setup->headers.info.rate));
        if (session.samplesLeft >= vorbis_synthesis_pcmout(&session.setup->state.dsp, nullptr))
            session.samplesLeft.reset();
        if (!decoded) fillSilence(*input, *output->buffer());
        input->buffer()->clear();
        movePcm(*output->buffer());
        return true;
    }

private:
    static RefPtr<AudioStreamInfo> describePcm(const AudioStreamInfo& base, int channels, int sampleRate) {
        const auto pcm = base.clone();
        pcm->setStreamType(StreamType::LPCM);
        pcm->setChannels(channels);
        pcm->setSampleRate(sampleRate);
        pcm->setBitsPerSample(16);
        pcm->setPcmFlags(0);
        pcm->setBytesPerFrame(2 * channels);
        pcm->setChannelLayout(static_cast<int32_t>(vorbisChannelLayout(channels)));
        return pcm;
    }

    // RFC 3533, 4: the next link of a chain begins with its own headers, after all that the link before gave. Its
    // samples follow on from the times that its packets carry.
    bool startLink(MediaSample& input) {
        DecoderSession& session = *session_;
        session.setup = std::make_unique<VorbisSetup>();
        session.initialised = false;
        session.laterLink = true;
        session.packets = kVorbisHeaderCount;
        session.samplesDelivered = 0;
        session.samplesLeft.reset();
        if (!takeHeader(input.bytes())) return fail(CodecError::InitFailed, headerRefusal());
        input.buffer()->clear();
        return true;
    }

    // Why `takeHeader` refused the header that it was given.
    std::string headerRefusal() const {
        const DecoderSession& session = *session_;
        if (!session.setup->headers.complete()) return "A header packet is damaged or out of order (Vorbis I 4.2).";
        const vorbis_info& info = session.setup->headers.info;
        const bool announced =
            info.channels == session.announced->channels() && info.rate == session.announced->sampleRate();
        if (!announced && (!session.laterLink || info.channels > kMaxChannels)) {
            return "The identification header gives " + std::to_string(info.channels) + " channel(s) at " +
                   std::to_string(info.rate) + " Hz, where the container says " +
                   std::to_string(session.announced->channels()) + " at " +
                   std::to_string(session.announced->sampleRate()) + " Hz.";
        }
        return "libvorbis refuses the headers' setup (Vorbis I 4.2.4).";
    }

    bool takeHeader(std::span<const uint8_t> packet) {
        DecoderSession& session = *session_;
        if (!session.setup->headers.add(packet)) return false;
        if (!session.setup->headers.complete()) return true;

        vorbis_info& info = session.setup->headers.info;
        const bool announced =
            info.channels == session.announced->channels() && info.rate == session.announced->sampleRate();
        const bool described = announced || (session.laterLink && info.channels <= kMaxChannels);
        session.initialised = described && vorbis_synthesis_init(&session.setup->state.dsp, &info) == 0 &&
                              vorbis_block_init(&session.setup->state.dsp, &session.setup->state.block) == 0;
        if (session.initialised && session.laterLink) {
            setOpen(session.announced,
                    describePcm(*asAudio(outputStreamInfo()), info.channels, static_cast<int>(info.rate)));
        }
        return session.initialised;
    }

    // Appends the silence that stands for the samples of `input`, as far as it fits.
    void fillSilence(const MediaSample& input, MediaBuffer& buffer) {
        const double seconds = input.endTime() - input.startTime();
        if (input.startTime() < 0 || !(seconds > 0)) return;
        const int channels = session_->setup->headers.info.channels;
        const auto wanted = std::llround(seconds * static_cast<double>(session_->setup->headers.info.rate));
        const int count = static_cast<int>(std::min<long long>(wanted, buffer.freeLinearSpace() / (2 * channels)));
        std::fill_n(buffer.freeBytes().data(), 2 * channels * count, uint8_t{0});
        buffer.commit(2 * channels * count);
        session_->samplesDelivered += count;
    }

    // Appends what libvorbis holds, as far as it fits. True if there is room for more.
    bool movePcm(MediaBuffer& buffer) {
        const int channels = session_->setup->headers.info.channels;
        const int room = buffer.freeLinearSpace() / (2 * channels);
        float** planes = nullptr;
        vorbis_dsp_state& dsp = session_->setup->state.dsp;
        std::optional<int64_t>& left = session_->samplesLeft;
        const int count = static_cast<int>(
            std::min<int64_t>(std::min(vorbis_synthesis_pcmout(&dsp, &planes), room), left.value_or(INT64_MAX)));
        auto* pcm = reinterpret_cast<int16_t*>(buffer.freeBytes().data());
        for (int channel = 0; channel < channels && count > 0; ++channel) {
            const float* plane = planes[vorbisChannelOf(channel, channels)];
            for (int i = 0; i < count; ++i) pcm[i * channels + channel] = toPcm(plane[i]);
        }
        buffer.commit(2 * channels * count);
        vorbis_synthesis_read(&dsp, count);
        if (left && (*left -= count) == 0) {
            vorbis_synthesis_read(&dsp, vorbis_synthesis_pcmout(&dsp, nullptr));
            left.reset();
        }
        session_->samplesDelivered += count;
        return count < room;
    }
};

}  // namespace

RefPtr<Codec> createVorbisDecoder() {
    return makeRef<VorbisDecoder>();
}

}  // namespace dazud::codecs

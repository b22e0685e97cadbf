#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "bitstream/byte_order.h"
#include "codecs/params/audio_params.h"
#include "codecs/sound_time_line.h"
#include "core/syntax/speaker_sets.h"
#include "formats/library_codec.h"
#include "formats/vorbis/vorbis_codecs.h"
#include "formats/vorbis/vorbis_comments.h"
#include "formats/vorbis/vorbis_stream.h"

namespace dazud::codecs {
namespace {

constexpr int kSamplesPerAnalysis = 1024;

struct EncoderSession {
    int32_t inputBufferSize = 0;
    int32_t outputBufferSize = 0;
    VorbisHeaders headers;
    VorbisState state;
    std::array<ogg_packet, kVorbisHeaderCount>
        headerPackets{};  // Their bytes belong to `state`, until the analysis starts.
    int headersDelivered = 0;
    bool endSubmitted = false;
};

// How the stream is coded. A bit rate asked is coded to, as an average, unless the mode is CBR or a quality is named;
// libvorbis's nominal rate alone, unmanaged, falls 10 to 20% short of it on short clips.
enum class VorbisMode { Constant, Average, Quality };

VorbisMode modeOf(const AudioStreamInfo& target, const std::optional<double>& quality) {
    switch (target.bitrateMode()) {
        case BitrateMode::CBR: return VorbisMode::Constant;
        case BitrateMode::ABR: return VorbisMode::Average;
        default: return quality || target.bitrate() <= 0 ? VorbisMode::Quality : VorbisMode::Average;
    }
}

bool chooseMode(vorbis_info& info, const AudioStreamInfo& pcm, const AudioStreamInfo& target, VorbisMode mode,
                double quality) {
    const int32_t bitrate = target.bitrate();
    const int channels = pcm.channels();
    const int rate = pcm.sampleRate();
    switch (mode) {
        case VorbisMode::Constant: return vorbis_encode_init(&info, channels, rate, bitrate, bitrate, bitrate) == 0;
        case VorbisMode::Average: return vorbis_encode_init(&info, channels, rate, -1, bitrate, -1) == 0;
        case VorbisMode::Quality:
            return vorbis_encode_init_vbr(&info, channels, rate, static_cast<float>(quality)) == 0;
    }
    return false;
}

// libvorbis's tables of settings cover each rate and number of channels for a range of bit rates, which it does not
// tell; a request outside it is refused in its own words.
std::string modeRefusal(const AudioStreamInfo& pcm, const AudioStreamInfo& target, VorbisMode mode, double quality) {
    const std::string sound =
        " for " + std::to_string(pcm.channels()) + " channel(s) at " + std::to_string(pcm.sampleRate()) + " Hz.";
    const std::string bitrate = std::to_string(target.bitrate()) + " bit/s";
    switch (mode) {
        case VorbisMode::Constant:
            return "libvorbis has no setting for a constant " + bitrate + sound +
                   " Ask for another bit rate, or for an average one.";
        case VorbisMode::Average: return "libvorbis has no setting for an average " + bitrate + sound;
        case VorbisMode::Quality: break;
    }
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, quality);
    return "libvorbis has no setting for quality " + std::string(text, written.ptr) + sound;
}

class VorbisEncoder final : public LibraryCodec<EncoderSession> {
public:
    const char* name() const override { return "vorbis-enc"; }
    Metadata* metadata() override { return metadata_.get(); }
    void setMetadata(Metadata* metadata) override { metadata_ = metadata; }

    bool open(StreamInfo* input, StreamInfo* output, CodecParams* params) override {
        close();
        if (!input || !output) return fail(CodecError::NullPointer);
        if (!asAudio(input) || !asAudio(output)) return fail(CodecError::InvalidParameter);
        const AudioStreamInfo& pcm = *asAudio(input);
        const auto* given = dynamic_cast<VorbisEncoderParams*>(params);

        session_ = std::make_unique<EncoderSession>();
        auto& [inputSize, outputSize, headers, state, packets, delivered, ended] = *session_;
        if (pcm.bitsPerSample() != 16 || pcm.channels() < 1 || pcm.channels() > UINT8_MAX)
            return fail(CodecError::InitFailed);
        // Vorbis I, 4.3.9: the order of the channels fixes their speakers, so no others can be carried.
        const auto layout = static_cast<uint32_t>(pcm.channelLayout());
        if (!isVorbisChannelLayout(pcm.channels(), layout)) {
            return fail(CodecError::Unsupported, "Vorbis has no channel order for these speakers (" +
                                                     qre::SpeakerNames(layout) + "); of " +
                                                     std::to_string(pcm.channels()) + " channels it carries " +
                                                     qre::SpeakerNames(vorbisChannelLayout(pcm.channels())) + ".");
        }
        const std::optional<double> named = given ? given->quality : std::nullopt;
        const VorbisMode mode = modeOf(*asAudio(output), named);
        const double quality = named.value_or(VorbisEncoderParams::kDefaultQuality);
        if (!chooseMode(headers.info, pcm, *asAudio(output), mode, quality))
            return fail(CodecError::InitFailed, modeRefusal(pcm, *asAudio(output), mode, quality));
        if (metadata_) metadataToComments(*metadata_, headers.comment);
        if (vorbis_analysis_init(&state.dsp, &headers.info) != 0 || vorbis_block_init(&state.dsp, &state.block) != 0 ||
            vorbis_analysis_headerout(&state.dsp, &headers.comment, &packets[0], &packets[1], &packets[2]) != 0) {
            return fail(CodecError::InitFailed);
        }
        inputSize = pcm.channels() * kSamplesPerAnalysis * 2;
        outputSize = 2 * inputSize;
        for (const ogg_packet& packet : packets) outputSize = std::max(outputSize, static_cast<int32_t>(packet.bytes));
        timeline_.reset(2 * pcm.channels(), pcm.sampleRate());
        scratch_.assign(static_cast<size_t>(2 * pcm.channels() * kSamplesPerAnalysis), 0);
        granule_ = 0;
        previousBlockSize_ = 0;
        setOpen(input->clone(), output->clone());
        return true;
    }

    bool process(MediaSample* input, MediaSample* output) override {
        if (!prepareOutput(output)) return false;
        EncoderSession& session = *session_;
        vorbis_dsp_state* dsp = &session.state.dsp;
        if (session.headersDelivered < kVorbisHeaderCount)
            return deliver(session.headerPackets[session.headersDelivered++], 0.0, kNoTime, *output);
        const bool draining = isEmpty(input);
        if (draining && !timeline_.pending() && !std::exchange(session.endSubmitted, true))
            vorbis_analysis_wrote(dsp, 0);

        ogg_packet packet{};
        while (vorbis_bitrate_flushpacket(dsp, &packet) != 1) {
            if (vorbis_analysis_blockout(dsp, &session.state.block) == 1) {
                vorbis_analysis(&session.state.block, nullptr);
                vorbis_bitrate_addblock(&session.state.block);
                continue;
            }
            const int count = session.endSubmitted ? 0 : feed(input);
            if (count == 0 && draining && !std::exchange(session.endSubmitted, true)) {
                vorbis_analysis_wrote(dsp, 0);
                continue;
            }
            if (count == 0) return true;
            if (vorbis_analysis_wrote(dsp, count) != 0) return fail(CodecError::InitFailed);
        }
        return deliver(packet, *output);
    }

private:
    // Moves PCM, placed on its time line, into libvorbis's buffer and returns the samples for each channel.
    int feed(MediaSample* input) {
        const int channels = session_->headers.info.channels;
        const int count = static_cast<int>(timeline_.fill(input, scratch_) / static_cast<size_t>(2 * channels));
        float** planes = vorbis_analysis_buffer(&session_->state.dsp, kSamplesPerAnalysis);
        for (int channel = 0; channel < channels; ++channel) {
            float* plane = planes[vorbisChannelOf(channel, channels)];
            const uint8_t* samples = scratch_.data();
            for (int i = 0; i < count; ++i)
                plane[i] =
                    static_cast<float>(qre::LoadLittleEndian<int16_t>(samples + 2 * (i * channels + channel))) / 32768;
        }
        return count;
    }

    // Vorbis I, A.2: a packet completes the overlap with the one before, and the last one's granule position may cut
    // it short. Its samples start where that overlap does, as a reader of Ogg times them; its granule is its end.
    bool deliver(ogg_packet& packet, MediaSample& output) {
        vorbis_info& info = session_->headers.info;
        const long blockSize = vorbis_packet_blocksize(&info, &packet);
        const int64_t samples = blockSize > 0 && previousBlockSize_ > 0 ? (previousBlockSize_ + blockSize) / 4 : 0;
        if (blockSize > 0) previousBlockSize_ = blockSize;
        const int64_t end = packet.granulepos;
        const int64_t start = packet.e_o_s ? std::min(granule_, end) : end - samples;
        granule_ = end;
        const double rate = info.rate;
        // The sound goes on from its first sample's own time, so that it keeps its place beside other streams.
        const double base = timeline_.origin();
        return deliver(packet, base + static_cast<double>(start) / rate, base + static_cast<double>(end) / rate,
                       output);
    }

    bool deliver(const ogg_packet& packet, double start, double end, MediaSample& output) {
        if (packet.bytes > session_->outputBufferSize) return fail(CodecError::NotEnoughBuffer);
        output.buffer()->append(packet.packet, static_cast<int32_t>(packet.bytes));
        output.setStartTime(start);
        output.setEndTime(end);
        output.setFlags(packet.e_o_s ? kSampleEndOfStream : 0);
        return true;
    }

    RefPtr<Metadata> metadata_;
    SoundTimeLine timeline_;
    std::vector<uint8_t> scratch_;  // one analysis block
    int64_t granule_ = 0;           // Where the last packet delivered ends, in samples.
    long previousBlockSize_ = 0;
};

}  // namespace

RefPtr<Codec> createVorbisEncoder() {
    return makeRef<VorbisEncoder>();
}

}  // namespace dazud::codecs

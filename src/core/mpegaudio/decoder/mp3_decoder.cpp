/*
 * Drives the decoding of a stream, one output frame for each `GetFrame`: a leading tag is skipped,
 * a frame is found, its layer gives subband samples, and these are synthesised to PCM. `Init` must
 * come first, because the work between calls lives in `state_`. `Reset` replaces that state but
 * leaves `header_`, the last accepted header. `InvalidStream` inside `DecodeFrame` becomes a frame
 * of silence once a header is known, while an empty result from `DecodePayload` makes the loop go
 * on to the next frame.
 */
#include "core/mpegaudio/decoder/mp3_decoder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include "core/mpegaudio/decoder/frame_search.h"
#include "core/mpegaudio/decoder/layer3_decoder.h"
#include "core/mpegaudio/decoder/multichannel_decoder.h"
#include "core/syntax/channel_layout.h"
#include "primitives/audio/float_pcm.h"

namespace qre {

using namespace mpegaudio;

namespace {

constexpr size_t kInputSize = 4096;
constexpr size_t kOutputSize = sizeof(int16_t) * kMaxChannels * kMaxFrameSamples;
constexpr size_t kId3HeaderBytes = 10;

// 0 unless `data` starts with an ID3v2 tag.
size_t Id3TagBytes(std::span<const uint8_t> data) {
    // Needs at least ten bytes, which `SkipId3Tag` checks before the call.
    if (std::memcmp(data.data(), "ID3", 3) != 0 || data[3] == 0xFF || data[4] == 0xFF) return 0;
    size_t size = 0;
    for (const uint8_t byte : data.subspan(6, 4)) {
        if (byte >= 0x80) return 0;
        // Seven bits count in each byte: 0, 0, 2, 1 gives 2 * 128 + 1 = 257, and 267 with the
        // header. A byte with its top bit set means that this is no tag.
        size = size << 7 | byte;
    }
    return kId3HeaderBytes + size;
}

}  // namespace

/// All that `Reset` forgets.
struct MP3DecoderState {
    CodedChannels coded{};
    SubbandChannels subbands{};
    // Counted over the full-band channels, without the LFE channel, so an index here can differ
    // from the one in `pcm`.
    std::array<SynthesisFilter, kMaxFullBandChannels> filters{};
    std::array<std::array<float, kMaxFrameSamples>, kMaxChannels> pcm{};
    // Made at the first layer III frame, and again when the sampling rate differs.
    std::optional<Layer3Decoder> layer3;
    MultichannelDecoder multichannel;
    McConfiguration extension;  // of the last frame
    size_t tagBytesLeft = 0;
    // Includes dropped and damaged frames, so messages name a frame by `frames + 1` while it is
    // being decoded.
    int64_t frames = 0;
    int64_t leadInFrames = 0;  // passed over since their main data lie before the first frame
    double endTime = 0;
    double droppedTime = 0;  // of the layer III frames dropped since the last output
};

// Defined here because `std::unique_ptr` needs the complete `MP3DecoderState` to destroy it, and
// the header just declares that type.
MP3Decoder::MP3Decoder() = default;
MP3Decoder::~MP3Decoder() = default;

Status MP3Decoder::Init(BaseCodecParams* params) {
    if (Failed(AudioCodec::Init(params))) return Status::OutOfMemory;
    const auto* own = DynamicCast<MP3DecoderParams>(params);
    // Parameters of another type are accepted and leave the MP3 options at their defaults.
    params_ = own != nullptr ? *own : MP3DecoderParams();
    if (params_.lfeUpsampleMode < 0 || params_.lfeUpsampleMode > 1 || params_.strictSync > 1) return Status::InitFailed;
    state_ = std::make_unique<MP3DecoderState>();
    header_.reset();
    return Status::Ok;
}

Status MP3Decoder::GetFrame(MediaData* in, MediaData* out) {
    if (!in || !out || !in->GetDataPointer() || !out->GetDataPointer()) return Status::NullArgument;
    if (!state_) return Status::NotInitialized;
    if (const Status status = SkipId3Tag(*in); Failed(status)) return status;

    // Data already in `out` count as room, since the PCM is written from the start of the buffer.
    const std::span room(out->GetDataPointer(), out->GetDataSize() + out->FreeSpace().size());
    const Status status = DecodeFrame(*in, room);
    // Before the first accepted frame there is no format from which to size the silence, so even
    // `InvalidStream` goes to the caller.
    if ((Failed(status) && status != Status::InvalidStream) || !header_) return status;
    const size_t size = PcmBytes(*header_);
    if (size > room.size()) return Status::NoBufferSpace;
    if (status == Status::InvalidStream) std::ranges::fill(room.first(size), 0);

    // A frame dropped for want of main data still took its time: what follows it plays later by as much.
    const double start = (in->GetStartTime() < 0 ? state_->endTime : in->GetStartTime()) + state_->droppedTime;
    // Used up by this output; left in place, it would delay the following frames again. A negative
    // start time of the input means that output continues from `endTime`.
    state_->droppedTime = 0;
    state_->endTime = start + static_cast<double>(header_->SamplesPerFrame()) / header_->SampleRate();
    // Moves the input's clock on, so that the next frame from the same buffer starts where this
    // one ends. 1152 samples at 48000 Hz take 0.024 s.
    in->SetTime(state_->endTime, 0);
    out->SetTime(start, state_->endTime);
    if (auto* audio = DynamicCast<AudioData>(out)) audio->info = DescribeOutput(*header_);
    return out->SetDataSize(size);
}

Status MP3Decoder::SkipId3Tag(MediaData& in) {
    size_t& left = state_->tagBytesLeft;
    // A tag is looked for just while no frame has been accepted and no earlier tag is still being
    // skipped. A tag of 10000 bytes in inputs of 4096 takes three calls, with 5904 and 1808 bytes
    // left after the first two.
    if (!header_ && left == 0) {
        if (in.GetDataSize() < kId3HeaderBytes) return Status::NotEnoughData;
        left = Id3TagBytes(in.Data());
    }
    const size_t skipped = std::min(left, in.GetDataSize());
    in.Consume(skipped);
    left -= skipped;
    return in.GetDataSize() == 0 ? Status::NotEnoughData : Status::Ok;
}

// `InvalidStream` asks for a frame of silence.
Status MP3Decoder::DecodeFrame(MediaData& in, std::span<uint8_t> room) {
    while (true) {
        const FoundFrame found = FindFrame(in.Data(), header_, params_.strictSync != 0, in.endsStream);
        // Bytes before the frame are gone whatever the outcome, so a later call does not search
        // them again.
        in.Consume(found.offset);
        if (found.outcome == FoundFrame::Outcome::NoSync) return Status::SyncNotFound;
        if (found.outcome == FoundFrame::Outcome::Incomplete) return Status::NotEnoughData;
        if (found.outcome == FoundFrame::Outcome::BitRateChange) {
            // Steps past the first byte of this header; otherwise the next call would find it
            // again.
            in.Consume(1);
            return Refuse(Status::InvalidStream,
                          "Frame " + std::to_string(state_->frames + 1) +
                              ": its header's bitrate_index is 0 (free format) among frames of listed bit rates "
                              "(ISO/IEC 11172-3 2.4.2.3).");
        }
        // Checked before decoding changes any state, so that the caller can offer the same frame
        // again with a larger buffer.
        if (PcmBytes(found.header) > room.size()) return Status::NoBufferSpace;

        const auto status = DecodePayload(found.header, in.Data().first(found.size), room);
        // The multichannel extension can raise the size after the first check. The frame is then
        // neither consumed nor counted, and is read anew at the next call.
        if (status == Status::NoBufferSpace) return *status;
        ++state_->frames;
        // A layer II frame that fails its CRC may have been no frame at all.
        in.Consume(!status && found.header.layer == 2 ? 1 : found.size);
        // Just layer III frames add to the delay, as a layer II frame dropped here may be a false
        // sync.
        if (!status && found.header.layer == 3) {
            state_->droppedTime += static_cast<double>(found.header.SamplesPerFrame()) / found.header.SampleRate();
        }
        if (!status) continue;
        // Also set for a damaged frame, which gives `GetFrame` the size of the silence.
        header_ = found.header;
        return *status;
    }
}

// Nothing for a frame that is dropped.
std::optional<Status> MP3Decoder::DecodePayload(const FrameHeader& header, std::span<const uint8_t> frame,
                                                std::span<uint8_t> room) {
    MP3DecoderState& state = *state_;
    const auto payload = frame.subspan(HeaderAndCrcBytes(header));
    if (header.layer == 3) {
        // A new decoder starts with an empty reservoir, so its first frames may lack main data.
        if (!state.layer3 || !state.layer3->Serves(header)) state.layer3.emplace(header);
        const auto result = state.layer3->Decode(header, payload, state.subbands);
        if (result == Layer3Decoder::Result::MissingMainData) {
            ++state.leadInFrames;
            // Kept only to explain a stream of which no frame is decoded.
            std::ignore = Refuse(Status::InvalidStream, "Frame " + std::to_string(state.frames + 1) +
                                                            ": its main_data_begin reaches back past the data of the "
                                                            "frames before it (ISO/IEC 11172-3 2.4.2.7).");
            return std::nullopt;
        }
        if (result == Layer3Decoder::Result::Damaged) {
            return Refuse(Status::InvalidStream, "Frame " + std::to_string(state.frames + 1) +
                                                     ": its layer III side information or main data is damaged "
                                                     "(ISO/IEC 11172-3 2.4.1.7).");
        }
    } else {
        BitReader bits(payload);
        if (!ReadAudioData(frame, header, bits, std::span(state.coded).first(header.Channels()))) {
            std::ignore = Refuse(Status::InvalidStream, "Frame " + std::to_string(state.frames + 1) +
                                                            ": its CRC does not match its data (ISO/IEC 11172-3 "
                                                            "2.4.2.4).");
            return std::nullopt;
        }
        if (bits.Overrun()) {
            return Refuse(Status::InvalidStream, "Frame " + std::to_string(state.frames + 1) +
                                                     ": its audio data run past the length that its header gives.");
        }
        // Cleared first, so that a frame without an extension goes out with its own channels
        // alone.
        state.extension = {};
        if (header.layer == 2 && header.Channels() == 2) {
            state.extension = state.multichannel.Read(bits, header.SampleRate(), state.coded);
        }
        // Asked again now that `extension` is known, and before the synthesis filters run.
        if (PcmBytes(header) > room.size()) return Status::NoBufferSpace;

        // 1152 samples make 36 slots of 32 subbands.
        const int slots = static_cast<int>(header.SamplesPerFrame()) / kSubbands;
        const int fullBand = static_cast<int>(header.Channels()) + state.extension.ExtensionChannels();
        // Scale factors must be applied to the transmitted channels before prediction and
        // dematrixing mix them.
        for (int i = 0; i < fullBand; ++i) ApplyScaleFactors(state.coded[i], slots, state.subbands[i]);
        if (state.extension.AddedChannels() > 0) state.multichannel.PredictAndDematrix(state.subbands);
    }
    Synthesize(header, room.data());
    return Status::Ok;
}

void MP3Decoder::Synthesize(const FrameHeader& header, uint8_t* pcm) {
    MP3DecoderState& state = *state_;
    const int samples = static_cast<int>(header.SamplesPerFrame());
    const int channels = DescribeOutput(header).channels;
    std::array<const float*, kMaxChannels> planes{};
    // `i` counts output channels and `fullBand` those with subbands. With the LFE channel at
    // position 3, output 4 takes subbands and filter 3.
    for (int i = 0, fullBand = 0; i < channels; ++i) {
        float* plane = state.pcm[i].data();
        if (state.extension.lfe && i == state.extension.LfePosition()) {
            state.multichannel.UpsampleLfe(params_.lfeUpsampleMode == 0, plane);
        } else {
            state.filters[fullBand].Synthesize(state.subbands[fullBand].data(), samples / kSubbands, plane);
            ++fullBand;
        }
        planes[i] = plane;
    }
    primitives::FloatPcm().interleave16(planes.data(), channels, samples, pcm);
}

size_t MP3Decoder::PcmBytes(const FrameHeader& header) const {
    // Depends on the current extension as well as on the header: 1152 samples take 4608 bytes in
    // stereo, but 13824 with four added channels.
    return sizeof(int16_t) * DescribeOutput(header).channels * header.SamplesPerFrame();
}

AudioStreamInfo MP3Decoder::DescribeOutput(const FrameHeader& header) const {
    AudioStreamInfo info;
    info.channels = static_cast<int>(header.Channels());
    info.channelMask = DefaultChannelLayout(info.channels);
    // The extension counts just for two channels, so what an earlier stereo frame left cannot
    // widen a mono one.
    if (info.channels == 2) {
        info.channels += state_->extension.AddedChannels();
        info.channelMask |= state_->extension.ChannelMask();
    }
    info.sampleFrequency = static_cast<int>(header.SampleRate());
    info.bitsPerSample = 16;
    info.streamType = AudioStreamType::Lpcm;
    return info;
}

Status MP3Decoder::GetInfo(BaseCodecParams* params) {
    if (!params) return Status::NullArgument;
    if (!state_) return Status::NotInitialized;
    // Set before the later returns, so a caller learns the buffer sizes even when the answer is
    // `NoInfoYet`.
    params->suggestedInputSize = kInputSize;
    params->suggestedOutputSize = kOutputSize;
    auto* audio = DynamicCast<AudioCodecParams>(params);
    if (!audio) return Status::Ok;
    if (!header_) return Status::NoInfoYet;

    // The MPEG version, 2 also for MPEG-2.5, and the layer.
    params->profile = header_->LowSamplingRate() ? 2 : 1;
    params->level = static_cast<int>(header_->layer);
    // Input and output share channels and sampling rate; the lines below replace what differs for
    // the coded side.
    audio->outputInfo = audio->inputInfo = DescribeOutput(*header_);
    audio->inputInfo.streamType = StreamTypeOf(*header_);
    audio->inputInfo.bitrate = static_cast<int>(header_->BitRate());
    audio->inputInfo.bitsPerSample = 0;
    audio->frameCount = state_->frames;
    return Status::Ok;
}

Status MP3Decoder::Close() {
    // Calls that need the state answer `NotInitialized` from here until the next `Init`.
    state_.reset();
    return AudioCodec::Close();
}

Status MP3Decoder::Reset() {
    if (!state_) return Status::NotInitialized;
    // `header_` stays, so the next frame is searched for with the known format and no tag is
    // expected in front of it.
    state_ = std::make_unique<MP3DecoderState>();
    return Status::Ok;
}

// Main data that reach back past all that was kept of the frames before (ISO/IEC 11172-3 2.4.2.7, main_data_begin) lie
// before the first frame: a whole reservoir holds as much as main_data_begin can reach.
bool MP3Decoder::PassedOverLeadInAlone() const {
    // Lead-in frames raise both counters. One frame that is decoded, damaged or dropped for its
    // CRC raises `frames` alone and makes this false for good, until `Reset` or `Init`.
    return state_ && state_->leadInFrames > 0 && state_->leadInFrames == state_->frames;
}

Status MP3Decoder::GetDuration(float* seconds) {
    if (!seconds) return Status::NullArgument;
    if (!state_) return Status::NotInitialized;
    *seconds = 0;
    // Counts dropped and silent frames too: 250 frames of 1152 samples at 48000 Hz give 6 s.
    // Without an accepted frame the answer is 0.
    if (header_) {
        *seconds =
            static_cast<float>(state_->frames * header_->SamplesPerFrame()) / static_cast<float>(header_->SampleRate());
    }
    return Status::Ok;
}

}  // namespace qre

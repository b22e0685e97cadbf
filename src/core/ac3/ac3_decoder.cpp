/*
 * Decodes one AC-3 syncframe per `GetFrame` call into interleaved PCM and keeps the time stamps.
 * `DecodeFrame` searches for a sync word, decides from the header and the CRCs whether the frame
 * is real, damaged or a chance match, and settles `bsi_`; `DecodeBlocks` then parses and
 * synthesises the blocks, concealing those it can't use. The output's size and layout follow from
 * `settings_` and `bsi_`, so `PcmBytes` holds for a frame only once its `bsi_` is set. `Init` has
 * to come first, since it makes the state that most of the calls test for.
 */
#include "core/ac3/ac3_decoder.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "bitstream/crc.h"
#include "core/ac3/synthesis.h"

namespace qre {

using namespace ac3;

namespace {

constexpr size_t kLongestFrame = 3840;
constexpr size_t kSyncBytes = 2;
constexpr size_t kSyncInfoBytes = 5;
constexpr uint32_t kHighestBsid = 8;
constexpr int kBlocksUnderCrc1 = 2;

// AC-3 and Enhanced AC-3 both keep bsid in the top five bits of byte 5, so this works although the
// fields before it differ.
bool IsEnhancedAc3(std::span<const uint8_t> frame) {
    const int bsid = frame[kSyncInfoBytes] >> 3;
    return bsid >= 11 && bsid <= 16;
}

// The whole bytes read when a frame is refused: 34 bits up to fscod, 40 up to frmsizecod, 45 up to bsid.
size_t RejectedBytes(std::span<const uint8_t> frame) {
    constexpr uint32_t kReservedFscod = 3;
    return frame[kSyncInfoBytes - 1] >> 6 == kReservedFscod ? kSyncInfoBytes - 1 : kSyncInfoBytes;
}

// How many blocks the two CRCs vouch for; the first covers five eighths of the frame.
int CountSoundBlocks(std::span<const uint8_t> frame) {
    // Five eighths of the frame, rounded down to 16-bit words in each term: 1536 bytes give 2 x
    // (384 + 96) = 960. A CRC run over data and check word together leaves 0 when they agree.
    const size_t split = 2 * (frame.size() / 4 + frame.size() / 16);
    if (Crc16(frame.subspan(kSyncBytes, split - kSyncBytes), 0) != 0) return 0;
    // When only the second CRC fails, the first two blocks can still be decoded, as they lie
    // within the first five eighths.
    return Crc16(frame.subspan(split), 0) == 0 ? kBlocks : kBlocksUnderCrc1;
}

// Whether the syncframe at the start of `data`, whose CRC fails, is a damaged frame of the stream rather than a sync
// word that its bytes imitate: the next syncframe's header follows where its frmsizecod ends it, at the same rate.
bool ConfirmedInPlace(std::span<const uint8_t> data, const FrameHeader& header) {
    const size_t size = header.FrameBytes();
    if (data.size() < size + kHeaderBytes) return false;
    const auto next = ParseFrameHeader(data.subspan(size));
    return next && next->fscod == header.fscod && next->BitRate() == header.BitRate() && next->bsid <= kHighestBsid;
}

// The offset of the first sync word, or else of the last two bytes.
size_t FindSync(std::span<const uint8_t> data) {
    // Five bytes without a sync word give 3, and the last two bytes are not compared here, so the
    // caller must test what it finds at the offset. Two bytes or fewer give 0.
    size_t offset = 0;
    while (offset + kSyncBytes < data.size() && LoadBigEndian<uint16_t>(&data[offset]) != kSyncWord) ++offset;
    return offset;
}

// The type is deduced from the setting and the value alone, so integer bounds also serve for a
// float. A NaN fails both comparisons and leaves the setting alone.
template <class Value>
void SetWithin(Value& setting, Value value, std::type_identity_t<Value> least, std::type_identity_t<Value> greatest) {
    if (value >= least && value <= greatest) setting = value;
}

}  // namespace

/// All that `Reset` forgets.
struct AC3DecoderState {
    AudioBlock block;
    BlockCoefficients coefficients{};
    Synthesis synthesis;
    int16_t dither = 1;
    // Counts decoded frames, concealed ones included but not refused ones. While it is 0,
    // `DecodeFrame` applies its rules for a first frame.
    int64_t frames = 0;
    bool frameDue = false;  // the input continues where a frame ended
};

// Defined here because destroying the `unique_ptr` needs the complete `AC3DecoderState`, which the
// header only declares.
AC3Decoder::AC3Decoder() = default;
AC3Decoder::~AC3Decoder() = default;

Status AC3Decoder::Init(BaseCodecParams* params) {
    if (Failed(AudioCodec::Init(params))) return Status::OutOfMemory;
    // The state must exist before `SetParams` is called below, which refuses to work without it.
    // Parameters of another type leave the default settings in force.
    state_ = std::make_unique<AC3DecoderState>();
    settings_ = {};
    bsi_ = {};
    nextTime_ = 0;
    return DynamicCast<AC3DecoderParams>(params) ? SetParams(params) : Status::Ok;
}

Status AC3Decoder::SetParams(BaseCodecParams* params) {
    const auto* own = DynamicCast<AC3DecoderParams>(params);
    if (!own) return Status::NullArgument;
    if (!state_) return Status::NotInitialized;
    // Each setting is checked on its own: one out of range is skipped, the others still take
    // effect, and the result is `Ok`.
    SetWithin(settings_.outputMode, own->outputMode, 0, kOwnChannels);
    SetWithin(settings_.outputLfe, own->outputLfe, 0, 1);
    SetWithin(settings_.dualMonoMode, own->dualMonoMode, 0, 3);
    SetWithin(settings_.boostScale, own->boostScale, 0, 1);
    SetWithin(settings_.cutScale, own->cutScale, 0, 1);
    SetWithin(settings_.compressionMode, own->compressionMode, 0, 3);
    SetWithin(settings_.karaokeMode, own->karaokeMode, -1, 3);
    SetWithin(settings_.concealmentMode, own->concealmentMode, 0, 1);
    if (own->outputGain >= 0) settings_.outputGain = own->outputGain;
    return Status::Ok;
}

Status AC3Decoder::GetFrame(MediaData* in, MediaData* out) {
    if (!in || !out) return Status::NullArgument;
    if (!state_) return Status::NotInitialized;
    if (!in->GetDataPointer() || !out->GetDataPointer()) return Status::NullArgument;

    // The room runs from the data pointer to the end of the free space, so what `out` already
    // holds is overwritten.
    const std::span room(out->GetDataPointer(), out->GetDataSize() + out->FreeSpace().size());
    const size_t offered = in->GetDataSize();
    Status status = DecodeFrame(*in, room);
    // Silence for a refused frame needs as much room as a decoded one. `PcmBytes` is asked only
    // now, because `DecodeFrame` may have changed `bsi_`.
    if (status == Status::InvalidStream && room.size() < PcmBytes()) status = Status::NoBufferSpace;
    if (status == Status::NoBufferSpace) {
        // Nothing is consumed, not even what comes before the sync word.
        (void)in->MoveDataPointer(-static_cast<ptrdiff_t>(offered - in->GetDataSize()));
        return status;
    }
    if (status == Status::InvalidStream) {
        // Steps past the sync word, so that the next call doesn't meet the same frame again. The
        // silence has the layout of the current `bsi_`, which the refused frame did not touch.
        in->Consume(RejectedBytes(in->Data()));
        std::ranges::fill(room.first(PcmBytes()), 0);
    } else if (Failed(status)) {
        return status;
    }

    // A negative start time means that the input carries none, and the running clock is used. A
    // frame lasts 1536 samples, or 32 ms at 48 kHz, and the input left over is stamped with the
    // time at which it ends.
    const double start = in->GetStartTime() < 0 ? nextTime_ : in->GetStartTime();
    nextTime_ = start + static_cast<double>(kSamplesPerFrame) / bsi_.SampleRate();
    in->SetTime(nextTime_, 0);
    out->SetTime(start, nextTime_);
    if (auto* audio = DynamicCast<AudioData>(out); audio && status == Status::Ok) audio->info = DescribeOutput();
    const Status sized = out->SetDataSize(PcmBytes());
    return Failed(sized) ? sized : status;
}

// Leaves `in` at the sync word of a frame that it does not decode.
Status AC3Decoder::DecodeFrame(MediaData& in, std::span<uint8_t> room) {
    // `due` refers to the stored flag, so bytes skipped before a sync word still count against it
    // when this call ends in `NotEnoughData` and the next one starts right at the sync word.
    for (bool& due = state_->frameDue;; in.Consume(kSyncBytes)) {
        const size_t offset = FindSync(in.Data());
        in.Consume(offset);
        due = due && offset == 0;
        const std::span<const uint8_t> data = in.Data();
        if (data.size() < kSyncBytes || LoadBigEndian<uint16_t>(data.data()) != kSyncWord) return Status::SyncNotFound;
        if (data.size() < kHeaderBytes) return Status::NotEnoughData;
        const auto header = ParseFrameHeader(data);
        const std::string frame = "Frame " + std::to_string(state_->frames + 1) + ": ";
        if (!header) {
            return Refuse(Status::InvalidStream,
                          frame + "its syncinfo or the start of its bsi is damaged (ATSC A/52 5.3.1, 5.3.2).");
        }
        // Tested before the length, because Enhanced AC-3 codes its frame size differently and
        // `FrameBytes` would mean nothing.
        if (state_->frames == 0 && IsEnhancedAc3(data)) {
            // Not damage: no frame of the stream would decode, so the stream is refused at once.
            return Refuse(Status::Unsupported, "The stream is Enhanced AC-3 (bsid 11 to 16), which is not decoded.");
        }
        if (data.size() < header->FrameBytes()) return Status::NotEnoughData;

        size_t size = header->FrameBytes();
        BitReader bits(data.first(size));
        const int soundBlocks = CountSoundBlocks(data.first(size));
        if (soundBlocks > 0) {
            if (header->bsid > kHighestBsid) {
                return Refuse(Status::InvalidStream, frame + "its bsid is " + std::to_string(header->bsid) +
                                                         ", beyond the 8 of the streams that are decoded (ATSC A/52 "
                                                         "5.4.2.1).");
            }
            // Leaves `bits` at the first audio block, where `DecodeBlocks` goes on. In the
            // branches below `soundBlocks` is 0, so the position of `bits` no longer matters.
            bsi_ = ParseBsi(*header, bits);
        } else if (!due && !ConfirmedInPlace(data, *header)) {
            // Kept only to explain a stream of which no frame is decoded.
            std::string reason =
                "A syncframe fails its CRC check (ATSC A/52 7.10.1); its bsid is " + std::to_string(header->bsid);
            if (header->bsid > kHighestBsid) reason += ", beyond the 8 of the streams that are decoded";
            std::ignore = Refuse(Status::InvalidStream, reason + ".");
            // The loop's step moves past this sync word, and the search goes on two bytes later.
            continue;
        } else if (state_->frames == 0) {
            // ATSC A/52 5.4.1: a stream keeps its coding mode, so the next frame tells what the damaged first one held.
            const std::span<const uint8_t> next = data.subspan(size);
            BitReader nextBits(next);
            // The header can be dereferenced: before the first frame `due` is false, so
            // `ConfirmedInPlace` has just parsed this same header.
            bsi_ = ParseBsi(*ParseFrameHeader(next), nextBits);
        } else if (header->fscod != bsi_.fscod || header->BitRate() != bsi_.BitRate()) {
            // The length is damaged too; the search finds the frame's true end.
            size = kSyncBytes;
        }
        // Comes after `bsi_` is settled, which fixes the size, and before anything is written or
        // the frame is consumed.
        if (room.size() < PcmBytes()) return Status::NoBufferSpace;
        DecodeBlocks(bits, soundBlocks, room.data());
        in.Consume(size);
        due = true;
        ++state_->frames;
        return Status::Ok;
    }
}

void AC3Decoder::DecodeBlocks(BitReader bits, int soundBlocks, uint8_t* pcm) {
    AC3DecoderState& state = *state_;
    const OutputLayout layout = LayoutOf(settings_, bsi_);
    bool good = true;
    for (int index = 0; index < kBlocks; ++index, pcm += PcmBytes() / kBlocks) {
        // Once a block is bad the rest of the frame is too: blocks have no marked starts, and
        // later ones reuse values of earlier ones.
        good = good && index < soundBlocks && ParseAudioBlock(bsi_, index == 0, bits, state.block);
        if (good) {
            AllocateBits(bsi_, state.block);
            DecodeMantissas(bsi_, state.block, layout.mode, bits, state.dither, state.coefficients);
            good = !bits.Overrun();
        }
        if (good) {
            const MixMatrix matrix = Downmix(settings_, bsi_, state.block.dynrng);
            state.synthesis.InverseTransform(state.block, state.coefficients, matrix, layout.Channels());
        } else if (settings_.concealmentMode == 1) {
            state.synthesis.Mute();
        }
        state.synthesis.WindowAndOutput(layout.Channels(), settings_.outputGain, pcm);
    }
}

size_t AC3Decoder::PcmBytes() const {
    return sizeof(int16_t) * kSamplesPerFrame * LayoutOf(settings_, bsi_).Channels();
}

AudioStreamInfo AC3Decoder::DescribeOutput() const {
    const OutputLayout layout = LayoutOf(settings_, bsi_);
    return {.channels = layout.Channels(),
            .sampleFrequency = static_cast<int>(bsi_.SampleRate()),
            .bitsPerSample = 16,
            .streamType = AudioStreamType::Lpcm,
            .channelMask = layout.ChannelMask()};
}

Status AC3Decoder::GetInfo(BaseCodecParams* params) {
    if (!params) return Status::NullArgument;
    // The sizes are set before the state is tested, so a caller can learn them even when the
    // result is `NotInitialized`.
    params->suggestedInputSize = kLongestFrame;
    params->suggestedOutputSize = sizeof(int16_t) * kSamplesPerFrame * kMaxOutputs;
    params->profile = params->level = 0;
    if (!state_) return Status::NotInitialized;
    auto* audio = DynamicCast<AudioCodecParams>(params);
    if (!audio) return Status::Ok;

    audio->inputInfo.channels = audio->outputInfo.channels = DescribeOutput().channels;
    audio->inputInfo.streamType = AudioStreamType::Ac3;
    audio->outputInfo.streamType = AudioStreamType::Lpcm;
    if (state_->frames == 0) return Status::NoInfoYet;
    audio->outputInfo = DescribeOutput();
    audio->inputInfo.sampleFrequency = audio->outputInfo.sampleFrequency;
    audio->inputInfo.bitrate = static_cast<int>(bsi_.BitRate());
    audio->inputInfo.channelMask = OutputLayout{bsi_.acmod, bsi_.lfeon}.ChannelMask();
    audio->frameCount = state_->frames;
    return Status::Ok;
}

Status AC3Decoder::Close() {
    state_.reset();
    return AudioCodec::Close();
}

Status AC3Decoder::Reset() {
    if (!state_) return Status::NotInitialized;
    // Settings, `bsi_` and the clock survive; the frame count restarts, so the next frame is
    // treated as the first of a stream.
    state_ = std::make_unique<AC3DecoderState>();
    return Status::Ok;
}

Status AC3Decoder::GetDuration(float* seconds) {
    if (!seconds) return Status::NullArgument;
    if (!state_) return Status::NotInitialized;
    *seconds = static_cast<float>(state_->frames * kSamplesPerFrame) / static_cast<float>(bsi_.SampleRate());
    return Status::Ok;
}

}  // namespace qre

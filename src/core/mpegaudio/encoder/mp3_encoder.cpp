/*
 * Turns interleaved 16-bit PCM into MPEG audio frames. Init checks the parameters, fits them to a
 * frame header with an upsampling shift and creates the encoder of the chosen layer. GetFrame then
 * spreads one frame of input over a float plane for each channel and passes the planes on. A queue
 * of start times ties the frames that come out to the input that went in, because layer III may
 * deliver a frame in a later call. GetFrame and GetDuration work only between a successful Init
 * and Close.
 */
#include "core/mpegaudio/encoder/mp3_encoder.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <string>

#include "core/mpegaudio/encoder/layer12_encoder.h"
#include "core/mpegaudio/encoder/layer3_encoder.h"
#include "core/syntax/channel_layout.h"
#include "core/syntax/speaker_sets.h"

namespace qre {

using namespace mpegaudio;

namespace {

// Added to the longest layer III frame, both in the room that GetFrame demands and in the size
// that GetInfo suggests.
constexpr size_t kLayer3SpareRoom = 1024;

// The samples that a decoder gives before the first one coded, which the frames' times do not count. The analysis and
// synthesis filter banks together delay by 481 (ISO/IEC 11172-3, annex C); layer I's analysis starts 64 samples
// further back in its history; layer III looks a granule ahead to choose its blocks, and each granule's MDCT
// completes the overlap of the one before.
int DecoderLag(int layer) {
    constexpr int kFilterBanks = 481;
    constexpr int kGranule = 576;
    // This gives 545 samples for layer I, 481 for layer II and 481 + 1152 = 1633 for layer III,
    // counted at the coded sampling rate.
    if (layer == 1) return kFilterBanks + 64;
    return layer == 2 ? kFilterBanks : kFilterBanks + 2 * kGranule;
}

// The sampling rate must match exactly: 44099 Hz gives nothing. Bit rate and channel mode keep
// their defaults, so the caller still has to set them.
std::optional<FrameHeader> HeaderFor(int sampleRate, int layer) {
    if (layer < 1 || layer > 3) return std::nullopt;
    for (const Version version : {Version::Mpeg1, Version::Mpeg2, Version::Mpeg25}) {
        for (uint32_t index = 0; index < 3; ++index) {
            const FrameHeader header = {
                .version = version, .layer = static_cast<uint32_t>(layer), .hasCrc = true, .sampleRateIndex = index};
            if (static_cast<int>(header.SampleRate()) == sampleRate) return header;
        }
    }
    return std::nullopt;
}

// ISO/IEC 11172-3, 2.4.2.3: MPEG-1 layer II allows 32, 48, 56 and 80 kbit/s in single channel mode alone, and 224
// kbit/s and above in the other modes alone. Multichannel sound codes its front pair in the stereo mode.
bool AllowedForLayer2(const FrameHeader& header, int channels, int kilobits) {
    if (channels == 1) return kilobits <= 192;
    const bool singleChannelOnly = kilobits == 32 || kilobits == 48 || kilobits == 56 || kilobits == 80;
    return header.version != Version::Mpeg1 || !singleChannelOnly;
}

// Version and layer must be final before the call, since each has its own bit rates. Fractions of
// a kbit/s are dropped, so 128999 bit/s finds 128. A search without a match leaves the index one
// past the highest, and the header is then unfit for use until the index is set again.
bool FindBitrateIndex(FrameHeader& header, int channels, int bitRate) {
    const int kilobits = bitRate / 1000;
    if ((header.layer == 1 && kilobits == 32) || (header.layer == 2 && !AllowedForLayer2(header, channels, kilobits))) {
        return false;
    }
    // Index 0 stands for free format, which the search leaves out.
    for (header.bitRateIndex = 1; header.bitRateIndex <= kHighestBitRateIndex; ++header.bitRateIndex) {
        if (static_cast<int>(header.BitRate() / 1000) == kilobits) return true;
    }
    return false;
}

McConfiguration ExtensionFor(uint32_t mask) {
    McConfiguration extension;
    extension.centre = (mask & speaker::kFrontCentre) != 0;
    extension.lfe = (mask & speaker::kLowFrequency) != 0;
    if ((mask & speaker::kBackCentre) != 0) extension.surround = Surround::Mono;
    // A pair overrides a back centre, but ChooseExtension turns away masks with both before it
    // calls this.
    if ((mask & (speaker::kBackPair | speaker::kSidePair)) != 0) extension.surround = Surround::Stereo;
    return extension;
}

// Whether `mask` names a speaker for each of the channels.
bool NamesEveryChannel(int channels, uint32_t mask) {
    return std::popcount(mask) == channels;
}

// For more than two channels. A mask that does not account for them all gives way to the default of their number; one
// that names a speaker of each channel must name those of the extension, since no channel is coded on another's
// speaker (the two beside the centre of 6.0(front) are no centre and LFE).
std::optional<McConfiguration> ChooseExtension(int channels, uint32_t mask) {
    if (channels > kMaxChannels) return std::nullopt;
    const bool pairBehind = (mask & (speaker::kBackPair | speaker::kSidePair)) != 0;
    if (pairBehind && (mask & speaker::kBackCentre) != 0) return std::nullopt;
    if (mask != 0 && (mask & speaker::kFrontPair) == 0) return std::nullopt;

    McConfiguration extension = ExtensionFor(mask);
    // Only speakers that the extension knows add to the sum. A 5.1 mask adds centre, pair and LFE,
    // and 2 + 4 = 6 fits. Front, back and side pairs also name six speakers but give 2 + 2 = 4, so
    // they are refused rather than coded as 5.1.
    if (2 + extension.AddedChannels() != channels) {
        if (NamesEveryChannel(channels, mask)) return std::nullopt;
        // A mask of 0 ends here too. Three channels become the front pair and a centre, four add
        // an LFE, five have a centre and a surround pair, and six have all of these.
        extension = {
            .centre = true, .surround = channels > 4 ? Surround::Stereo : Surround::None, .lfe = channels % 2 == 0};
    }
    if (extension.ExtensionChannels() == 0) return std::nullopt;
    return extension;
}

std::string VersionName(const FrameHeader& header) {
    // MPEG-2.5 needs no name, as MakeSetup has turned it into MPEG-2 or MPEG-1 before a refusal
    // asks for one.
    const char* version = header.version == Version::Mpeg1 ? "MPEG-1" : "MPEG-2";
    const char* layers[] = {"", "I", "II", "III"};
    return std::string(version) + " layer " + layers[header.layer];
}

std::string SampleRateRefusal(int sampleRate) {
    return "MPEG audio cannot code " + std::to_string(sampleRate) +
           " Hz. It takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 and 48000 Hz.";
}

std::string ChannelRefusal(int channels, uint32_t mask, int layer) {
    const std::string count = std::to_string(channels) + (channels == 1 ? " channel" : " channels");
    if (layer != 2)
        return "MPEG audio layers I and III cannot carry " + count + ". They take 1 or 2; layer II takes 1 to 6.";
    const std::string speakers = NamesEveryChannel(channels, mask) ? " (" + SpeakerNames(mask) + ")" : "";
    return "MPEG audio layer II cannot carry " + count + " in these positions" + speakers + ". It takes 1 to " +
           std::to_string(kMaxChannels) +
           " channels, with front left and right and at most a centre, one or two "
           "surround channels and a low-frequency channel.";
}

// Runs each rate through FindBitrateIndex, so the list follows the same rules as the check that
// failed. For two channels in MPEG-1 layer II it begins with 64, 96 and 112.
std::string BitRateRefusal(FrameHeader header, int channels, int bitRate) {
    std::string taken;
    const int kilobits = bitRate / 1000;
    for (header.bitRateIndex = 1; header.bitRateIndex <= kHighestBitRateIndex; ++header.bitRateIndex) {
        // FindBitrateIndex moves the index of the header it is given; the copy keeps the loop's
        // own place.
        FrameHeader trial = header;
        if (!FindBitrateIndex(trial, channels, static_cast<int>(header.BitRate()))) continue;
        taken += (taken.empty() ? "" : ", ") + std::to_string(header.BitRate() / 1000);
    }
    return VersionName(header) + " at " + std::to_string(header.SampleRate()) + " Hz has no rate of " +
           std::to_string(kilobits) + " kbit/s for " +
           (channels == 1 ? "one channel" : std::to_string(channels) + " channels") + ". It takes " + taken +
           " kbit/s.";
}

StereoMode StereoModeOf(int mode, int channels) {
    if (channels == 1) return StereoMode::Single;
    // The cast needs the enumerators for 2 and 3 to keep the numbers of
    // `MP3EncoderParams::stereoMode`. Other values fall back to plain stereo.
    return mode == 2 || mode == 3 ? static_cast<StereoMode>(mode) : StereoMode::Stereo;
}

// Fills `setup` step by step, so after a failure it may hold only part of the settings. `refusal`
// stays empty where no text covers the cause, such as a layer of 4.
Status MakeSetup(const MP3EncoderParams& params, EncoderSetup& setup, std::string& refusal) {
    const int channels = params.inputInfo.channels;
    auto header = HeaderFor(params.inputInfo.sampleFrequency, params.layer);
    if (!header && params.layer >= 1 && params.layer <= 3)
        refusal = SampleRateRefusal(params.inputInfo.sampleFrequency);
    if (!header || params.fullHuffmanSearch > 1 || params.lfeDecimationMode > 1 || params.variableBitrate > 1) {
        return Status::InitFailed;
    }
    if (channels < 1 || channels > 2) {
        refusal = ChannelRefusal(channels, params.inputInfo.channelMask, params.layer);
        if (params.layer != 2) return Status::Unsupported;
        const auto extension = channels > 2 ? ChooseExtension(channels, params.inputInfo.channelMask) : std::nullopt;
        if (!extension) return Status::InitFailed;
        // The channels fit after all, so a bad dematrix procedure must not be reported with the
        // text about channels.
        refusal.clear();
        if (params.dematrixProcedure < 0 || params.dematrixProcedure > kNoMatrix) return Status::InitFailed;
        setup.extension = *extension;
        setup.extension.dematrixProcedure = params.dematrixProcedure;
    }

    // Each step doubles the sampling rate and keeps its index, because the versions list their
    // rates in the same order. With `forceMpeg1`, 8000 Hz passes through both tests: 16000 Hz in
    // MPEG-2, then 32000 Hz in MPEG-1, a shift of 2. Swapping the tests would stop it at MPEG-2.
    if (header->version == Version::Mpeg25) {
        header->version = Version::Mpeg2;
        ++setup.upsampleShift;
    }
    if (header->version == Version::Mpeg2 && (params.forceMpeg1 != 0 || channels > 2)) {
        header->version = Version::Mpeg1;
        ++setup.upsampleShift;
    }
    header->mode = channels == 1 ? ChannelMode::SingleChannel : ChannelMode::Stereo;
    // Has to follow the version steps, as the rate is looked up for the version that is coded, not
    // that of the input. 22050 Hz raised to MPEG-1 can take 320 kbit/s in layer III, which MPEG-2
    // does not offer.
    if (!FindBitrateIndex(*header, channels, params.outputInfo.bitrate)) {
        refusal = BitRateRefusal(*header, channels, params.outputInfo.bitrate);
        return Status::InitFailed;
    }

    setup.header = *header;
    setup.stereoMode = StereoModeOf(params.stereoMode, channels);
    setup.variableBitrate = params.variableBitrate != 0 && params.layer == 3 && header->bitRateIndex > 1;
    setup.fullHuffmanSearch = params.fullHuffmanSearch != 0;
    setup.filterLfe = params.lfeDecimationMode == 0;
    return Status::Ok;
}

}  // namespace

Status MP3Encoder::Init(BaseCodecParams* params) {
    if (Failed(AudioCodec::Init(params))) return Status::OutOfMemory;
    const auto* audio = DynamicCast<AudioCodecParams>(params);
    if (!audio) return Status::NullArgument;
    // Plain AudioCodecParams are enough; they get layer III in stereo at a constant bit rate.
    MP3EncoderParams defaults;
    defaults.inputInfo = audio->inputInfo;
    defaults.outputInfo = audio->outputInfo;
    const auto* own = DynamicCast<MP3EncoderParams>(params);

    // The old encoder goes before the new settings are checked, so after a refusal GetFrame
    // answers `NotInitialized`.
    encoder_.reset();
    setup_ = {};
    std::string refusal;
    if (const Status status = MakeSetup(own ? *own : defaults, setup_, refusal); Failed(status)) {
        return Refuse(status, std::move(refusal));
    }
    if (setup_.header.layer == 3) {
        encoder_ = std::make_unique<Layer3Encoder>(setup_);
    } else {
        encoder_ = std::make_unique<Layer12Encoder>(setup_);
    }
    // Fresh planes supply the zeros between upsampled samples. TakeInput writes only the slots
    // that get a sample and does not clear the others.
    planes_.assign(setup_.InputChannels(), {});
    startTimes_.clear();
    nextStartTime_ = 0;
    frames_ = 0;
    return Status::Ok;
}

Status MP3Encoder::GetFrame(MediaData* in, MediaData* out) {
    if (!out || !out->GetDataPointer()) return Status::NullArgument;
    if (!encoder_) return Status::NotInitialized;
    const bool draining = !in || !in->GetDataPointer();
    if (!draining && in->GetDataSize() < InputBytes()) return Status::NotEnoughData;
    // Spans used and free space alike, so what `out` held before is overwritten.
    const std::span room(out->GetDataPointer(), out->GetDataSize() + out->FreeSpace().size());
    // Tested before TakeInput, so with too small a buffer the input, times and frame count stay as
    // they were and the call can be repeated.
    if (room.size() < OutputRoom()) return Status::NoBufferSpace;

    if (!draining) TakeInput(*in);
    const size_t size = draining ? encoder_->Drain(room) : encoder_->Encode(planes_, room);
    if (size > 0) {
        // Frames leave in the order in which they came, so the oldest time belongs to this one. A
        // size of 0 after input leaves the queue alone: the frame is still held back.
        out->SetTime(startTimes_.front(), startTimes_.front() + FrameDuration());
        startTimes_.pop_front();
    } else if (draining) {
        return setup_.header.layer == 3 ? Status::EndOfStream : Status::NullArgument;
    }
    return out->SetDataSize(size);
}

// Upsampling leaves zeros between the samples, which the gain makes up for. The filter bank removes the images.
void MP3Encoder::TakeInput(MediaData& in) {
    const int channels = setup_.InputChannels();
    const int shift = setup_.upsampleShift;
    // Without an LFE this is `channels`, an index that no channel reaches.
    const int lfe = setup_.extension.lfe ? setup_.extension.LfePosition() : channels;
    const size_t stride = sizeof(int16_t) * channels;
    const int samples = setup_.InputSamples();
    for (int channel = 0; channel < channels; ++channel) {
        // The LFE goes to the last plane and the channels after it move down by one. With the LFE
        // at position 3 of six, inputs 0 to 5 go to planes 0, 1, 2, 5, 3 and 4.
        PcmPlane& plane = channel == lfe ? planes_.back() : planes_[channel > lfe ? channel - 1 : channel];
        // An LFE channel that is not filtered keeps its level, as no filter spreads its samples
        // over the zeros.
        const auto gain = static_cast<float>(channel == lfe && !setup_.filterLfe ? 1 : 1 << shift);
        const uint8_t* first = in.GetDataPointer() + sizeof(int16_t) * channel;
        for (int i = 0; i < samples; ++i) {
            plane[i << shift] = gain * static_cast<float>(LoadLittleEndian<int16_t>(first + i * stride));
        }
    }

    // A negative start time means that none is known, so the frame follows straight on the one
    // before.
    startTimes_.push_back(in.GetStartTime() < 0 ? nextStartTime_ : in.GetStartTime());
    nextStartTime_ = startTimes_.back() + FrameDuration();
    in.Consume(InputBytes());
    // What is left in the buffer begins where this frame ended, so passing it in again keeps the
    // times continuous.
    in.SetTime(nextStartTime_, 0);
    ++frames_;
}

double MP3Encoder::FrameDuration() const {
    return static_cast<float>(setup_.InputSamples()) / static_cast<float>(InputRate());
}

size_t MP3Encoder::OutputRoom() const {
    const FrameHeader& header = setup_.header;
    // With a variable bit rate any frame may need the highest rate, so the room is reckoned for
    // that one.
    const size_t longest = FrameBytesAt(header, setup_.variableBitrate ? kHighestBitRateIndex : header.bitRateIndex);
    return longest + (header.layer == 3 ? kLayer3SpareRoom : 0);
}

Status MP3Encoder::GetInfo(BaseCodecParams* params) {
    if (!params) return Status::NullArgument;
    params->suggestedInputSize = InputBytes();
    params->suggestedOutputSize =
        std::max(OutputRoom(), InputBytes() + (setup_.header.layer == 3 ? kLayer3SpareRoom : 0));
    auto* audio = DynamicCast<AudioCodecParams>(params);
    if (!audio) return Status::Ok;

    // Assigning the whole struct also resets the fields not named here, such as `channelMask`. For
    // upsampled sound the two rates differ: 8000 Hz raised twice is reported as 8000 in and 32000
    // out.
    audio->inputInfo = {.channels = setup_.InputChannels(),
                        .sampleFrequency = InputRate(),
                        .bitsPerSample = 16,
                        .streamType = AudioStreamType::Lpcm};
    audio->outputInfo = {.channels = setup_.InputChannels(),
                         .sampleFrequency = static_cast<int>(setup_.header.SampleRate()),
                         .bitrate = static_cast<int>(setup_.header.BitRate()),
                         .bitsPerSample = 16,
                         .streamType = StreamTypeOf(setup_.header),
                         .encoderDelay = DecoderLag(setup_.header.layer)};
    return Status::Ok;
}

Status MP3Encoder::Close() {
    encoder_.reset();
    return AudioCodec::Close();
}

// Counts the input taken so far, including frames that layer III has not delivered yet.
Status MP3Encoder::GetDuration(float* seconds) {
    if (!seconds) return Status::NullArgument;
    if (!encoder_) return Status::NotInitialized;
    *seconds = static_cast<float>(frames_ * setup_.InputSamples()) / static_cast<float>(InputRate());
    return Status::Ok;
}

// Rates below 16 kHz give false, although Init accepts them by upsampling: no stream is written at
// such a rate.
bool MP3Encoder::CheckBitrate(int sampleRate, int layer, int bitRate, int channels) {
    auto header = HeaderFor(sampleRate, layer);
    return header && header->version != Version::Mpeg25 && FindBitrateIndex(*header, channels, bitRate);
}

}  // namespace qre

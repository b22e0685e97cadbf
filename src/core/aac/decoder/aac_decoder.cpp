/*
 * Recognises the form of an AAC or ALS stream, decodes it frame by frame and reports its format,
 * times and faults. Init creates the Stream, and for AacMp4 input sets it up from the
 * AudioSpecificConfig; otherwise the first GetFrame calls detect ALS, ADIF or ADTS from the data.
 * Decoding then goes through Stream::DecodeFrame to a FrameDecoder, and Deliver sets the times and
 * the description of the output. A refusal leaves its text in fault_, which the public methods
 * take and pass to Refuse along with the status.
 */
#include "core/aac/decoder/aac_decoder.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/aac/als/decoder.h"
#include "core/aac/decoder/general_audio_decoder.h"
#include "core/aac/decoder/transport.h"
#include "core/syntax/aac/audio_specific_config.h"

namespace qre {

using namespace aac;

namespace {

// Before `Init` the decoder has no memory to work in, and says so.
constexpr Status kNotInitialized = Status::OutOfMemory;

// 0 for an object type that cannot be decoded.
uint32_t SubTypeOf(ObjectType type) {
    // StartGeneralAudio uses the 0 as its test for support, so a new object type must be listed
    // here before it can be decoded.
    switch (type) {
        case ObjectType::Main: return AACDecoder::kMain;
        case ObjectType::LC: return AACDecoder::kLC;
        case ObjectType::SSR: return AACDecoder::kSSR;
        case ObjectType::LTP: return AACDecoder::kLTP;
        case ObjectType::BSAC: return AACDecoder::kBSAC;
        case ObjectType::ALS: return AACDecoder::kALS;
        default: return 0;
    }
}

// An index in the config wins, then the one in its program; only a config with neither has its
// explicit frequency matched to the nearest index.
int FrequencyIndexOf(const AudioSpecificConfig& config) {
    if (config.samplingFrequencyIndex != kExplicitFrequencyIndex) return config.samplingFrequencyIndex;
    if (config.ga.program) return config.ga.program->samplingFrequencyIndex;
    return NearestSamplingFrequencyIndex(config.samplingFrequency);
}

AudioStreamInfo DescribePcm(const FrameFormat& format) {
    return {.channels = format.channels,
            .sampleFrequency = format.sampleRate,
            .bitrate = format.bitsPerSample * format.sampleRate,
            .bitsPerSample = format.bitsPerSample,
            .streamType = AudioStreamType::Pcm,
            .channelMask = format.channelMask,
            .isFloat = format.floating};
}

}  // namespace

// All that lives from `Init` to `Close`.
class AACDecoder::Stream {
public:
    Status Configure(MediaData& data);
    void Apply(const DecoderSettings& settings);
    Status Decode(MediaData& in, MediaData& out);
    Status Describe(BaseCodecParams& params) const;
    /// What is wrong with the frame or header that the last call refused; then forgotten.
    std::string TakeFault() { return std::exchange(fault_, {}); }
    // Counts only frames that decoded soundly since the last reset, not concealed ones.
    float Duration() const { return decoder_ ? decoder_->Duration(soundFrames_) : 0; }
    void Reset();

private:
    Status StartGeneralAudio(ObjectType type, int frequencyIndex, bool sbrAnnounced = false);
    Status StartAls(ALSSpecificConfig config);
    Status SkipToData(MediaData& in);
    Status DetectForm(MediaData& in);
    Status DetectAls(BitReader& bits, MediaData& in);
    Status DetectAdif(BitReader& bits, MediaData& in);
    Status DecodeFrame(MediaData& in, MediaData& out);
    void Deliver(const FrameFormat& format, MediaData& in, MediaData& out);
    size_t MaxInputSize() const { return decoder_ ? decoder_->MaxInputSize() : GeneralAudioDecoder::kMaxInputSize; }

    DecoderSettings settings_;
    ObjectType objectType_ = ObjectType::Null;
    std::unique_ptr<FrameDecoder> decoder_;        // Null until the stream's form is known.
    GeneralAudioDecoder* generalAudio_ = nullptr;  // `decoder_`, unless that is for ALS.
    std::optional<AdtsFramer> adts_;
    // Set by Configure: each input is then a whole access unit, with no tag, framing or detection.
    bool accessUnits_ = false;
    bool tagChecked_ = false;
    // What is left of a tag or an ADTS frame that reached beyond the input; SkipToData drops it
    // from the inputs that follow.
    size_t bytesToSkip_ = 0;

    FrameFormat format_;
    // The end of the last frame delivered, which is the start of the next when the input carries
    // no time.
    double time_ = 0;
    // Counts concealed frames too and survives a reset; the fault texts number frames by it.
    int64_t frames_ = 0;
    int64_t soundFrames_ = 0;  // Since the last reset.
    std::string fault_;
};

Status AACDecoder::Stream::StartGeneralAudio(ObjectType type, int frequencyIndex, bool sbrAnnounced) {
    if (SubTypeOf(type) == 0) {
        fault_ = "Audio object type " + std::to_string(static_cast<int>(type)) + " is not decoded.";
        return Status::Unsupported;
    }
    if (SamplingFrequency(frequencyIndex) == 0) {
        fault_ = "The sampling_frequency_index " + std::to_string(frequencyIndex) +
                 " is reserved (ISO/IEC 14496-3 "
                 "Table 1.18).";
        return Status::Unsupported;
    }
    auto decoder = std::make_unique<GeneralAudioDecoder>(StreamFormat{type, frequencyIndex}, settings_, sbrAnnounced);
    // The plain pointer stays valid, since the move below hands over ownership and leaves the
    // object where it is. A refusal above leaves the earlier decoder in place.
    generalAudio_ = decoder.get();
    decoder_ = std::move(decoder);
    objectType_ = type;
    return Status::Ok;
}

Status AACDecoder::Stream::StartAls(ALSSpecificConfig config) {
    // This sets no fault text. Configure adds one of its own, while DetectAls returns the bare
    // status.
    if (!als::Decoder::Supports(config)) return Status::InitFailed;
    decoder_ = std::make_unique<als::Decoder>(std::move(config), settings_.samplesOnly);
    objectType_ = ObjectType::ALS;
    return Status::Ok;
}

Status AACDecoder::Stream::Configure(MediaData& data) {
    BitReader bits(data.Data());
    AudioSpecificConfig config;
    if (!DecodeAudioSpecificConfig(bits, config)) {
        fault_ = "The AudioSpecificConfig is damaged or cut short (ISO/IEC 14496-3 1.6.2.1).";
        return Status::InitFailed;
    }
    if (config.ga.frameLengthFlag) {
        fault_ = "The AudioSpecificConfig's frameLengthFlag asks for frames of 960 samples, which are not decoded.";
        return Status::InitFailed;
    }
    if (config.extensionAudioObjectType == ObjectType::SBR) {
        // Equal rates mean that SBR adds no samples: 48000 over a core of 48000 is down-sampled,
        // 48000 over 24000 is not.
        settings_.downSampled = config.ExtensionSampleRate() == config.CoreSampleRate();
    }
    if (config.sbrPresent == false) settings_.psMode = PsMode::Off;

    const ObjectType type = config.audioObjectType;
    if (type == ObjectType::ALS) {
        if (Failed(StartAls(std::move(config.als)))) {
            fault_ = "The ALSSpecificConfig asks for a feature that is not decoded.";
            return Status::InitFailed;
        }
    } else {
        if (type == ObjectType::BSAC && ChannelCountOfConfiguration(config.channelConfiguration) == 0) {
            fault_ = "The AudioSpecificConfig of BSAC gives no channelConfiguration.";
            return Status::InitFailed;
        }
        // The fault text comes from StartGeneralAudio; only its status is replaced by InitFailed.
        if (Failed(StartGeneralAudio(type, FrequencyIndexOf(config), config.sbrPresent == true)))
            return Status::InitFailed;
        generalAudio_->SetChannelConfiguration(config.channelConfiguration);
        if (config.ga.program) generalAudio_->SetProgram(*config.ga.program);
    }
    // From here on Decode neither looks for a tag nor detects a form. The config is consumed
    // whole, whatever follows its last field.
    accessUnits_ = true;
    data.Consume(data.GetDataSize());
    return Status::Ok;
}

void AACDecoder::Stream::Apply(const DecoderSettings& settings) {
    // The layer limit is taken in any case, the other settings only along with one of the two SBR
    // modes named below.
    settings_.layerLimit = settings.layerLimit;
    if (settings.sbrMode != SbrMode::HighQuality && settings.sbrMode != SbrMode::LowPower) return;
    // This overwrites psMode and downSampled as well, so Init calls Apply before Configure, which
    // may then adjust them to the stream.
    settings_ = settings;
    if (!settings.MakesStereo()) return;
    // Making stereo takes precedence over the caller's choice of SBR mode and of down-sampling.
    settings_.sbrMode = SbrMode::HighQuality;
    settings_.downSampled = false;
}

// Passes over a leading tag, and over the end of an ADTS frame that had not arrived when its last block was decoded.
Status AACDecoder::Stream::SkipToData(MediaData& in) {
    if (!tagChecked_) {
        // The tag can be judged only with its whole header present, so nothing is consumed until
        // then. The check is made once per stream.
        if (in.GetDataSize() < kId3HeaderSize) return Status::NotEnoughData;
        bytesToSkip_ = Id3TagSize(in.Data().first<kId3HeaderSize>());
        tagChecked_ = true;
    }
    // A tag may be longer than the input: with 5000 bytes to skip and 2048 present, 2952 remain
    // for later calls.
    const size_t count = std::min(bytesToSkip_, in.GetDataSize());
    in.Consume(count);
    bytesToSkip_ -= count;
    return Status::Ok;
}

Status AACDecoder::Stream::DetectAls(BitReader& bits, MediaData& in) {
    // Taken before StartAls, which replaces the decoder and with it the result of MaxInputSize.
    const size_t knownInputSize = MaxInputSize();
    ALSSpecificConfig config;
    const bool isRead = DecodeALSSpecificConfig(bits, config);
    // A header that does not read may just be cut short. Nothing is consumed, and the next call
    // starts over with more data; once the input has reached the known size the header counts as
    // damaged.
    if (!isRead && in.GetDataSize() < knownInputSize) return Status::NotEnoughData;
    in.Consume((bits.Position() + 7) / 8);
    if (!isRead || Failed(StartAls(std::move(config)))) return Status::InitFailed;

    // The caller gets the chance to enlarge its buffers.
    return MaxInputSize() > knownInputSize ? Status::NotEnoughData : Status::Ok;
}

Status AACDecoder::Stream::DetectAdif(BitReader& bits, MediaData& in) {
    const std::optional<ProgramConfig> program = DecodeAdifHeader(bits);
    // Nothing has been consumed yet, so the next call reads the header again from its start.
    if (!program) return Status::NotEnoughData;
    // The two-bit profile is one less than the object type: profile 1 is object type 2, LC.
    const Status status =
        StartGeneralAudio(static_cast<ObjectType>(program->profile + 1), program->samplingFrequencyIndex);
    if (Failed(status)) return status;
    generalAudio_->SetProgram(*program);
    in.Consume(bits.Position() / 8);
    return Status::Ok;
}

Status AACDecoder::Stream::DetectForm(MediaData& in) {
    if (in.GetDataSize() < kAdtsHeaderSize) return Status::NotEnoughData;
    // Parametric stereo is turned off for each stream that is recognised by its data instead of by
    // a config.
    settings_.psMode = PsMode::Off;
    BitReader bits(in.Data());
    const uint32_t identifier = bits.Read(32);
    // ALS and ADIF open with a 32-bit identifier; whatever has neither must parse as ADTS.
    if (identifier == kAlsIdentifier) return DetectAls(bits, in);
    if (identifier == kAdifIdentifier) return DetectAdif(bits, in);

    if (const size_t damaged = DisagreeingFirstFrameLength(in.Data()); damaged > 0) in.Consume(damaged);
    // The data is fetched anew, because the line above may have moved its start.
    const std::optional<AdtsHeader> header = ParseAdtsHeader(in.Data());
    if (!header) {
        fault_ = "The stream begins with no ADTS header, nor an ADIF or ALS identifier.";
        return Status::Unsupported;
    }
    const Status status =
        StartGeneralAudio(AdtsProfileToObjectType(header->fixed), header->fixed.samplingFrequencyIndex);
    // The framer exists only once a decoder does, so DecodeFrame may use generalAudio_ whenever
    // adts_ is set.
    if (!Failed(status)) adts_.emplace(in.Data().first<3>());
    return status;
}

Status AACDecoder::Stream::Decode(MediaData& in, MediaData& out) {
    Status status = accessUnits_ ? Status::Ok : SkipToData(in);
    // Detection runs until it has made a decoder. An input used up by the skipping or by the
    // header leads to NotEnoughData rather than to an empty frame.
    if (!Failed(status) && !decoder_) status = DetectForm(in);
    if (Failed(status)) return status;
    return in.GetDataSize() == 0 ? Status::NotEnoughData : DecodeFrame(in, out);
}

Status AACDecoder::Stream::DecodeFrame(MediaData& in, MediaData& out) {
    // Without ADTS the block is the whole input; Find narrows it to the next block of a frame.
    AdtsFramer::Block block{in.Data()};
    if (adts_) {
        if (const Status status = adts_->Find(in, block); Failed(status)) {
            if (status == Status::InvalidStream) {
                // The frame has not been counted yet, hence the + 1. After Deliver the same frame
                // is number frames_.
                fault_ = "Frame " + std::to_string(frames_ + 1) +
                         ": its ADTS header's aac_frame_length is no longer than the header (ISO/IEC 14496-3 1.A.3.2).";
            }
            return status;
        }
        // Another stream joined to this one: its frames are decoded in their own profile and at their own rate.
        if (block.newFormat) {
            const AdtsFixedHeader& fixed = adts_->Fixed();
            if (const Status status = StartGeneralAudio(AdtsProfileToObjectType(fixed), fixed.samplingFrequencyIndex);
                Failed(status)) {
                fault_ = "Frame " + std::to_string(frames_ + 1) + ": " + fault_;
                return status;
            }
        }
        // Set for each block, and after the switch above, since a new decoder knows nothing of the
        // channels.
        generalAudio_->SetChannelConfiguration(block.channelConfiguration);
    }

    BitReader bits(block.bytes);
    bool sound = decoder_->Read(bits, block.crc ? &*block.crc : nullptr);
    const char* fault = sound ? nullptr : decoder_->Fault();
    // The CRC word is read from where the block's data ended, so this makes sense only after a
    // sound Read.
    if (sound && block.crc && adts_->ReadCrcWord(bits) != *block.crc) {
        sound = false;
        fault = "its CRC does not match its data (ISO/IEC 14496-3 1.A.3.2.1)";
    }
    // Without framing, a frame that runs past the input is incomplete, unless no frame can be that long.
    const size_t longestFrame = std::max(MaxInputSize(), GeneralAudioDecoder::kMaxInputSize);
    // Returning before anything is consumed or delivered lets the caller add data and try the same
    // frame again.
    if (bits.Overrun() && !adts_ && !accessUnits_ && in.GetDataSize() < longestFrame) return Status::NotEnoughData;

    const FrameFormat format = decoder_->Format(sound);
    // Checked before rendering and consuming, so a caller can come back with a larger buffer. Data
    // already in `out` counts as room because the frame replaces it.
    if (out.GetDataSize() + out.FreeSpace().size() < format.bytes) return Status::NoBufferSpace;
    if (sound) {
        sound = decoder_->Render(out.GetDataPointer());
    } else {
        // A damaged frame still gives output, so that the sound keeps its length and the times run
        // on.
        decoder_->Conceal(out.GetDataPointer());
    }
    soundFrames_ += sound ? 1 : 0;

    // A started byte counts as used: 17 bits take 3 bytes. At least one byte goes, so that a
    // decoder that read nothing cannot stall the stream.
    size_t used = std::max<size_t>(1, (bits.Position() + 7) / 8);
    if (adts_) {
        used = adts_->Finish(used, sound, in.Data());
        // If Finish asks for 700 bytes and 500 are present, the other 200 are skipped when they
        // arrive.
        bytesToSkip_ = used - std::min(used, in.GetDataSize());
    }
    // An access unit of ALS holds all frames up to the next random access frame.
    const bool moreFramesFollow = !accessUnits_ || (objectType_ == ObjectType::ALS && sound);
    in.Consume(moreFramesFollow ? used : in.GetDataSize());
    Deliver(format, in, out);
    if (sound) return Status::Ok;
    fault_ = "Frame " + std::to_string(frames_) + ": " + (fault != nullptr ? fault : "it does not parse") + ".";
    return Status::InvalidStream;
}

void AACDecoder::Stream::Deliver(const FrameFormat& format, MediaData& in, MediaData& out) {
    format_ = format;
    ++frames_;
    // The room has been checked; an output without a buffer can only have received nothing.
    static_cast<void>(out.SetDataSize(format.bytes));
    // A negative start time means that none is given. A frame of 1024 samples at 48000 Hz that
    // starts at 1.0 s ends at about 1.0213 s.
    const double start = in.GetStartTime() < 0 ? time_ : in.GetStartTime();
    time_ = start + static_cast<double>(format.samples) / format.sampleRate;
    // Frames still left in this input then start where this one ended.
    in.SetTime(time_, 0);
    out.SetTime(start, time_);
    if (auto* audio = DynamicCast<AudioData>(&out)) audio->info = DescribePcm(format);
}

Status AACDecoder::Stream::Describe(BaseCodecParams& params) const {
    // The buffer sizes are filled in even when NoInfoYet is returned below, so a caller can
    // allocate before the first frame. They can change once the form is known.
    params.suggestedInputSize = MaxInputSize();
    params.suggestedOutputSize = decoder_ ? decoder_->MaxOutputSize() : GeneralAudioDecoder::kMaxOutputSize;
    auto* audio = DynamicCast<AudioCodecParams>(&params);
    if (audio == nullptr) return Status::Ok;
    // format_ describes a real frame only after sound has been decoded, and a reset brings this
    // state back.
    if (soundFrames_ == 0) return Status::NoInfoYet;

    audio->profile = static_cast<int>(objectType_) + (format_.hasSbr ? kSbrProfileFlag : 0);
    audio->inputInfo = {.channels = format_.channels,
                        .sampleFrequency = format_.coreSampleRate,
                        .streamType = AudioStreamType::Aac,
                        .streamSubType = SubTypeOf(objectType_) | (format_.hasSbr ? kSBR : 0U),
                        .channelMask = format_.channelMask};
    audio->outputInfo = DescribePcm(format_);
    audio->frameCount = frames_;
    return Status::Ok;
}

void AACDecoder::Stream::Reset() {
    time_ = 0;
    soundFrames_ = 0;
    if (adts_) adts_->Reset();
    if (decoder_) {
        // Without a decoder the bytes to skip belong to a leading tag, which must still be passed
        // over, so they are cleared only here. The recognised form and the settings outlive a
        // reset.
        decoder_->Reset();
        bytesToSkip_ = 0;
    }
}

// Defined here because destroying the unique_ptr needs the complete Stream, which only this file
// has.
AACDecoder::AACDecoder() = default;
AACDecoder::~AACDecoder() = default;

Status AACDecoder::Init(BaseCodecParams* params) {
    if (Failed(BaseCodec::Init(params))) return Status::OutOfMemory;
    stream_ = std::make_unique<Stream>();
    if (const auto* own = DynamicCast<AACDecoderParams>(params)) stream_->Apply(own->settings);

    const auto* audio = DynamicCast<AudioCodecParams>(params);
    // Other stream types carry no config up front and are recognised by the first GetFrame calls.
    if (audio == nullptr || audio->inputInfo.streamType != AudioStreamType::AacMp4) return Status::Ok;
    if (audio->initialData == nullptr) return Status::InvalidParameter;
    if (audio->initialData->GetDataPointer() == nullptr) return Status::NullArgument;
    const Status status = stream_->Configure(*audio->initialData);
    return Failed(status) ? Refuse(status, stream_->TakeFault()) : status;
}

Status AACDecoder::GetFrame(MediaData* in, MediaData* out) {
    if (in == nullptr || out == nullptr) return Status::NullArgument;
    if (!stream_) return kNotInitialized;
    const Status status = stream_->Decode(*in, *out);
    // Taken after each call, so that an old text cannot turn up with a later status.
    std::string fault = stream_->TakeFault();
    return Failed(status) && !fault.empty() ? Refuse(status, std::move(fault)) : status;
}

Status AACDecoder::GetInfo(BaseCodecParams* params) {
    if (params == nullptr) return Status::NullArgument;
    return stream_ ? stream_->Describe(*params) : kNotInitialized;
}

Status AACDecoder::SetParams(BaseCodecParams* params) {
    const auto* own = DynamicCast<AACDecoderParams>(params);
    // Parameters of another type are answered like missing ones.
    if (own == nullptr) return Status::NullArgument;
    if (!stream_) return kNotInitialized;
    stream_->Apply(own->settings);
    return Status::Ok;
}

Status AACDecoder::Reset() {
    if (!stream_) return kNotInitialized;
    stream_->Reset();
    return Status::Ok;
}

Status AACDecoder::Close() {
    // From here until the next Init the other methods answer kNotInitialized.
    stream_.reset();
    return BaseCodec::Close();
}

Status AACDecoder::GetDuration(float* seconds) {
    if (seconds == nullptr) return Status::NullArgument;
    if (!stream_) return kNotInitialized;
    *seconds = stream_->Duration();
    return Status::Ok;
}

}  // namespace qre

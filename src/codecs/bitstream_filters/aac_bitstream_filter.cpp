/*
 * Puts an ADTS header in front of each raw AAC access unit. Opening fills the header from the
 * input's description and then, if there is an AudioSpecificConfig, overwrites those fields from
 * it. After that, SampleFilter::process calls convert for each sample, which changes only the
 * frame length in the header. A channel layout that has to be spelled out is held back as a prefix
 * and written once, inside the first frame.
 */
#include <array>
#include <tuple>
#include <vector>

#include "codecs/bitstream_filters/bitstream_filters.h"
#include "codecs/bitstream_filters/sample_filter.h"
#include "codecs/params/audio_params.h"
#include "core/syntax/aac/adts.h"
#include "core/syntax/aac/audio_specific_config.h"

namespace dazud::codecs {
namespace {

using namespace qre::aac;

// The ID bit of ADTS: 1 stands for MPEG-2, 0 for MPEG-4.
constexpr int kMpeg2Id = 1;

/// ISO/IEC 14496-3, 1.A.3.2: the ADTS profile is the object type less one.
constexpr int profileOf(ObjectType type) {
    // AAC LC, object type 2, becomes 1, and LTP, object type 4, becomes 3, the most that the
    // two-bit field holds.
    return static_cast<int>(type) - 1;
}

class AacBitstreamFilter final : public SampleFilter {
public:
    AacBitstreamFilter() : SampleFilter(CodecError::NullPointer) {}

    const char* name() const override { return "aac-bitstream-filter"; }
    bool open(StreamInfo* input, StreamInfo* output, CodecParams* params) override;

private:
    bool describeFromConfig(std::span<const uint8_t> bytes);
    CodecError convert(std::span<const uint8_t> input, MediaBuffer& output) override;

    AdtsHeader header_;
    // Empty unless the configuration has a program element, and again once a frame has carried it.
    std::vector<uint8_t> firstFramePrefix_;
};

/// A layout that no channel configuration names travels as the first element of the first frame.
std::vector<uint8_t> programElement(const ProgramConfig& program) {
    std::array<uint8_t, 512> buffer;
    qre::BitWriter bits(buffer);
    // Every element in an AAC frame opens with its three-bit type, which the configuration's own
    // copy of the program lacks.
    bits.Write(static_cast<uint32_t>(ElementType::PCE), 3);
    EncodeProgramConfigElement(bits, program);
    // Whole bytes come back, so the access unit can follow without shifting its bits.
    const auto bytes = bits.Flush();
    return {bytes.begin(), bytes.end()};
}

/// Whether the configuration gives the general audio core frames of 960 samples (4.5.1.1).
bool framesOf960(std::span<const uint8_t> bytes) {
    qre::BitReader bits(bytes);
    AudioSpecificConfig config;
    std::ignore = DecodeAudioSpecificConfig(bits, config);
    return config.audioObjectType >= ObjectType::Main && config.audioObjectType <= ObjectType::LTP &&
           config.ga.frameLengthFlag;
}

bool isAac(const StreamInfo& info, StreamSubType form) {
    return info.streamType() == StreamType::AAC && info.streamSubType() == form;
}

bool AacBitstreamFilter::open(StreamInfo* input, StreamInfo* output, CodecParams* params) {
    if (isOpen()) return fail(CodecError::InvalidOperation);

    clearError();
    const AudioStreamInfo* audio = asAudio(input);
    if (!audio || !asAudio(output)) return fail(CodecError::NullPointer);
    if (!isAac(*input, StreamSubType::AAC_MP4) || !isAac(*output, StreamSubType::AAC_ADTS)) {
        return fail(CodecError::InvalidParameter);
    }
    // Starting values for a stream without a configuration; describeFromConfig replaces them all
    // when there is one.
    header_.fixed = {.id = kMpeg2Id,
                     .profile = profileOf(ObjectType::LC),
                     .samplingFrequencyIndex = SamplingFrequencyIndex(audio->sampleRate()),
                     .channelConfiguration = ConfigurationOfChannelCount(audio->channels())};
    // An earlier session may have closed before any frame took its prefix.
    firstFramePrefix_.clear();
    header_.variable.bufferFullness = kAdtsVariableRate;

    const auto* own = dynamic_cast<const AudioDecoderParams*>(params);
    // An empty configuration counts as none.
    const bool hasConfig = own && own->decoderConfig && own->decoderConfig->dataSize() > 0;
    if (hasConfig && framesOf960(own->decoderConfig->bytes())) {
        // ISO/IEC 14496-3, 1.A.3.2: ADTS has no frameLengthFlag, and its frames are of 1024 samples.
        return fail(CodecError::Unsupported,
                    "The AAC stream has frames of 960 samples (frameLengthFlag), which ADTS, and so a transport "
                    "stream, cannot carry: its header gives every frame 1024. MP4 carries them.");
    }
    if (hasConfig && !describeFromConfig(own->decoderConfig->bytes())) return fail(CodecError::Unsupported);

    // The caller's output was only checked; the description reported is the input's with the
    // subtype changed.
    const RefPtr<StreamInfo> converted = input->clone();
    converted->setStreamSubType(StreamSubType::AAC_ADTS);
    setOpen(input->clone(), converted);
    return true;
}

/// The header describes the core; a decoder finds SBR and parametric stereo in the frames.
bool AacBitstreamFilter::describeFromConfig(std::span<const uint8_t> bytes) {
    qre::BitReader bits(bytes);
    AudioSpecificConfig config;
    std::ignore = DecodeAudioSpecificConfig(bits, config);
    // The decoding status is dropped above, so these checks on type, rate and channels decide.
    // Only object types 1 to 4 fit the profile field.
    if (config.audioObjectType < ObjectType::Main || config.audioObjectType > ObjectType::LTP) return false;
    if (config.CoreSampleRate() <= 0 || GetChannelCountFromConfig(config) == 0) return false;

    // MPEG-2 has no long-term prediction.
    if (config.audioObjectType == ObjectType::LTP) header_.fixed.id = 0;
    header_.fixed.profile = profileOf(config.audioObjectType);
    // ADTS has no room for a rate written out in full, so such a stream gets the closest table
    // entry: 44000 Hz goes out as 44100.
    header_.fixed.samplingFrequencyIndex = config.samplingFrequencyIndex == kExplicitFrequencyIndex
                                               ? NearestSamplingFrequencyIndex(config.CoreSampleRate())
                                               : config.samplingFrequencyIndex;
    header_.fixed.channelConfiguration = config.channelConfiguration;
    if (config.ga.program) firstFramePrefix_ = programElement(*config.ga.program);
    return true;
}

CodecError AacBitstreamFilter::convert(std::span<const uint8_t> input, MediaBuffer& output) {
    // The header's length field counts the header and the prefix as well as the access unit.
    const size_t length = kAdtsHeaderSize + firstFramePrefix_.size() + input.size();
    if (length > kAdtsMaxFrameLength) return CodecError::InvalidStream;

    std::array<uint8_t, kAdtsHeaderSize> header;
    qre::BitWriter bits(header);
    header_.variable.frameLength = static_cast<int>(length);
    EncodeAdtsHeader(bits, header_);
    // Room for the longest frame is requested each time, whatever this one's length.
    if (!output.alloc(kAdtsMaxFrameLength, false)) return CodecError::OutOfMemory;

    output.append(bits.Flush());
    output.append(firstFramePrefix_);
    output.append(input);
    // Dropped only after it has been written: a frame that fails above leaves the prefix for the
    // next one.
    firstFramePrefix_.clear();
    return CodecError::None;
}

}  // namespace

RefPtr<Codec> createAacBitstreamFilter() {
    return makeRef<AacBitstreamFilter>();
}

}  // namespace dazud::codecs

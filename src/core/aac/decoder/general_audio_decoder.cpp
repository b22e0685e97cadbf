/*
 * Turns a raw_data_block or BSAC frame into interleaved 16-bit samples, in two stages. Read parses
 * into block_ and works out output_ and order_, while the decoders in elements_ and what later
 * frames inherit stay untouched, so it can be repeated. Render then commits the frame: it binds
 * each element to its lasting decoders, runs the spectral tools, coupling, TNS, filter bank and
 * SBR step by step, and interleaves the channels in the order Read found. Conceal instead writes
 * silence in the format of the last rendered frame.
 */
#include "core/aac/decoder/general_audio_decoder.h"

#include <algorithm>

#include "core/aac/decoder/bsac/frame.h"
#include "core/syntax/channel_layout.h"
#include "primitives/audio/float_pcm.h"

namespace qre::aac {
namespace {

// The place in the frame of the element that `channel` belongs to, or -1.
int FindInFrame(std::span<const ChannelElement> elements, const PlacedChannel& channel, bool byTag) {
    int ordinal = 0;
    for (int i = 0; i < std::ssize(elements); ++i) {
        const ElementKey& key = elements[i].key;
        // Without tags, elements count within their own type: element 1 of type CPE is the second
        // pair in the frame, whatever its tag. The ordinal moves on just for elements of that
        // type, as && stops before it otherwise.
        if (key.type == channel.type && (byTag ? key.tag : ordinal++) == channel.element) return i;
    }
    return -1;
}

}  // namespace

GeneralAudioDecoder::GeneralAudioDecoder(const StreamFormat& format, const DecoderSettings& settings, bool sbrAnnounced)
    : format_(format),
      settings_(settings),
      sbrAnnounced_(sbrAnnounced),
      filterBank_(format.objectType == ObjectType::SSR ? kPqfBandLength : kFrameLength) {
    // bound_ keeps pointers into elements_, so the storage must not grow past this. ElementsFit
    // limits the channels to the same number, and an element has at least one.
    elements_.reserve(kMaxChannels);
}

void GeneralAudioDecoder::SetChannelConfiguration(int configuration) {
    if (configuration == channelConfiguration_) return;
    channelConfiguration_ = configuration;
    // Only the first block of a BSAC frame is decoded, which has one channel or two.
    const bool isBsac = format_.objectType == ObjectType::BSAC;
    configurationLayout_ = BuildLayoutFromConfig(isBsac ? std::min(configuration, 2) : configuration);
}

void GeneralAudioDecoder::SetProgram(const ProgramConfig& program) {
    programLayout_ = BuildLayoutFromPce(program);
}

bool GeneralAudioDecoder::Read(BitReader& bits, uint16_t* crc) {
    const bool readExtensions = settings_.extensionSwitch == DecoderSettings::kExtensionsOn;
    const int channels = static_cast<int>(configurationLayout_.size());
    block_.fault = nullptr;
    const bool isRead = format_.objectType == ObjectType::BSAC
                            ? bsac::DecodeBsacFrame(bits, format_, channels, settings_.layerLimit, block_)
                            : DecodeRawDataBlock(bits, format_, {readExtensions, crc}, block_);
    fault_ = nullptr;
    if (!isRead) {
        fault_ = block_.fault != nullptr ? block_.fault : "its raw_data_block does not parse";
        return false;
    }
    if (!ElementsFit()) {
        fault_ = "its elements bring the stream to more channels than are decoded (48)";
        return false;
    }
    if (!OrderChannels()) {
        fault_ = "its channel elements do not match the channel configuration or program_config_element";
        return false;
    }

    // Once there, SBR stays, so that neither the rate nor the delay changes with a frame that lacks its data.
    output_.hasSbr =
        lastOutput_.hasSbr || (sbrAnnounced_ && readExtensions) ||
        std::ranges::any_of(block_.Elements(), [](const auto& element) { return element.sbr.has_value(); });
    // Once a frame with another channel count than one has been rendered, neverUpmix_ holds, and a
    // later mono frame stays mono.
    output_.upmixed = settings_.MakesStereo() && order_.size() == 1 && !neverUpmix_;
    output_.channels = output_.upmixed ? 2 : static_cast<int>(order_.size());
    if (output_.channels <= 2) output_.mask = DefaultChannelLayout(output_.channels);
    return true;
}

GeneralAudioDecoder::Element* GeneralAudioDecoder::FindElement(const ElementKey& key) {
    const auto found = std::ranges::find(elements_, key, &Element::key);
    return found != elements_.end() ? &*found : nullptr;
}

// An element keeps its state for the rest of the stream, so the limit holds for all that have ever appeared.
bool GeneralAudioDecoder::ElementsFit() {
    int channels = 0;
    for (const Element& element : elements_) channels += element.key.ChannelCount();
    for (const ChannelElement& element : block_.Elements()) {
        // With a pair of tag 0 known, a frame that holds just a pair of tag 1 counts 4 channels,
        // though it puts out 2.
        if (FindElement(element.key) == nullptr) channels += element.key.ChannelCount();
    }
    return channels <= kMaxChannels;
}

bool GeneralAudioDecoder::OrderChannels() {
    order_.clear();
    output_.mask = 0;
    const bool hasProgram = block_.program || programLayout_;
    // A frame that places no channel is damage, whatever its elements: a program_config_element that none of its
    // channel elements fits, or none at all. Its time is kept by concealment, and the stream goes on as before.
    if (!hasProgram && configurationLayout_.empty()) {
        // Nothing says where the channels belong, so they keep their coded order, and the mask
        // stays 0 unless Read sets the default for one or two.
        for (int i = 0; i < block_.elementCount; ++i) {
            for (int channel = 0; channel < block_.elements[i].key.ChannelCount(); ++channel)
                order_.push_back({i, channel});
        }
        return !order_.empty();
    }

    const SpeakerLayout newLayout = block_.program ? BuildLayoutFromPce(*block_.program) : SpeakerLayout();
    // The frame's own program comes before the one kept from earlier, and that before the
    // configuration. It is built into a local here, as it is not to be kept until Render.
    const SpeakerLayout& layout = block_.program ? newLayout : hasProgram ? *programLayout_ : configurationLayout_;
    if (std::ranges::count(layout, 0, &PlacedChannel::channelInElement) > kMaxChannels) return false;
    for (const PlacedChannel& channel : layout) {
        const int element = FindInFrame(block_.Elements(), channel, hasProgram);
        // A configuration needs each of its elements in the frame, while a program may lack some,
        // whose speakers are then left out of the mask.
        if (element < 0 && !hasProgram) return false;
        if (element < 0) continue;
        order_.push_back({element, channel.channelInElement});
        output_.mask |= channel.speaker;
    }
    // Render's array of planes has kMaxChannels entries, so a longer order would overrun it.
    return !order_.empty() && order_.size() <= kMaxChannels;
}

FrameFormat GeneralAudioDecoder::Format(bool sound) const {
    const Output& output = sound ? output_ : lastOutput_;
    // With SBR at full rate, two channels and a frame length of 1024, this gives 2048 samples for
    // each channel and 2 * 2 * 2048 = 8192 bytes.
    const int rateFactor = output.hasSbr && !settings_.downSampled ? 2 : 1;
    return {.channels = output.channels,
            .channelMask = output.mask,
            .coreSampleRate = format_.SampleRate(),
            .sampleRate = rateFactor * format_.SampleRate(),
            .hasSbr = output.hasSbr,
            .samples = rateFactor * kFrameLength,
            .bytes = sizeof(int16_t) * output.channels * rateFactor * kFrameLength};
}

void GeneralAudioDecoder::BindElements() {
    for (int i = 0; i < block_.elementCount; ++i) {
        const ElementKey& key = block_.elements[i].key;
        bound_[i] = FindElement(key);
        if (bound_[i] != nullptr) continue;
        bound_[i] = &elements_.emplace_back(Element{key});
        for (int channel = 0; channel < key.ChannelCount(); ++channel)
            bound_[i]->channels.emplace_back(format_, filterBank_);
    }
    while (std::ssize(couplingChannels_) < block_.couplingCount) couplingChannels_.emplace_back(format_, filterBank_);
}

template <class Step>
void GeneralAudioDecoder::ForEachChannel(Step step) {
    for (int i = 0; i < block_.elementCount; ++i) {
        std::vector<ChannelDecoder>& channels = bound_[i]->channels;
        for (size_t channel = 0; channel < channels.size(); ++channel)
            step(block_.elements[i].streams[channel], channels[channel]);
    }
}

void GeneralAudioDecoder::DecodeSpectrum(const ChannelStream& stream, ChannelDecoder& channel) {
    DequantizeSpectrum(stream.info, stream.coded, channel.spectrum);
    noise_.Substitute(stream.info, stream.coded, channel.spectrum);
}

// All that comes before coupling and TNS.
void GeneralAudioDecoder::DecodeSpectra(const ChannelElement& element, std::span<ChannelDecoder> channels) {
    const auto& [left, right] = element.streams;
    if (element.key.type == ElementType::LFE) return DequantizeSpectrum(left.info, left.coded, channels[0].spectrum);

    for (size_t i = 0; i < channels.size(); ++i) DecodeSpectrum(element.streams[i], channels[i]);
    if (element.key.type == ElementType::CPE) {
        const StereoSpectra pair = {right.info,  element.mask,         left.coded,
                                    right.coded, channels[0].spectrum, channels[1].spectrum};
        DecodeMidSide(pair);
        // Intensity stereo derives lines of the right channel from the left, so the left must be
        // predicted by then. The right is predicted afterwards, on the lines that this gave it.
        channels[0].PredictMain(left);
        DecodeIntensityStereo(pair);
        channels[1].PredictMain(right);
    } else {
        channels[0].PredictMain(left);
    }
    for (size_t i = 0; i < channels.size(); ++i) channels[i].PredictLongTerm(element.streams[i]);
}

void GeneralAudioDecoder::DecodeCouplingChannels() {
    for (int i = 0; i < block_.couplingCount; ++i) {
        const CouplingElement& element = block_.couplings[i];
        ChannelDecoder& channel = couplingChannels_[i];
        DecodeSpectrum(element.stream, channel);
        channel.PredictMain(element.stream);
        channel.PredictLongTerm(element.stream);
        ApplyTnsSynthesis(element.stream.tns, channel.spectrum);
        // Samples are needed for coupling after the filter bank. With LTP they are needed at any
        // point, since later frames are predicted from them.
        if (element.point == CouplingElement::Point::AfterFilterBank || format_.objectType == ObjectType::LTP) {
            channel.InverseFilterBank(element.stream);
            channel.Remember();
        }
    }
}

void GeneralAudioDecoder::Couple(CouplingElement::Point point) {
    for (int i = 0; i < block_.couplingCount; ++i) {
        const CouplingElement& element = block_.couplings[i];
        if (element.point != point) continue;
        const ChannelDecoder& source = couplingChannels_[i];
        for (const auto& target : std::span(element.targets).first(element.targetCount)) {
            Element* found = FindElement({target.type, target.tag});
            if (found == nullptr) continue;
            ChannelDecoder& channel = found->channels[target.channelInElement];
            if (point == CouplingElement::Point::AfterFilterBank) {
                ApplyCouplingTime(element, target.gainList, source.samples.data(), channel.samples.data());
            } else {
                ApplyCouplingSpectral(element, target.gainList, source.spectrum, channel.spectrum);
            }
        }
    }
}

void GeneralAudioDecoder::ReplicateSpectralBands() {
    for (int i = 0; i < block_.elementCount; ++i) {
        Element& element = *bound_[i];
        sbr::Options options{.lowPower = settings_.sbrMode == SbrMode::LowPower, .downSampled = settings_.downSampled};
        // For a single channel, front and back are the same buffer. With upmixing the second plane
        // is upmixedRight_ instead, as the element has no right channel.
        std::array planes = {element.channels.front().samples.data(), element.channels.back().samples.data()};
        if (output_.upmixed && order_[0].element == i) {
            options.stereo = settings_.psMode == PsMode::Baseline ? ps::Profile::Baseline : ps::Profile::Unrestricted;
            planes[1] = upmixedRight_.data();
        }
        if (!element.sbr) {
            element.sbr =
                std::make_unique<sbr::Decoder>(element.key.ChannelCount(), format_.samplingFrequencyIndex, options);
        }
        // Upmixing can end when more channels appear, so a decoder kept from an earlier frame gets
        // its options anew.
        element.sbr->SetOptions(options);
        // An element without SBR data in this frame is processed too, so that all channels come
        // out at the same rate.
        element.sbr->Process(block_.elements[i].sbr, planes);
    }
}

bool GeneralAudioDecoder::Render(uint8_t* out) {
    // Read may be repeated or its frame dropped, so the program, the output format and the upmix
    // decision are kept only now.
    if (block_.program) SetProgram(*block_.program);
    lastOutput_ = output_;
    neverUpmix_ = neverUpmix_ || order_.size() != 1;
    BindElements();

    for (int i = 0; i < block_.elementCount; ++i) DecodeSpectra(block_.elements[i], bound_[i]->channels);
    DecodeCouplingChannels();
    // Each coupling point has to meet its targets in the right state: spectra before TNS, spectra
    // after it, then samples.
    Couple(CouplingElement::Point::BeforeTns);
    ForEachChannel(
        [](const ChannelStream& stream, ChannelDecoder& channel) { ApplyTnsSynthesis(stream.tns, channel.spectrum); });
    Couple(CouplingElement::Point::AfterTns);
    ForEachChannel([](const ChannelStream& stream, ChannelDecoder& channel) { channel.InverseFilterBank(stream); });
    Couple(CouplingElement::Point::AfterFilterBank);
    // Must wait for coupling in the time domain, so that prediction sees finished samples, and
    // come before SBR, which works on the same buffers.
    ForEachChannel([](const ChannelStream&, ChannelDecoder& channel) { channel.Remember(); });
    if (output_.hasSbr) ReplicateSpectralBands();

    std::array<const float*, kMaxChannels> planes{};
    for (size_t i = 0; i < order_.size(); ++i)
        planes[i] = bound_[order_[i].element]->channels[order_[i].channel].samples.data();
    // Without SBR no right channel has been made, so mono goes to both sides from one plane.
    if (output_.upmixed) planes[1] = output_.hasSbr ? upmixedRight_.data() : planes[0];
    primitives::FloatPcm().interleave16(planes.data(), output_.channels, Format(true).samples, out);
    return true;
}

void GeneralAudioDecoder::Conceal(uint8_t* out) {
    std::fill_n(out, Format(false).bytes, 0);
}

void GeneralAudioDecoder::Reset() {
    // This leaves the pointers in bound_ dangling until BindElements runs again. The layouts and
    // neverUpmix_ outlast a reset.
    elements_.clear();
    couplingChannels_.clear();
    noise_ = {};
    lastOutput_.hasSbr = false;
}

float GeneralAudioDecoder::Duration(int64_t frames) const {
    // SBR doubles both the samples and the rate, so the core values give the same time: 100 frames
    // of 1024 at 48000 Hz last about 2.13 s.
    return static_cast<float>(frames) * kFrameLength / static_cast<float>(format_.SampleRate());
}

}  // namespace qre::aac

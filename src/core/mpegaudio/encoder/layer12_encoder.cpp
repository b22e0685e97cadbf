#include "core/mpegaudio/encoder/layer12_encoder.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qre::mpegaudio {
namespace {

constexpr int kLayer1History = 640;
constexpr int kLayer1FilterStart = 576;
constexpr int kLayer2History = 480;
constexpr int kSecondBlockStart = 576;
// The kbit/s of a channel, as at the sampling rates of MPEG-1.
uint32_t ChannelKilobits(const FrameHeader& header) {
    // Low sampling rates are half as high, so a bit rate gives each sample twice the bits: 64
    // kbit/s stereo counts as 64 / 2 * 2 = 64, for which `BandwidthLimit` returns 22.
    return header.BitRate() / 1000 / header.Channels() * (header.LowSamplingRate() ? 2 : 1);
}

int BandwidthLimit(const FrameHeader& header) {
    const uint32_t kilobits = ChannelKilobits(header);
    if (kilobits >= 128) return 28;
    if (kilobits >= 96) return 23;
    if (kilobits >= 56) return 22;
    return header.layer == 1 ? 16 : kSubbands;
}

}  // namespace

Layer12Encoder::Layer12Encoder(const EncoderSetup& setup) : setup_(setup) {
    const FrameHeader& header = setup.header;
    const int fullBand = setup.BaseChannels() + setup.extension.ExtensionChannels();
    intensityAllowed_ = header.layer == 2 && fullBand == 2 && setup.stereoMode == StereoMode::Joint;

    const size_t history = header.layer == 1 ? kLayer1History : kLayer2History;
    // The LFE has a buffer, the last one, but neither filter nor model.
    buffers_.assign(setup.InputChannels(), std::vector<float>(history + header.SamplesPerFrame()));
    filters_.resize(fullBand);
    models_.assign(fullBand, Layer12Model(setup));

    const AllocationTable& table = SelectAllocationTable(header);
    frame_.extension = setup.extension;
    frame_.usedSubbands = std::min(BandwidthLimit(header), table.subbands);
    frame_.channels.assign(setup.BaseChannels(), {.table = &table});
    frame_.channels.resize(fullBand, {.table = &WidestLayer2Table(header.SampleRate())});
}

size_t Layer12Encoder::Encode(std::span<const PcmPlane> planes, std::span<uint8_t> out) {
    // `ChooseIntensityBound` may have made the last frame joint stereo, so each starts from the
    // stream's header again.
    frame_.header = setup_.header;
    const int samples = static_cast<int>(frame_.header.SamplesPerFrame());
    for (size_t i = 0; i < buffers_.size(); ++i) {
        // `shift_left` returns the end of the kept history, which is where the new samples go.
        std::copy_n(planes[i].begin(), samples, std::shift_left(buffers_[i].begin(), buffers_[i].end(), samples));
    }
    for (size_t i = 0; i < frame_.channels.size(); ++i) AnalyzeChannel(i);
    if (setup_.extension.lfe) DecimateLfe();
    if (setup_.extension.ExtensionChannels() > 0) MatrixCompatibleStereo();

    for (SubbandChannel& channel : frame_.channels) {
        ComputeScaleFactors(channel, samples / kSubbands / kPartSlots, frame_.usedSubbands);
        if (frame_.header.layer == 2) std::ranges::for_each(channel.coding, SelectScfsi);
    }
    if (intensityAllowed_) {
        MixIntensityChannel();
        ChooseIntensityBound(frame_);
    }
    AllocateBits(frame_);
    WriteFrameLayer12(frame_, out.first(frame_.header.FrameBytes()));
    return frame_.header.FrameBytes();
}

void Layer12Encoder::AnalyzeChannel(size_t index) {
    const bool layer1 = setup_.header.layer == 1;
    const float* pcm = buffers_[index].data();
    SubbandChannel& channel = frame_.channels[index];
    AnalyzeBandLimited(filters_[index], pcm + (layer1 ? kLayer1FilterStart : kLayer2History),
                       layer1 ? kPartSlots : kMaxSlots, setup_.upsampleShift, channel.samples.data());

    // The model predicts each block from the two before it, so blocks must be passed once each and
    // in time order.
    const SubbandRatios first = models_[index].AnalyzePsychoBlock(pcm);
    const SubbandRatios second = layer1 ? first : models_[index].AnalyzePsychoBlock(pcm + kSecondBlockStart);
    // The more demanding block decides: ratios of 100 and 1000 give 30 dB.
    for (int i = 0; i < frame_.usedSubbands; ++i) channel.smr[i] = 10 * std::log10(std::max(first[i], second[i]));
}

void Layer12Encoder::DecimateLfe() {
    const auto& taps = LfeFilter();
    const float* pcm = buffers_.back().data();
    for (float& sample : frame_.lfe) {
        sample = setup_.filterLfe ? std::inner_product(taps.begin(), taps.end(), pcm, 0.0F) : pcm[kLayer2History];
        sample /= kFullScale;
        pcm += kLfeDecimation;
    }
}

// ISO/IEC 13818-3, 2.5.3.3: the base channels become a downmix of the weighted channels.
void Layer12Encoder::MatrixCompatibleStereo() {
    const McConfiguration& extension = setup_.extension;
    if (extension.dematrixProcedure == kNoMatrix) return;
    auto& channels = frame_.channels;
    const auto weights = extension.Weights();
    for (size_t index = 0; index < channels.size(); ++index) {
        for (float& sample : channels[index].samples) sample *= weights[index];
    }

    // A base channel holds what the matrix puts in it, so it needs bits wherever one of those channels does: a
    // surround's tone in a subband where the front is quiet is otherwise lost to players of the base, and the
    // dematrixing of the extension puts it on the front speaker instead.
    const auto mix = [&](int index, float left, float right) {
        for (int i = 0; i < kMaxFrameSamples; ++i) {
            channels[0].samples[i] += left * channels[index].samples[i];
            channels[1].samples[i] += right * channels[index].samples[i];
        }
        for (int base = 0; base < 2; ++base) {
            if ((base == 0 ? left : right) == 0) continue;
            auto& smr = channels[base].smr;
            std::ranges::transform(smr, channels[index].smr, smr.begin(),
                                   [](float own, float mixed) { return std::max(own, mixed); });
        }
    };
    if (extension.centre) mix(2, 1, 1);
    const int surrounds = extension.SurroundChannels();
    for (int i = 0; i < surrounds; ++i) {
        const int index = 2 + extension.CentreChannels() + i;
        if (extension.MixesSurroundInAntiphase()) {
            const float share = 1.0F / static_cast<float>(surrounds);
            mix(index, -share, share);
        } else {
            // A lone surround goes to both sides; of two, the first goes left and the second
            // right.
            mix(index, i == 0 ? 1 : 0, i == surrounds - 1 ? 1 : 0);
        }
    }
}

void Layer12Encoder::MixIntensityChannel() {
    for (int i = 0; i < kMaxFrameSamples; ++i) {
        // Halving keeps equal channels at their level; opposite ones cancel to zero, a loss that
        // `ChooseIntensityBound` weighs against the bits saved.
        frame_.intensity.samples[i] = (frame_.channels[0].samples[i] + frame_.channels[1].samples[i]) / 2;
    }
    ComputeScaleFactors(frame_.intensity, kMaxSlots / kPartSlots, frame_.usedSubbands);
}

}  // namespace qre::mpegaudio

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "core/mpegaudio/encoder/layer12_frame.h"

namespace qre::mpegaudio {
namespace {

constexpr int kHeaderBits = 48;
constexpr int kLayer2SpareBits = 16;
constexpr int kMcHeaderBits = 35;
constexpr int kLfeBits = 70;
constexpr float kClosed = std::numeric_limits<float>::infinity();

int DifferenceClass(int difference) {
    if (difference <= -3) return 0;
    if (difference >= 3) return 4;
    return 2 + std::clamp(difference, -1, 1);
}

int SampleBits(const Layer12Frame& frame, const Quantizer& quantizer) {
    return (frame.header.layer == 1 || quantizer.grouped ? 12 : 36) * quantizer.codewordBits;
}

// What a subband costs once it is allocated, apart from its samples.
int SideBits(const Layer12Frame& frame, const SubbandCoding& coding) {
    const auto sent = static_cast<int>(std::ranges::count(kSentScaleFactors[coding.scfsi], true));
    return sent * kScaleFactorBits + (frame.header.layer == 1 ? 0 : kScfsiBits);
}

int AllocationFieldBits(const Layer12Frame& frame) {
    int bits = 0;
    for (size_t index = 0; index < frame.channels.size(); ++index) {
        const AllocationTable& table = *frame.channels[index].table;
        for (const auto& row : std::span(table.rows).first(index == 1 ? frame.Bound() : table.subbands)) {
            bits += row.fieldBits;
        }
    }
    return bits;
}

// The channels that get their allocation together with channel `index`.
std::span<SubbandChannel> Sharers(Layer12Frame& frame, int index, bool aboveBound) {
    return aboveBound ? std::span(frame.channels).first(2) : std::span(frame.channels).subspan(index, 1);
}

// The size of a stereo frame in which all noise is masked.
int EstimateLayer2Bits(Layer12Frame& frame) {
    int bits = kHeaderBits + AllocationFieldBits(frame);
    const int bound = frame.Bound();
    for (int subband = 0; subband < frame.usedSubbands; ++subband) {
        const auto& row = frame.channels[0].table->rows[subband];
        for (int index = 0; index < (subband < bound ? 2 : 1); ++index) {
            const auto sharers = Sharers(frame, index, subband >= bound);
            const float smr = std::max(sharers.front().smr[subband], sharers.back().smr[subband]);
            int allocation = 0;
            while (allocation < (1 << row.fieldBits) - 1 && row.quantizers[allocation].snr < smr) ++allocation;
            if (allocation == 0) continue;
            bits += SampleBits(frame, row.quantizers[allocation]);
            for (const SubbandChannel& channel : sharers) bits += SideBits(frame, channel.coding[subband]);
        }
    }
    return bits;
}

// ISO/IEC 11172-3, 2.4.3.4: from the bound on each channel is decoded as the shared signal at its own scale factors.
// The ratio in dB of what a channel holds in a subband to what that loses of it.
float IntensitySnr(const Layer12Frame& frame, const SubbandChannel& channel, int subband) {
    const auto& scales = ScaleFactors();
    const SubbandCoding& shared = frame.intensity.coding[subband];
    double signal = 0;
    double lost = 0;
    for (int slot = 0; slot < kMaxSlots; ++slot) {
        const int part = slot / kPartSlots;
        const float sharedScale = scales[shared.scaleFactors[part]];
        const float gain = sharedScale > 0 ? scales[channel.coding[subband].scaleFactors[part]] / sharedScale : 0;
        const float sample = channel.samples[slot * kSubbands + subband];
        const float error = sample - gain * frame.intensity.samples[slot * kSubbands + subband];
        signal += static_cast<double>(sample) * sample;
        lost += static_cast<double>(error) * error;
    }
    return lost > 0 && signal > 0 ? static_cast<float>(10 * std::log10(signal / lost)) : kClosed;
}

// How much noise the frame, allocated as its bound now has it, leaves above the masking thresholds: the excess in dB
// of each channel's subbands, added up. A subband without bits has all its signal for noise.
float AudibleNoise(Layer12Frame& frame) {
    for (SubbandChannel& channel : frame.channels) {
        for (SubbandCoding& coding : channel.coding) coding.allocation = 0;
    }
    AllocateBits(frame);
    const int bound = frame.header.mode == ChannelMode::JointStereo ? frame.Bound() : kSubbands;
    float excess = 0;
    for (const SubbandChannel& channel : std::span(frame.channels).first(2)) {
        for (int subband = 0; subband < std::min(frame.usedSubbands, channel.table->subbands); ++subband) {
            const float snr = channel.table->rows[subband].quantizers[channel.coding[subband].allocation].snr;
            float noise = std::pow(10.0F, (channel.smr[subband] - snr) / 10);
            if (subband >= bound)
                noise += std::pow(10.0F, (channel.smr[subband] - IntensitySnr(frame, channel, subband)) / 10);
            excess += std::max(0.0F, 10 * std::log10(noise));
        }
    }
    return excess;
}

int FixedBits(const Layer12Frame& frame) {
    int bits = kHeaderBits + AllocationFieldBits(frame) + (frame.header.layer == 2 ? kLayer2SpareBits : 0);
    if (frame.extension.ExtensionChannels() > 0) bits += kMcHeaderBits + frame.extension.TcAllocationBits();
    return bits + (frame.extension.lfe ? kLfeBits : 0);
}

}  // namespace

uint8_t ScaleFactorIndex(float peak) {
    const auto factors = std::span(ScaleFactors()).subspan(1, kNoScaleFactor - 1);
    return static_cast<uint8_t>(std::ranges::lower_bound(factors, peak, std::greater()) - factors.begin());
}

void ComputeScaleFactors(SubbandChannel& channel, int parts, int usedSubbands) {
    channel.coding = {};
    for (int part = 0; part < parts; ++part) {
        std::array<float, kSubbands> peaks{};
        for (int slot = part * kPartSlots; slot < (part + 1) * kPartSlots; ++slot) {
            for (int i = 0; i < kSubbands; ++i) {
                peaks[i] = std::max(peaks[i], std::abs(channel.samples[slot * kSubbands + i]));
            }
        }
        for (int i = 0; i < usedSubbands; ++i) channel.coding[i].scaleFactors[part] = ScaleFactorIndex(peaks[i]);
    }
}

void SelectScfsi(SubbandCoding& coding) {
    // Each digit names the part whose scale factor is used; 4 is the larger one of the first and the last.
    constexpr int kPatterns[5][5] = {{123, 122, 122, 133, 123},
                                     {113, 111, 111, 444, 113},
                                     {111, 111, 111, 333, 113},
                                     {222, 222, 222, 333, 123},
                                     {123, 122, 122, 133, 123}};
    const auto [first, second, third] = coding.scaleFactors;
    const int pattern = kPatterns[DifferenceClass(first - second)][DifferenceClass(second - third)];
    const std::array sources = {pattern / 100, pattern / 10 % 10, pattern % 10};
    const std::array choices = {first, second, third, std::min(first, third)};
    for (int part = 0; part < 3; ++part) coding.scaleFactors[part] = choices[sources[part] - 1];

    const std::array sent = {true, sources[1] != sources[0], sources[2] != sources[1]};
    coding.scfsi = static_cast<uint8_t>(std::ranges::find(kSentScaleFactors, sent) - kSentScaleFactors);
}

void ChooseIntensityBound(Layer12Frame& frame) {
    if (EstimateLayer2Bits(frame) <= 8 * static_cast<int>(frame.header.FrameBytes())) return;
    // Each lower bound spares bits for the subbands below it and loses more of the channels' difference above it.
    // The frame is allocated with each, and the one that leaves least noise above the thresholds wins; of equals the
    // higher, and plain stereo first.
    FrameHeader chosen = frame.header;
    float least = AudibleNoise(frame);
    for (int extension = 3; extension >= 0; --extension) {
        frame.header.mode = ChannelMode::JointStereo;
        frame.header.modeExtension = extension;
        if (const float noise = AudibleNoise(frame); noise < least) {
            least = noise;
            chosen = frame.header;
        }
    }
    frame.header = chosen;
    for (SubbandChannel& channel : frame.channels) {
        for (SubbandCoding& coding : channel.coding) coding.allocation = 0;
    }
}

void AllocateBits(Layer12Frame& frame) {
    const int used = frame.usedSubbands;
    const int bound = frame.Bound();
    const bool joint = frame.header.mode == ChannelMode::JointStereo;
    int budget = 8 * static_cast<int>(frame.header.FrameBytes()) - FixedBits(frame);

    // Mask-to-noise ratios, and the lowest of each channel, which spares most of the search.
    std::array<std::array<float, kSubbands>, kMaxFullBandChannels> mnr{};
    std::array<float*, kMaxFullBandChannels> lowest{};
    const auto findLowest = [&](size_t index) {
        lowest[index] = std::min_element(mnr[index].data(), mnr[index].data() + used);
    };
    for (size_t index = 0; index < frame.channels.size(); ++index) {
        const SubbandChannel& channel = frame.channels[index];
        for (int i = 0; i < used; ++i) mnr[index][i] = i < channel.table->subbands ? -channel.smr[i] : kClosed;
        findLowest(index);
    }

    while (true) {
        int index = 0;
        for (int i = 1; i < std::ssize(frame.channels); ++i) index = *lowest[i] < *lowest[index] ? i : index;
        if (*lowest[index] == kClosed) return;
        const auto subband = static_cast<int>(lowest[index] - mnr[index].data());
        const auto sharers = Sharers(frame, index, joint && subband >= bound);
        const auto& row = sharers[0].table->rows[subband];
        const int next = sharers[0].coding[subband].allocation + 1;

        int cost = SampleBits(frame, row.quantizers[next]) - SampleBits(frame, row.quantizers[next - 1]);
        if (next == 1) {
            for (const SubbandChannel& channel : sharers) cost += SideBits(frame, channel.coding[subband]);
        }
        const bool granted = cost <= budget;
        if (granted) budget -= cost;
        const bool open = granted && next + 1 < 1 << row.fieldBits && row.quantizers[next + 1].levels != 0;
        for (SubbandChannel& channel : sharers) {
            if (granted) channel.coding[subband].allocation = next;
            const size_t sharer = &channel - frame.channels.data();
            mnr[sharer][subband] = open ? row.quantizers[next].snr - channel.smr[subband] : kClosed;
            findLowest(sharer);
        }
    }
}

}  // namespace qre::mpegaudio

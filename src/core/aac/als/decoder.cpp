/*
 * Decodes a frame in two steps. Read parses the blocks of all channels into their residuals, and
 * Render turns these into samples by undoing the channel correlation, then the long-term
 * prediction, then the short-term or RLS-LMS prediction, before it writes bytes. Each channel
 * keeps its last samples in front of the frame as history for the next one. Render and Conceal
 * both end the frame through Deliver, which advances the frame count; that count decides the
 * frame's length, its random access and whether header or trailer is due, so a frame needs exactly
 * one of the two calls.
 */
#include "core/aac/als/decoder.h"

#include <algorithm>
#include <numeric>

#include "core/aac/als/wrapping.h"
#include "core/syntax/channel_layout.h"

namespace qre::aac::als {
namespace {

constexpr int kChannelLimit = 512;
constexpr int kMaxFrameSamples = 1 << 22;
constexpr int kMaxSamplingFrequency = 1 << 24;
constexpr int kWaveFileType = 1;

// In bs_info the top bit makes a pair's channels independent, and the others are a binary tree, level by level.
constexpr uint32_t kIndependentBit = 1U << 31;
// Nodes 1 to 31 have a split bit. If all are set, the tree has 32 leaves, which bounds the array
// below.
constexpr int kMaxBlocks = 32;

struct BlockLengths {
    std::array<int, kMaxBlocks> lengths{};
    int count = 0;
    int remaining = 0;  // Samples of the frame, which may be short, that have no block yet.

    // Node 1 is the whole frame, and node k has the children 2k and 2k + 1. With bits 30 and 28
    // set, 4096 samples split at nodes 1 and 3 into 2048, 1024 and 1024. If only 3000 samples
    // remain in the frame, the same tree gives 2048 and 952, and the last leaf gets no block.
    void Split(uint32_t splits, int node, int length) {
        if (node < kMaxBlocks && (splits & kIndependentBit >> node) != 0) {
            Split(splits, 2 * node, length / 2);
            Split(splits, 2 * node + 1, length / 2);
        } else if (remaining > 0 && length > 0) {
            lengths[count] = std::min(length, remaining);
            remaining -= lengths[count++];
        }
    }
};

int32_t Saturate(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

// The channel limit is tested before the product that uses it. Positions must name existing
// channels because Deliver indexes the channels with them.
bool Decoder::Supports(const ALSSpecificConfig& config) {
    return config.resolution <= 32 && config.samplingFrequency > 0 &&
           config.samplingFrequency <= kMaxSamplingFrequency && config.channels <= kChannelLimit &&
           config.channels * config.frameLength <= kMaxFrameSamples &&
           std::ranges::all_of(config.channelPositions, [&](int position) { return position < config.channels; });
}

// The initializers read `config_`, not the moved-from parameter, which relies on `config_` being
// the first member declared.
Decoder::Decoder(ALSSpecificConfig config, bool samplesOnly)
    : config_(std::move(config)),
      offsetBytes_(samplesOnly || config_.fileType == kWaveFileType),
      channels_(config_.channels) {
    if (samplesOnly) {
        config_.header.clear();
        config_.trailer.clear();
        config_.msbFirst = false;
    }
    if (config_.channelPositions.empty()) {
        config_.channelPositions.resize(config_.channels);
        std::iota(config_.channelPositions.begin(), config_.channelPositions.end(), 0);
    }
    // Room for `maxOrder` samples of history before the frame, so that negative indices from the
    // frame's start stay inside the buffer.
    work_.resize(config_.maxOrder + config_.frameLength);
    for (Channel& channel : channels_) {
        channel.residual.resize(config_.frameLength);
        channel.signal.resize(work_.size());
        if (config_.rlsLms) channel.rlsLms = std::make_unique<RlsLmsPredictor>();
    }
    if (config_.floating) floats_ = std::make_unique<FloatDecoder>(config_.channels);
}

// Returns the bits left-aligned, so that a node's bit has the same place whether 8, 16 or 32 were
// read. The 0 returned without block switching means one undivided block, and leaves a pair free
// to be coded jointly.
uint32_t Decoder::ReadBlockSwitching(BitReader& bits) const {
    if (config_.blockSwitching == 0 || config_.rlsLms) return 0;
    const int width = 4 << config_.blockSwitching;
    return bits.Read(width) << (32 - width);
}

// The channels share their block lengths, and their blocks take turns.
bool Decoder::ReadBlocks(BitReader& bits, uint32_t splits, int firstChannel, int channelCount) {
    BlockLengths blocks{.remaining = FrameLength()};
    blocks.Split(splits, 1, config_.frameLength);
    // Halving an odd length loses a sample: 6 split down to quarters gives four blocks of 1 and
    // leaves 2 samples uncovered. Such a frame is rejected.
    if (blocks.remaining > 0) return false;

    for (int index = 0, start = 0; index < blocks.count; start += blocks.lengths[index++]) {
        for (int number = firstChannel; number < firstChannel + channelCount; ++number) {
            Channel& channel = channels_[number];
            channel.pairedWithNext = !correlated_ && channelCount == 2 && number == firstChannel;
            channel.blocks.resize(blocks.count);
            Block& block = channel.blocks[index];
            // Position and length must be set before the block is decoded, since Residual cuts the
            // block's span from them.
            block.start = start;
            block.length = blocks.lengths[index];
            block.randomAccess = index == 0 && IsRandomAccessFrame();
            block.rlsLms = pendingRlsLms_;
            if (!DecodeAlsBlockData(bits, config_, block, channel.Residual(block))) return false;
            // RLS-LMS parameters pass from block to block in reading order, so the block read last
            // holds the newest ones.
            pendingRlsLms_ = block.rlsLms;
            if (correlated_ && !DecodeAlsChannelData(bits, config_, number, block.correlations)) return false;
            bits.AlignToByte();
        }
    }
    return true;
}

bool Decoder::ReadSeparateChannels(BitReader& bits) {
    for (int channel = 0; channel < config_.channels;) {
        const uint32_t splits = ReadBlockSwitching(bits);
        // A pair starts at an even channel. If the top bit makes channel 0 independent, channel 1
        // is read alone with its own block switching, and channel 2 may pair again.
        const bool mayPair = config_.jointStereo && channel % 2 == 0 && channel + 1 < config_.channels;
        const int count = mayPair && (splits & kIndependentBit) == 0 ? 2 : 1;
        if (!ReadBlocks(bits, splits, channel, count)) return false;
        channel += count;
    }
    return true;
}

bool Decoder::Read(BitReader& bits, uint16_t* /*crc*/) {
    if (IsRandomAccessFrame() && config_.unitSizes == ALSSpecificConfig::UnitSizes::InFrames) bits.Skip(32);
    correlated_ = config_.multiChannelCoding;
    if (config_.multiChannelCoding && config_.jointStereo) {
        correlated_ = !bits.ReadFlag();  // js_switch
        bits.AlignToByte();
    }
    // Parsing changes only this copy. Reconstruct commits it, so a frame that fails to parse
    // leaves the parameters of earlier frames untouched.
    pendingRlsLms_ = rlsLms_;
    pendingRlsLms_.restart = false;
    if (correlated_ ? !ReadBlocks(bits, ReadBlockSwitching(bits), 0, config_.channels) : !ReadSeparateChannels(bits)) {
        return false;
    }

    if (config_.floating) {
        const uint64_t size = bits.Read(32);
        // `floatData_` only views the input, which must therefore stay in place until Render has
        // run. The view is cut to the bytes that are left, while the skip below takes the full
        // size.
        floatData_ = bits.RemainingBytes().first(std::min<uint64_t>(size, bits.RemainingBytes().size()));
        bits.Skip(8 * size);
    }
    return !bits.Overrun();
}

bool Decoder::RevertCorrelation() {
    std::vector<CorrelatedBlock> blocks(channels_.size());
    for (size_t index = 0; index < channels_[0].blocks.size(); ++index) {
        for (size_t channel = 0; channel < channels_.size(); ++channel) {
            Block& block = channels_[channel].blocks[index];
            // The residual of a constant block already holds its samples, so nothing may be added
            // to it. It can still serve as a master for others.
            if (block.isConstant) block.correlations.clear();
            blocks[channel] = {block.correlations, channels_[channel].Residual(block)};
        }
        if (!RevertAlsChannelCorrelation(blocks)) return false;
    }
    return true;
}

// With a `pair`, the block is the difference of its channels, and so continues their earlier difference.
void Decoder::Synthesize(Channel& channel, const Block& block, std::span<Channel> pair) {
    // `work` holds the signal in the block's own scale, without its `shift` low zero bits. The
    // history is converted to that scale first: with a shift of 2, an earlier sample of 12 becomes
    // 3. The result is shifted back when it is stored.
    int32_t* const work = work_.data() + config_.maxOrder;
    for (int n = -static_cast<int>(block.parcor.size()); n < 0; ++n) {
        const auto past = [&](Channel& source) -> int64_t { return Samples(source, block.start)[n]; };
        work[n] = Saturate(pair.empty() ? past(channel) : past(pair[1]) - past(pair[0])) >> block.shift;
    }
    AlsShortTermSynthesis(block, channel.Residual(block), work);
    std::transform(work, work + block.length, Samples(channel, block.start),
                   [&](int32_t value) { return value << block.shift; });
}

// If both blocks are marked as differences, only the first is taken as one, since one channel must
// be known to recover the other. Blocks must come in rising order, because each takes its history
// from finished samples of both channels.
void Decoder::SynthesizePair(std::span<Channel> pair, size_t index) {
    const Block& first = pair[0].blocks[index];
    const Block& second = pair[1].blocks[index];
    const bool secondIsDifference = second.isDifference && !first.isDifference;
    Synthesize(pair[0], first, first.isDifference ? pair : std::span<Channel>());
    Synthesize(pair[1], second, secondIsDifference ? pair : std::span<Channel>());

    int32_t* left = Samples(pair[0], first.start);
    int32_t* right = Samples(pair[1], first.start);
    for (int n = 0; n < first.length; ++n) {
        // The difference is second minus first: right 10 and difference 3 give left 7, and left 7
        // and difference 3 give right 10.
        if (first.isDifference) left[n] = Saturate(int64_t{right[n]} - left[n]);
        if (secondIsDifference) right[n] = Saturate(int64_t{left[n]} + right[n]);
    }
}

// One channel or a pair. This mode has no block switching.
bool Decoder::RunRlsLms(std::span<Channel> group) {
    // The last channel's block has inherited what the first one read, so its parameters hold for
    // the whole group.
    const Block& block = group.back().blocks[0];
    const RlsLmsParameters& parameters = block.rlsLms;
    const bool isPair = group.size() == 2;
    const bool starting = block.randomAccess || parameters.restart;
    const bool allConstant = block.isConstant && group[0].blocks[0].isConstant;

    std::array<RlsLmsPredictor::Work, 2> work{};
    for (size_t i = 0; i < group.size(); ++i) {
        Channel& channel = group[i];
        work[i] = {channel.rlsLms.get(), channel.Residual(block), Samples(channel)};
        // For constant blocks this copy is already the output, which is why the function can
        // return early below.
        std::ranges::copy(work[i].residual, work[i].samples);
        if (starting) channel.rlsLms->Reset();
        // Both channels must be compared with the mode of the earlier frame, so
        // `secondWasDifference_` is updated only after the loop.
        if (isPair && (allConstant || parameters.secondIsDifference != secondWasDifference_))
            channel.rlsLms->ResetMatrix();
    }
    if (allConstant) return true;
    if (isPair) secondWasDifference_ = parameters.secondIsDifference;
    if (!isPair || !parameters.secondIsDifference)
        return RlsLmsPredictor::Run(parameters, starting, std::span(work).first(group.size()));

    // Here only the first channel goes through its predictor. The second is the first's output
    // plus its own residual: 100 and -3 give 97.
    if (!RlsLmsPredictor::Run(parameters, starting, std::span(work).first(1))) return false;
    for (int n = 0; n < block.length; ++n)
        work[1].samples[n] = Saturate(int64_t{work[0].samples[n]} + work[1].residual[n]);
    return true;
}

bool Decoder::Reconstruct() {
    rlsLms_ = pendingRlsLms_;
    if (correlated_ && !RevertCorrelation()) return false;
    // Long-term synthesis needs residuals whose channel correlation is already undone, and its
    // result feeds the short-term stage.
    for (Channel& channel : channels_) {
        for (const Block& block : channel.blocks) AlsLongTermSynthesis(block, channel.Residual(block));
    }

    for (std::span<Channel> rest = channels_; !rest.empty();) {
        const std::span<Channel> group = rest.first(rest[0].pairedWithNext ? 2 : 1);
        rest = rest.subspan(group.size());
        if (config_.rlsLms) {
            if (!RunRlsLms(group)) return false;
        } else if (group.size() == 2) {
            for (size_t index = 0; index < group[0].blocks.size(); ++index) SynthesizePair(group, index);
        } else {
            for (const Block& block : group[0].blocks) Synthesize(group[0], block, {});
        }
    }

    planes_.clear();
    for (Channel& channel : channels_) {
        // Saves the last `maxOrder` integer samples as history. It has to happen before the float
        // decoder runs, which overwrites the frame with the bit patterns of floats. With an order
        // of 10 and 4096 samples, entries 4096 to 4105 move to 0 to 9.
        std::copy(channel.signal.begin() + config_.frameLength, channel.signal.end(), channel.signal.begin());
        planes_.emplace_back(Samples(channel), FrameLength());
    }
    BitReader floatBits(floatData_);
    return !floats_ || floats_->Decode(floatBits, IsRandomAccessFrame(), planes_);
}

void Decoder::Deliver(uint8_t* out) {
    if (frame_ == 0) out = std::ranges::copy(config_.header, out).out;
    const int size = SampleSize();
    const int offset = size == 1 && offsetBytes_ ? 128 : 0;
    const int length = FrameLength();
    for (int n = 0; n < length; ++n) {
        for (const int position : config_.channelPositions) {
            // The offset turns signed 8-bit samples into unsigned ones: -128 becomes 0 and 127
            // becomes 255.
            const int32_t sample = Add(Samples(channels_[position])[n], offset);
            // For three bytes, the shifts are 16, 8 and 0 with the most significant byte first,
            // and 0, 8 and 16 otherwise.
            for (int byte = 0; byte < size; ++byte) {
                *out++ = static_cast<uint8_t>(sample >> 8 * (config_.msbFirst ? size - 1 - byte : byte));
            }
        }
    }
    if (IsLastFrame()) std::ranges::copy(config_.trailer, out);
    // Comes last, because the length and the trailer test above still refer to the current frame.
    ++frame_;
}

// On failure a full frame of silence has already been written and counted, so the caller must not
// call Conceal for it as well.
bool Decoder::Render(uint8_t* out) {
    if (!Reconstruct()) {
        Conceal(out);
        return false;
    }
    Deliver(out);
    return true;
}

// Clears the history too, so the next frame's short-term prediction starts from zeros.
void Decoder::Conceal(uint8_t* out) {
    for (Channel& channel : channels_) std::ranges::fill(channel.signal, 0);
    Deliver(out);
}

// Describes the frame that is written next, so ask before Render or Conceal; afterwards the count
// has moved on.
FrameFormat Decoder::Format(bool /*sound*/) const {
    const size_t framing = (frame_ == 0 ? config_.header.size() : 0) + (IsLastFrame() ? config_.trailer.size() : 0);
    const int rate = static_cast<int>(config_.samplingFrequency);
    return {.channels = config_.channels,
            .channelMask = MpegChannelLayout(config_.channels),
            .coreSampleRate = rate,
            .sampleRate = rate,
            .bitsPerSample = 8 * SampleSize(),
            .floating = config_.floating,
            .samples = FrameLength(),
            .bytes = framing + SampleSize() * config_.channels * FrameLength()};
}

size_t Decoder::MaxOutputSize() const {
    const size_t header = config_.header.size();
    const size_t trailer = config_.trailer.size();
    // Header and trailer meet in one frame only if the stream has a single frame; otherwise the
    // larger of the two is enough.
    const size_t framing = config_.FrameCount() == 1 ? header + trailer : std::max(header, trailer);
    return framing + SampleSize() * config_.channels * config_.frameLength;
}

float Decoder::Duration(int64_t /*frames*/) const {
    return static_cast<float>(config_.samples) / static_cast<float>(config_.samplingFrequency);
}

}  // namespace qre::aac::als

// The decoder of MPEG-4 Audio Lossless Coding (ISO/IEC 14496-3, subpart 11). It gives back the source file: its header
// with the first frame, the samples in their own width and byte order, and its trailer with the last frame.
#pragma once

#include <memory>

#include "core/aac/als/block.h"
#include "core/aac/als/float_data.h"
#include "core/aac/decoder/frame_decoder.h"

namespace qre::aac::als {

class Decoder final : public FrameDecoder {
public:
    /// False for a configuration that is invalid, or whose frames would take unreasonable memory.
    static bool Supports(const ALSSpecificConfig& config);

    /// With `samplesOnly` there is neither header nor trailer, and the samples are as in a WAVE file.
    Decoder(ALSSpecificConfig config, bool samplesOnly);

    bool Read(BitReader& bits, uint16_t* crc) override;
    FrameFormat Format(bool sound) const override;
    bool Render(uint8_t* out) override;
    void Conceal(uint8_t* out) override;
    /// Nothing is forgotten: only the count of frames tells which are random access frames.
    void Reset() override {}
    size_t MaxInputSize() const override { return MaxOutputSize(); }
    size_t MaxOutputSize() const override;
    float Duration(int64_t frames) const override;

private:
    struct Channel {
        std::vector<Block> blocks;
        bool pairedWithNext = false;
        std::vector<int32_t> residual;
        std::vector<int32_t> signal;  // The last `maxOrder` samples before the frame, then the frame.
        std::unique_ptr<RlsLmsPredictor> rlsLms;

        std::span<int32_t> Residual(const Block& block) {
            return std::span(residual).subspan(block.start, block.length);
        }
    };

    bool IsRandomAccessFrame() const { return config_.randomAccess != 0 && frame_ % config_.randomAccess == 0; }
    bool IsLastFrame() const { return frame_ + 1 == config_.FrameCount(); }
    int FrameLength() const { return IsLastFrame() ? config_.LastFrameLength() : config_.frameLength; }
    int SampleSize() const { return config_.floating ? 4 : config_.resolution / 8; }
    int32_t* Samples(Channel& channel, int start = 0) const { return channel.signal.data() + config_.maxOrder + start; }

    uint32_t ReadBlockSwitching(BitReader& bits) const;
    bool ReadBlocks(BitReader& bits, uint32_t splits, int firstChannel, int channelCount);
    bool ReadSeparateChannels(BitReader& bits);
    bool RevertCorrelation();
    void Synthesize(Channel& channel, const Block& block, std::span<Channel> pair);
    void SynthesizePair(std::span<Channel> pair, size_t index);
    bool RunRlsLms(std::span<Channel> group);
    bool Reconstruct();
    void Deliver(uint8_t* out);

    ALSSpecificConfig config_;
    bool offsetBytes_;  // 8-bit samples leave unsigned.
    std::vector<Channel> channels_;
    std::unique_ptr<FloatDecoder> floats_;
    uint64_t frame_ = 0;
    RlsLmsParameters rlsLms_;
    bool secondWasDifference_ = false;

    // The frame in hand.
    bool correlated_ = false;
    RlsLmsParameters pendingRlsLms_;
    std::span<const uint8_t> floatData_;
    std::vector<int32_t> work_;
    std::vector<std::span<int32_t>> planes_;
};

}  // namespace qre::aac::als

// Takes the channels of one element from samples to bits: windows, transform, masking, stereo, budget, quantisation.
#pragma once

#include <memory>

#include "core/aac/encoder/analysis/grouping.h"
#include "core/aac/encoder/analysis/masking_model.h"
#include "core/aac/encoder/element_writer.h"
#include "core/aac/encoder/long_term_prediction.h"
#include "core/aac/encoder/quantization/bit_reservoir.h"
#include "core/aac/encoder/quantization/channel_quantizer.h"
#include "core/aac/encoder/sbr/sbr_encoder.h"

namespace qre::aac::encoder {

/// The constants that all elements of a stream use.
struct StreamTools {
    explicit StreamTools(StreamPlan streamPlan) : plan(std::move(streamPlan)), masking(plan.rateIndex) {}

    StreamPlan plan;
    MaskingModel masking;
    FilterBank filterBank;
};

class ElementEncoder {
public:
    /// Both arguments must outlive the object.
    ElementEncoder(const StreamTools& tools, const AACElementInfo& info);

    /// Takes in a frame of all the stream's channels, as interleaved 16-bit samples, and writes the element for the two
    /// frames before it.
    void Encode(const uint8_t* pcm, BitWriter& bits, std::vector<AACCrcRange>& crcRanges);

private:
    struct Channel {
        explicit Channel(const StreamTools& tools) : blockSwitch(tools.plan.attackRatio), masking(tools.masking) {}

        Frame previous{};
        Frame current{};
        Frame lookAhead{};
        BlockSwitch blockSwitch;
        bool hasAttack = false;
        ChannelMasking masking;
        std::unique_ptr<LtpChannel> ltp;
        ChannelQuantizer quantizer;

        // Of the present block, window after window.
        Frame spectrum{};
        PerBand<float> thresholds{};

        ChannelPsyResult psy;
        float entropy = 0;
    };

    bool IsLfe() const { return element_.type == ElementType::LFE; }
    bool IsCoupled() const;
    const CodedBands& BandsOf(const AACChannelStream& stream) const;
    float TotalEntropy() const;

    void TakeInput(const uint8_t* pcm);
    void Analyze();
    void Transform(bool attackNext, Channel& channel, AACChannelStream& stream) const;
    void ArrangeBands(const Grouping& grouping, Channel& channel, AACChannelStream& stream) const;
    void Quantize(int extraBits);
    void AdjustThresholds(int budget);
    void UpdateLtpHistory();

    const StreamTools* tools_;
    const AACElementInfo* info_;
    std::vector<Channel> channels_;
    std::vector<SbrInputBuffer> fullRateInputs_;  // Empty without SBR.
    std::optional<SbrEncoder> sbr_;               // The LFE has none.
    AACChannelPair element_;
    BitReservoir reservoir_;
    float entropyPerMargin_ = 1;  // How the entropy aimed at has lately compared with the margin reached.
};

}  // namespace qre::aac::encoder

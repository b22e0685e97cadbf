/*
 * Each call to Encode moves the three frames of a channel on by one, analyses the block made of
 * the older two and uses the newest to look ahead for attacks. Analyze leaves windows, bands and
 * thresholds in `element_` and the channels, Quantize adds the quantised data, and the finished
 * element is written and charged to the reservoir. Windowing, attack flags, the reservoir and the
 * ratio of entropy to margin carry over from call to call, so the frames of a stream must come in
 * order and without gaps.
 */
#include "core/aac/encoder/element_encoder.h"

#include <cstring>

#include "core/aac/encoder/analysis/mid_side.h"
#include "primitives/audio/power_quantizer.h"

namespace qre::aac::encoder {
namespace {

constexpr float kShortEntropyWeight = 1.3F;
constexpr float kLfeDifficulty = 0.5F;
// ID_END and the alignment after it.
constexpr int kMaxBlockEndBits = kElementIdBits + 7;
constexpr perceptual::DropRule kDropRule = {.tolerance = 1.4F, .leastEnergy = 1};

// Copies the bytes out instead of casting, since `pcm` need not be aligned for 16-bit access.
// Sample 3 of channel 1 of 2 lies at byte (3 x 2 + 1) x 2 = 14. The values keep their 16-bit
// scale.
void Deinterleave(const uint8_t* pcm, size_t channel, size_t channels, std::span<float> samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
        int16_t sample = 0;
        std::memcpy(&sample, pcm + (i * channels + channel) * sizeof(sample), sizeof(sample));
        samples[i] = sample;
    }
}

}  // namespace

ElementEncoder::ElementEncoder(const StreamTools& tools, const AACElementInfo& info)
    : tools_(&tools),
      info_(&info),
      element_{.type = info.type, .tag = info.tag},
      reservoir_(info, tools.plan.longBands.bandwidth) {
    const Settings& settings = tools.plan.settings;
    for (int i = 0; i < info.ChannelCount(); ++i) {
        Channel& channel = channels_.emplace_back(tools);
        // Either all channels of an element get LTP or none does, which lets Encode test the first
        // alone.
        if (settings.objectType == ObjectType::LTP && !IsLfe())
            channel.ltp = std::make_unique<LtpChannel>(tools.filterBank);
    }
    // With SBR the core codes a decimated signal, so an LFE needs the full-rate buffers too,
    // although it sends no SBR data.
    if (tools.plan.sbr) {
        fullRateInputs_.assign(channels_.size(), SbrInputBuffer(tools.plan.sbr->tables.FirstSubband()));
        if (!IsLfe()) sbr_.emplace(*tools.plan.sbr, info.ChannelCount());
    }
    // Set once for all frames: in this mode Analyze converts whole spectra and makes no choice by
    // band.
    if (IsCoupled() && settings.stereoMode == StereoMode::MidSide) {
        element_.msMask = MidSideMask::All;
        element_.msUsed.set();
    }
}

void ElementEncoder::Encode(const uint8_t* pcm, BitWriter& bits, std::vector<AACCrcRange>& crcRanges) {
    TakeInput(pcm);
    std::span<const uint8_t> sbrPayload;
    BitWriter fillCounter;
    if (sbr_) {
        // SBR goes first because the size of its fill element reduces what Quantize may spend. The
        // scratch writer only counts; the same payload is written for real after the channel
        // element and has to stay valid until then.
        sbrPayload = sbr_->EncodeSbrElement(fullRateInputs_);
        EncodeFillElement(fillCounter, sbrPayload);
    }
    Analyze();
    Quantize(static_cast<int>(fillCounter.Position()));
    // Needs the lines just quantised, and must be done before the next frame is predicted.
    if (channels_[0].ltp) UpdateLtpHistory();

    const uint64_t start = bits.Position();
    EncodeChannelElement(bits, element_, crcRanges);
    if (sbr_) EncodeFillElement(bits, sbrPayload);
    reservoir_.Spend(static_cast<int>(bits.Position() - start));
}

// Whether the element is a pair that may use mid and side, for which its channels keep the same windows.
bool ElementEncoder::IsCoupled() const {
    return element_.type == ElementType::CPE && tools_->plan.settings.stereoMode != StereoMode::LeftRight;
}

// The window sequence must be settled before this is called, as it selects the table.
const CodedBands& ElementEncoder::BandsOf(const AACChannelStream& stream) const {
    if (IsLfe()) return tools_->plan.lfeBands;
    return stream.IsShort() ? tools_->plan.shortBands : tools_->plan.longBands;
}

float ElementEncoder::TotalEntropy() const {
    float sum = 0;
    for (const Channel& channel : channels_) sum += channel.entropy;
    return sum;
}

void ElementEncoder::TakeInput(const uint8_t* pcm) {
    for (size_t i = 0; i < channels_.size(); ++i) {
        Channel& channel = channels_[i];
        // The oldest frame goes first. In the opposite order `previous` and `current` would both
        // end up with the former look-ahead.
        channel.previous = channel.current;
        channel.current = channel.lookAhead;
        const bool decimates = !fullRateInputs_.empty();
        Deinterleave(pcm, info_->inputChannels[i], tools_->plan.settings.channels,
                     decimates ? fullRateInputs_[i].Advance() : channel.lookAhead);
        if (decimates) fullRateInputs_[i].DecimateByTwo(channel.lookAhead);
    }
}

void ElementEncoder::Analyze() {
    std::array<bool, 2> attacks{};
    for (size_t i = 0; i < channels_.size() && !IsLfe(); ++i) {
        attacks[i] = channels_[i].blockSwitch.DetectAttack(channels_[i].current, channels_[i].lookAhead);
    }
    // An attack in one channel switches both. As coupled channels start alike and see the same
    // attacks, their windows stay equal; without a common window no mid/side mask could be sent.
    if (IsCoupled()) attacks.fill(attacks[0] || attacks[1]);
    for (size_t i = 0; i < channels_.size(); ++i) Transform(attacks[i], channels_[i], element_.streams[i]);

    const StereoMode stereoMode = IsCoupled() ? tools_->plan.settings.stereoMode : StereoMode::LeftRight;
    // Any long-term prediction has already been subtracted from left and right, so here it is the
    // residual that becomes mid and side.
    if (stereoMode == StereoMode::MidSide) ToMidSide(channels_[0].spectrum, channels_[1].spectrum);

    Grouping grouping;
    for (size_t i = 0; i < channels_.size(); ++i) {
        Channel& channel = channels_[i];
        if (!element_.streams[i].IsShort()) {
            grouping = {};
        } else if (i == 0 || !IsCoupled()) {
            // For the second channel of a coupled pair this is skipped, and `grouping` still holds
            // the first channel's result, so that both have the same groups.
            grouping =
                GroupShortWindows(channel.spectrum, channel.blockSwitch.AttackWindow(), tools_->plan.attackRatio / 2);
        }
        ArrangeBands(grouping, channel, element_.streams[i]);
    }
    if (stereoMode == StereoMode::Joint) ChooseMidSideBands(channels_[0].psy, channels_[1].psy, element_);

    for (size_t i = 0; i < channels_.size() && !IsLfe(); ++i) {
        const AACChannelStream& stream = element_.streams[i];
        ChannelPsyResult& psy = channels_[i].psy;
        for (int band = 0; band < stream.BandCount(); ++band) {
            // Measured after the stereo decision, so that the energies belong to the lines the
            // quantiser will see.
            psy.bands[band].SetEnergy(primitives::Energy(stream.BandOf(psy.spectrum, band)));
        }
        channels_[i].entropy =
            perceptual::PerceptualEntropy(psy.BandsOf(stream)) * (stream.IsShort() ? kShortEntropyWeight : 1);
    }
}

// Chooses the windows, and gives the channel its spectrum, less what is predicted, and its thresholds.
void ElementEncoder::Transform(bool attackNext, Channel& channel, AACChannelStream& stream) const {
    const WindowSequence previousSequence = stream.windowing.sequence;
    // `hasAttack` is still the finding of the previous call, which looked ahead to what is now the
    // current frame. Only afterwards may it be replaced.
    stream.windowing = NextWindowing(stream.windowing, channel.hasAttack, attackNext);
    channel.hasAttack = attackNext;
    tools_->filterBank.Forward(channel.previous.data(), channel.current.data(), stream.windowing,
                               channel.spectrum.data());

    const CodedBands& bands = BandsOf(stream);
    const int windowLength = bands.offsets.back();
    // The last offset is the length of one window, so the lines above the bandwidth are cleared in
    // each short window separately: with 128 lines, in those starting at 0, 128 and so on up to
    // 896.
    for (int start = 0; start < kFrameLength; start += windowLength) {
        std::fill_n(channel.spectrum.begin() + start + bands.bandwidth, windowLength - bands.bandwidth, 0.0F);
    }
    stream.maxSfb = bands.count;
    // Clears the last frame's parameters, since short blocks return before a new prediction is
    // made.
    stream.ltp.reset();
    if (IsLfe()) return;
    if (stream.IsShort()) {
        channel.thresholds = channel.masking.ComputeShortThresholds(channel.spectrum, previousSequence,
                                                                    channel.blockSwitch.AttackWindow());
        return;
    }

    channel.thresholds = channel.masking.ComputeLongThresholds(channel.spectrum, stream.windowing.sequence);
    if (!channel.ltp) return;
    // Predict gets the stream before ArrangeBands has run, so its band offsets must be laid out
    // here already.
    LayOutBands({}, bands.offsets, stream);
    channel.ltp->Predict(channel.previous, channel.current, channel.quantizer.MarginRate(), channel.spectrum, stream);
}

// Brings lines and thresholds into the stream's order.
void ElementEncoder::ArrangeBands(const Grouping& grouping, Channel& channel, AACChannelStream& stream) const {
    const CodedBands& bands = BandsOf(stream);
    LayOutBands(grouping.groups, bands.offsets, stream);
    for (int band = 0; band < stream.BandCount() && !IsLfe(); ++band) {
        const bool beforeAttack = band / stream.maxSfb == grouping.groupBeforeAttack;
        // Assigning the whole band discards last frame's threshold before the sum below. Band
        // indices run through the groups: with a `maxSfb` of 14, band 17 is band 3 of group 1.
        channel.psy.bands[band] = {
            .width = stream.Width(band),
            .ratio = bands.ratios[band % stream.maxSfb],
            .limit = beforeAttack ? perceptual::Band::Limit::Free : perceptual::Band::Limit::Ratio};
    }
    ForEachWindowBand(bands.offsets, stream, [&](const WindowBand& part) {
        std::copy_n(&channel.spectrum[part.windowStart], part.width, &channel.psy.spectrum[part.streamStart]);
        // A grouped band gets the sum of the thresholds of its windows. Window 2, band 4 is read
        // from index 2 x 15 + 4 = 34. For an LFE the thresholds stay zero.
        channel.psy.bands[part.band].threshold += channel.thresholds[part.window * kMaxShortBands + part.bandInWindow];
    });
}

// `extraBits` are those of the fill element that follows.
void ElementEncoder::Quantize(int extraBits) {
    const int count = element_.ChannelCount();
    const bool bandWise = tools_->plan.settings.bandWise && !IsLfe();
    const bool anyShort = element_.streams[0].IsShort() || element_.streams[1].IsShort();
    // Uses the entropies from before AdjustThresholds; the shares below use those after it.
    const float difficulty = IsLfe() ? kLfeDifficulty : reservoir_.RateDifficulty(TotalEntropy());
    const int budget = reservoir_.Budget(difficulty, anyShort, extraBits);
    if (bandWise) AdjustThresholds(budget);

    const int overhead = CountSideInfoBits(element_) + extraBits;
    // Keeps the element within the format's limit for a block. With two channels and an overhead
    // of 190 bits, each may have (190 + 10) / 2 = 100 bits less than `kMaxBitsPerChannel`.
    const int mostBits = (count * kMaxBitsPerChannel - overhead - kMaxBlockEndBits) / count;
    const auto limited = [&](double bits) { return static_cast<int>(std::clamp<double>(bits, 0, mostBits)); };
    const double entropy = TotalEntropy();
    // With band-wise gains the first channel may use its share of this and the second all that is
    // left. If 5000 bits are available and the first has a share of 0.6, its target is 3000; if it
    // uses 2500, the second gets 2500.
    auto available = static_cast<double>(reservoir_.Available() - overhead);
    float margin = 0;
    for (int i = 0; i < count; ++i) {
        Channel& channel = channels_[i];
        // Without any entropy, as in an LFE, the channels share equally.
        const double share = entropy > 0 ? channel.entropy / entropy : 1.0 / count;
        QuantControl control = {.nominalBits = limited(budget * share), .bandWise = bandWise};
        // With a gain for each band it is the thresholds that meet the budget, and the target is only a last resort.
        control.bitTarget = bandWise ? limited(available * (i == 0 && entropy > 0 ? share : 1)) : control.nominalBits;
        const QuantResult result = channel.quantizer.QuantizeChannel(control, channel.psy, element_.streams[i]);
        available -= result.bitsUsed;
        margin += result.margin;
    }
    if (margin > 0) entropyPerMargin_ = Blend(entropyPerMargin_, static_cast<float>(entropy / margin));
}

void ElementEncoder::AdjustThresholds(int budget) {
    std::array<perceptual::ChannelBands, 2> bands;
    for (size_t i = 0; i < channels_.size(); ++i) {
        bands[i] = {channels_[i].psy.BandsOf(element_.streams[i]), element_.streams[i].groups.count};
    }
    for (int band = 0; band < element_.streams[0].BandCount(); ++band) {
        // No bit is set for single channels or in left/right mode. Where one is, the channels have
        // the same layout, so one index serves both.
        if (element_.msUsed[band]) perceptual::RelaxWeakerBand(bands[0].bands[band], bands[1].bands[band]);
    }

    const ChannelQuantizer& first = channels_[0].quantizer;
    // Scale factors are paid for first: of 3000 bits for two channels at 150 each, 2700 remain for
    // the spectrum. The two factors below convert these bits to a margin and then to the entropy
    // to aim at.
    const float spectralBits =
        static_cast<float>(budget) - static_cast<float>(channels_.size()) * first.ScaleFactorBits();
    perceptual::AdjustThresholds(std::span(bands).first(channels_.size()),
                                 spectralBits * first.MarginRate() * entropyPerMargin_, kDropRule);
    // The thresholds have moved, so the entropies that set the channels' shares are computed anew.
    for (size_t i = 0; i < channels_.size(); ++i) channels_[i].entropy = perceptual::PerceptualEntropy(bands[i].bands);
}

void ElementEncoder::UpdateLtpHistory() {
    const std::array<Frame, 2> residuals = DecodeResiduals(element_);
    for (size_t i = 0; i < channels_.size(); ++i) {
        const AACChannelStream& stream = element_.streams[i];
        channels_[i].ltp->UpdateLtpHistory(stream, BandsOf(stream).offsets, residuals[i]);
    }
}

}  // namespace qre::aac::encoder

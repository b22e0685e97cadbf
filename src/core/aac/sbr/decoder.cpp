/*
 * Adds a replicated high band to the core signal of each channel, frame by frame. Process reads
 * the side information, splits the core into subbands, has Replicate fill the high rows, joins
 * both parts in Assemble and synthesises the result over the input plane. The presence of tables_
 * tells whether replication is possible; without them only the core's subbands are put out. Each
 * Channel keeps subband rows from one frame to the next, so frames must come in stream order.
 */
#include "core/aac/sbr/decoder.h"

#include <algorithm>

namespace qre::aac::sbr {
namespace {

// Doubling a sampling frequency lowers its index by this much.
constexpr int kIndicesPerOctave = 3;
constexpr int kCrcBits = 10;

}  // namespace

// A core index of 6 becomes 3, that of the doubled rate. A core index below 3 turns negative, for
// which there are no tables, so such a core is only resampled.
Decoder::Decoder(int channels, int coreFrequencyIndex, const Options& options)
    : rateIndex_(coreFrequencyIndex - kIndicesPerOctave), options_(options), data_(channels), channels_(channels) {
    CreateFilterBanks();
}

void Decoder::SetOptions(const Options& options) {
    // New filter banks lose their memory of past samples, so equal options must not rebuild them.
    if (options == options_) return;
    options_ = options;
    CreateFilterBanks();
}

void Decoder::CreateFilterBanks() {
    analyses_.assign(channels_.size(), QmfAnalysis(options_.lowPower));
    syntheses_.assign(options_.stereo ? 2 : channels_.size(), QmfSynthesis(options_.lowPower, options_.downSampled));
    stereo_ = options_.stereo ? std::make_unique<ps::Decoder>(*options_.stereo) : nullptr;
}

void Decoder::AdoptHeader(const Header& header) {
    const bool restart = !tables_ || header.layout != header_.layout;
    if (restart || header.limiterBands != header_.limiterBands) tables_ = ComputeFrequencyTables(header, rateIndex_);
    // Stored only now, since the comparisons above need the previous header.
    header_ = header;
    if (!restart || !tables_) return;
    crossover_ = tables_->FirstSubband();
    for (Channel& channel : channels_) channel.adjuster.Restart();
}

bool Decoder::ReadPayload(Payload payload) {
    BitReader& bits = payload.bits;
    if (payload.hasCrc) bits.Skip(kCrcBits);
    if (bits.ReadFlag()) AdoptHeader(DecodeSbrHeader(bits));
    if (!tables_) return false;

    ps::Parameters* stereo = stereo_ ? &stereo_->Side() : nullptr;
    // Reading beyond the payload's end also counts as damage. Once the tables are gone, the next
    // header restarts the adjusters even if its layout is the same.
    if (!DecodeSbrData(bits, header_, *tables_, data_, stereo) || bits.Position() > payload.end) tables_.reset();
    return tables_.has_value();
}

void Decoder::Replicate(const ChannelData& data, Channel& channel) const {
    // Rows that the previous frame left behind matter only where this one does not begin earlier.
    for (int slot = data.grid.Start(); slot < channel.carriedSlots; ++slot) channel.high[slot] = {};
    SubbandValues degrees{};
    SubbandValues* aliasing = options_.lowPower ? &degrees : nullptr;
    channel.generator.Generate(*tables_, data, channel.low, channel.high, aliasing);
    channel.adjuster.Adjust(header_, *tables_, data, aliasing, channel.high);
}

// 4.6.18.5. A low-power sinusoid may have leaked into the subband below the crossover.
void Decoder::Assemble(const Channel& channel, bool replicated) {
    for (int slot = 0; slot < std::ssize(assembled_); ++slot) {
        const Row& low = channel.low[kPredictorOrder + slot];
        Row& row = assembled_[slot];
        row = replicated ? channel.high[slot] : Row{};
        // Carried rows were generated above the previous frame's crossover, so the core has to
        // fill them up to that one.
        const int crossover = !replicated                   ? kCoreSubbands
                              : slot < channel.carriedSlots ? previousCrossover_
                                                            : crossover_;
        // Taken before the copy of the core overwrites it.
        const float leakage = options_.lowPower ? row.re[crossover - 1] : 0;
        std::copy_n(low.re.data(), crossover, row.re.data());
        std::copy_n(low.im.data(), crossover, row.im.data());
        row.re[crossover - 1] += leakage;
    }
}

void Decoder::Process(const std::optional<Payload>& payload, std::span<float* const> planes) {
    const bool replicated = payload && ReadPayload(*payload);
    for (size_t i = 0; i < channels_.size(); ++i) {
        Channel& channel = channels_[i];
        // New rows land kLookAhead slots after those that Assemble reads first.
        analyses_[i].Analyze(planes[i], crossover_, &channel.low[kPredictorOrder + kLookAhead]);
        if (replicated) Replicate(data_[i], channel);
        Assemble(channel, replicated);

        if (stereo_) {
            const Row* right =
                replicated ? stereo_->Process(assembled_.data(), tables_->EndSubband()) : assembled_.data();
            syntheses_[1].Synthesize(right, planes[1]);
        }
        syntheses_[i].Synthesize(assembled_.data(), planes[i]);

        std::shift_left(channel.low.begin(), channel.low.end(), kSlots);
        std::fill(std::shift_left(channel.high.begin(), channel.high.end(), kSlots), channel.high.end(), Row{});
        // An envelope that ends two slots beyond the frame leaves two rows, which the shift has
        // just moved to the front.
        channel.carriedSlots = replicated ? data_[i].grid.End() - kSlots : 0;
    }
    // Set after the loop, as every channel needs the earlier value.
    previousCrossover_ = crossover_;
}

}  // namespace qre::aac::sbr

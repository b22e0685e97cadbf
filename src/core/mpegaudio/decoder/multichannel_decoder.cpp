/*
 * Reads the multichannel extension that follows the stereo data of a layer II frame, then rebuilds
 * the added channels from it. `Read` takes the parts in bitstream order, and each part depends on
 * members set by the one before. `PredictAndDematrix` and `UpsampleLfe` use those members
 * afterwards, so they belong to the frame last read. Prediction and LFE interpolation also keep
 * samples from earlier frames.
 */
#include "core/mpegaudio/decoder/multichannel_decoder.h"

#include <algorithm>

#include "bitstream/crc.h"

namespace qre::mpegaudio {
namespace {

// 16 bits of header without the optional byte, 16 of CRC and the three flags that open the
// composite status.
constexpr int kShortestExtensionBits = 35;
constexpr int kFirstPhantomSubband = 12;

int CrosstalkBits(int configuration) {
    switch (configuration) {
        case 32: return 4;
        case 31:
        case 22: return 3;
        case 20: return 0;
        default: return 1;
    }
}

template <class Row, size_t kRows, class Predicate>
const Row* FindRow(const Row (&rows)[kRows], Predicate predicate) {
    const Row* found = std::ranges::find_if(rows, predicate);
    // Null stands for a combination that the table does not list, which `ConfigureGroup` turns
    // into a refusal.
    return found != std::end(rows) ? found : nullptr;
}

}  // namespace

const MultichannelDecoder::Group& MultichannelDecoder::GroupOf(int subband) const {
    // Subbands share settings more coarsely as they rise: 0 to 7 have a group each, 8 and 9 use
    // group 8, 10 and 11 use group 9, 12 to 15 use group 10, and the rest use 11.
    if (subband < 8) return groups_[subband];
    if (subband < 12) return groups_[4 + subband / 2];
    return groups_[subband < 16 ? 10 : 11];
}

McConfiguration MultichannelDecoder::Read(BitReader bits, uint32_t sampleRate, CodedChannels& channels) {
    // Each failure returns an empty configuration, with which the caller plays the stereo pair
    // alone. Members may be partly filled by then, so they count just when the result has added
    // channels.
    if (bits.BitsLeft() < kShortestExtensionBits) return {};
    // A copied reader serves as a bookmark: the CRC covers the bits from there to the present
    // position.
    const auto crcSince = [&](const BitReader& start, uint16_t crc) {
        return CalcCrc16Bits(start, bits.Position() - start.Position(), crc);
    };
    const BitReader headerStart = bits;
    ReadMcHeader(bits);
    if (extension_.AddedChannels() == 0) return {};
    // The CRC word lies between the two stretches that it protects. The header's value is
    // therefore taken before the word is read, and carried on over the composite status and the
    // allocation.
    const uint16_t headerCrc = crcSince(headerStart, 0xFFFF);
    const uint32_t crcWord = bits.Read(16);

    const BitReader statusStart = bits;
    if (!ReadMcCompositeStatus(bits)) return {};
    const AllocationTable& table = WidestLayer2Table(sampleRate);
    ReadMcBitAllocation(bits, table, channels);
    // Predictors and samples lie outside the CRC; for them there is just the overrun check at the
    // end.
    if (crcSince(statusStart, headerCrc) != crcWord) return {};

    ReadPredictors(bits);
    ReadMcAudioData(bits, table, channels);
    return bits.Overrun() ? McConfiguration{} : extension_;
}

void MultichannelDecoder::ReadMcHeader(BitReader& bits) {
    if (bits.ReadFlag()) bits.Skip(8);  // ext_bit_stream_present, n_ad_bytes
    const uint32_t centre = bits.Read(2);
    // 1 and 3 both mean a centre channel; 3 also means that its upper subbands are not sent.
    extension_.centre = (centre & 1) != 0;
    phantomCentre_ = centre == 3;
    extension_.surround = static_cast<Surround>(bits.Read(2));
    extension_.lfe = bits.ReadFlag();
    bits.Skip(1);  // audio_mix
    extension_.dematrixProcedure = static_cast<int>(bits.Read(2));
    bits.Skip(7);  // multilingual channels and copyright identification
}

// False for a forbidden value.
bool MultichannelDecoder::ReadMcCompositeStatus(BitReader& bits) {
    const bool oneAllocation = bits.ReadFlag();
    const bool crosstalkOn = bits.ReadFlag();
    predictionOn_ = bits.ReadFlag();
    // Clears the predictor counts too, so groups for which none are sent predict nothing.
    groups_ = {};
    for (int i = 0; i < kGroups; ++i) {
        const bool sent = i == 0 || !oneAllocation;
        // With one allocation for all groups, just the first is read and the others copy it.
        groups_[i].tcAllocation =
            sent ? static_cast<int>(bits.Read(extension_.TcAllocationBits())) : groups_[0].tcAllocation;
    }

    // The flag is in the stream just when crosstalk is on, so the order of the operands decides
    // which bits are read.
    const bool fromRight = crosstalkOn && bits.ReadFlag();
    for (Group& group : groups_) {
        const auto mode = static_cast<int>(bits.Read(crosstalkOn ? CrosstalkBits(Configuration()) : 0));
        const bool secondCopied = crosstalkOn && extension_.surround == Surround::SecondProgramme && bits.ReadFlag();
        if (!ConfigureGroup(group, mode, fromRight, secondCopied)) return false;
    }

    for (Group& group : std::span(groups_).first(predictionOn_ ? kPredictedSubbands : 0)) {
        if (!bits.ReadFlag()) continue;
        // Two predictors for each predicted channel, one from left and one from right.
        // `ConfigureGroup` must have set `crosstalk` before.
        for (Predictor& predictor : std::span(group.predictors).first(2 * group.crosstalk->predicted.size())) {
            predictor.count = static_cast<int>(bits.Read(2));
        }
    }
    return true;
}

bool MultichannelDecoder::ConfigureGroup(Group& group, int mode, bool fromRight, bool secondStereoCopied) const {
    const int configuration = Configuration();
    group.crosstalk = FindRow(kCrosstalkModes, [&](const CrosstalkMode& row) {
        return row.configuration == configuration && row.mode == mode;
    });
    if (!group.crosstalk) return false;

    group.sources.fill(kSent);
    int channel = 2;
    // One character for each channel from 2 on. A digit names the channel to copy from, so '0' is
    // the left one.
    for (const char source : group.crosstalk->sources[group.tcAllocation]) {
        if (source == CrosstalkMode::kLeftOrRight) {
            group.sources[channel] = fromRight ? 1 : 0;
        } else if (source != CrosstalkMode::kSent) {
            group.sources[channel] = source - '0';
        }
        ++channel;
    }
    // The last channel of the second programme repeats the one before it.
    if (secondStereoCopied) group.sources[EndChannel() - 1] = EndChannel() - 2;

    // `dematrix` is not looked up here, and `PredictAndDematrix` returns before it would use it.
    if (extension_.dematrixProcedure == kNoMatrix) return true;
    group.dematrix = FindRow(kDematrices, [&](const Dematrix& row) {
        return row.configuration == configuration && row.phaseMixed == extension_.MixesSurroundInAntiphase() &&
               row.tcAllocation == group.tcAllocation;
    });
    return group.dematrix != nullptr;
}

void MultichannelDecoder::ReadMcBitAllocation(BitReader& bits, const AllocationTable& table, CodedChannels& channels) {
    lfeAllocation_ = static_cast<int>(bits.Read(extension_.lfe ? 4 : 0));
    for (int channel = 2; channel < EndChannel(); ++channel) channels[channel] = {};
    for (int subband = 0; subband < table.subbands; ++subband) {
        for (int channel = 2; channel < EndChannel(); ++channel) {
            // No bits are sent for these subbands. The allocation stays 0 from the clearing above,
            // which makes them silent.
            if (phantomCentre_ && channel == 2 && subband >= kFirstPhantomSubband) continue;
            // A copied channel takes no bits. Its source must already have its allocation, so it
            // has to come earlier in this loop or be one of the stereo pair.
            const int source = GroupOf(subband).sources[channel];
            channels[channel].coding[subband].allocation = source == kSent
                                                               ? bits.Read(table.rows[subband].fieldBits)
                                                               : channels[source].coding[subband].allocation;
        }
    }
    ReadScfsi(bits, std::span(channels).subspan(2, extension_.ExtensionChannels()));
}

void MultichannelDecoder::ReadPredictors(BitReader& bits) {
    for (Group& group : groups_) {
        for (Predictor& predictor : group.predictors) {
            if (predictor.count > 0) predictor.delay = static_cast<int>(bits.Read(3));
            for (float& coefficient : std::span(predictor.coefficients).first(predictor.count)) {
                // Eight bits in steps of 1/32: 127 gives 0, 159 gives 1, and the range is -3.97 to
                // 4.
                coefficient = (static_cast<float>(bits.Read(8)) - 127) / 32;
            }
        }
    }
}

void MultichannelDecoder::ReadMcAudioData(BitReader& bits, const AllocationTable& table, CodedChannels& channels) {
    Quantizer lfeQuantizer;
    float lfeScale = 0;
    if (lfeAllocation_ != 0) {
        // Allocation 4 means codewords of 5 bits with 31 levels. Without an allocation the scale
        // stays 0.
        lfeQuantizer = {.levels = (2 << lfeAllocation_) - 1, .codewordBits = lfeAllocation_ + 1};
        lfeScale = ScaleFactors()[bits.Read(kScaleFactorBits)] * kFullScale;
    }
    ReadScaleFactors(bits, std::span(channels).subspan(2, extension_.ExtensionChannels()));

    for (int granule = 0; granule < kLfeSamples; ++granule) {
        lfe_[granule] = ReadSample(bits, lfeQuantizer) * lfeScale;
        for (int subband = 0; subband < table.subbands; ++subband) {
            // A granule holds three slots: in granule 2, subband 5 starts at 3 * 2 * 32 + 5 = 197,
            // and its next samples are at 229 and 261.
            const int first = 3 * granule * kSubbands + subband;
            for (int channel = 2; channel < EndChannel(); ++channel) {
                const int allocation = channels[channel].coding[subband].allocation;
                if (allocation == 0) continue;
                SubbandSamples& fractions = channels[channel].fractions;
                const int source = GroupOf(subband).sources[channel];
                if (source == kSent) {
                    ReadTriplet(bits, table.rows[subband].quantizers[allocation], &fractions[first]);
                    continue;
                }
                // Just the fractions are shared. The channel has scale factors of its own, so its
                // level can differ from the source's.
                for (int i = first; i < first + 3 * kSubbands; i += kSubbands)
                    fractions[i] = channels[source].fractions[i];
            }
        }
    }
}

void MultichannelDecoder::Predict(SubbandChannels& channels) {
    for (int subband = 0; subband < kPredictedSubbands; ++subband) {
        for (size_t source = 0; source < 2; ++source) {
            auto& past = history_[source][subband];
            // The end of the last frame moves to the front, and `present` points just after it.
            // Reading before `present` thus reaches older samples.
            float* present = std::copy(past.end() - kPredictionHistory, past.end(), past.data());
            for (int slot = 0; slot < kMaxSlots; ++slot) present[slot] = channels[source][slot * kSubbands + subband];

            const Group& group = groups_[subband];
            for (size_t i = 0; i < group.crosstalk->predicted.size(); ++i) {
                // Left and right alternate: the second predicted channel from the right is
                // predictor 3.
                const Predictor& predictor = group.predictors[2 * i + source];
                SubbandSamples& target = channels[group.crosstalk->predicted[i] - '0'];
                for (int k = 0; k < predictor.count; ++k) {
                    // At most 2 + 7 = 9 slots back, as `count` has two bits and `delay` three.
                    // `kPredictionHistory` must be no smaller.
                    const float* delayed = present - k - predictor.delay;
                    for (int slot = 0; slot < kMaxSlots; ++slot) {
                        target[slot * kSubbands + subband] += predictor.coefficients[k] * delayed[slot];
                    }
                }
            }
        }
    }
}

void MultichannelDecoder::PredictAndDematrix(SubbandChannels& channels) {
    // Prediction completes the channels that the matrix takes as input, so it comes first.
    if (predictionOn_) Predict(channels);
    if (extension_.dematrixProcedure == kNoMatrix) return;

    const auto weights = extension_.Weights();
    const int matrixed = 2 + extension_.CentreChannels() + extension_.SurroundChannels();
    for (int i = 0; i < kMaxFrameSamples; ++i) {
        const auto& factors = GroupOf(i % kSubbands).dematrix->factors;
        // Each output needs the inputs unchanged, so the sums are gathered before the channels are
        // overwritten.
        std::array<float, kMaxFullBandChannels> sums{};
        for (int out = 0; out < matrixed; ++out) {
            for (int in = 0; in < matrixed; ++in) sums[out] += factors[out][in] * channels[in][i];
        }
        for (int out = 0; out < matrixed; ++out) channels[out][i] = sums[out] / weights[out];
    }
}

void MultichannelDecoder::UpsampleLfe(bool interpolate, float* pcm) {
    std::fill_n(pcm, kMaxFrameSamples, 0.0F);
    if (!interpolate) {
        for (size_t i = 0; i < lfe_.size(); ++i) pcm[i * kLfeDecimation] = lfe_[i];
        return;
    }
    // `shift_left` returns the end of the samples it kept, which is where the new ones belong.
    std::ranges::copy(lfe_, std::shift_left(lfeHistory_.begin(), lfeHistory_.end(), kLfeSamples));
    const auto& taps = LfeFilter();
    for (int n = 0; n < kMaxFrameSamples; ++n) {
        // With a step of 96, output 100 has `first` 2 and `phase` 92. The last output, 1151, has
        // `first` 12, so the history must hold `kLfeHistory` samples from there on.
        const int first = (n + kLfeDecimation - 1) / kLfeDecimation;
        const int phase = first * kLfeDecimation - n;
        for (int k = 0; k < kLfeHistory; ++k) {
            // The factor makes up for the level lost by spreading one sample over `kLfeDecimation`
            // outputs.
            pcm[n] += lfeHistory_[first + k] * taps[k * kLfeDecimation + phase] * kLfeDecimation;
        }
    }
}

}  // namespace qre::mpegaudio

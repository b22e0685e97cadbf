/*
 * Scales the patched subbands in place so that their energy follows the coded envelopes, then adds
 * noise and sinusoids. For each envelope, Adjust lets an EnvelopeGains turn coded and measured
 * energies into amplitudes, which AssembleEnvelope applies slot by slot. The noise position,
 * sinusoid phase, past levels and transient mark carry over between envelopes and frames, so a
 * channel's frames have to come in order.
 */
#include "core/aac/sbr/hf_adjuster.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/syntax/aac/sbr_tables.h"

namespace qre::aac::sbr {
namespace {

// Keeps the quotients of a silent limiter band or alias group finite.
constexpr float kEpsilon = 1e-12F;
constexpr int kNoiseValues = std::tuple_size_v<decltype(kSbrNoiseTable)>;
// The real part of a sinusoid at each quarter turn.
constexpr std::array<float, 4> kCosines = {1, 0, -1, 0};

using SubbandFlags = std::array<bool, kSubbands>;

// One envelope on its way from coded energies to levels.
class EnvelopeGains {
public:
    // Estimate, Map, Limit and, in low power, ReduceAliasing have to run in this order, once per
    // object: Estimate adds to sums that start at zero, and Limit turns energies into amplitudes.
    // Header and tables are held by reference and must outlive the object.
    EnvelopeGains(const Header& header, const FrequencyTables& tables, bool transient)
        : header_(header), tables_(tables), transient_(transient) {}

    // 4.6.18.7.3. A real-valued signal holds half the energy of a complex one.
    void Estimate(std::span<const Row> rows, const Borders& bands, bool lowPower) {
        const int first = tables_.FirstSubband();
        const int end = tables_.EndSubband();
        for (const Row& row : rows) {
            for (int k = first; k < end; ++k) current_[k] += row.re[k] * row.re[k] + row.im[k] * row.im[k];
        }
        const float scale = (lowPower ? 2.0F : 1.0F) / static_cast<float>(rows.size());
        for (int k = first; k < end; ++k) current_[k] *= scale;
        // With interpolation each subband keeps its own measured energy. Without it a band shares
        // its mean, so energies 1 and 3 both become 2.
        if (header_.interpolateFrequency) return;

        for (int band = 0; band < BandCount(bands); ++band) {
            const auto values = std::span(current_).subspan(bands[band], bands[band + 1] - bands[band]);
            std::ranges::fill(values,
                              std::accumulate(values.begin(), values.end(), 0.0F) / static_cast<float>(values.size()));
        }
    }

    // 4.6.18.7.2, 4.6.18.7.4 and the start of 4.6.18.7.5.
    void Map(const Borders& bands, const BandValues<float>& energies, const BandValues<float>& noiseFloor,
             const SubbandFlags& sines) {
        // Both tables rise, so the noise band only ever moves forward. The noise borders have to
        // reach as far as the envelope bands, or the search would run off their end.
        int noiseBand = 0;
        for (int band = 0; band < BandCount(bands); ++band) {
            const bool hasSine =
                std::any_of(sines.begin() + bands[band], sines.begin() + bands[band + 1], std::identity());
            for (int k = bands[band]; k < bands[band + 1]; ++k) {
                while (tables_.noise[noiseBand + 1] <= k) ++noiseBand;
                // Splits the coded energy by the noise-to-tonal ratio: energy 8 at ratio 1 gives 4
                // tonal and 4 noise, and the two shares add up to the whole.
                const float tonal = energies[band] / (1 + noiseFloor[noiseBand]);
                wanted_[k] = energies[band];
                bandHasSine_[k] = hasSine;
                levels_.noise[k] = tonal * noiseFloor[noiseBand];
                levels_.sine[k] = sines[k] ? tonal : 0;
                // In a band with a sinusoid the sinusoid carries the tonal share, which leaves the
                // patched signal the noise share. A transient gets no added noise, so there the
                // signal takes the whole energy. The 1 in the divisor keeps silence from dividing
                // by zero.
                levels_.gain[k] = (hasSine ? levels_.noise[k] : transient_ ? wanted_[k] : tonal) / (1 + current_[k]);
            }
        }
    }

    // Caps the gains of each limiter band, makes up for the energy so lost, and turns to amplitudes.
    void Limit() {
        constexpr std::array kLimiterGains = {0.70795F, 1.0F, 1.41254F, 1e10F};
        constexpr float kMaxGain = 1e10F;
        constexpr float kMaxBoost = 2.5118866F;
        const float limiterGain = kLimiterGains[header_.limiterGains];
        auto& [gain, noise, sine] = levels_;
        for (int band = 0; band < BandCount(tables_.limiter); ++band) {
            const int first = tables_.limiter[band];
            const int end = tables_.limiter[band + 1];
            const float wanted = std::accumulate(wanted_.begin() + first, wanted_.begin() + end, kEpsilon);
            const float current = std::accumulate(current_.begin() + first, current_.begin() + end, kEpsilon);
            // The limiter gain is an amplitude and is squared to match the energy ratio. Wanted 8
            // over current 2 at limiter gain 1 caps the gain at 4.
            const float maxGain = std::min(kMaxGain, wanted / current * limiterGain * limiterGain);

            float reached = kEpsilon;
            for (int k = first; k < end; ++k) {
                if (gain[k] > maxGain) {
                    // Noise shrinks by the same ratio, so this must come before the gain is
                    // overwritten. A gain of 10 capped at 4 turns noise 5 into 2.
                    noise[k] *= maxGain / gain[k];
                    gain[k] = maxGain;
                }
                // Counts noise just where AssembleEnvelope will leave it in: outside transients
                // and in subbands without a sinusoid.
                reached += gain[k] * current_[k] + sine[k] + (sine[k] == 0 && !transient_ ? noise[k] : 0);
            }
            // The cap, about 4 dB, keeps a band that the limiter cut hard from being raised
            // without bound.
            const float boost = std::min(kMaxBoost, wanted / reached);
            for (int k = first; k < end; ++k) {
                gain[k] = std::sqrt(boost * gain[k]);
                noise[k] = std::sqrt(boost * noise[k]);
                sine[k] = std::sqrt(boost * sine[k]);
            }
        }
    }

    // 4.6.18.8.5: subbands that alias into one another get similar gains.
    void ReduceAliasing(const SubbandValues& aliasing) {
        const int end = tables_.EndSubband();
        const auto joinsNext = [&](int k) { return k + 1 < end && aliasing[k + 1] != 0 && !bandHasSine_[k]; };
        for (int k = tables_.FirstSubband(); k < end; ++k) {
            if (!joinsNext(k)) continue;
            // Aliasing at k + 1 ties k to k + 1, so nonzero values at 21 and 22 group subbands 20
            // to 22. If 22 lies in a band with a sinusoid, it is left out unless it is the last
            // SBR subband.
            const int first = k;
            while (joinsNext(k)) ++k;
            EvenOut(aliasing, first, bandHasSine_[k] && k + 1 < end ? k : k + 1);
        }
    }

    const EnvelopeLevels& Levels() const { return levels_; }

private:
    void EvenOut(const SubbandValues& aliasing, int first, int end) {
        SubbandValues& gain = levels_.gain;
        float before = 0;
        // Gains are amplitudes by now, so they are squared to weigh the measured energies.
        for (int k = first; k < end; ++k) before += gain[k] * gain[k] * current_[k];
        const float mean = before / std::accumulate(current_.begin() + first, current_.begin() + end, kEpsilon);

        float after = kEpsilon;
        for (int k = first; k < end; ++k) {
            // The entry at k concerns the border below k and the entry at k + 1 the border above;
            // the stronger decides how far the gain moves to the mean.
            const float share = k + 1 < tables_.EndSubband() ? std::max(aliasing[k], aliasing[k + 1]) : aliasing[k];
            gain[k] = (1 - share) * gain[k] * gain[k] + share * mean;
            after += gain[k] * current_[k];
        }
        // Restores the group's energy and returns to amplitudes. Gains 1 and 3 over equal energies
        // have a mean square of 5, so at full share both become the root of 5.
        for (int k = first; k < end; ++k) gain[k] = std::sqrt(gain[k] * before / after);
    }

    const Header& header_;
    const FrequencyTables& tables_;
    bool transient_;
    // Measured energy, from Estimate.
    SubbandValues current_{};  // E_Curr
    // Coded energy spread over the subbands of its band, from Map.
    SubbandValues wanted_{};   // E_OrigMapped
    SubbandFlags bandHasSine_{};
    EnvelopeLevels levels_;
};

// The noise table with its start repeated, so that a slot never wraps around.
const ComplexRow<kNoiseValues + kSubbands>& NoiseRow() {
    // Built on the first call and shared by all channels. The highest index a slot can reach is
    // kNoiseValues + 63, the last of the repeated entries.
    static const auto row = [] {
        ComplexRow<kNoiseValues + kSubbands> values;
        for (int i = 0; i < std::ssize(values.re); ++i) {
            values.re[i] = kSbrNoiseTable[i % kNoiseValues][0];
            values.im[i] = kSbrNoiseTable[i % kNoiseValues][1];
        }
        return values;
    }();
    return row;
}

float Alternating(int subband) {
    return subband % 2 == 0 ? 1 : -1;
}

}  // namespace

void HfAdjuster::Restart() {
    // The stored levels are not cleared; the next envelope overwrites them with its own.
    historyIsValid_ = false;
    noiseIndex_ = 0;
}

void HfAdjuster::Adjust(const Header& header, const FrequencyTables& tables, const ChannelData& data,
                        const SubbandValues* aliasing, HighBand& high) {
    const Grid& grid = data.grid;
    const bool lowPower = aliasing != nullptr;

    // A new sinusoid waits for the transient; one that was there already goes on.
    SubbandFlags sines{};
    SubbandFlags continuedSines{};
    for (int band = 0; band < BandCount(tables.high); ++band) {
        // A sinusoid sits in the middle of a high-resolution band whatever the envelope's
        // resolution: borders 20 and 23 put it at 21.
        const int middle = (tables.high[band] + tables.high[band + 1]) / 2;
        sines[middle] = data.addHarmonic[band];
        continuedSines[middle] = sines[middle] && previousSines_[middle];
    }

    for (int envelope = 0; envelope < grid.envelopes; ++envelope) {
        // A transient on the previous frame's end border belongs to this frame's first envelope.
        const bool transient = envelope == grid.transientEnvelope || (envelope == 0 && startsWithTransient_);
        const Borders& bands = tables.Envelope(grid.highResolution[envelope]);
        const auto rows = std::span(high).first(grid.borders[envelope + 1]).subspan(grid.borders[envelope]);

        EnvelopeGains gains(header, tables, transient);
        gains.Estimate(rows, bands, lowPower);
        // With transient envelope 2, envelopes 0 and 1 get just the continued sinusoids. At -1 the
        // comparison holds from envelope 0 on, so new ones start at once.
        gains.Map(bands, data.envelopes[envelope], data.noiseFloors[grid.NoiseFloorOf(envelope)],
                  envelope >= grid.transientEnvelope ? sines : continuedSines);
        gains.Limit();
        if (lowPower) gains.ReduceAliasing(*aliasing);

        const bool smooth = !header.smoothingOff && !transient && !lowPower;
        AssembleEnvelope(gains.Levels(), {tables.FirstSubband(), tables.EndSubband(), smooth, transient, lowPower},
                         rows);
    }
    previousSines_ = sines;
    startsWithTransient_ = grid.transientEnvelope == grid.envelopes;
}

// 4.6.18.7.6
void HfAdjuster::AssembleEnvelope(const EnvelopeLevels& levels, const Assembly& assembly, std::span<Row> rows) {
    // With no past to smooth from, the first envelope stands in for it and smoothing changes
    // nothing.
    if (!historyIsValid_) history_.fill(levels);
    historyIsValid_ = true;

    const bool hasSines = std::ranges::any_of(levels.sine, [](float level) { return level != 0; });
    EnvelopeLevels applied = levels;
    for (int slot = 0; slot < std::ssize(rows); ++slot) {
        // From slot 4 on, all the weights fall on the current levels, so the result of that slot
        // serves the rest. Without smoothing one pass is enough.
        if (slot == 0 || (assembly.smooth && slot <= kSmoothingSlots)) {
            if (assembly.smooth) Smooth(levels, assembly, slot, applied);
            for (int k = assembly.first; k < assembly.end; ++k) {
                // Smooth refills the noise, so it has to be cleared again after each call. The
                // history keeps the uncleared levels.
                if (assembly.transient || levels.sine[k] != 0) applied.noise[k] = 0;
            }
        }
        AssembleSlot(applied.gain, applied.noise, assembly, rows[slot]);
        if (hasSines) AddSines(levels.sine, assembly, rows[slot]);
        // The phase advances in slots without sinusoids too, so it depends on time alone.
        sinePhase_ = (sinePhase_ + 1) % 4;
    }

    // An envelope of two slots pushes the two latest entries back and fills the front two; one of
    // four or more replaces the whole history.
    const int passed = std::min<int>(kSmoothingSlots, std::ssize(rows));
    std::shift_right(history_.begin(), history_.end(), passed);
    std::fill_n(history_.begin(), passed, levels);
}

void HfAdjuster::Smooth(const EnvelopeLevels& levels, const Assembly& assembly, int slot,
                        EnvelopeLevels& smoothed) const {
    // By the age of a slot.
    constexpr std::array kWeights = {0.33333334F, 0.30150282F, 0.2181695F, 0.11516383F, 0.0318305F};
    smoothed.gain.fill(0);
    smoothed.noise.fill(0);
    for (int age = 0; age <= kSmoothingSlots; ++age) {
        // At slot 1, ages 0 and 1 lie in this envelope, age 2 is the latest past slot,
        // history_[0], and age 3 is history_[1].
        const EnvelopeLevels& source = age <= slot ? levels : history_[age - slot - 1];
        for (int k = assembly.first; k < assembly.end; ++k) {
            smoothed.gain[k] += kWeights[age] * source.gain[k];
            smoothed.noise[k] += kWeights[age] * source.noise[k];
        }
    }
}

void HfAdjuster::AssembleSlot(const SubbandValues& gain, const SubbandValues& noise, const Assembly& assembly,
                              Row& __restrict row) {
    const auto& values = NoiseRow();
    const int offset = noiseIndex_ + 1 - assembly.first;
    for (int k = assembly.first; k < assembly.end; ++k) {
        row.re[k] = gain[k] * row.re[k] + noise[k] * values.re[offset + k];
        row.im[k] = gain[k] * row.im[k] + noise[k] * values.im[offset + k];
    }
    if (assembly.lowPower) row.im.fill(0);
    // The next slot reads on where this one stopped, so the noise does not repeat from slot to
    // slot.
    noiseIndex_ = (noiseIndex_ + assembly.end - assembly.first) % kNoiseValues;
}

void HfAdjuster::AddSines(const SubbandValues& sine, const Assembly& assembly, Row& row) const {
    constexpr float kLeakage = -0.00815F;
    const float now = kCosines[sinePhase_];
    const float next = kCosines[(sinePhase_ + 1) % 4];
    // The cosine a quarter turn back is the sine of the current phase: at phase 1 it is 1, at
    // phase 3 it is -1.
    const float previous = kCosines[(sinePhase_ + 3) % 4];
    for (int k = assembly.first; k < assembly.end; ++k) {
        if (sine[k] == 0) continue;
        row.re[k] += sine[k] * now;
        if (!assembly.lowPower) {
            row.im[k] += sine[k] * Alternating(k) * previous;
            continue;
        }
        // Without an imaginary part, the neighbours have to cancel the sinusoid's alias.
        row.re[k - 1] += kLeakage * Alternating(k - 1) * sine[k] * next;
        // The upper neighbour may lie just past the SBR range, so the array's size is the bound
        // here, not the range's end.
        if (k + 1 < kSubbands && assembly.end - assembly.first > 1) {
            row.re[k + 1] += kLeakage * Alternating(k + 1) * sine[k] * previous;
        }
    }
}

}  // namespace qre::aac::sbr

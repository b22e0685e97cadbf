/*
 * Looks up a 2x2 matrix for each band of an envelope from its intensity and coherence indices,
 * turns it by the smoothed phases if there are any, and moves to it linearly, slot by slot, from
 * the matrix of the envelope before. The matrices and the last two sets of phases outlive the
 * frame, so envelopes must be mixed once and in order. Their ends must rise strictly, or an
 * interpolation would have no slots to divide by. A new band configuration first converts the
 * stored matrices.
 */
#include "core/aac/sbr/ps/mixer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qre::aac::ps {
namespace {

using std::numbers::pi;
using std::numbers::sqrt2;
using RealMatrix = std::array<double, 4>;

// `ratio` is the left channel's amplitude over the right one's.
RealMatrix ProcedureA(double ratio, double coherence) {
    // The squares of both gains add up to 2, so the ratio shifts the balance but keeps the total
    // power.
    const double right = sqrt2 / std::hypot(1.0, ratio);
    const double left = right * ratio;
    // Half the angle whose cosine is the coherence. Equal levels with coherence 0 give alpha = pi
    // / 4 and beta = 0: both channels get 0.707 of the mono signal, and 0.707 or -0.707 of the
    // reverberation.
    const double alpha = std::acos(coherence) / 2;
    const double beta = alpha * (right - left) / sqrt2;
    return {left * std::cos(beta + alpha), right * std::cos(beta - alpha), left * std::sin(beta + alpha),
            right * std::sin(beta - alpha)};
}

RealMatrix ProcedureB(double ratio, double coherence) {
    // The floor also covers negative coherences, and at ratio 1 it keeps atan2 away from (0, 0).
    const double rho = std::max(coherence, 0.05);
    const double alpha = std::atan2(2 * ratio * rho, ratio * ratio - 1) / 2;
    // The squared sum is at least 4, so the root's argument lies between rho * rho and 1. At ratio
    // 1, mu is rho itself.
    const double mu = std::sqrt(1 + (4 * rho * rho - 4) / std::pow(ratio + 1 / ratio, 2));
    const double gamma = std::atan(std::sqrt((1 - mu) / (1 + mu)));
    return {sqrt2 * std::cos(alpha) * std::cos(gamma), sqrt2 * std::sin(alpha) * std::cos(gamma),
            -sqrt2 * std::sin(alpha) * std::sin(gamma), sqrt2 * std::cos(alpha) * std::sin(gamma)};
}

// Every matrix of one grid of intensity differences and one procedure.
class MatrixTable {
public:
    MatrixTable(std::span<const int8_t> decibels, RealMatrix (*procedure)(double, double)) {
        for (const int level : decibels) {
            auto& row = rows_.emplace_back();
            for (size_t icc = 0; icc < row.size(); ++icc)
                row[icc] = procedure(std::pow(10, level / 20.0), kCoherences[icc]);
        }
    }

    // Index 0 is the middle row: of 15 rows, -7 picks row 0 and 7 picks row 14.
    const RealMatrix& At(int iid, int icc) const { return rows_[std::ssize(rows_) / 2 + iid][icc]; }

private:
    std::vector<std::array<RealMatrix, std::tuple_size_v<decltype(kCoherences)>>> rows_;
};

const MatrixTable& TableOf(const Image& image) {
    // Built on the first call and then shared by all mixers.
    static const MatrixTable tables[2][2] = {{{kIidDecibels, ProcedureA}, {kIidDecibels, ProcedureB}},
                                             {{kFineIidDecibels, ProcedureA}, {kFineIidDecibels, ProcedureB}}};
    return tables[image.fineIid][image.procedureB];
}

// The direction of a weighted sum of the last three phases, which are counted in eighths of a turn.
std::complex<float> SmoothedPhase(int current, int previous, int oldest) {
    const auto unit = [](int steps) { return std::polar(1.0, steps * pi / 4); };
    // The weights leave a length of at least 1 - 0.5 - 0.25 = 0.25, so the division is always
    // defined. A step from 0 to 1 gives about 26 degrees at first, not 45.
    const std::complex<double> sum = unit(current) + 0.5 * unit(previous) + 0.25 * unit(oldest);
    return std::complex<float>(sum / std::abs(sum));
}

using SubbandMatrices = std::array<HybridRow, 4>;

template <bool kComplex>
void MixSlot(const SubbandMatrices& steps, int subbands, SubbandMatrices& __restrict h, HybridRow& __restrict left,
             HybridRow& __restrict right) {
    for (int k = 0; k < subbands; ++k) {
        for (int i = 0; i < 4; ++i) {
            // Stepping before mixing makes the last slot of an envelope land on its target.
            h[i].re[k] += steps[i].re[k];
            if constexpr (kComplex) h[i].im[k] += steps[i].im[k];
        }
        // Copies, because the first mix overwrites `left` while the second still needs it.
        const float monoRe = left.re[k];
        const float monoIm = left.im[k];
        const float reverbRe = right.re[k];
        const float reverbIm = right.im[k];
        const auto mix = [&](const HybridRow& direct, const HybridRow& diffuse, float& re, float& im) {
            re = direct.re[k] * monoRe + diffuse.re[k] * reverbRe;
            im = direct.re[k] * monoIm + diffuse.re[k] * reverbIm;
            if constexpr (kComplex) {
                re -= direct.im[k] * monoIm + diffuse.im[k] * reverbIm;
                im += direct.im[k] * monoRe + diffuse.im[k] * reverbRe;
            }
        };
        mix(h[0], h[2], left.re[k], left.im[k]);
        mix(h[1], h[3], right.re[k], right.im[k]);
    }
}

}  // namespace

// Until the first envelope takes effect, both channels are the plain mono signal.
Mixer::Mixer() {
    matrices_.fill({1.0F, 1.0F, 0.0F, 0.0F});
}

void Mixer::ChangeBands(const PsBandConfig& config) {
    // Needed because the loop overwrites matrices_ while it reads the old bands. A band listed
    // twice counts twice: the first of 20 bands becomes two thirds of old band 0 and one third of
    // old band 1.
    const Matrices old = matrices_;
    Matrix* matrix = matrices_.data();
    for (const BandSources& sources : MapTo(config)) {
        *matrix = {};
        for (const int band : std::span(sources.bands).first(sources.count)) {
            for (size_t i = 0; i < matrix->size(); ++i)
                (*matrix)[i] += old[band][i] / static_cast<float>(sources.count);
        }
        ++matrix;
    }
    // The old indices belong to other bands and cannot be smoothed with new ones.
    phaseHistory_ = {};
    config_ = &config;
}

Mixer::Matrices Mixer::ComputeMatrices(const Image& image, const Envelope& envelope) {
    const MatrixTable& table = TableOf(image);
    Matrices matrices;
    for (int band = 0; band < config_->bands; ++band) {
        std::ranges::transform(table.At(envelope.iid[band], envelope.icc[band]), matrices[band].begin(),
                               [](double value) { return static_cast<float>(value); });
    }
    if (!image.hasPhases) return matrices;

    const auto& [previous, oldest] = phaseHistory_;
    // Bands above phaseBands keep real matrices.
    for (int band = 0; band < config_->phaseBands; ++band) {
        const auto leftTurn = SmoothedPhase(envelope.opd[band], previous.opd[band], oldest.opd[band]);
        // The right channel's phase is the overall phase less the difference: steady values of opd
        // 2 and ipd 1 turn left by 90 degrees and right by 45.
        const auto rightTurn =
            leftTurn * std::conj(SmoothedPhase(envelope.ipd[band], previous.ipd[band], oldest.ipd[band]));
        // Even elements feed the left channel, odd ones the right.
        for (size_t i = 0; i < matrices[band].size(); ++i) matrices[band][i] *= i % 2 == 0 ? leftTurn : rightTurn;
    }
    phaseHistory_ = {envelope, previous};
    return matrices;
}

void Mixer::Interpolate(const Matrices& target, std::span<HybridRow> left, std::span<HybridRow> right) const {
    const float perSlot = 1.0F / static_cast<float>(left.size());
    SubbandMatrices current;
    SubbandMatrices steps;
    bool isComplex = false;
    for (int k = 0; k < config_->SubbandCount(); ++k) {
        // Subbands at negative frequencies take the conjugate matrix, so that their phases turn
        // the opposite way.
        const float sign = k < std::ssize(config_->hybrid) && config_->hybrid[k].centre < 0 ? -1 : 1;
        for (size_t i = 0; i < current.size(); ++i) {
            const std::complex<float> from = matrices_[config_->bandOf[k]][i];
            const std::complex<float> step = (target[config_->bandOf[k]][i] - from) * perSlot;
            current[i].re[k] = from.real();
            current[i].im[k] = sign * from.imag();
            steps[i].re[k] = step.real();
            steps[i].im[k] = sign * step.imag();
            // The start counts too: a fade from turned matrices back to real ones is still
            // complex.
            isComplex = isComplex || from.imag() != 0 || step.imag() != 0;
        }
    }
    const auto mixSlot = isComplex ? MixSlot<true> : MixSlot<false>;
    for (size_t slot = 0; slot < left.size(); ++slot)
        mixSlot(steps, config_->SubbandCount(), current, left[slot], right[slot]);
}

void Mixer::Mix(const Image& image, HybridFrame& left, HybridFrame& right) {
    if (image.config != config_) ChangeBands(*image.config);
    int start = 0;
    for (const Envelope& envelope : std::span(image.envelopes).first(image.envelopeCount)) {
        const Matrices target = ComputeMatrices(image, envelope);
        // The length of the left span sets the number of slots; the right one may run on to the
        // end of the frame.
        Interpolate(target, std::span(left).first(envelope.end).subspan(start), std::span(right).subspan(start));
        // Takes the exact target, so rounding errors of the steps do not pile up.
        matrices_ = target;
        start = envelope.end;
    }
}

}  // namespace qre::aac::ps

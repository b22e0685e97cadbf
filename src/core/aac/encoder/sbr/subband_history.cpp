/*
 * Keeps a sliding window of two frames of QMF energies and tonality for one channel. Advance moves
 * the look-ahead frame into the coded frame's place and measures the new samples behind it.
 * Tonality comes from a linear predictor fitted to the covariances of each half frame, and
 * PatchedTonality carries it over to the high subbands as a decoder's copying would.
 */
#include "core/aac/encoder/sbr/subband_history.h"

#include <algorithm>
#include <complex>

#include "core/aac/sbr/qmf.h"

namespace qre::aac::encoder {
namespace {

constexpr int kHalfFrameSlots = sbr::kSlots / 2;

using Complex = std::complex<double>;

// phiIJ is the sum of x[n - I] times the conjugate of x[n - J].
struct SbrCovariance {
    double phi00 = 0;
    double phi11 = 0;
    double phi22 = 0;
    Complex phi01;
    Complex phi02;
    Complex phi12;

    // The sums look back two slots, so they start at the third one and stay within the half frame
    // that `rows` points to.
    SbrCovariance(const sbr::Row* rows, int subband) {
        const auto sample = [&](int slot) { return Complex(rows[slot].re[subband], rows[slot].im[subband]); };
        for (int n = 2; n < kHalfFrameSlots; ++n) {
            phi00 += std::norm(sample(n));
            phi11 += std::norm(sample(n - 1));
            phi22 += std::norm(sample(n - 2));
            phi01 += sample(n) * std::conj(sample(n - 1));
            phi02 += sample(n) * std::conj(sample(n - 2));
            phi12 += sample(n - 1) * std::conj(sample(n - 2));
        }
    }
};

// The predictor is that of ISO/IEC 14496-3, 4.6.18.6.2.
float ComputeSbrTonality(const SbrCovariance& covariance) {
    // The names bind by position, so they have to follow the order in which SbrCovariance declares
    // its fields.
    const auto& [phi00, phi11, phi22, phi01, phi02, phi12] = covariance;
    const double determinant = phi22 * phi11 - std::norm(phi12);
    // Each of these is a divisor below; a silent subband ends here with a tonality of 0.
    if (determinant == 0 || phi00 == 0 || phi11 == 0) return 0;
    const Complex second = (phi01 * phi12 - phi02 * phi11) / determinant;
    const Complex first = -(phi01 + second * std::conj(phi12)) / phi11;
    // Rounding may take a pure tone just past 1.
    const double explained =
        std::clamp(-(first * std::conj(phi01) + second * std::conj(phi02)).real() / phi00, 0.0, 1.0);
    // An explained share of 0.9 gives about 9. The tiny addend keeps a share of 1 finite, at 1e18.
    return static_cast<float>(explained / (1 - explained + 1e-18));
}

}  // namespace

void SubbandHistory::Advance(const float* samples, int endSubband) {
    std::array<sbr::Row, sbr::kSlots> rows;
    sbr::AnalyzeFullRate(samples, rows.data());

    std::shift_left(energies.begin(), energies.end(), sbr::kSlots);
    for (int slot = 0; slot < sbr::kSlots; ++slot) {
        const auto& [re, im] = rows[slot];
        for (int k = 0; k < sbr::kSubbands; ++k) energies[sbr::kSlots + slot][k] = re[k] * re[k] + im[k] * im[k];
    }

    frameEnergies = {frameEnergies[1], 0};
    for (int half = 0; half < 2; ++half) {
        // Has to happen before the loop below overwrites the look-ahead's entry.
        tonality[half] = tonality[half + 2];
        for (int k = 0; k < endSubband; ++k) {
            const SbrCovariance covariance(&rows[half * kHalfFrameSlots], k);
            tonality[half + 2][k] = ComputeSbrTonality(covariance);
            // Half of each half frame's sum makes the total their average. The covariance leaves
            // out the first two slots of each half, so this is slightly less than the sum of the
            // energies.
            frameEnergies[1] += static_cast<float>(covariance.phi00 / 2);
        }
    }
}

// Slots from 0 are the coded frame's, and those from kSlots the look-ahead's. An empty range gives
// 0.
float SubbandHistory::Energy(int firstSlot, int endSlot, int firstSubband, int endSubband) const {
    float sum = 0;
    for (int slot = firstSlot; slot < endSlot; ++slot) {
        for (int k = firstSubband; k < endSubband; ++k) sum += energies[slot][k];
    }
    return sum;
}

PerSubband PatchedTonality(const PerSubband& tonality, const SbrSetup& setup) {
    PerSubband patched;
    std::ranges::transform(setup.sources, patched.begin(),
                           [&](int source) { return source == SbrSetup::kNoSource ? 0 : tonality[source]; });
    return patched;
}

}  // namespace qre::aac::encoder

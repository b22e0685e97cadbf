// The threshold calculation partitions of the psychoacoustic model (ISO/IEC 13818-7, Annex C): runs of lines about a
// third of a critical band wide.
#pragma once

#include <vector>

namespace qre::aac::encoder {

struct Partitions {
    std::vector<int> offsets;  ///< partition p holds the lines from offsets[p] up to offsets[p + 1]
    std::vector<float> barks;  ///< at the centres
    std::vector<float> quiet;  ///< the threshold in quiet, as the energy of the whole partition

    int Count() const { return static_cast<int>(barks.size()); }
    /// Interpolated between the centres, and extrapolated beyond them.
    double BarkOfLine(int line) const;
};

inline constexpr int kMaxPartitions = 72;

/// `rateIndex` is a sampling frequency index from 0 to 11.
Partitions LongPartitions(int rateIndex);
Partitions ShortPartitions(int rateIndex);

}  // namespace qre::aac::encoder

// The backward-adaptive prediction of the Main object type (ISO/IEC 14496-3, 4.6.6).
#pragma once

#include <bitset>

#include "core/aac/decoder/tools/spectrum.h"

namespace qre::aac {

struct MainPredictionData {
    int resetGroup = 0;    ///< 1 to 30; any other value resets nothing
    std::bitset<64> used;  ///< by band
};

/// Reads what follows a predictor_data_present of 1.
MainPredictionData DecodeMainPredictionData(BitReader& bits, const StreamFormat& format, const IcsInfo& info);

/// The predictors of one channel: a second-order lattice for each spectral line.
class MainPredictor {
public:
    /// Adds the prediction where it is used, and adapts all predictors to the result. Call it for every frame.
    void Predict(const StreamFormat& format, const IcsInfo& info, const CodedSpectrum& coded,
                 const MainPredictionData& data, Frame& spectrum);

private:
    struct Stage {
        float delayed = 0;
        float correlation = 0;
        float variance = 1;

        float Coefficient() const;
        void Adapt(float error);
    };
    struct Lattice {
        Stage first;
        Stage second;

        void Run(bool predict, float& line);
    };

    std::array<Lattice, kFrameLength> lattices_;
};

}  // namespace qre::aac

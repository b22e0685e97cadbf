// ITU-T G.726: the bit-exact ADPCM arithmetic at 16, 24, 32 and 40 kbit/s.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "primitives/audio/g711.h"

namespace primitives {

/// The adaptive quantiser and predictor of one direction of one channel. An encoder and its decoder go through the
/// same states. Comments give the Recommendation's names of the variables and blocks.
class G726Adpcm {
public:
    /// What one magnitude of a code word stands for.
    struct Level {
        int16_t largestInput;  ///< of the normalised logarithm DLN
        int16_t output;        ///< DQLN
        int16_t scaleWeight;   ///< W
        int16_t speedWeight;   ///< F
    };

    /// The reset state for code words of 2, 3, 4 or 5 bits.
    explicit G726Adpcm(int codeBits);

    /// Codes one sample of 14-bit uniform PCM.
    uint8_t Encode(int sample);

    /// Decodes one code word: to 14-bit uniform PCM, or to a G.711 code with the synchronous coding adjustment.
    int Decode(uint8_t code, PcmLaw law);

private:
    /// The floating-point form in which the predictor keeps its past.
    struct Floating {
        bool negative = false;
        uint8_t exponent = 0;
        uint8_t mantissa = 32;
    };

    /// What is known about a sample before it arrives.
    struct Estimate {
        int signal;     // SE
        int zerosOnly;  // SEZ
        int scale;      // Y
    };

    static Floating ToFloating(bool negative, int magnitude);
    static int Multiply(int coefficient, Floating value);

    [[nodiscard]] Estimate Predict() const;
    [[nodiscard]] int Quantise(int sample, const Estimate& estimate) const;
    int Reconstruct(int code, const Estimate& estimate);
    [[nodiscard]] uint8_t CompressInStep(int sample, int code, const Estimate& estimate, PcmLaw law) const;

    [[nodiscard]] bool IsTransition(int magnitude) const;
    void AdaptPoles(int partialSignal);
    void AdaptZeros(bool negative, int magnitude);
    void AdaptQuantiser(const Level& level, int scale);

    int codeBits_;
    std::span<const Level> levels_;

    std::array<int, 2> poles_{};                 // A1, A2
    std::array<int, 6> zeros_{};                 // B1..B6
    std::array<Floating, 2> pastSignals_{};      // SR1, SR2
    std::array<Floating, 6> pastDifferences_{};  // DQ1..DQ6
    std::array<bool, 2> pastPartialSigns_{};     // PK1, PK2
    int fastScale_ = 544;                        // YU
    int slowScale_ = 34816;                      // YL
    int shortMean_ = 0;                          // DMS
    int longMean_ = 0;                           // DML
    int speed_ = 0;                              // AP
    bool tone_ = false;                          // TD
};

}  // namespace primitives

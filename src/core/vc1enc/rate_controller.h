// One quantiser for each picture, so that the stream averages a bit rate.
//
// The bytes of a period, which is a GOP, are shared among its I, P and B pictures by ratios learnt from the periods
// before. Each type has a quantiser of its own that follows how far its pictures miss their target.
#pragma once

#include <array>
#include <vector>

#include "core/vc1enc/gop.h"
#include "core/vc1enc/hrd_leaky_bucket.h"

namespace qre::vc1 {

class RateController {
public:
    struct Settings {
        int64_t rawFrameBytes = 0;
        int64_t bitRate = 0;   ///< 0 for the default.
        double frameRate = 0;  ///< 0 for the default.
        GopShape gop;
        int constantQuantizer = 0;  ///< 2 * PQINDEX + HALFQP, or 0.
    };

    /// `NoBufferSpace` if a picture would get no bytes, `OutOfMemory` for a constant quantiser outside 2 to 62.
    [[nodiscard]] Status Init(const Settings& settings);

    static constexpr int kMaxBuckets = 30;

    /// Checks every picture against a decoder buffer of `bufferSize` bits, which fills at the bit rate. Nothing for a
    /// size of 0; `Failed` when there are `kMaxBuckets` already, and what `HRDLeakyBucket::Init` finds.
    [[nodiscard]] Status AddBucket(Profile profile, int level, uint32_t bufferSize, uint32_t initialFullness);
    /// The buffer's size in bits, after the limits of the profile and level; 0 without one.
    uint32_t FirstBucketSize() const { return buckets_.empty() ? 0 : buckets_[0].GetParams().bufferSize; }

    /// PQINDEX and HALFQP for the next picture.
    Quantizer GetQuant(PictureType type);
    /// Takes the size of the picture that `GetQuant` was last asked for. A picture that would empty a buffer counts
    /// as too big. The result is the buffers' verdict on it, which only steers the quantisers.
    Status UpdateAfterFrame(PictureType type, int64_t bytes);

    /// Whether the next picture uses the uniform quantiser: a rate that the coarsest uniform one cannot hold moves to
    /// the non-uniform one, where a stream whose sequence header lets each picture choose goes on.
    bool UniformQuantizer() const { return uniform_; }
    /// With the defaults and limits applied.
    const Settings& EffectiveSettings() const { return settings_; }

private:
    enum class Verdict { OnTarget, TooBig, SlightlySmall, MuchTooSmall };

    // Of one picture type.
    struct TypeState {
        int quant = 1;
        bool halfStep = false;
        int floor = 1;
        int64_t target = 1;  // Bytes.
        float ratio = 1;     // Of its size to an I picture's.
        // In this period.
        int planned = 1;
        int count = 0;
        int64_t bytes = 0;
        int64_t stepSum = 0;

        void Clamp();
        void SetTarget(float size);
        int64_t AverageQuant() const { return stepSum / (2 * count) + 1; }
    };

    TypeState& StateOf(PictureType type);
    bool HasBPictures() const { return settings_.gop.bPictures > 0; }
    float PeriodWeight() const;
    void PlanPeriod(bool first);
    Verdict Judge(double ratio, Status buffers) const;
    void Adjust(PictureType type, int64_t bytes, Status buffers);
    void SwitchQuantizer(PictureType type, Verdict verdict);
    void AdjustIntraQuant(Verdict verdict, float ratio);
    bool AdjustInterQuant(TypeState& state, Verdict verdict, float ratio);
    void RetargetIntraQuant(int64_t oldTarget);
    void RetargetInterQuant(TypeState& state, int64_t oldTarget);
    void EndIntraOnlyPicture(int64_t bytes);
    void ShareRemainingBudget();
    void LearnRatios();
    void EndPeriod();

    Settings settings_;
    int64_t bytesPerFrame_ = 0;
    TypeState i_;
    TypeState p_{.ratio = 0.8F};
    TypeState b_{.ratio = 0.6F};
    Quantizer current_;
    bool uniform_ = true;
    int lastIntraQuant_ = 1;
    int64_t deviation_ = 0;  // Bytes saved so far.

    // Of this period.
    int pictures_ = 0;
    int ended_ = 0;
    int64_t budget_ = 0;
    int64_t adjustedBudget_ = 0;  // With a share of the deviation.
    int64_t spent_ = 0;
    bool firstHalf_ = true;
    bool budgetAlarm_ = false;            // Nothing is left, so every picture counts as too big.
    std::array<bool, 2> smallAnchors_{};  // The last one, and the one before it.

    std::vector<HRDLeakyBucket> buckets_;
};

}  // namespace qre::vc1

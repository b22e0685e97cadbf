// The psychoacoustic model: how much noise each scale-factor band can hide, judged from the MDCT spectrum itself.
#pragma once

#include "core/aac/encoder/analysis/partitions.h"
#include "core/aac/encoder/channel_stream.h"
#include "core/syntax/perceptual/spreading.h"

namespace qre::aac::encoder {

using PerPartition = std::array<float, kMaxPartitions>;

/// The constants of the model for one window length.
class WindowModel {
public:
    WindowModel(Partitions partitions, const BandTable& bands);

    /// The noise that one window's `lines` mask in each partition.
    PerPartition MaskedNoise(const float* lines) const;

    /// Lets `noise` rise only slowly from `previous`, against pre-echoes, and not fall without limit either.
    void LimitChange(const PerPartition& previous, PerPartition& noise) const;

    /// Raises the first `count` partitions to the threshold in quiet.
    void RaiseToQuiet(int count, PerPartition& noise) const;

    /// Writes one threshold for each band.
    void SumIntoBands(const PerPartition& noise, float* thresholds) const;

    int PartitionCount() const { return partitions_.Count(); }
    int BandCount() const { return bandCount_; }

private:
    // The share of a partition's lines that lies in a band.
    struct Overlap {
        int band;
        int partition;
        float share;
    };

    Partitions partitions_;
    int bandCount_;
    perceptual::SpreadingMatrix spreading_;
    std::vector<Overlap> overlaps_;
};

/// The constants of a stream.
struct MaskingModel {
    explicit MaskingModel(int rateIndex);

    WindowModel longWindow;
    WindowModel shortWindow;
};

/// The state of one channel.
class ChannelMasking {
public:
    /// `model` must outlive the object.
    explicit ChannelMasking(const MaskingModel& model);

    /// The threshold of each band of a long window.
    PerBand<float> ComputeLongThresholds(const Frame& spectrum, WindowSequence sequence);

    /// The same for eight short windows; those of window w begin at w x `kMaxShortBands`.
    PerBand<float> ComputeShortThresholds(const Frame& spectrum, WindowSequence previousSequence, int attackWindow);

private:
    const MaskingModel* model_;
    PerPartition previousLong_{};
    PerPartition previousShort_{};
};

}  // namespace qre::aac::encoder

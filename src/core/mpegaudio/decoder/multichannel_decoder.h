// The multichannel extension that may follow the audio data of a layer II frame (ISO/IEC 13818-3, 2.5). Multilingual
// channels and the extension bit stream are not decoded.
#pragma once

#include "core/mpegaudio/decoder/layer12_decoder.h"
#include "core/mpegaudio/decoder/multichannel_tables.h"
#include "core/mpegaudio/multichannel.h"

namespace qre::mpegaudio {

using CodedChannels = std::array<CodedChannel, kMaxFullBandChannels>;
using SubbandChannels = std::array<SubbandSamples, kMaxFullBandChannels>;

class MultichannelDecoder {
public:
    /// Takes the rest of a stereo frame for an extension, and reads it into the elements of `channels` after the base
    /// pair. Only its CRC tells an extension from other ancillary data; without one, no channels are added.
    McConfiguration Read(BitReader bits, uint32_t sampleRate, CodedChannels& channels);

    /// After `Read`, turns the transmission channels into the audio channels.
    void PredictAndDematrix(SubbandChannels& channels);

    /// After `Read`, the LFE channel's samples for a whole frame.
    void UpsampleLfe(bool interpolate, float* pcm);

private:
    static constexpr int kGroups = 12;
    static constexpr int kPredictedSubbands = 8;
    static constexpr int kPredictionHistory = 9;
    static constexpr int kLfeHistory = kLfeFilterTaps / kLfeDecimation;
    static constexpr int kSent = -1;

    struct Predictor {
        int count = 0;  // predsi
        int delay = 0;
        std::array<float, 3> coefficients{};
    };

    // Of subbands.
    struct Group {
        int tcAllocation = 0;
        const CrosstalkMode* crosstalk = nullptr;
        const Dematrix* dematrix = nullptr;  // null without matrixing
        std::array<int, kMaxFullBandChannels> sources{};
        std::array<Predictor, 6> predictors{};
    };

    int Configuration() const { return 10 * (2 + extension_.CentreChannels()) + extension_.SurroundChannels(); }
    int EndChannel() const { return 2 + extension_.ExtensionChannels(); }
    const Group& GroupOf(int subband) const;

    void ReadMcHeader(BitReader& bits);
    bool ReadMcCompositeStatus(BitReader& bits);
    bool ConfigureGroup(Group& group, int mode, bool fromRight, bool secondStereoCopied) const;
    void ReadMcBitAllocation(BitReader& bits, const AllocationTable& table, CodedChannels& channels);
    void ReadPredictors(BitReader& bits);
    void ReadMcAudioData(BitReader& bits, const AllocationTable& table, CodedChannels& channels);
    void Predict(SubbandChannels& channels);

    McConfiguration extension_;
    bool phantomCentre_ = false;
    bool predictionOn_ = false;
    int lfeAllocation_ = 0;
    std::array<Group, kGroups> groups_{};
    std::array<float, kLfeSamples> lfe_{};
    std::array<float, kLfeHistory + kLfeSamples> lfeHistory_{};
    std::array<std::array<std::array<float, kPredictionHistory + kMaxSlots>, kPredictedSubbands>, 2> history_{};
};

}  // namespace qre::mpegaudio

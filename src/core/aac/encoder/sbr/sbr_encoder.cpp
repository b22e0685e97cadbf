/*
 * Turns the subband history of each channel into the SBR payload of one frame. For each channel,
 * EncodeSbrElement advances the history and lets Analyze fill that channel's SbrChannelFrame, then
 * writes all of them together. Analyze works in a fixed order, since the grid, the inverse
 * filtering modes, the harmonics and the noise floors each feed later steps. Histories, detectors,
 * delta coders and the last frame's results persist between calls, so frames must come in order
 * and without gaps.
 */
#include "core/aac/encoder/sbr/sbr_encoder.h"

namespace qre::aac::encoder {
namespace {

// With a kFrameLength of 1024, an output rate of 48000 gives a period of 48000 / 4096 = 11 frames.
constexpr int kHeadersPerSecond = 2;
// Coding across frames carries a loss on, so it has to save this much more for each frame that it lasts.
constexpr float kHandicapPerFrame = 0.3F;

}  // namespace

SbrEncoder::SbrChannelData::SbrChannelData(const sbr::FrequencyTables& tables)
    : envelopeCoder(sbr::BandCount(tables.high)), noiseCoder(sbr::BandCount(tables.noise)) {
    for (int band = 0; band < sbr::BandCount(tables.noise); ++band) noiseBands.emplace_back(band);
}

SbrEncoder::SbrEncoder(const SbrSetup& setup, int channels)
    : setup_(&setup),
      headerPeriod_(setup.sampleRate / (2 * kFrameLength * kHeadersPerSecond)),
      channels_(channels, SbrChannelData(setup.tables)),
      frames_(channels) {}

std::span<const uint8_t> SbrEncoder::EncodeSbrElement(std::span<const SbrInputBuffer> inputs) {
    // The counter starts at 0, so the first payload has a header; with a period of 11 the next
    // ones are in frames 11 and 22.
    const bool withHeader = framesSinceHeader_ == 0;
    framesSinceHeader_ = (framesSinceHeader_ + 1) % headerPeriod_;
    for (size_t i = 0; i < channels_.size(); ++i) {
        channels_[i].history.Advance(inputs[i].Delayed(), setup_->tables.EndSubband());
        Analyze(withHeader, channels_[i], frames_[i]);
    }
    BitWriter bits(payload_);
    EncodeSbrExtensionPayload(bits, *setup_, withHeader, frames_);
    return bits.Flush();
}

// `frame` comes in as the channel's last one.
void SbrEncoder::Analyze(bool withHeader, SbrChannelData& channel, SbrChannelFrame& frame) const {
    const SubbandHistory& history = channel.history;
    const std::optional<int> transient = channel.transients.DetectSbrTransients(history);
    // A transient skips this call, so the detector's low band memory then stays as the last frame
    // without a transient left it.
    const bool split = !transient && channel.transients.DecideSbrFrameSplit(history, *setup_);
    // Has to be read before the grid is replaced in the next statement.
    const bool wasCoarse = frame.grid.CoarseAmplitudes();
    frame.grid = channel.grids.GenerateSbrFrameInfo(transient, split);
    // A decoder may start at a header, so nothing there may refer to an earlier frame. A change of
    // amplitude resolution changes the step size, which makes the old references useless as well.
    if (withHeader || frame.grid.CoarseAmplitudes() != wasCoarse) {
        channel.envelopeCoder.Forget();
        channel.noiseCoder.Forget();
    }

    const bool spills = transient && *transient + kTransientOffset >= frame.grid.borders.LastSlot();
    for (size_t band = 0; band < channel.noiseBands.size(); ++band) {
        channel.noiseBands[band].DetectSbrInverseFiltering(history, *setup_, spills);
        frame.inverseFilteringModes[band] = channel.noiseBands[band].InverseFilteringMode();
    }
    // Has to precede the noise floors, whose estimate depends on whether there are any harmonics.
    frame.harmonics = channel.harmonics.DetectSbrMissingHarmonics(history, *setup_, frame.grid, transient, spills);
    const NoiseFloors noiseFloors = CodeNoiseFloors(channel, frame);
    CodeEnvelopes(channel, frame,
                  SbrDeliveredShares(setup_->tables.noise, frame.inverseFilteringModes,
                                     std::span(noiseFloors).first(frame.grid.NoiseFloors())));
}

// Returns the floors as a decoder will have them.
SbrEncoder::NoiseFloors SbrEncoder::CodeNoiseFloors(SbrChannelData& channel, SbrChannelFrame& frame) const {
    NoiseFloors decoded;
    // One floor covers both half frames, and two floors take one each. The first two entries of
    // the tonality are the coded frame's, so the look-ahead is not touched.
    const int halvesEach = 2 / frame.grid.NoiseFloors();
    for (int floor = 0; floor < frame.grid.NoiseFloors(); ++floor) {
        const auto halfFrames = std::span(channel.history.tonality).subspan(floor, halvesEach);
        BandValues levels;
        for (NoiseBand& band : channel.noiseBands) {
            levels.values[levels.count++] = band.EstimateSbrNoiseFloor(halfFrames, *setup_, frame.harmonics.any());
        }
        frame.noiseFloors[floor] = channel.noiseCoder.CodeSbrDeltas(levels, SbrNoiseCodebooks(false), 1);
        // Swaps the estimates for the coder's references, so that the envelopes are computed
        // against the quantized noise and not the ideal one.
        for (int band = 0; band < levels.count; ++band) levels.values[band] = channel.noiseCoder.Reference(band);
        decoded[floor] = levels;
    }
    return decoded;
}

void SbrEncoder::CodeEnvelopes(SbrChannelData& channel, SbrChannelFrame& frame,
                               const DeliveredShares& delivered) const {
    const SbrCodebooks codebooks = SbrEnvelopeCodebooks(frame.grid.CoarseAmplitudes(), false);
    for (int envelope = 0; envelope < frame.grid.Envelopes(); ++envelope) {
        const BandValues values =
            EstimateSbrEnvelope(channel.history, setup_->tables, frame.grid, envelope, frame.harmonics, delivered);
        // Just the first envelope can refer to the previous frame. After no frames in a row along
        // time the handicap is 1.3, after two it is 1.9, which makes an early return to coding
        // along frequency more likely.
        const float handicap =
            envelope == 0 ? 1 + kHandicapPerFrame * static_cast<float>(channel.framesAlongTime + 1) : 1;
        frame.envelopes[envelope] = channel.envelopeCoder.CodeSbrDeltas(values, codebooks, handicap);
    }
    channel.framesAlongTime = frame.envelopes[0].alongTime ? channel.framesAlongTime + 1 : 0;
}

}  // namespace qre::aac::encoder

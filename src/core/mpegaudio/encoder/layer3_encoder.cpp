/*
 * Encodes a layer III frame in two passes over its granules. The first runs filter bank, block
 * switching and psychoacoustic model; the second, after the stereo choice, runs the rate control,
 * and the stream then writes the frame. The choice sits between them because it holds for the
 * whole frame and needs the measured bands of all its granules.
 */
#include "core/mpegaudio/encoder/layer3_encoder.h"

#include <algorithm>

namespace qre::mpegaudio {
namespace {

// Against a left/right entropy of 100, mid/side wins at 110 (99 after the bias) and loses at 115
// (103.5).
constexpr float kMidSideBias = 0.9F;

float BandEntropy(const std::array<GranuleWork, 2>& pair, size_t band) {
    // Negative entropies count as zero, so that one channel cannot offset the other.
    return std::max(0.0F, pair[0].bands[band].entropy) + std::max(0.0F, pair[1].bands[band].entropy);
}

}  // namespace

Layer3Encoder::Layer3Encoder(const EncoderSetup& setup)
    : setup_(setup),
      analyses_(setup.BaseChannels(), Layer3Analysis(setup_)),
      models_(setup.BaseChannels(), Layer3Model(setup_)),
      rateControl_(setup_),
      stream_(setup_) {}

size_t Layer3Encoder::Encode(std::span<const PcmPlane> planes, std::span<uint8_t> out) {
    const int granules = GranuleCount(setup_.header);
    for (int index = 0; index < granules; ++index) AnalyzeGranule(planes, index);
    const bool midSide =
        setup_.stereoMode == StereoMode::MidSide || (setup_.stereoMode == StereoMode::Joint && DecideMsStereo());

    rateControl_.StartFrame(stream_.MainDataBegin());
    for (int index = 0; index < granules; ++index) {
        rateControl_.EncodeGranule(std::span(frame_[index]).first(planes.size()), midSide, midSideBands_[index]);
    }
    stream_.WriteFrameLayer3(frame_, midSide);
    return stream_.TakeFrame(out, false);
}

void Layer3Encoder::AnalyzeGranule(std::span<const PcmPlane> planes, int index) {
    const bool midSide = setup_.stereoMode == StereoMode::MidSide;
    auto& granule = frame_[index];
    std::array<bool, 2> attacks{};
    for (size_t i = 0; i < planes.size(); ++i) {
        attacks[i] = analyses_[i].Advance(&planes[i][index * size_t{kGranuleLines}]);
    }
    // Mid and side are sums and differences of lines, which only make sense if both channels have
    // the same block type. All channels therefore advance before any is transformed.
    if (midSide) attacks.fill(attacks[0] || attacks[1]);
    for (size_t i = 0; i < planes.size(); ++i) analyses_[i].Transform(attacks[i], granule[i]);
    if (midSide) RotateMidSide(granule[0].lines, granule[1].lines);
    for (size_t i = 0; i < planes.size(); ++i) models_[i].Analyze(granule[i]);
}

// Turns the frame into mid and side unless left and right have clearly less perceptual entropy.
bool Layer3Encoder::DecideMsStereo() {
    float leftRight = 0;
    float midSide = 0;
    for (int index = 0; index < GranuleCount(setup_.header); ++index) {
        const auto& plain = frame_[index];
        // `frame_` is still untouched here, so giving up in a later granule leaves left and right
        // intact.
        if (plain[0].info.blockType != plain[1].info.blockType) return false;
        auto& trial = midSideTrial_[index] = plain;
        RotateMidSide(trial[0].lines, trial[1].lines);
        const size_t bands = plain[0].bands.size();
        for (GranuleWork& channel : trial) {
            for (size_t band = 0; band < bands; ++band) {
                // Noise in mid or side reaches both outputs, so the stricter of the two thresholds
                // applies to each. The bands are then measured again, as the copy still has the
                // figures of left and right.
                channel.bands[band].threshold =
                    std::min(plain[0].bands[band].threshold, plain[1].bands[band].threshold);
            }
            channel.MeasureBands(setup_.layout);
        }

        midSideBands_[index] = 0;
        for (size_t band = 0; band < bands; ++band) {
            leftRight += BandEntropy(plain, band);
            midSide += BandEntropy(trial, band);
            // The shift is done in 64 bits because short blocks can have more than 32 bands.
            if (BandEntropy(plain, band) > BandEntropy(trial, band)) midSideBands_[index] |= uint64_t{1} << band;
        }
    }
    if (kMidSideBias * midSide > leftRight) return false;
    frame_ = midSideTrial_;
    return true;
}

}  // namespace qre::mpegaudio

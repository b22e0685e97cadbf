/*
 * Runs a frame through hybrid analysis, decorrelation, mixing and two syntheses; the order
 * matters, since mixing overwrites both hybrid frames and the left synthesis overwrites the input
 * rows that the analysis reads.
 */
#include "core/aac/sbr/ps/decoder.h"

namespace qre::aac::ps {

const sbr::Row* Decoder::Process(sbr::Row* rows, int endQmfBand) {
    const Image& image = parameters_.CurrentImage();
    if (image.envelopeCount == 0) return rows;
    if (image.config != config_) {
        config_ = image.config;
        decorrelator_ = Decorrelator(*config_);
    }

    analysis_.Analyze(*config_, rows, left_);
    decorrelator_.Process(left_, endQmfBand, right_);
    mixer_.Mix(image, left_, right_);
    HybridSynthesis(*config_, left_, rows);
    HybridSynthesis(*config_, right_, rightRows_.data());
    return rightRows_.data();
}

}  // namespace qre::aac::ps

/*
 * Takes a channel's spectrum through prediction and the inverse filter bank to samples, creating
 * just the tools its object type uses, so that the other steps fall through. The spectrum is
 * worked on in place, and overlap_ and previousShape_ carry the signal from one frame to the next.
 */
#include "core/aac/decoder/channel_decoder.h"

namespace qre::aac {

ChannelDecoder::ChannelDecoder(const StreamFormat& format, const FilterBank& filterBank)
    : format_(format), filterBank_(filterBank) {
    if (format.objectType == ObjectType::Main) mainPredictor_ = std::make_unique<MainPredictor>();
    if (format.objectType == ObjectType::LTP) longTermPredictor_ = std::make_unique<LongTermPredictor>();
    if (format.objectType == ObjectType::SSR) ssrFilterBank_ = std::make_unique<SsrFilterBank>();
}

void ChannelDecoder::PredictMain(const ChannelStream& stream) {
    if (mainPredictor_) mainPredictor_->Predict(format_, stream.info, stream.coded, stream.prediction, spectrum);
}

void ChannelDecoder::PredictLongTerm(const ChannelStream& stream) {
    if (!longTermPredictor_) return;
    longTermPredictor_->Predict(stream.ltp, stream.info, stream.tns, filterBank_, WindowingOf(stream.info), spectrum);
}

void ChannelDecoder::InverseFilterBank(const ChannelStream& stream) {
    if (ssrFilterBank_) {
        ssrFilterBank_->Synthesize(spectrum, WindowingOf(stream.info), stream.gainControl, filterBank_, samples.data());
    } else {
        filterBank_.Inverse(spectrum.data(), WindowingOf(stream.info), overlap_.data(), samples.data());
    }
    // Set after the synthesis, as WindowingOf needs the shape of the frame before.
    previousShape_ = stream.info.shape;
}

void ChannelDecoder::Remember() {
    // Needs the overlap that InverseFilterBank has just left, so it has to follow it in the same
    // frame.
    if (longTermPredictor_) longTermPredictor_->Update(samples.data(), overlap_);
}

}  // namespace qre::aac

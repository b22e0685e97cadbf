// The parameter sets that describe a stream coded with given, checked parameters.
#pragma once

#include "core/h264enc/encoder_params.h"
#include "core/syntax/h264/pps.h"

namespace qre::h264::enc {

H264SeqParamSet SetSequenceParameters(const H264EncoderParams& params);
/// Nothing unless the parameters say something about auxiliary pictures.
std::optional<H264SeqParamSetExtension> SetSequenceExtension(const H264EncoderParams& params);
H264PicParamSet SetPictureParameters(const H264EncoderParams& params);

}  // namespace qre::h264::enc

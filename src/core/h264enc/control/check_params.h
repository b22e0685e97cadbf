// The normalisation of the encoder's parameters, which everything else relies on.
#pragma once

#include "core/h264enc/encoder_params.h"

namespace qre::h264::enc {

/// Resolves automatic values and replaces those out of range, in place. Fails with `InitFailed` for an empty picture,
/// `InvalidParameter` for an absurd size or rate, `InvalidStream` for an unknown profile or bit depth, and
/// `NotImplemented` for 4:4:4.
Status CheckParams(H264EncoderParams& params);

/// Whether the rate control can work towards these.
bool AreUsableRates(int bitRate, double frameRate);

/// The frames that the decoded picture buffer of the parameters' level holds; 0 if not even one fits.
int MaxDpbFrames(const H264EncoderParams& params);

int WidthInMbs(const H264EncoderParams& params);
/// Even, unless frames are coded as such.
int FrameHeightInMbs(const H264EncoderParams& params);
int MaxBitDepth(const H264EncoderParams& params);
/// The bytes of an uncompressed picture of `pixels` luma samples, its auxiliary picture included.
int64_t RawPictureSize(const H264EncoderParams& params, int64_t pixels);

}  // namespace qre::h264::enc

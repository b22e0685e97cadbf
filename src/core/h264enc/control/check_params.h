// The normalisation of the encoder's parameters, which everything else relies on.
#pragma once

#include <string>

#include "core/h264enc/control/frame_order.h"
#include "core/h264enc/encoder_params.h"

namespace qre::h264::enc {

/// Resolves automatic values and replaces those out of range, in place. Fails with `InitFailed` for an empty picture,
/// `InvalidParameter` for an absurd size or rate, `InvalidStream` for an unknown profile or bit depth, and
/// `NotImplemented` for 4:4:4, and `InvalidParameter`, saying why in `refusal` when it is given, for a side beyond
/// the encoder's, more slices than the level allows, or a stream beyond the highest level when none is named. The
/// level chosen is the least of Table A-1 that holds the stream, unless the caller names one.
Status CheckParams(H264EncoderParams& params, std::string* refusal = nullptr);

/// Whether the rate control can work towards these.
bool AreUsableRates(int bitRate, double frameRate);

/// The frames that the decoded picture buffer of the parameters' level holds; 0 if not even one fits.
int MaxDpbFrames(const H264EncoderParams& params);

/// What the stream asks of a decoder's buffer, for the VUI's bitstream_restriction; nothing to reorder without B
/// frames.
Reordering StreamReordering(const H264EncoderParams& checkedParams);

int WidthInMbs(const H264EncoderParams& params);
/// Even, unless frames are coded as such.
int FrameHeightInMbs(const H264EncoderParams& params);
int MaxBitDepth(const H264EncoderParams& params);
/// The bytes of an uncompressed picture of `pixels` luma samples, its auxiliary picture included.
int64_t RawPictureSize(const H264EncoderParams& params, int64_t pixels);

}  // namespace qre::h264::enc

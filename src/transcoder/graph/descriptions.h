// The rules by which the descriptions along a chain are completed and compared.
#pragma once

#include "codecs/media/stream_info.h"

namespace dazud::kestrune {

/// Frame rates and aspect ratios that are closer than this are equal.
inline constexpr double kRatioTolerance = 1e-6;

/// What a reader delivers: its pin's description with the defaults filled in.
RefPtr<codecs::StreamInfo> describeSource(const codecs::StreamInfo& pinInfo);

/// What a writer takes: its pin's description, in which every field that is 0 follows `source`. `pinInfo` may be null.
/// Throws "Invalid parameter" when the two are of different media types.
RefPtr<codecs::StreamInfo> describeTarget(const codecs::StreamInfo* pinInfo, const codecs::StreamInfo& source);

/// True for a pin that gives neither a channel count nor speakers, or no description at all.
bool leavesChannelsOpen(const codecs::StreamInfo* pinInfo);

/// Where `target` is encoded from `source` into AAC or Vorbis in speakers that the codec has no layout of its own for:
/// the smallest layout of the codec that has each of them, so that every channel stays on its speaker and the others
/// are silent. Any other target is left as it is, as is one that no layout of the codec holds, which its encoder
/// refuses.
void fitSpeakersToEncoder(codecs::StreamInfo& target, const codecs::StreamInfo& source);

/// The uncompressed side of a codec for `coded`: 16-bit PCM or 4:2:0 pictures.
RefPtr<codecs::StreamInfo> describeUncompressed(const codecs::StreamInfo& coded);

/// For a decoder that mixes down to stereo itself, as the AC-3 decoder does: what it delivers for `target`, which is
/// its stereo downmix for a target of one or two channels, and else the stream's own channels as `decoded` has them
/// (when neither knows its channels, the decoder chooses, and the transcoder adapts to what it delivers).
void planDownmixedChannels(codecs::AudioStreamInfo& decoded, const codecs::AudioStreamInfo& target);

/// Gives a description without a channel layout the usual one for its number of channels.
void applyDefaultChannelLayout(codecs::AudioStreamInfo& audio);

/// The bytes of one sample of all channels: as the description says, or else as its bits need.
int64_t bytesPerFrameOf(const codecs::AudioStreamInfo& audio);

/// Whether data described by `a` can go where `b` is expected without being converted.
bool streamInfosEqual(const codecs::StreamInfo& a, const codecs::StreamInfo& b);

/// Parts of that comparison for uncompressed video.
bool frameRatesEqual(const codecs::VideoStreamInfo& a, const codecs::VideoStreamInfo& b);
bool frameSizesEqual(const codecs::VideoStreamInfo& a, const codecs::VideoStreamInfo& b);
bool displayRatiosEqual(const codecs::VideoStreamInfo& a, const codecs::VideoStreamInfo& b);
bool colorFormatsEqual(const codecs::VideoStreamInfo& a, const codecs::VideoStreamInfo& b);

/// Each copies what the matching comparison looks at.
void copyGeometry(codecs::VideoStreamInfo& to, const codecs::VideoStreamInfo& from);
void copyColorFormat(codecs::VideoStreamInfo& to, const codecs::VideoStreamInfo& from);

}  // namespace dazud::kestrune

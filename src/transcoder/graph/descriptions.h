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

/// Where `pinInfo` names no speakers: the speakers on which the output of `container` (in `form`, such as 192-byte
/// transport packets) puts `target`'s channels. A count that is the source's, or left open, keeps the source's speakers
/// where the output carries them; a count left open otherwise takes the smallest layout of the output that has each
/// of them (the others silent), and any other count the output's own layout of that count, into which the channels
/// are mixed. AAC, Vorbis and the PCM of DVD and Blu-ray have layouts of their own; other outputs carry any. A layout
/// that no layout of the output holds is left as it is, for its encoder to refuse. Speakers that the pin names are
/// kept, but where the PCM of discs does not carry them: they are mixed into the closest of its own of that count.
void fitSpeakersToOutput(codecs::StreamInfo& target, const codecs::StreamInfo& source,
                         const codecs::StreamInfo* pinInfo, bool sourceSpeakersNamed, codecs::StreamType container,
                         codecs::StreamSubType form);

/// The uncompressed side of a codec for `coded`: 16-bit PCM or 4:2:0 pictures.
RefPtr<codecs::StreamInfo> describeUncompressed(const codecs::StreamInfo& coded);

/// What the decoder of `coded` delivers, as far as the stream's description tells: PCM as `describeUncompressed`
/// gives it, pictures in the colour format that the decoder gives for the stream's chroma format.
RefPtr<codecs::StreamInfo> describeDecoded(const codecs::StreamInfo& coded);

/// For a decoder that mixes down itself, as the AC-3 decoder does: what it delivers for `target`, which is its mono
/// downmix for a target of one channel, its stereo downmix for two, and else the stream's own channels as `decoded` has
/// them (when neither knows its channels, the decoder chooses, and the transcoder adapts to what it delivers).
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

// What the Vorbis codecs and the containers that carry Vorbis share: the headers' state and the order of channels.
#pragma once

#include <vorbis/codec.h>

#include <optional>
#include <span>

#include "codecs/media/stream_info.h"

namespace dazud::codecs {

inline constexpr int kVorbisHeaderCount = 3;

/// Whether `packet` starts as header `index` does: 0 identification, 1 comment, 2 set-up.
bool isVorbisHeader(std::span<const uint8_t> packet, int index);

/// libogg's view of `bytes`.
ogg_packet packetOver(std::span<const uint8_t> bytes, int64_t number);

/// libvorbis's records of a stream's set-up and comments.
struct VorbisHeaders {
    VorbisHeaders();
    ~VorbisHeaders();
    VorbisHeaders(const VorbisHeaders&) = delete;
    VorbisHeaders& operator=(const VorbisHeaders&) = delete;

    /// Reads the next header. After a failure, nothing more is accepted.
    [[nodiscard]] bool add(std::span<const uint8_t> packet);
    /// As `add`, but a second packet that is no set-up header and does not parse as a comment header (Vorbis I,
    /// 5.2.1), as damage to its tags or signature leaves it, is read as a comment header without comments, as ffmpeg
    /// reads it: the tags are lost, not the stream. The packet that was read, which lives as long as `packet` or for
    /// ever; none after a failure.
    std::optional<std::span<const uint8_t>> addLeniently(std::span<const uint8_t> packet);
    bool complete() const { return count == kVorbisHeaderCount; }
    /// Known after the first header.
    RefPtr<AudioStreamInfo> describe() const;

    vorbis_info info;
    vorbis_comment comment;
    int count = 0;
    bool refused = false;
};

/// libvorbis's state for analysis or synthesis. Its headers must outlive it.
struct VorbisState {
    VorbisState() = default;
    ~VorbisState();
    VorbisState(const VorbisState&) = delete;
    VorbisState& operator=(const VorbisState&) = delete;

    vorbis_dsp_state dsp{};
    vorbis_block block{};
};

/// The speakers of a stream with so many channels (Vorbis I, 4.3.9); 0 above eight.
uint32_t vorbisChannelLayout(int channels);

/// The layout of fewest channels in which Vorbis has a speaker for each of `mask`'s (as `qre::HoldsSpeakers` takes
/// them); 0 when it has none.
uint32_t smallestVorbisLayoutHolding(uint32_t mask);

/// Whether Vorbis codes PCM of `channels` in `layout` in its own order. The layout that stands for a count alone
/// (2.1 for three channels, 4.0 for four) is taken as Vorbis's own for that count.
bool isVorbisChannelLayout(int channels, uint32_t layout);
/// The Vorbis channel that feeds channel `pcmChannel` of interleaved PCM.
int vorbisChannelOf(int pcmChannel, int channels);

}  // namespace dazud::codecs

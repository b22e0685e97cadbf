/*
 * Feeds a Vorbis stream's three headers to libvorbis and translates between speaker masks and
 * Vorbis's channel order. Headers go in stream order through `add` or `addLeniently`, and `count`
 * is both the number accepted so far and the index of the one expected next. The layout functions
 * rest on one table of speakers, with a row for each channel count up to eight.
 */
#include "formats/vorbis/vorbis_stream.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/syntax/speaker_sets.h"

namespace dazud::codecs {
namespace {

using namespace qre::speaker;

constexpr int kMostNamedChannels = 8;

// Row n - 1 lists the speakers of n channels in coded order. Shorter rows end in zeros, which add
// nothing when a row is ORed into a mask.
constexpr std::array<uint32_t, kMostNamedChannels> kSpeakers[kMostNamedChannels] = {
    {kFrontCentre},
    {kFrontLeft, kFrontRight},
    {kFrontLeft, kFrontCentre, kFrontRight},
    {kFrontLeft, kFrontRight, kBackLeft, kBackRight},
    {kFrontLeft, kFrontCentre, kFrontRight, kBackLeft, kBackRight},
    {kFrontLeft, kFrontCentre, kFrontRight, kBackLeft, kBackRight, kLowFrequency},
    {kFrontLeft, kFrontCentre, kFrontRight, kSideLeft, kSideRight, kBackCentre, kLowFrequency},
    {kFrontLeft, kFrontCentre, kFrontRight, kSideLeft, kSideRight, kBackLeft, kBackRight, kLowFrequency},
};

}  // namespace

// The type byte is 1, 3 or 5 for index 0, 1 or 2. The size test comes first because the type and
// signature take seven bytes.
bool isVorbisHeader(std::span<const uint8_t> packet, int index) {
    constexpr std::string_view kSignature = "vorbis";
    return packet.size() > kSignature.size() && packet[0] == 2 * index + 1 &&
           std::ranges::equal(packet.subspan(1, kSignature.size()), kSignature);
}

// The packet borrows `bytes`, which must outlive it. libvorbis takes an identification header only
// with `b_o_s` set, so the first packet must be number 0.
ogg_packet packetOver(std::span<const uint8_t> bytes, int64_t number) {
    return {.packet = const_cast<uint8_t*>(bytes.data()),
            .bytes = std::ssize(bytes),
            .b_o_s = number == 0,
            .granulepos = -1,
            .packetno = number};
}

VorbisHeaders::VorbisHeaders() {
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
}

VorbisHeaders::~VorbisHeaders() {
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
}

bool VorbisHeaders::add(std::span<const uint8_t> packet) {
    ogg_packet header = packetOver(packet, count);
    // Once `refused` is set, the short circuit keeps libvorbis from being called again. The limit
    // on the rate lets `describe` narrow it to 32 bits.
    refused = refused || !isVorbisHeader(packet, count) || vorbis_synthesis_headerin(&info, &comment, &header) != 0 ||
              info.rate > INT32_MAX;
    if (!refused) ++count;
    return !refused;
}

std::optional<std::span<const uint8_t>> VorbisHeaders::addLeniently(std::span<const uint8_t> packet) {
    // Vorbis I, 5.2.1: the packet type and signature, an empty vendor string, no comments, and the framing bit.
    static constexpr std::array<uint8_t, 16> kEmptyComment = {3, 'v', 'o', 'r', 'b', 'i', 's', 0,
                                                              0, 0,   0,   0,   0,   0,   0,   1};
    // A set-up header in second place also goes to `add`, which expects type 3 there and refuses
    // it.
    if (count != 1 || refused || isVorbisHeader(packet, 2)) return add(packet) ? std::optional(packet) : std::nullopt;

    ogg_packet header = packetOver(packet, count);
    if (isVorbisHeader(packet, 1) && vorbis_synthesis_headerin(&info, &comment, &header) == 0) {
        ++count;
        return packet;
    }
    // libvorbis has cleared the comments that it had begun to read.
    vorbis_comment_clear(&comment);
    vorbis_comment_init(&comment);
    // The failed attempt bypassed `add`, so `count` is still 1 and `refused` still false, and the
    // empty header can take second place.
    return add(kEmptyComment) ? std::optional(std::span<const uint8_t>(kEmptyComment)) : std::nullopt;
}

RefPtr<AudioStreamInfo> VorbisHeaders::describe() const {
    auto audio = createAudioStreamInfo();
    audio->setStreamType(StreamType::Vorbis);
    audio->setStreamSubType(StreamSubType::None);
    audio->setChannels(info.channels);
    audio->setChannelLayout(static_cast<int32_t>(vorbisChannelLayout(info.channels)));
    audio->setSampleRate(static_cast<int32_t>(info.rate));
    // An unset nominal rate may be negative; it is reported as 0.
    audio->setBitrate(std::max(static_cast<int32_t>(info.bitrate_nominal), 0));
    return audio;
}

VorbisState::~VorbisState() {
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
}

uint32_t vorbisChannelLayout(int channels) {
    if (channels < 1 || channels > kMostNamedChannels) return 0;
    uint32_t layout = 0;
    for (const uint32_t speaker : kSpeakers[channels - 1]) layout |= speaker;
    return layout;
}

uint32_t smallestVorbisLayoutHolding(uint32_t mask) {
    for (int channels = 1; channels <= kMostNamedChannels; ++channels) {
        if (qre::HoldsSpeakers(vorbisChannelLayout(channels), mask)) return vorbisChannelLayout(channels);
    }
    return 0;
}

bool isVorbisChannelLayout(int channels, uint32_t layout) {
    // A layout of 0 names no speakers, and above eight channels there is no table row to compare
    // with.
    if (layout == 0 || channels > kMostNamedChannels) return true;
    if (layout == qre::DefaultChannelLayout(channels)) return true;
    return layout == vorbisChannelLayout(channels);
}

int vorbisChannelOf(int pcmChannel, int channels) {
    if (channels > kMostNamedChannels) return pcmChannel;
    uint32_t rest = vorbisChannelLayout(channels);
    // PCM channels follow the mask's bits from the lowest up. Each pass clears the lowest bit
    // left, so for `pcmChannel` 2 two go and the third is looked up in the row. `pcmChannel` must
    // be below `channels`.
    for (int i = 0; i < pcmChannel; ++i) rest &= rest - 1;
    const auto& speakers = kSpeakers[channels - 1];
    return static_cast<int>(std::ranges::find(speakers, rest & (0 - rest)) - speakers.begin());
}

}  // namespace dazud::codecs

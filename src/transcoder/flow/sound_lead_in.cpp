#include "transcoder/flow/sound_lead_in.h"

#include <utility>

#include "core/syntax/mpegaudio/frame_header.h"
#include "formats/vorbis/vorbis_stream.h"

namespace dazud::kestrune {

using namespace codecs;

bool SoundLeadIn::givesSound(StreamType type, const MediaSample& sample, bool beforeStart) {
    if (sounding_) return true;
    const std::span<const uint8_t> bytes = sample.bytes();
    bool decodes = true;
    if (type == StreamType::Vorbis) {
        // Vorbis I, 4.2: the three headers come first, where the stream carries them as packets.
        if (vorbisHeaders_ < kVorbisHeaderCount && isVorbisHeader(bytes, vorbisHeaders_)) {
            ++vorbisHeaders_;
            return false;
        }
        vorbisHeaders_ = kVorbisHeaderCount;
        // 1.3.2: the first audio packet only primes the overlap with the second.
        decodes = std::exchange(vorbisPrimed_, true);
    } else if (type == StreamType::MPEG_Audio) {
        decodes = layerThreeGivesSound(bytes);
    }
    sounding_ = decodes && !beforeStart;
    return sounding_;
}

// ISO/IEC 11172-3, 2.4.3.4.2: a frame decodes once the frames before it hold the bytes that its main_data_begin
// reaches back over. Bytes in front of the first header (a piece's padding or junk) decode to nothing.
bool SoundLeadIn::layerThreeGivesSound(std::span<const uint8_t> bytes) {
    size_t offset = 0;
    while (offset < bytes.size() && !qre::mpegaudio::ParseFrameHeader(bytes.subspan(offset))) ++offset;
    while (offset < bytes.size()) {
        const auto header = qre::mpegaudio::ParseFrameHeader(bytes.subspan(offset));
        const size_t length = header ? header->FrameBytes() : 0;
        if (length == 0 || length > bytes.size() - offset) return true;
        const auto place = qre::mpegaudio::ParseMainDataPlace(bytes.subspan(offset, length), *header);
        if (!place) return true;
        const bool decodes = place->begin <= mainDataBytes_;
        mainDataBytes_ += place->bytes;
        if (decodes) return true;
        offset += length;
    }
    return false;
}

}  // namespace dazud::kestrune

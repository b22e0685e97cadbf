#include "transcoder/flow/sound_lead_in.h"

#include <utility>

#include "core/syntax/mpegaudio/frame_header.h"
#include "formats/vorbis/vorbis_stream.h"

namespace dazud::kestrune {

using namespace codecs;

bool SoundLeadIn::givesSound(StreamType type, const MediaSample& sample) {
    if (sounding_) return true;
    const std::span<const uint8_t> bytes = sample.bytes();
    if (type == StreamType::Vorbis) {
        // Vorbis I, 4.2: the three headers come first, where the stream carries them as packets.
        if (vorbisHeaders_ < kVorbisHeaderCount && isVorbisHeader(bytes, vorbisHeaders_)) {
            ++vorbisHeaders_;
            return false;
        }
        vorbisHeaders_ = kVorbisHeaderCount;
        // 1.3.2: the first audio packet only primes the overlap with the second.
        sounding_ = std::exchange(vorbisPrimed_, true);
        return sounding_;
    }
    sounding_ = type != StreamType::MPEG_Audio || layerThreeGivesSound(bytes);
    return sounding_;
}

// ISO/IEC 11172-3, 2.4.3.4.2: a frame decodes once the frames before it hold the bytes that its main_data_begin
// reaches back over.
bool SoundLeadIn::layerThreeGivesSound(std::span<const uint8_t> bytes) {
    size_t offset = 0;
    while (offset < bytes.size()) {
        const auto header = qre::mpegaudio::ParseFrameHeader(bytes.subspan(offset));
        const size_t length = header ? header->FrameBytes() : 0;
        if (length == 0 || length > bytes.size() - offset) return true;
        const auto place = qre::mpegaudio::ParseMainDataPlace(bytes.subspan(offset, length), *header);
        if (!place || place->begin <= mainDataBytes_) return true;
        mainDataBytes_ += place->bytes;
        offset += length;
    }
    return false;
}

}  // namespace dazud::kestrune

// What the AAC decoder's fuzz targets share.
#pragma once

#include <span>
#include <tuple>

#include "core/aac/decoder/aac_decoder.h"

namespace fuzz {

inline qre::AACDecoderParams AacParams(uint8_t choice) {
    using namespace qre::aac;
    constexpr PsMode kPsModes[] = {PsMode::Off, PsMode::Off, PsMode::Baseline, PsMode::Unrestricted};
    qre::AACDecoderParams params;
    params.settings = {.sbrMode = (choice & 1) != 0 ? SbrMode::LowPower : SbrMode::HighQuality,
                       .downSampled = (choice & 2) != 0,
                       .psMode = kPsModes[choice >> 2 & 3],
                       .layerLimit = (choice >> 4 & 7) - 1,
                       .samplesOnly = choice >= 0x80};
    return params;
}

/// Decodes one frame into a buffer of exactly the suggested size. False when the decoder can get no further.
inline bool DecodeAacFrame(qre::AACDecoder& decoder, qre::MediaData& in) {
    qre::AudioCodecParams info;
    std::ignore = decoder.GetInfo(&info);
    qre::MediaData out(info.suggestedOutputSize);
    const size_t before = in.GetDataSize();
    const qre::Status status = decoder.GetFrame(&in, &out);
    const bool advanced = in.GetDataSize() < before;
    if (!advanced && (status == qre::Status::Ok || status == qre::Status::NoBufferSpace)) __builtin_trap();
    return advanced;
}

}  // namespace fuzz

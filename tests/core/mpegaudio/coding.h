// Runs whole streams through the MPEG audio decoder.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "core/mpegaudio/decoder/mp3_decoder.h"
#include "support/files.h"

namespace test {

/// The decoder sees `chunk` more bytes whenever it asks for more.
inline std::vector<int16_t> DecodeMpegAudio(ByteSpan stream, size_t chunk = 4096) {
    qre::MP3Decoder decoder;
    qre::AudioCodecParams params;
    EXPECT_EQ(decoder.Init(&params), qre::Status::Ok);
    qre::MediaData out(13824);
    std::vector<int16_t> pcm;
    for (size_t start = 0, end = 0; end < stream.size();) {
        end = std::min(end + chunk, stream.size());
        qre::MediaData in(stream.subspan(start, end - start));
        while (decoder.GetFrame(&in, &out) == qre::Status::Ok) {
            const size_t before = pcm.size();
            pcm.resize(before + out.GetDataSize() / 2);
            std::memcpy(&pcm[before], out.GetDataPointer(), out.GetDataSize());
        }
        start = end - in.GetDataSize();
    }
    return pcm;
}

}  // namespace test

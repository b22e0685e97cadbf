// The reader of RIFF WAVE files.
#pragma once

#include "audio/wav/block_demuxer.h"

namespace dazud::codecs {

/// Reports one audio stream and the file's INFO tags. A format other than PCM, float, G.711 or G.726, the extensible
/// one included, opens as a stream of unknown type. The input must be able to seek.
class WavDemuxer final : public BlockDemuxer {
public:
    bool open(Stream* input, DemuxerParams* params) override;
    bool seek(double seconds) override;
    const char* name() const override { return "wav-demuxer"; }
};

RefPtr<Demuxer> createWavDemuxer();

}  // namespace dazud::codecs

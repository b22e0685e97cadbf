// The reader of headerless linear PCM, A-law and mu-law.
#pragma once

#include "audio/wav/block_demuxer.h"

namespace dazud::codecs {

/// Delivers samples of 50 ms. `open` needs `PcmDemuxerParams`, since the bytes do not say what they are.
class PcmDemuxer final : public BlockDemuxer {
public:
    bool open(Stream* input, DemuxerParams* params) override;
    bool seek(double seconds) override;
    const char* name() const override { return "pcm-demuxer"; }
    int32_t capabilities() const override { return kDemuxerSequential | kDemuxerSelective | kDemuxerTypedByCaller; }
    StreamType streamType() const override { return isOpen() ? info()->streamType() : StreamType::Unknown; }
    Stream* stream() const override { return input(); }
};

RefPtr<Demuxer> createPcmDemuxer();

}  // namespace dazud::codecs

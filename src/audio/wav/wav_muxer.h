// The writer of RIFF WAVE files.
#pragma once

#include "audio/wav/wav_header.h"
#include "codecs/muxer.h"

namespace dazud::codecs {

/// Takes one input: linear PCM as WAVE stores it (little-endian, unsigned only in 8 bits), G.711, or G.726 packed most
/// significant bit first. Finishing goes back to fill in the sizes, so it fails on a stream that cannot seek.
class WavMuxer final : public MuxerBase {
public:
    WavMuxer() {
        setStreamType(StreamType::WAVE);
        setStreamSubType(StreamSubType::None);
    }
    ~WavMuxer() override { close(); }

    bool open(Stream* output, MuxerParams* params, Metadata* metadata) override;
    bool close() override;
    bool isOpen() const override { return static_cast<bool>(stream_); }
    bool push(MediaSample* sample, int32_t inputIndex) override;
    bool endOfStream(int32_t /*inputIndex*/) override { return close(); }
    const char* name() const override { return "wav-muxer"; }

private:
    ErrorInfo finish();

    RefPtr<Stream> stream_;
    WavHeader header_;
    bool started_ = false;  // the provisional header has been written
};

RefPtr<Muxer> createWavMuxer();

}  // namespace dazud::codecs

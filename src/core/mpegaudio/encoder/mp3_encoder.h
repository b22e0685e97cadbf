// The encoder of MPEG-1 and MPEG-2 audio, layers I to III.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "core/base/audio_codec.h"
#include "core/mpegaudio/encoder/frame_encoder.h"

namespace qre {

struct MP3EncoderParams : AudioCodecParams {
    /// 1: stereo. 2: mid/side in layer III. 3: mid/side (layer III) or intensity stereo (layer II) where it pays.
    int stereoMode = 1;
    int layer = 3;
    int variableBitrate = 0;    ///< 1: layer III chooses each frame's bit rate.
    int fullHuffmanSearch = 0;  ///< 1: layer III tries all tables and regions.
    int forceMpeg1 = 0;         ///< Not 0: input below 32 kHz is upsampled to a rate of MPEG-1.
    int dematrixProcedure = 0;  ///< Of the multichannel extension: 0 to 3.
    int lfeDecimationMode = 0;  ///< 0 filters the LFE channel; 1 only picks every 96th sample.
};

/// Takes a frame of interleaved 16-bit PCM for each call and gives at most one whole frame, with a CRC and without
/// padding. Layer III holds frames back for its bit reservoir. Input below 16 kHz is upsampled.
class MP3Encoder : public AudioCodec {
public:
    Status Init(BaseCodecParams* params) override;
    /// Without input, layer III gives what it holds and then `EndOfStream`; the other layers give `NullArgument`.
    Status GetFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    Status Reset() override { return Status::NotImplemented; }
    Status GetDuration(float* seconds) override;

    /// Whether a stream of this sampling rate, layer and channel count can have `bitRate` bit/s.
    static bool CheckBitrate(int sampleRate, int layer, int bitRate, int channels);

private:
    int InputRate() const { return static_cast<int>(setup_.header.SampleRate()) >> setup_.upsampleShift; }
    size_t InputBytes() const { return sizeof(int16_t) * setup_.InputChannels() * setup_.InputSamples(); }
    double FrameDuration() const;
    size_t OutputRoom() const;
    void TakeInput(MediaData& in);

    mpegaudio::EncoderSetup setup_;
    std::unique_ptr<mpegaudio::FrameEncoder> encoder_;
    std::vector<mpegaudio::PcmPlane> planes_;
    std::deque<double> startTimes_;  // of the frames not yet delivered
    double nextStartTime_ = 0;
    int64_t frames_ = 0;
};

}  // namespace qre

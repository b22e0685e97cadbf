// The components around the speech codecs' function tables: G.711 A-law, G.711 mu-law and G.726, in both directions.
#pragma once

#include <vector>

#include "audio/speech/speech_codec.h"
#include "codecs/codec.h"
#include "platform/aligned_vector.h"

namespace dazud::codecs {

/// Negotiates the bit rate, provides the codec's memory and cuts the input into frames. The PCM side is 8000 Hz,
/// 16-bit mono. Draining codes what is left of the last frame and of the codec's delay.
class QvxCodecBase : public CodecBase {
public:
    /// What tells the six components apart.
    struct Identity {
        StreamType codedType;
        const char* name;
        const char* shortName;
    };

    bool open(StreamInfo* input, StreamInfo* output, CodecParams* params) final;
    bool process(MediaSample* input, MediaSample* output) final;
    bool close() final;

    int32_t outputBufferSize() final { return requireOpen() ? frameSizes_.output : 0; }
    int32_t inputBufferSize() final { return requireOpen() ? frameSizes_.input : 0; }
    const char* name() const final { return identity_.name; }
    const char* shortName() const final { return identity_.shortName; }

protected:
    /// Bytes on the two sides of the codec.
    struct ByteCounts {
        int32_t input = 0;
        int32_t output = 0;
    };

    explicit QvxCodecBase(const Identity& identity) : identity_(identity) {}

    /// Chooses the function table for the coded side, and takes its default options.
    bool selectCodecTable(const AudioStreamInfo& coded);
    /// Settles the bit rate, which is written back to `coded`, and initialises the codec.
    bool startCodec(speech::Direction direction, const speech::PcmFormat& format, AudioStreamInfo& coded);

    StreamType codedType() const { return identity_.codedType; }
    const speech::SpeechCodecFunctions& codecTable() const { return *codecTable_; }
    const speech::SpeechCodecInfo& codecInfo() const { return codecInfo_; }
    speech::SpeechHandle handle() const { return handle_; }
    int32_t bitRate() const { return codecInfo_.options.modes.bitRate; }
    /// The size of a code word.
    int32_t codeBits() const { return bitRate() / codecInfo_.options.pcmFormat.sampleRate; }

private:
    /// Starts the codec and completes the descriptions.
    virtual bool configure(AudioStreamInfo& input, AudioStreamInfo& output) = 0;
    virtual ByteCounts frameSizes() const = 0;
    /// Codes one frame. What is consumed and produced replaces `bytes`.
    virtual bool codeFrame(uint8_t* input, uint8_t* output, ByteCounts& bytes) = 0;
    /// How much output a whole stream of that length comes to.
    virtual int64_t outputBytesFor(int64_t inputBytes) const = 0;

    bool fill(MediaSample& input, MediaBuffer& output);
    bool drain(MediaBuffer& output);
    bool codeHeldFrame(MediaBuffer& output, int64_t mostBytes);
    void restartStream();

    Identity identity_;
    const speech::SpeechCodecFunctions* codecTable_ = nullptr;
    speech::SpeechCodecInfo codecInfo_;
    std::vector<platform::AlignedVector<uint8_t>> banks_;
    speech::SpeechHandle handle_ = nullptr;

    ByteCounts frameSizes_;
    double inputBytesPerSecond_ = 0;
    std::vector<uint8_t> holdingBuffer_;  // input that waits for a whole frame
    int64_t bytesTaken_ = 0;
    int64_t bytesDelivered_ = 0;
    double heldTime_ = kNoTime;  // of the first byte held
};

class QvxDecoder final : public QvxCodecBase {
public:
    explicit QvxDecoder(const Identity& identity) : QvxCodecBase(identity) {}

private:
    bool configure(AudioStreamInfo& input, AudioStreamInfo& output) override;
    ByteCounts frameSizes() const override;
    bool codeFrame(uint8_t* input, uint8_t* output, ByteCounts& bytes) override;
    int64_t outputBytesFor(int64_t inputBytes) const override;
};

class QvxEncoder final : public QvxCodecBase {
public:
    explicit QvxEncoder(const Identity& identity) : QvxCodecBase(identity) {}

private:
    bool configure(AudioStreamInfo& input, AudioStreamInfo& output) override;
    ByteCounts frameSizes() const override;
    bool codeFrame(uint8_t* input, uint8_t* output, ByteCounts& bytes) override;
    int64_t outputBytesFor(int64_t inputBytes) const override;
};

RefPtr<Codec> createAlawPcmDecoder();
RefPtr<Codec> createAlawPcmEncoder();
RefPtr<Codec> createMulawPcmDecoder();
RefPtr<Codec> createMulawPcmEncoder();
/// The coded side's sub type gives the packing. Without a bit rate it is 32 kbit/s.
RefPtr<Codec> createG726Decoder();
RefPtr<Codec> createG726Encoder();

}  // namespace dazud::codecs

// The decoder of the Main, LC, SSR, LTP and BSAC object types (ISO/IEC 14496-3, 4.1.1.1), with SBR and parametric
// stereo: it runs the tools over the elements of a frame and puts their channels in speaker order.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "core/aac/decoder/channel_decoder.h"
#include "core/aac/decoder/frame_decoder.h"
#include "core/aac/decoder/raw_data_block.h"
#include "core/aac/decoder/settings.h"
#include "core/aac/decoder/tools/noise.h"
#include "core/aac/sbr/decoder.h"
#include "core/syntax/aac/adts.h"
#include "core/syntax/aac/speaker_layout.h"

namespace qre::aac {

class GeneralAudioDecoder final : public FrameDecoder {
public:
    /// A channel may take 6144 bits, and SBR doubles its samples. An ADTS frame may be longer than the channels'
    /// share, up to what its header can state.
    static constexpr size_t kMaxBytesPerChannel = 768;
    static constexpr size_t kMaxInputSize = std::max<size_t>(kMaxChannels * kMaxBytesPerChannel, kAdtsMaxFrameLength);
    static constexpr size_t kMaxOutputSize = sizeof(int16_t) * kMaxChannels * 2 * kFrameLength;

    /// `settings` must outlive the decoder, and may change between frames.
    GeneralAudioDecoder(const StreamFormat& format, const DecoderSettings& settings, bool sbrAnnounced = false);

    /// A program configuration, given here or in the stream, takes precedence over a channel configuration. With
    /// neither, channels leave in the order of the stream.
    void SetChannelConfiguration(int configuration);
    void SetProgram(const ProgramConfig& program);

    bool Read(BitReader& bits, uint16_t* crc) override;
    const char* Fault() const override { return fault_; }
    FrameFormat Format(bool sound) const override;
    bool Render(uint8_t* out) override;
    void Conceal(uint8_t* out) override;
    void Reset() override;
    size_t MaxInputSize() const override { return kMaxInputSize; }
    size_t MaxOutputSize() const override { return kMaxOutputSize; }
    float Duration(int64_t frames) const override;

private:
    // What lasts of a channel element.
    struct Element {
        ElementKey key;
        std::vector<ChannelDecoder> channels;
        std::unique_ptr<sbr::Decoder> sbr;
    };
    struct OutputChannel {
        int element;  // in the frame
        int channel;
    };
    // How a frame leaves the decoder.
    struct Output {
        int channels = 1;
        uint32_t mask = 0;
        bool hasSbr = false;
        bool upmixed = false;
    };

    Element* FindElement(const ElementKey& key);
    bool ElementsFit();
    bool OrderChannels();
    void BindElements();
    void DecodeSpectrum(const ChannelStream& stream, ChannelDecoder& channel);
    void DecodeSpectra(const ChannelElement& element, std::span<ChannelDecoder> channels);
    void DecodeCouplingChannels();
    void Couple(CouplingElement::Point point);
    void ReplicateSpectralBands();

    template <class Step>
    void ForEachChannel(Step step);

    StreamFormat format_;
    const DecoderSettings& settings_;
    bool sbrAnnounced_;
    FilterBank filterBank_;
    int channelConfiguration_ = 0;
    SpeakerLayout configurationLayout_;
    std::optional<SpeakerLayout> programLayout_;

    std::vector<Element> elements_;
    std::vector<ChannelDecoder> couplingChannels_;
    NoiseGenerator noise_;
    // A damaged frame before the first decoded one is concealed by nothing.
    Output lastOutput_{.channels = 0};
    bool neverUpmix_ = false;  // The stream has had a frame that was not mono.

    // The frame in hand.
    RawDataBlock block_;
    const char* fault_ = nullptr;
    std::vector<OutputChannel> order_;
    std::array<Element*, kMaxChannels> bound_{};
    Output output_;
    std::array<float, 2 * kFrameLength> upmixedRight_{};
};

}  // namespace qre::aac

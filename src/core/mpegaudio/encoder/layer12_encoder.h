// The encoder of layers I and II, with the multichannel extension.
#pragma once

#include "core/mpegaudio/encoder/layer12_frame.h"
#include "core/mpegaudio/encoder/layer12_model.h"

namespace qre::mpegaudio {

class Layer12Encoder : public FrameEncoder {
public:
    explicit Layer12Encoder(const EncoderSetup& setup);

    size_t Encode(std::span<const PcmPlane> planes, std::span<uint8_t> out) override;

private:
    void AnalyzeChannel(size_t index);
    void DecimateLfe();
    void MatrixCompatibleStereo();
    void MixIntensityChannel();

    EncoderSetup setup_;
    bool intensityAllowed_ = false;
    std::vector<std::vector<float>> buffers_;  // for each input channel: history, then the frame
    std::vector<AnalysisFilter> filters_;
    std::vector<Layer12Model> models_;
    Layer12Frame frame_;
};

}  // namespace qre::mpegaudio

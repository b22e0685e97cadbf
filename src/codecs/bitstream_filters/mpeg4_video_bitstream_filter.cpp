#include <vector>

#include "bitstream/start_code.h"
#include "codecs/bitstream_filters/bitstream_filters.h"
#include "codecs/bitstream_filters/sample_filter.h"
#include "codecs/params/video_params.h"
#include "core/syntax/mpeg4/video_object_layer.h"

namespace dazud::codecs {
namespace {

namespace mpeg4 = qre::mpeg4;

// What a sample holds before and at its first VOP (ISO/IEC 14496-2, 6.2.1): whether headers of its own open it, and
// the type of that VOP.
struct SampleStart {
    bool hasLayerHeader = false;
    std::optional<mpeg4::VopType> vopType;
};

SampleStart readSampleStart(std::span<const uint8_t> sample) {
    SampleStart start;
    for (size_t at = qre::FindStartCode(sample); at + 3 < sample.size(); at = qre::FindStartCode(sample, at + 3)) {
        const uint8_t code = sample[at + 3];
        if (code == mpeg4::kVisualObjectSequenceStartCode || mpeg4::IsLayerStartCode(code)) start.hasLayerHeader = true;
        if (code != mpeg4::kVopStartCode) continue;
        // 6.2.5: vop_coding_type is the first two bits after the start code.
        if (at + 4 < sample.size()) start.vopType = static_cast<mpeg4::VopType>(sample[at + 4] >> 6);
        break;
    }
    return start;
}

class Mpeg4VideoConfigInserter final : public SampleFilter {
public:
    Mpeg4VideoConfigInserter() : SampleFilter(CodecError::InvalidParameter) {}

    const char* name() const override { return "mpeg4-video-bitstream-filter-config-in-stream"; }

    bool open(StreamInfo* input, StreamInfo* output, CodecParams* params) override {
        close();
        const auto* settings = dynamic_cast<const VideoDecoderParams*>(params);
        if (!asVideo(input) || input->streamType() != StreamType::MPEG4_Video || !settings ||
            !settings->decoderConfig || settings->decoderConfig->dataSize() == 0) {
            return fail(CodecError::InvalidParameter);
        }
        const auto bytes = settings->decoderConfig->bytes();
        config_.assign(bytes.begin(), bytes.end());
        vopSeen_ = false;
        lastVopWasIntra_ = false;
        setOpen(input->clone(), (asVideo(output) ? output : input)->clone());
        return true;
    }

private:
    // The headers go in front of the first VOP and of each I-VOP after others, where a decoder may start, unless the
    // sample brings its own.
    CodecError convert(std::span<const uint8_t> input, MediaBuffer& output) override {
        const SampleStart start = readSampleStart(input);
        bool needsConfig = false;
        if (start.vopType) {
            const bool intra = *start.vopType == mpeg4::VopType::I;
            needsConfig = !start.hasLayerHeader && (!vopSeen_ || (intra && !lastVopWasIntra_));
            vopSeen_ = true;
            lastVopWasIntra_ = intra;
        }
        const size_t size = input.size() + (needsConfig ? config_.size() : 0);
        if (size > INT32_MAX || !output.alloc(static_cast<int32_t>(size), false)) return CodecError::OutOfMemory;
        if (needsConfig) output.append(config_);
        output.append(input);
        return CodecError::None;
    }

    std::vector<uint8_t> config_;
    bool vopSeen_ = false;
    bool lastVopWasIntra_ = false;
};

}  // namespace

RefPtr<Codec> createMpeg4VideoConfigInserter() {
    return makeRef<Mpeg4VideoConfigInserter>();
}

}  // namespace dazud::codecs

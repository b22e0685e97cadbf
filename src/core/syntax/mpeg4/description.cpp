#include "core/syntax/mpeg4/description.h"

#include "bitstream/start_code.h"
#include "core/syntax/mpeg4/video_object_layer.h"

namespace qre {

Status ParseMpeg4VolHeader(std::span<const uint8_t> data, VideoStreamInfo& info) {
    constexpr uint32_t kFineGranularityScalable = 18;

    const auto payload = AfterStartCodeIf(data, mpeg4::IsLayerStartCode);
    if (!payload) return Status::InvalidStream;
    BitReader bits(*payload);
    mpeg4::LayerFormat layer;
    if (mpeg4::ReadLayerFormat(bits, {}, layer) != Status::Ok) return Status::InvalidStream;
    if (layer.objectType == kFineGranularityScalable) return Status::InvalidStream;
    // 6.3.2: video_range is the visual object's, ahead of the layer; without one the samples are studio range.
    mpeg4::VisualObject object;
    const auto beforeLayer = data.first(data.size() - payload->size());
    if (const auto objectBytes = AfterStartCode(beforeLayer, mpeg4::kVisualObjectStartCode)) {
        BitReader objectBits(*objectBytes);
        if (mpeg4::ReadVisualObject(objectBits, object) != Status::Ok) object = {};
    }

    info.streamType = VideoStreamType::Mpeg4;
    info.width = layer.width;
    info.height = layer.height;
    info.colorFormat = ColorFormat::YUV420;  // 6.3.3: chroma_format 1, the only one outside the studio profiles.
    info.aspectRatioX = layer.pixelAspect.x;
    info.aspectRatioY = layer.pixelAspect.y;
    info.frameRate = layer.fixedTimeIncrement == 0
                         ? 0.0
                         : static_cast<double>(layer.timeIncrementResolution) / layer.fixedTimeIncrement;
    info.interlaceType = layer.interlaced ? InterlaceType::TopFieldFirst : InterlaceType::Progressive;
    info.colour.fullRange = object.fullRange;
    return Status::Ok;
}

}  // namespace qre

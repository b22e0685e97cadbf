/*
 * Fills a `VideoStreamInfo` from the codec's own headers, looking in the decoder configuration
 * and, for some facts, in the first sample. Each of the three entry points parses into local
 * objects and writes to `info` only after its last failing exit, so a failed call leaves the
 * caller's values in place. The field order is settled last for MPEG-4 and H.264, since reading a
 * picture or slice header needs the layer or parameter sets parsed before it.
 */
#include "core/containers/mp4/video_config.h"

#include <array>
#include <tuple>
#include <vector>

#include "bitstream/start_code.h"
#include "core/syntax/h264/configuration_record.h"
#include "core/syntax/h264/field_order.h"
#include "core/syntax/h264/pps.h"
#include "core/syntax/h264/sei_messages.h"
#include "core/syntax/h264/sps.h"
#include "core/syntax/mpeg2video/description.h"
#include "core/syntax/mpeg2video/headers.h"
#include "core/syntax/mpeg4/vop_header.h"

namespace qre::mp4 {
namespace {

Status FindSequenceHeader(std::span<const uint8_t> bytes, VideoStreamInfo& info) {
    const auto payload = AfterStartCode(bytes, mpeg2::kSequenceHeaderCode);
    // The payload begins after the four-byte start code, which is put back for the parser. With
    // the code at offset 36 of 100 bytes, the payload is 60 bytes and `last(64)` starts at offset
    // 36 again.
    return payload ? ParseMpeg2SequenceHeader(bytes.last(payload->size() + 4), info) : Status::InvalidStream;
}

// By the first VOP whose header can be read.
InterlaceType FieldOrder(const mpeg4::VideoObjectLayer& layer, std::span<const uint8_t> sample) {
    while (const auto payload = AfterStartCode(sample, mpeg4::kVopStartCode)) {
        // Narrowing `sample` before the header is read lets `continue` go on to the next start
        // code instead of finding the same one again.
        sample = *payload;
        BitReader bits(sample);
        mpeg4::VopHeader vop;
        if (Failed(mpeg4::ReadVopHeader(bits, layer, vop))) continue;
        return vop.topFieldFirst ? InterlaceType::TopFieldFirst : InterlaceType::BottomFieldFirst;
    }
    return InterlaceType::Progressive;
}

InterlaceType FieldOrder(const h264::H264SeqParamSet& sps) {
    if (sps.frame_mbs_only_flag) return InterlaceType::Progressive;
    // With order count type 1 the offset places the bottom field relative to the top one: -1 puts
    // it earlier, so bottom first. An offset of 0, or another type, gives top first.
    const bool bottomFirst = sps.pic_order_cnt_type == 1 && sps.offset_for_top_to_bottom_field < 0;
    return bottomFirst ? InterlaceType::BottomFieldFirst : InterlaceType::TopFieldFirst;
}

// By the first slice of the first sample and the picture timing message before it, where they can be read; else by
// the sequence alone.
InterlaceType FieldOrder(const h264::ConfigurationRecord& record, const h264::H264SeqParamSet& sps,
                         std::span<const uint8_t> sample) {
    if (sps.frame_mbs_only_flag) return InterlaceType::Progressive;
    h264::ParameterSets sets;
    // All sets are loaded, not just the first, because the slice names its picture parameter set
    // by id, and that one names its sequence. A set that cannot be added does not end the search.
    for (const auto& unit : record.sps) std::ignore = sets.AddSps(h264::NalUnit{unit});
    for (const auto& unit : record.pps) std::ignore = sets.AddPps(h264::NalUnit{unit});
    std::vector<uint8_t> pictureTiming;
    while (const auto unit = h264::TakeLengthPrefixedUnit(sample, record.lengthSize)) {
        if (unit->Type() == h264::NalType::Sei) {
            const std::vector<uint8_t> rbsp = unit->Rbsp();
            for (const h264::SeiMessage& message : h264::SplitSeiMessages(rbsp)) {
                // Copied because `rbsp` ends with this unit, while the slice comes in a later one.
                // A later timing message replaces an earlier one.
                if (message.type == h264::kSeiPicTiming)
                    pictureTiming.assign(message.payload.begin(), message.payload.end());
            }
        }
        if (!unit->IsSlice()) continue;
        const auto slice = h264::ParseSliceHeaderStart(*unit, sets);
        if (!slice) break;
        const auto& pps = sets.Pps(slice->pic_parameter_set_id);
        const auto& sliceSps = pps ? sets.Sps(pps->seq_parameter_set_id) : nullptr;
        return sliceSps ? h264::FieldOrderOf(*sliceSps, *slice, pictureTiming) : FieldOrder(sps);
    }
    return FieldOrder(sps);
}

}  // namespace

Status ParseMpeg2VideoConfig(std::span<const uint8_t> config, std::span<const uint8_t> firstSample,
                             VideoStreamInfo& info) {
    VideoStreamInfo parsed;
    Status status = FindSequenceHeader(config, parsed);
    if (Failed(status)) status = FindSequenceHeader(firstSample, parsed);
    // Only a sequence not marked progressive needs the picture's extension. If that cannot be
    // read, the whole call fails and even the size found is dropped.
    if (!Failed(status) && parsed.interlaceType != InterlaceType::Progressive) {
        status = ParseMpeg2PictureCodingExtension(firstSample, parsed);
    }
    if (Failed(status)) return status;

    info.width = parsed.width;
    info.height = parsed.height;
    info.aspectRatioX = parsed.aspectRatioX;
    info.aspectRatioY = parsed.aspectRatioY;
    info.colorFormat = parsed.colorFormat;
    info.interlaceType = parsed.interlaceType;
    info.frameRate = parsed.frameRate;
    return Status::Ok;
}

Status ParseMpeg4VideoConfig(std::span<const uint8_t> config, std::span<const uint8_t> firstSample,
                             VideoStreamInfo& info) {
    const auto layerBytes = AfterStartCodeIf(config, mpeg4::IsLayerStartCode);
    if (!layerBytes) return Status::Failed;
    mpeg4::VisualObject object;
    // A visual object header counts only ahead of the layer: with 40 bytes and a layer payload of
    // 22, the first 18 are searched. Without one, `object` keeps its defaults.
    const auto beforeLayer = config.first(config.size() - layerBytes->size());
    if (const auto objectBytes = AfterStartCode(beforeLayer, mpeg4::kVisualObjectStartCode)) {
        BitReader bits(*objectBytes);
        if (Failed(mpeg4::ReadVisualObject(bits, object))) return Status::Failed;
    }

    BitReader bits(*layerBytes);
    mpeg4::VideoObjectLayer layer;
    Status status = mpeg4::ReadVideoObjectLayer(bits, object, layer);
    // As the decoder takes it: a layer that lacks a marker bit is read where the rest of it parses whole.
    if (Failed(status) && layer.markerMissing) {
        // The second attempt needs a fresh reader and layer, as the first has already consumed
        // bits. Its layer is taken only on `Ok`.
        BitReader again(*layerBytes);
        mpeg4::VideoObjectLayer tolerated;
        status = mpeg4::ReadVideoObjectLayer(again, object, tolerated, mpeg4::Markers::Tolerated);
        if (status == Status::Ok) layer = tolerated;
    }
    // A layer that failed but is known to be rectangular is still used for what was read of it.
    if (Failed(status) && !layer.rectangular) return Status::Failed;
    info.colour.fullRange = object.fullRange;  // ISO/IEC 14496-2 6.3.2: video_range.
    info.aspectRatioX = static_cast<int>(layer.pixelAspect.x);
    info.aspectRatioY = static_cast<int>(layer.pixelAspect.y);
    // Without a width the size in `info` stands, though range and pixel aspect are already
    // updated.
    if (layer.width == 0) return Status::Ok;
    info.width = static_cast<int>(layer.width);
    info.height = static_cast<int>(layer.height);
    if (layer.interlaced) info.interlaceType = FieldOrder(layer, firstSample);
    return Status::Ok;
}

void ParseAvcConfig(std::span<const uint8_t> config, std::span<const uint8_t> firstSample, VideoStreamInfo& info) {
    constexpr std::array kColorFormats = {ColorFormat::GRAY, ColorFormat::YUV420, ColorFormat::YUV422,
                                          ColorFormat::YUV444};

    const auto record = h264::ParseConfigurationRecord(config);
    if (!record || record->sps.empty()) return;
    const auto sps = h264::ParseSps({record->sps.front()});
    if (!sps) return;

    const auto [aspectX, aspectY] = sps->SampleAspect();
    info.width = sps->Width();
    info.height = sps->Height();
    info.aspectRatioX = aspectX;
    info.aspectRatioY = aspectY;
    // The table is indexed by the format number: 0 is grey, 1 is 4:2:0, 2 is 4:2:2 and 3 is 4:4:4.
    info.colorFormat = kColorFormats[sps->chroma_format_idc];
    info.interlaceType = FieldOrder(*record, *sps, firstSample);
    info.colour = sps->vui.Colour();
    // This rate lasts only for a track of zero duration; otherwise `DescribeVideoTrack` replaces
    // it with samples over duration.
    info.frameRate = static_cast<float>(sps->vui.FrameRate());
}

}  // namespace qre::mp4

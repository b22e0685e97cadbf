#include "core/syntax/h261/description.h"

#include "bitstream/bit_reader.h"

namespace qre {

Status ParseH261PictureHeader(std::span<const uint8_t> data, VideoStreamInfo& info) {
    BitReader bits(data);
    bits.Skip(20 + 5 + 3);  // H.261 4.2.1: PSC, TR and the three indicators that open PTYPE
    const bool cif = bits.ReadFlag();
    if (bits.Overrun()) return Status::NotEnoughData;

    info.streamType = VideoStreamType::H261;
    info.width = cif ? 352 : 176;
    info.height = cif ? 288 : 144;
    info.colorFormat = ColorFormat::YUV420;  // 3.1: one chrominance sample of each kind for four luminance samples.
    info.aspectRatioX = 12;
    info.aspectRatioY = 11;
    info.frameRate = 30000.0 / 1001;
    return Status::Ok;
}

}  // namespace qre

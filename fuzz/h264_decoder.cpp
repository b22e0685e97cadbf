// An H.264 byte stream through the decoder. Its length chooses the thread count and the kernels, and now and then makes
// it a configuration record and a sample instead.
#include <algorithm>

#include "core/h264dec/h264_video_decoder.h"
#include "core/syntax/h264/configuration_record.h"
#include "core/syntax/h264/sps.h"
#include "primitives/cpu.h"

namespace {

using namespace qre;

// A picture of 640x480 has 40 * 30 = 1200 macroblocks and still passes, since only more than this
// is refused.
constexpr int kMostMacroblocks = 1200;
constexpr int kMostPictures = 16;

// Units of other types, and parameter sets that do not parse, count as small enough.
bool IsTooLarge(h264::NalUnit unit) {
    const auto sps = unit.Type() == h264::NalType::Sps ? h264::ParseSps(unit) : std::nullopt;
    return sps && sps->FrameSizeInMbs() > kMostMacroblocks;
}

// Large pictures only make the run slow.
bool HasLargePictures(std::span<const uint8_t> data, bool lengthPrefixed) {
    const auto record = lengthPrefixed ? h264::ParseConfigurationRecord(data) : std::nullopt;
    if (record) {
        // Both lists are searched, since a unit's own header tells its type, whichever list it
        // stands in.
        for (const auto& units : {record->sps, record->pps}) {
            if (std::ranges::any_of(units, [](const auto& unit) { return IsTooLarge({unit}); })) return true;
        }
        // The same half that the entry point gives the decoder as its sample; the two must stay in
        // step.
        data = data.last(data.size() / 2);
    }
    // Without a usable record, the whole input is searched as a byte stream.
    while (const auto unit =
               record ? h264::TakeLengthPrefixedUnit(data, record->lengthSize) : h264::TakeAnnexBUnit(data)) {
        if (IsTooLarge(*unit)) return true;
    }
    return false;
}

// Touches the first and the last byte of each plane, so that wrong pointers, strides or heights
// show. The volatile keeps the reads from being dropped.
void ReadCorners(const VideoData& picture) {
    for (const PlaneInfo& plane : picture.Planes()) {
        [[maybe_unused]] const volatile int sum = plane.Row(0)[0] + plane.Row(plane.height - 1)[plane.RowBytes() - 1];
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span bytes(data, size);
    const bool lengthPrefixed = size % 31 == 0;
    // To libFuzzer, -1 means that the input is not to be added to the corpus.
    if (HasLargePictures(bytes, lengthPrefixed)) return -1;
    const primitives::ScopedCpuLevel level(size % 5 == 0 ? primitives::CpuLevel::Plain
                                                         : primitives::SupportedCpuLevel());

    // The record spans all the bytes, and the sample is the latter half of them. At 62 bytes the
    // sample is the last 31, with one thread and the best kernels the machine supports.
    MediaData record(bytes);
    MediaData input(lengthPrefixed ? bytes.last(size / 2) : bytes);
    DataPointersCopy passThrough;
    H264VideoDecoderParams params;
    params.postProcessing = &passThrough;
    params.numThreads = size % 4 == 0 ? 3 : 1;
    if (lengthPrefixed) {
        params.info.streamSubType = VideoStreamSubType::Avc1;
        params.initialData = &record;
    }
    H264VideoDecoder decoder;
    if (Failed(decoder.Init(&params))) return 0;

    VideoData picture;
    // Only finished pictures count. A call that yields none is repeated while input remains, so
    // progress rests on the decoder consuming it. Once the input is empty, null asks for the
    // pictures held back, and the first failure ends the run.
    for (int pictures = 0; pictures < kMostPictures;) {
        const bool draining = input.GetDataSize() == 0;
        if (decoder.GetFrame(draining ? nullptr : &input, &picture) == Status::Ok) {
            ReadCorners(picture);
            ++pictures;
        } else if (draining) {
            break;
        }
    }
    return 0;
}

/*
 * Turns H.264 samples whose NAL units are preceded by lengths into an Annex B byte stream. Opening
 * checks the configuration record and keeps it, since it gives both the size of the length fields
 * and the parameter sets. For each sample, convert splits the units, decides from the slices
 * whether the sets are due, inserts them and writes every unit behind a start code. Two flags
 * about the last slice carry that decision from sample to sample, so samples must come in decoding
 * order.
 */
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "codecs/bitstream_filters/bitstream_filters.h"
#include "codecs/bitstream_filters/sample_filter.h"
#include "codecs/params/video_params.h"
#include "core/syntax/h264/configuration_record.h"
#include "core/syntax/h264/nal_unit.h"

namespace dazud::codecs {
namespace {

using qre::h264::NalType;
using qre::h264::NalUnit;

// Annex B requires the leading zero byte only in some places, such as before parameter sets, but
// allows it before every unit.
constexpr std::array<uint8_t, 4> kStartCode = {0, 0, 0, 1};

class H264BitstreamFilterAVC1ToAnnexB final : public SampleFilter {
public:
    H264BitstreamFilterAVC1ToAnnexB() : SampleFilter(CodecError::InvalidParameter) {}

    const char* name() const override { return "h264-bitstream-filter-avc1-to-annexb"; }
    bool open(StreamInfo* input, StreamInfo* output, CodecParams* params) override;

private:
    /// What is wrong with the configuration record; empty when it is taken.
    std::string readConfiguration(const VideoDecoderParams* params);
    bool splitUnits(std::span<const uint8_t> sample);
    void insertParameterSets();
    CodecError convert(std::span<const uint8_t> input, MediaBuffer& output) override;

    qre::h264::ConfigurationRecord record_;
    std::vector<NalUnit> units_;  // Of the sample being converted.
    bool sliceSeen_ = false;
    bool lastSliceWasIdr_ = false;
};

bool H264BitstreamFilterAVC1ToAnnexB::open(StreamInfo* input, StreamInfo* output, CodecParams* params) {
    // Opening again is allowed: it ends the earlier session first, so a refused open leaves the
    // filter closed.
    close();
    const bool isAvc1 =
        asVideo(input) && input->streamType() == StreamType::H264 && input->streamSubType() == StreamSubType::AVC1;
    if (!isAvc1) return fail(CodecError::InvalidParameter, "The stream is not H.264 of the \"avc1\" form.");
    if (const std::string fault = readConfiguration(dynamic_cast<const VideoDecoderParams*>(params)); !fault.empty())
        return fail(CodecError::InvalidParameter, fault);
    // The caller's output description is the basis if it is video, otherwise the input's; the type
    // and subtype are then set to what convert writes.
    const RefPtr<StreamInfo> converted = (asVideo(output) ? output : input)->clone();
    converted->setStreamType(StreamType::H264);
    converted->setStreamSubType(StreamSubType::AVC_Annex_B);
    sliceSeen_ = false;
    lastSliceWasIdr_ = false;
    setOpen(input->clone(), converted);
    return true;
}

// ISO/IEC 14496-15, 5.3.3.1.
std::string H264BitstreamFilterAVC1ToAnnexB::readConfiguration(const VideoDecoderParams* params) {
    constexpr uint8_t kConfigurationVersion = 1;
    if (!params || !params->decoderConfig) return "The stream has no decoder configuration record (\"avcC\").";

    const auto bytes = params->decoderConfig->bytes();
    auto record = qre::h264::ParseConfigurationRecord(bytes);
    if (!record) return "The decoder configuration record (\"avcC\") is damaged or cut short.";
    // Reading the first byte relies on the parser having refused an empty record.
    if (bytes[0] != kConfigurationVersion) {
        return "The decoder configuration record (\"avcC\") has configurationVersion " + std::to_string(bytes[0]) +
               ", not 1.";
    }
    // The format allows lengths of 1, 2 or 4 bytes.
    if (record->lengthSize == 3)
        return "The decoder configuration record (\"avcC\") gives NAL unit lengths of 3 bytes.";
    record_ = std::move(*record);
    return {};
}

/// False when a length or a unit runs past the end.
bool H264BitstreamFilterAVC1ToAnnexB::splitUnits(std::span<const uint8_t> sample) {
    const auto lengthSize = static_cast<size_t>(record_.lengthSize);
    units_.clear();
    while (sample.size() >= lengthSize) {
        size_t length = 0;
        // The length is big-endian: with two-byte lengths, the bytes 0x01 0x2C give 1 * 256 + 44 =
        // 300.
        for (const uint8_t byte : sample.first(lengthSize)) length = length << 8 | byte;
        // The loop condition guarantees lengthSize bytes, so the subtraction cannot wrap.
        if (length > sample.size() - lengthSize) return false;

        // Units of length zero are dropped, or a start code with nothing behind it would be
        // written.
        if (length > 0) qre::h264::AppendUnitsCutAtStartCodes(sample.subspan(lengthSize, length), units_);
        sample = sample.subspan(lengthSize + length);
    }
    // Bytes left over are too few for another length, such as three where lengths take four, so
    // the sample was cut short.
    return sample.empty();
}

/// They go first, after an access unit delimiter (H.264 7.4.1.2.3): before the SEI, which may refer to them, before a
/// prefix unit, which belongs to the slice that it precedes, and before any sets of the sample's own, which must stay
/// the ones in force.
void H264BitstreamFilterAVC1ToAnnexB::insertParameterSets() {
    auto place = std::ranges::find_if(units_, [](NalUnit unit) { return unit.Type() != NalType::AccessUnitDelimiter; });
    for (const auto* sets : {&record_.sps, &record_.pps}) {
        // Inserting can move the vector's storage, so the place is taken anew from the result.
        // Stepping past each set keeps their order: delimiter, SEI, IDR slice becomes delimiter,
        // SPS, PPS, SEI, IDR slice.
        for (const std::vector<uint8_t>& set : *sets) place = units_.insert(place, NalUnit{set}) + 1;
    }
}

CodecError H264BitstreamFilterAVC1ToAnnexB::convert(std::span<const uint8_t> input, MediaBuffer& output) {
    if (!splitUnits(input)) return CodecError::InvalidStream;

    bool needsSets = false;
    for (const NalUnit unit : units_) {
        if (!unit.IsSlice()) continue;
        const bool isIdr = unit.Type() == NalType::IdrSlice;
        // The sets are due at the first slice of the session and wherever an IDR slice follows
        // another kind. For slices IDR, IDR, P, IDR in successive samples, the first and the last
        // sample get them.
        needsSets |= !sliceSeen_ || (isIdr && !lastSliceWasIdr_);
        sliceSeen_ = true;
        lastSliceWasIdr_ = isIdr;
    }
    if (needsSets) insertParameterSets();

    size_t size = 0;
    for (const NalUnit unit : units_) size += kStartCode.size() + unit.bytes.size();
    // The buffer's size is an int32_t, so a larger sum must be refused before the cast.
    if (size > INT32_MAX || !output.alloc(static_cast<int32_t>(size), false)) return CodecError::OutOfMemory;
    for (const NalUnit unit : units_) {
        output.append(kStartCode);
        output.append(unit.bytes);
    }
    return CodecError::None;
}

}  // namespace

RefPtr<Codec> createH264BitstreamFilterAvc1ToAnnexB() {
    return makeRef<H264BitstreamFilterAVC1ToAnnexB>();
}

}  // namespace dazud::codecs

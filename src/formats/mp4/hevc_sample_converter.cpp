/*
 * Turns an HEVC byte stream into MP4 samples and describes the stream in a configuration record.
 * Converting splits an input at its start codes, takes the sync class from the unit types, and
 * keeps the first VPS, SPS and PPS it meets while still writing them into the sample. The record
 * is built from those stored units, so it can gain sets as more input is converted.
 */
#include "formats/mp4/hevc_sample_converter.h"

#include <algorithm>

#include "bitstream/start_code.h"
#include "core/syntax/h264/nal_unit.h"
#include "formats/mp4/hevc_parameter_sets.h"

namespace dazud::codecs::mp4 {
namespace {

// H.265 Table 7-1. The types of the SPS and the PPS follow that of the VPS; the random access points that are not
// IDR pictures, BLA and CRA, take the types up to 21.
constexpr size_t kFirstBrokenLink = 16;
constexpr size_t kCleanRandomAccess = 21;
constexpr size_t kIdrWithLeadingPictures = 19;
constexpr size_t kIdrWithoutLeadingPictures = 20;
constexpr size_t kVps = 32;

constexpr uint32_t kLengthSizeMinusOne = 3;

HevcConfigFields readFields(const std::array<Bytes, 3>& parameterSets) {
    // In the order of the stored sets, whose index is the NAL unit type less 32.
    constexpr std::array kParsers = {parseHevcVps, parseHevcSps, parseHevcPps};
    HevcConfigFields fields;
    Bytes unescaped;
    for (size_t kind = 0; kind < parameterSets.size(); ++kind) {
        if (parameterSets[kind].empty()) continue;
        qre::RemoveEmulationPrevention(parameterSets[kind], unescaped);
        qre::BitReader bits(unescaped);
        bits.Skip(16);  // nal_unit_header
        kParsers[kind](bits, fields);
    }
    // A value still at its start of 4097 means that no parameter set lowered it. It becomes 0, no
    // stated bound, and the parallelism type is then cleared with it.
    if (fields.minSpatialSegmentation > HevcConfigFields::kMaxSpatialSegmentation) fields.minSpatialSegmentation = 0;
    if (fields.minSpatialSegmentation == 0) fields.parallelismType = 0;
    return fields;
}

}  // namespace

qre::Status HevcSampleConverter::convert(std::span<const uint8_t> input, double time, SampleQueue& queue) {
    PreparedSample sample;
    sample.time = time;
    // The byte stream format is that of H.264; only the header of a unit differs.
    while (const auto unit = qre::h264::TakeAnnexBUnit(input)) {
        const auto bytes = unit->bytes;
        // The type is in the six bits below the top one: 0x26 gives 19, an IDR picture, and 0x40
        // gives 32, a VPS.
        const size_t type = bytes.front() >> 1 & 0x3F;
        if (type == kIdrWithLeadingPictures || type == kIdrWithoutLeadingPictures) {
            sample.syncClass = SyncClass::Sync;
        } else if (type >= kFirstBrokenLink && type <= kCleanRandomAccess && sample.syncClass == SyncClass::Other) {
            // Reached only while the class is Other, so a later CRA unit cannot lower a sample
            // already marked Sync.
            sample.syncClass = SyncClass::RecoveryPoint;
        }
        if (type >= kVps && type < kVps + parameterSets_.size()) {
            Bytes& stored = parameterSets_[type - kVps];
            // The record gives a set's length in 16 bits, so a larger one is not kept, and its
            // slot stays open for a later set of that type.
            if (stored.empty() && bytes.size() <= UINT16_MAX) stored.assign(bytes.begin(), bytes.end());
        }
        appendNalUnit(sample.bytes, bytes);
    }
    if (!sample.bytes.empty()) queue.push_back(std::move(sample));
    return qre::Status::Ok;
}

// 8.3.3.1.
Bytes HevcSampleConverter::buildConfigurationRecord() const {
    const HevcConfigFields fields = readFields(parameterSets_);
    BoxWriter out;
    out.put8(1);  // configurationVersion
    out.put8(fields.profileSpace << 6 | fields.tier << 5 | fields.profile);
    out.put32(fields.compatibilityFlags);
    out.put32(fields.constraintFlags >> 16);
    out.put16(fields.constraintFlags);
    out.put8(fields.level);
    out.put16(0xF000 | fields.minSpatialSegmentation);
    out.put8(0xFC | fields.parallelismType);
    out.put8(0xFC | fields.chromaFormat);
    out.put8(0xF8 | fields.lumaDepthMinus8);
    out.put8(0xF8 | fields.chromaDepthMinus8);
    out.put16(0);  // avgFrameRate
    // One temporal layer with nested ids gives 1 << 3 | 1 << 2 | 3 = 0x0F.
    out.put8((fields.temporalLayers & 7) << 3 | fields.temporalIdNested << 2 | kLengthSizeMinusOne);

    // Must equal the number of arrays that the loop below writes, which skips the same empty sets.
    out.put8(std::ranges::count_if(parameterSets_, [](const Bytes& unit) { return !unit.empty(); }));
    for (size_t kind = 0; kind < parameterSets_.size(); ++kind) {
        if (parameterSets_[kind].empty()) continue;
        out.put8(kVps + kind);  // Not marked complete: the samples may hold others.
        out.put16(1);
        out.put16(parameterSets_[kind].size());
        out.putBytes(parameterSets_[kind]);
    }
    return out.take();
}

void HevcSampleConverter::describe(SampleEntry& entry) const {
    entry.kind = SampleEntry::Kind::Hevc;
    entry.decoderConfig = buildConfigurationRecord();
}

}  // namespace dazud::codecs::mp4

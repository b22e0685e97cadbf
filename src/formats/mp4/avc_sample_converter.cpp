#include "formats/mp4/avc_sample_converter.h"

#include <algorithm>
#include <utility>

#include "bitstream/bit_reader.h"
#include "core/syntax/h264/configuration_record.h"
#include "core/syntax/h264/sei_messages.h"
#include "core/syntax/h264/sps.h"

namespace dazud::codecs::mp4 {
namespace {

namespace h264 = qre::h264;
using h264::NalType;

// The record of these profiles goes on after the picture parameter sets.
bool hasExtendedRecord(int profile) {
    return profile == h264::kProfileHigh || profile == h264::kProfileHigh10 || profile == h264::kProfileHigh422 ||
           profile == h264::kProfileHigh444;
}

void writeRecordExtension(BoxWriter& out, const Bytes& firstSps, const std::vector<Bytes>& extensions) {
    const auto sps = h264::ParseSps({firstSps}).value_or(h264::H264SeqParamSet{});
    out.put8(0xFC | sps.chroma_format_idc);
    out.put8(0xF8 | (sps.bit_depth_luma - 8));
    out.put8(0xF8 | (sps.bit_depth_chroma - 8));
    out.put8(extensions.size());
    for (const Bytes& unit : extensions) {
        out.put16(unit.size());
        out.putBytes(unit);
    }
}

// A picture that is not IDR may still be a point to start decoding from (H.264 D.2.8); readers learn that from its
// recovery point message alone, so that is the one kind of SEI that the samples keep.
bool carriesRecoveryPoint(h264::NalUnit unit) {
    return std::ranges::any_of(h264::SplitSeiMessages(unit.Rbsp()),
                               [](const h264::SeiMessage& message) { return message.type == h264::kSeiRecoveryPoint; });
}

// H.264 7.3.3: slice_type follows first_mb_in_slice; 7.4.3, Table 7-6. The two take at most 42 bits, 6 bytes, which
// emulation prevention stretches to at most 9 after the header byte, so the rest of the slice is never unescaped.
bool isIntraSlice(h264::NalUnit unit) {
    constexpr size_t kHeaderStart = 16;
    const Bytes payload = h264::NalUnit{unit.bytes.first(std::min(unit.bytes.size(), kHeaderStart))}.Rbsp();
    qre::BitReader bits(payload);
    bits.ReadUe();  // first_mb_in_slice
    const uint32_t type = bits.ReadUe() % 5;
    return !bits.Overrun() && (type == 2 || type == 4);
}

}  // namespace

void AvcSampleConverter::takeParameterSet(h264::NalUnit unit, ParameterSetList& list) {
    const Bytes payload = unit.Rbsp();
    qre::BitReader bits(payload);
    bits.Skip(8 * list.idOffset);
    const uint32_t id = bits.ReadUe();
    if (bits.Overrun()) return;

    const size_t index = std::ranges::find(list.ids, id) - list.ids.begin();
    if (index < list.units.size()) {
        setsInSamples_ |= !std::ranges::equal(list.units[index], unit.bytes);
    } else if (index < list.capacity && unit.bytes.size() <= UINT16_MAX) {
        list.ids.push_back(id);
        list.units.emplace_back(unit.bytes.begin(), unit.bytes.end());
    } else {
        setsInSamples_ = true;
    }
    if (setsInSamples_) appendNalUnit(sample_, unit.bytes);
}

// ISO/IEC 14496-15, 5.3.3.1.2: configurationVersion 1.
bool AvcSampleConverter::takeRecord(std::span<const uint8_t> input) {
    const auto record = h264::ParseConfigurationRecord(input);
    if (input.front() != 1 || !record) return false;
    record_.assign(input.begin(), input.end());
    lengthSize_ = record->lengthSize;
    return true;
}

// Only the lengths and the header bytes up to the first slice are read (H.264 7.4.1.2.3: the SEI of an access unit
// precedes its first slice). A sample whose lengths are damaged is kept as it is, as the file it came from has it.
SyncClass AvcSampleConverter::classifyLengthPrefixed(std::span<const uint8_t> sample) const {
    bool recoveryPoint = false;
    while (sample.size() > static_cast<size_t>(lengthSize_)) {
        size_t length = 0;
        for (const uint8_t byte : sample.first(lengthSize_)) length = length << 8 | byte;
        sample = sample.subspan(lengthSize_);
        if (length > sample.size()) break;
        const auto bytes = sample.first(length);
        sample = sample.subspan(length);
        if (bytes.empty()) continue;

        const h264::NalUnit unit{bytes};
        switch (unit.Type()) {
            case NalType::Sei: recoveryPoint |= carriesRecoveryPoint(unit); break;
            case NalType::IdrSlice: return SyncClass::Sync;
            case NalType::Slice:
                return recoveryPoint && isIntraSlice(unit) ? SyncClass::RecoveryPoint : SyncClass::Other;
            case NalType::PartitionA:
            case NalType::PartitionB:
            case NalType::PartitionC:
            case NalType::AuxiliarySlice: return SyncClass::Other;
            default: break;
        }
    }
    return SyncClass::Other;
}

qre::Status AvcSampleConverter::convert(std::span<const uint8_t> input, double time, SampleQueue& queue) {
    if (std::exchange(expectsRecord_, false) && takeRecord(input)) return qre::Status::Ok;
    if (!record_.empty()) {
        queue.push_back({Bytes(input.begin(), input.end()), time, classifyLengthPrefixed(input)});
        return qre::Status::Ok;
    }

    // A length takes a byte more than a short start code.
    constexpr size_t kRoomForLengths = 64;
    sample_.reserve(input.size() + kRoomForLengths);

    std::optional<NalType> firstSlice;
    bool recoveryPoint = false;
    bool intra = false;
    while (const auto unit = h264::TakeAnnexBUnit(input)) {
        switch (unit->Type()) {
            case NalType::Sps: takeParameterSet(*unit, sps_); break;
            case NalType::Pps: takeParameterSet(*unit, pps_); break;
            case NalType::SpsExtension: takeParameterSet(*unit, spsExtensions_); break;
            case NalType::Sei:
                if (!carriesRecoveryPoint(*unit)) break;
                recoveryPoint = true;
                appendNalUnit(sample_, unit->bytes);
                break;
            case NalType::Slice:
            case NalType::IdrSlice:
            case NalType::PartitionA:
            case NalType::PartitionB:
            case NalType::PartitionC:
            case NalType::AuxiliarySlice:
                if (!firstSlice) {
                    firstSlice = unit->Type();
                    intra = firstSlice == NalType::Slice && isIntraSlice(*unit);
                }
                appendNalUnit(sample_, unit->bytes);
                break;
            default: break;
        }
    }
    if (firstSlice) {
        const SyncClass syncClass = firstSlice == NalType::IdrSlice ? SyncClass::Sync
                                    : recoveryPoint && intra        ? SyncClass::RecoveryPoint
                                                                    : SyncClass::Other;
        queue.push_back({std::exchange(sample_, {}), time, syncClass});
    }
    return qre::Status::Ok;
}

Bytes AvcSampleConverter::buildConfigurationRecord() const {
    h264::ConfigurationRecord record;
    record.sps = sps_.units;
    record.pps = pps_.units;
    if (!record.sps.empty()) {
        const Bytes payload = h264::NalUnit{record.sps.front()}.Rbsp();
        record.profile = payload[0];
        record.compatibility = payload[1];
        record.level = payload[2];
    }
    const bool extended = hasExtendedRecord(record.profile);
    if (!extended) {
        record.sps.insert(record.sps.end(), spsExtensions_.units.begin(), spsExtensions_.units.end());
        record.sps.resize(std::min(record.sps.size(), kMaxSpsCount));
    }

    BoxWriter out;
    out.putBytes(h264::WriteConfigurationRecord(record));
    if (extended) writeRecordExtension(out, record.sps.front(), spsExtensions_.units);
    return out.take();
}

void AvcSampleConverter::describe(SampleEntry& entry) const {
    entry.kind = SampleEntry::Kind::Avc;
    entry.decoderConfig = record_.empty() ? buildConfigurationRecord() : record_;
}

}  // namespace dazud::codecs::mp4

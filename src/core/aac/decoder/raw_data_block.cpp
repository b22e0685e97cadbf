/*
 * Parses one block into a RawDataBlock, element by element, until END. A single channel or a pair
 * also becomes the target for an SBR payload in a later fill element, so the order of the elements
 * decides what SBR extends. The first element that fails or runs past the data ends the reading
 * and leaves its description in the block's fault. When a CRC is asked for, it is continued after
 * each protected element, in the order of the stream.
 */
#include "core/aac/decoder/raw_data_block.h"

#include <algorithm>

#include "bitstream/crc.h"

namespace qre::aac {
namespace {

// ISO/IEC 13818-7, 8.1.1.1: ADTS protects only the start of each channel element, and of a pair's second channel.
constexpr int kProtectedElementBits = 192;
constexpr int kProtectedSecondChannelBits = 128;

// Values of extension_type.
constexpr int kDynamicRangeExtension = 11;
constexpr int kSbrExtension = 13;
constexpr int kSbrWithCrcExtension = 14;

// Dynamic range control is not applied; this only finds the end of a dynamic_range_info (Table 4.52).
bool SkipDynamicRangeInfo(BitReader& bits) {
    constexpr int kMaxExclusionGroups = 4;
    if (bits.ReadFlag()) bits.Skip(8);  // pce_instance_tag
    // Each set flag announces 7 more bits; a fifth one in a row is refused, which also bounds the
    // loop.
    for (int groups = 1; bits.ReadFlag(); ++groups) {
        if (groups > kMaxExclusionGroups) return false;
        bits.Skip(7);  // exclude_mask
    }
    // Without the flag there is one band. A count field of 2 gives 3 bands: 28 bits are skipped
    // here, and 24 more for the gains below.
    int bands = 1;
    if (bits.ReadFlag()) {
        bands += bits.Read(4);
        bits.Skip(4 + 8 * bands);  // drc_interpolation_scheme, drc_band_top
    }
    if (bits.ReadFlag()) bits.Skip(8);  // prog_ref_level
    bits.Skip(8 * bands);               // dyn_rng_sgn, dyn_rng_ctl
    return true;
}

class BlockReader {
public:
    BlockReader(BitReader& bits, const StreamFormat& format, const BlockOptions& options, RawDataBlock& block)
        : bits_(bits), format_(format), options_(options), block_(block) {}

    bool Read() {
        // The elements themselves are not cleared, so what lies beyond the counts may be left from
        // an earlier block.
        block_.elementCount = 0;
        block_.couplingCount = 0;
        block_.program.reset();
        block_.fault = nullptr;
        for (auto type = ReadType(); type != ElementType::END; type = ReadType()) {
            if (channels_ >= kMaxChannels) return Fail("its elements carry more channels than are decoded (48)");
            // An element's reader may return true although it ran past the data, as
            // ReadDataStreamElement does, so the overrun is tested after each element.
            if (!ReadElement(type) || bits_.Overrun()) return Fail(FaultOf(type));
        }
        bits_.AlignToByte();
        return !bits_.Overrun() || Fail("it is cut short before its END element (ISO/IEC 14496-3 4.4.2.1)");
    }

private:
    bool Fail(const char* fault) {
        block_.fault = fault;
        return false;
    }

    // ISO/IEC 14496-3, Table 4.85: the element that does not parse.
    const char* FaultOf(ElementType type) const {
        const bool cut = bits_.Overrun();
        switch (type) {
            case ElementType::SCE:
                return cut ? "a single_channel_element is cut short" : "a single_channel_element is damaged";
            case ElementType::CPE:
                return cut ? "a channel_pair_element is cut short" : "a channel_pair_element is damaged";
            case ElementType::CCE:
                return cut ? "a coupling_channel_element is cut short" : "a coupling_channel_element is damaged";
            case ElementType::LFE:
                return cut ? "an lfe_channel_element is cut short" : "an lfe_channel_element is damaged";
            case ElementType::DSE: return "a data_stream_element is cut short";
            case ElementType::PCE:
                return cut ? "a program_config_element is cut short" : "a program_config_element is damaged";
            case ElementType::FIL: return cut ? "a fill_element is cut short" : "a fill_element is damaged";
            default: return "it is damaged";
        }
    }

    ElementType ReadType() { return static_cast<ElementType>(bits_.Read(3)); }

    bool ReadElement(ElementType type) {
        switch (type) {
            case ElementType::CCE: return ReadCouplingElement();
            case ElementType::DSE: return ReadDataStreamElement();
            case ElementType::PCE: return ReadProgramConfigElement();
            case ElementType::FIL: return ReadFillElement();
            // END has already ended the loop in Read, so only SCE, CPE and LFE get here.
            default: return ReadChannelElement(type);
        }
    }

    bool ReadChannelElement(ElementType type) {
        const BitReader start = bits_;
        ElementKey key{type, static_cast<int>(bits_.Read(4))};
        // Each match raises the number compared next: a third SCE with tag 0 matches repetitions 0
        // and 1 in turn and gets 2.
        for (const ChannelElement& earlier : block_.Elements()) key.repetition += earlier.key == key ? 1 : 0;
        channels_ += key.ChannelCount();

        ChannelElement& element = block_.elements[block_.elementCount++];
        element.key = key;
        // Mask and SBR are read only for some elements, so the slot's earlier values must go
        // first.
        element.mask.mode = StereoMask::Mode::Off;
        element.sbr.reset();
        sbrTarget_ = type == ElementType::LFE ? nullptr : &element;

        auto& [first, second] = element.streams;
        const bool commonWindow = type == ElementType::CPE && bits_.ReadFlag();
        // With a common window, one window info serves both streams, and only then is a mask
        // present.
        if (commonWindow && !DecodeWindowInfo(bits_, format_, first, &second)) return false;
        if (commonWindow && !DecodeStereoMask(bits_, first.info, element.mask)) return false;
        if (!DecodeIndividualChannelStream(bits_, format_, commonWindow, first)) return false;
        const BitReader secondStart = bits_;
        if (type == ElementType::CPE && !DecodeIndividualChannelStream(bits_, format_, commonWindow, second))
            return false;
        // An LFE's filters are parsed to keep the reader in step, then dropped so that none is
        // applied.
        if (type == ElementType::LFE) first.tns.count = 0;

        // Comes after parsing because Protect counts only bits already read. If the second channel
        // starts 150 bits in, bits 150 to 191 enter the CRC twice.
        Protect(start, kProtectedElementBits);
        if (type == ElementType::CPE) Protect(secondStart, kProtectedSecondChannelBits);
        return true;
    }

    bool ReadCouplingElement() {
        if (block_.couplingCount == kMaxCouplingElements) return false;
        const BitReader start = bits_;
        // Keeps a later SBR payload from being attached to the channel element before this one.
        sbrTarget_ = nullptr;
        if (!DecodeCouplingChannelElement(bits_, format_, block_.couplings[block_.couplingCount++])) return false;
        Protect(start, kProtectedElementBits);
        return true;
    }

    bool ReadDataStreamElement() {
        const BitReader start = bits_;
        bits_.Skip(4);  // element_instance_tag
        const bool aligned = bits_.ReadFlag();
        int count = bits_.Read(8);
        // The second byte adds to 255, so the element carries at most 510 bytes, which are passed
        // over.
        if (count == 255) count += bits_.Read(8);
        if (aligned) bits_.AlignToByte();
        bits_.Skip(8 * count);
        Protect(start, bits_.Position() - start.Position());
        return true;
    }

    bool ReadProgramConfigElement() {
        const BitReader start = bits_;
        if (!DecodeProgramConfigElement(bits_, block_.program.emplace())) return false;
        Protect(start, bits_.Position() - start.Position());
        return true;
    }

    bool ReadFillElement() {
        int count = bits_.Read(4);
        // A second byte of 0 stands for 14 bytes in all, and 255 for 269.
        if (count == 15) count += static_cast<int>(bits_.Read(8)) - 1;
        const uint64_t end = bits_.Position() + 8 * count;

        // Every payload but the dynamic range information takes the rest of the element.
        while (options_.readExtensions && bits_.Position() < end) {
            const int type = bits_.Read(4);
            if ((type == kSbrExtension || type == kSbrWithCrcExtension) && sbrTarget_ != nullptr) {
                sbrTarget_->sbr = sbr::Payload{bits_, end, type == kSbrWithCrcExtension};
            }
            if (type != kDynamicRangeExtension) break;
            if (!SkipDynamicRangeInfo(bits_) || bits_.Position() > end) return false;
        }
        // Lands on the element's end whether its payloads were read, left in part or passed over.
        // Nothing of a fill element enters the CRC.
        bits_.Seek(end);
        return true;
    }

    // Adds `count` bits from `start` to the CRC, with zeros for those that lie beyond what has been read.
    void Protect(const BitReader& start, uint64_t count) const {
        if (options_.crc == nullptr) return;
        // An element of 150 bits with 192 protected adds its 150 bits and then 42 zeros.
        const uint64_t present = std::min(count, bits_.Position() - start.Position());
        *options_.crc = CalcCrc16Bits(BitReader(), count - present, CalcCrc16Bits(start, present, *options_.crc));
    }

    BitReader& bits_;
    const StreamFormat& format_;
    const BlockOptions& options_;
    RawDataBlock& block_;
    int channels_ = 0;
    ChannelElement* sbrTarget_ = nullptr;  // The element that an SBR payload would extend.
};

}  // namespace

bool DecodeRawDataBlock(BitReader& bits, const StreamFormat& format, const BlockOptions& options, RawDataBlock& block) {
    return BlockReader(bits, format, options, block).Read();
}

}  // namespace qre::aac

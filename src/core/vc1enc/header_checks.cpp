#include "core/vc1enc/header_checks.h"

#include "core/base/os/vm_string.h"

namespace qre::vc1 {
namespace {

constexpr uint32_t kLargestFrameRateHint = 7;  // FRMRTQ_POSTPROC, 3 bits.
constexpr uint32_t kLargestBitRateHint = 31;   // BITRTQ_POSTPROC, 5 bits.
constexpr uint32_t kLargestDquant = 2;         // DQUANT.
constexpr uint32_t kLargestQuantizer = 3;      // QUANTIZER.
constexpr uint32_t kLargestLevel = 4;          // Of the advanced profile.
constexpr int kLargestRangeMapping = 7;        // RANGE_MAPY and RANGE_MAPUV.

// A field above its largest value is set to it, with the warning.
void Limit(uint32_t& field, uint32_t largest, const char* format, std::u16string& message) {
    if (field <= largest) return;
    message = vm_string_sprintf(format, static_cast<int>(field));
    field = largest;
}

}  // namespace

Status CheckSequenceHeader(StreamParameters& stream, std::u16string& message) {
    SequenceHeader& sequence = stream.sequence;
    EntryPoint& entry = stream.entry;
    if (sequence.width == 0 || sequence.height == 0) {
        message = vm_string_sprintf("Error: seq. header parameter: %d x %d\n", static_cast<int>(sequence.width),
                                    static_cast<int>(sequence.height));
        return Status::NotInitialized;
    }
    Limit(sequence.frameRateHint, kLargestFrameRateHint, "Warning: seq. header parameter: FrameRateQ (%d)> 7\n",
          message);
    Limit(sequence.bitRateHint, kLargestBitRateHint, "Warning: seq. header parameter: BitRateQ  (%d)> 31\n", message);
    Limit(sequence.tools.dquant, kLargestDquant, "Warning: seq. header parameter: m_uiDQuant (%d) >2 \n", message);
    Limit(sequence.tools.quantizer, kLargestQuantizer, "Warning: seq. header parameter: Quantazer (%d) > 7\n", message);
    if (sequence.level > kLargestLevel) {
        message = u"Error: seq. header parameter: level\n";
        return Status::NotInitialized;
    }
    if (sequence.width % 2 != 0 || sequence.height % 2 != 0) {
        message = u"Error: seq. header parameter: picture size\n";
        return Status::NotInitialized;
    }
    if (entry.closed && entry.brokenLink) {
        message = u"Warning: seq. header parameter: BrokenLink && ClosedEnryPoint\n";
        entry.brokenLink = false;
    }
    if (entry.lumaRangeMapping > kLargestRangeMapping) {
        message = u"Error: seq. header parameter: RangeMapY > 7\n";
        return Status::NotInitialized;
    }
    if (entry.chromaRangeMapping > kLargestRangeMapping) {
        message = u"Error: seq. header parameter: RangeMapUV > 7\n";
        return Status::NotInitialized;
    }
    return Status::Ok;
}

}  // namespace qre::vc1

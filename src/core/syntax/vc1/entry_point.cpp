/*
 * Supplies the parameters that pictures depend on, either copied from the sequence header or
 * parsed from an entry point. `ReadEntryPoint` reads its fields strictly in stream order, and some
 * are present only if earlier ones or the sequence header say so. On failure the output may be
 * partly filled.
 */
#include "core/syntax/vc1/entry_point.h"

namespace qre::vc1 {
namespace {

int ReadRangeMapping(BitReader& bits) {
    return bits.ReadFlag() ? static_cast<int>(bits.Read(3)) : kNoRangeMapping;
}

}  // namespace

StreamParameters::StreamParameters(const SequenceHeader& header) : sequence(header) {
    entry.tools = header.tools;
    entry.width = static_cast<int>(header.width);
    entry.height = static_cast<int>(header.height);
}

Status ReadEntryPoint(BitReader& bits, const SequenceHeader& sequence, EntryPoint& out) {
    out = {};
    out.brokenLink = bits.ReadFlag();
    out.closed = bits.ReadFlag();
    // A closed entry point overrides the broken link flag.
    if (out.closed) out.brokenLink = false;
    out.panScan = bits.ReadFlag();
    out.referenceDistance = bits.ReadFlag();
    out.tools.loopFilter = bits.ReadFlag();
    out.tools.fastUvMc = bits.ReadFlag();
    out.tools.extendedMv = bits.ReadFlag();
    out.tools.dquant = bits.Read(2);
    out.tools.variableSizeTransform = bits.ReadFlag();
    out.tools.overlap = bits.ReadFlag();
    out.tools.quantizer = bits.Read(2);
    bits.Skip(uint64_t{8} * sequence.leakyBuckets);  // HRD_FULLNESS

    const bool hasSize = bits.ReadFlag();
    // The 12 bits code even sizes from 2 to 8192: 959 means 1920.
    const uint32_t width = hasSize ? 2 * bits.Read(12) + 2 : sequence.width;
    const uint32_t height = hasSize ? 2 * bits.Read(12) + 2 : sequence.height;
    if (width > sequence.width || height > sequence.height) return Status::InvalidStream;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);

    // The flag is in the stream only with extended vectors, so the short circuit also keeps the
    // later fields aligned.
    out.extendedDifferentials = out.tools.extendedMv && bits.ReadFlag();
    out.lumaRangeMapping = ReadRangeMapping(bits);
    out.chromaRangeMapping = ReadRangeMapping(bits);
    return bits.Overrun() ? Status::InvalidStream : Status::Ok;
}

}  // namespace qre::vc1

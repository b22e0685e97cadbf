/*
 * Reads the side information of AC-3: `ParseBsi` the fields ahead of the blocks, `ParseAudioBlock`
 * all of a block up to its mantissas. A `BlockParser` lives for one block and reads the fields in
 * stream order, where earlier ones decide which later ones are present. The `AudioBlock` is
 * carried from block to block, so a field that is not sent keeps its value, and the first block of
 * a frame must send nearly everything. A false result means that the block contradicts these rules
 * or runs past the data, and leaves it partly updated.
 */
#include "core/ac3/audio_block.h"

#include <algorithm>
#include <cmath>

namespace qre::ac3 {
namespace {

constexpr int kLargestExponent = 24;
constexpr int kLfeBins = 7;
constexpr int kFirstCoupledBin = 37;
constexpr int kLeastEndBin = 73;

class BlockParser {
public:
    BlockParser(const Bsi& bsi, bool first, BitReader& bits, AudioBlock& block)
        : bsi_(bsi),
          first_(first),
          bits_(bits),
          block_(block),
          channels_(std::span(block.channels).first(bsi.FullBandChannels())),
          previousCouplingStart_(block.coupling.start),
          previousCouplingEnd_(block.coupling.end) {}

    bool Parse() {
        for (Channel& channel : channels_) channel.shortBlocks = bits_.ReadFlag();
        for (Channel& channel : channels_) channel.dither = bits_.ReadFlag();
        for (int& dynrng : std::span(block_.dynrng).first(bsi_.acmod == kDualMono ? 2 : 1)) {
            // The byte has five fraction bits, so 32 becomes 1.0 in the fixed-point format of
            // `kGainFractionBits`. Without the flag the value of the previous block stays.
            if (bits_.ReadFlag()) dynrng = bits_.ReadSigned(8) * (1 << (kGainFractionBits - 5));
        }
        if (!ReadCouplingStrategy() || !ReadCouplingCoordinates()) return false;
        ReadRematrixing();
        if (!ReadExponentStrategies() || !ReadExponents()) return false;
        if (!ReadAllocationParameters() || !ReadDeltaAllocation()) return false;
        ReadSkipField();
        // Set only after `ReadExponentStrategies` has looked at it, so that the first coupled
        // block of a frame can't reuse coupling exponents that were never sent.
        block_.couplingSeen |= block_.couplingInUse;
        // Overruns are tested once at the end, since none of the loops above depends on the data
        // running out.
        return !bits_.Overrun();
    }

private:
    int Read(int count) { return static_cast<int>(bits_.Read(count)); }

    bool ReadCouplingStrategy() {
        // Without a new strategy the old one stays in force, which the first block doesn't have.
        if (!bits_.ReadFlag()) return !first_;
        block_.couplingInUse = bits_.ReadFlag();
        // The order of the operands matters: the flag is in the stream only when coupling is in
        // use, and must not be read otherwise.
        for (Channel& channel : channels_) channel.coupled = block_.couplingInUse && bits_.ReadFlag();
        block_.phaseFlagsInUse = block_.couplingInUse && bsi_.acmod == kStereo && bits_.ReadFlag();
        if (!block_.couplingInUse) return true;
        block_.coupling.start = kFirstCoupledBin + kSubBandBins * Read(4);
        block_.coupling.end = kLeastEndBin + kSubBandBins * Read(4);
        // The first sub-band has no flag, as it can't continue a band.
        for (int i = 1; i < block_.CouplingSubBands(); ++i) block_.continuesBand[i] = bits_.ReadFlag();
        // The two codes can cross: with 12 bins to a sub-band, a start code of 4 and an end code
        // of 0 give 85 and 73. No sub-band is left then, and the block is refused.
        return block_.CouplingSubBands() >= 1;
    }

    // Reads a value at the start of each coupling band, and gives it to all sub-bands of the band.
    template <class Value, class ReadValue>
    void ReadForEachBand(std::array<Value, kCouplingSubBands>& values, ReadValue read) {
        // Flags of 0, 1, 1, 0 call `read` twice and give a, a, a, b.
        for (int i = 0; i < block_.CouplingSubBands(); ++i)
            values[i] = block_.continuesBand[i] ? values[i - 1] : read();
    }

    bool ReadCouplingCoordinates() {
        bool anySent = false;
        for (Channel& channel : channels_) {
            if (!channel.coupled) continue;
            if (!bits_.ReadFlag()) {
                // The flag falls once a channel has received coordinates, and from then on they
                // may be kept from block to block.
                if (channel.coordinatesDue) return false;
                continue;
            }
            channel.coordinatesDue = false;
            anySent = true;
            const int master = 3 * Read(2);
            ReadForEachBand(channel.coordinates, [&] {
                const int exponent = Read(4);
                const auto mantissa = static_cast<float>(Read(4));
                // Exponent 15 has no implied leading one. Exponent 2, mantissa 8 and a master of 3
                // give 24/32 x 2^(3 - 2 - 3) = 0.1875; the 3 is the decoder's factor of 8.
                return std::ldexp(exponent == 15 ? mantissa / 16 : (mantissa + 16) / 32, 3 - exponent - master);
            });
        }
        if (!block_.phaseFlagsInUse || !anySent) return true;
        std::array<float, kCouplingSubBands> signs{};
        ReadForEachBand(signs, [&] { return bits_.ReadFlag() ? -1.0F : 1.0F; });
        auto& right = channels_[1].coordinates;
        // `copysign` replaces the sign where a product would combine it with the old one, which
        // matters when only the left channel sent new coordinates.
        for (size_t i = 0; i < right.size(); ++i) right[i] = std::copysign(right[i], signs[i]);
        return true;
    }

    void ReadRematrixing() {
        if (bsi_.acmod != kStereo || !bits_.ReadFlag()) return;
        // Coupling limits the rematrixing bands to those below its start: start codes of 0, 1, 2
        // and 3 give 2, 3, 3 and 4 bands.
        const int begin = (block_.coupling.start - kFirstCoupledBin) / kSubBandBins;
        block_.rematrixBands = !block_.couplingInUse || begin > 2 ? 4 : std::min(begin + 2, 3);
        for (int i = 0; i < block_.rematrixBands; ++i) block_.rematrixed[i] = bits_.ReadFlag();
    }

    bool ReadExponentStrategies() {
        Channel& coupling = block_.coupling;
        const bool startMoved = coupling.start != previousCouplingStart_;
        coupling.exponentStrategy = bits_.Read(block_.couplingInUse ? 2 : 0);
        // Strategy 0 reuses the exponents of the previous block, which fit only if the coupling
        // range is still the same.
        if (block_.couplingInUse && coupling.exponentStrategy == 0 &&
            (!block_.couplingSeen || startMoved || coupling.end != previousCouplingEnd_)) {
            return false;
        }
        for (Channel& channel : channels_) {
            channel.exponentStrategy = bits_.Read(2);
            // A coupled channel ends where coupling starts, so its old exponents no longer fit
            // once that start has moved.
            if (channel.exponentStrategy == 0 && (first_ || (channel.coupled && startMoved))) return false;
        }
        block_.lfe.exponentStrategy = bits_.Read(bsi_.lfeon ? 1 : 0);
        block_.lfe.end = kLfeBins;
        for (Channel& channel : channels_) {
            if (channel.exponentStrategy == 0) continue;
            // The bandwidth code is read only for channels that are not coupled. Codes above 60
            // count as 60, which keeps the end at 253 or below.
            channel.end = channel.coupled ? coupling.start : kLeastEndBin + 3 * std::min(Read(6), 60);
        }
        return !first_ || !bsi_.lfeon || block_.lfe.exponentStrategy != 0;
    }

    // A/52, 7.1.3. False for an exponent out of range.
    bool DecodeExponentSet(Channel& channel) {
        if (channel.exponentStrategy == 0) return true;
        // Strategies 1, 2 and 3 give each exponent to 1, 2 or 4 bins.
        const int repeats = 1 << (channel.exponentStrategy - 1);
        int exponent = Read(4);
        int bin = channel.start;
        if (&channel == &block_.coupling) {
            // The coupling channel's first value is only a reference for the differences, sent at
            // half its size. In the other channels it is the exponent of the first bin.
            exponent *= 2;
        } else {
            channel.exponents[bin++] = exponent;
        }
        while (bin < channel.end) {
            int group = Read(7);
            if (group >= 125) group = 0;
            // A group holds three base-5 digits, each standing for a step from -2 to 2: 86 = 3 x
            // 25 + 2 x 5 + 1 gives +1, 0 and -1.
            for (const int step : {group / 25, group / 5 % 5, group % 5}) {
                exponent += step - 2;
                // The last group may run past the end: with an end of 76 and four bins to an
                // exponent, seven groups reach bin 85. Those surplus values are stored but not
                // checked.
                if (bin < channel.end && (exponent < 0 || exponent > kLargestExponent)) return false;
                for (int i = 0; i < repeats; ++i) channel.exponents[bin++] = exponent;
            }
        }
        return true;
    }

    bool ReadExponents() {
        if (!DecodeExponentSet(block_.coupling)) return false;
        for (Channel& channel : channels_) {
            if (!DecodeExponentSet(channel)) return false;
            if (channel.exponentStrategy != 0) bits_.Skip(2);  // gainrng
        }
        return DecodeExponentSet(block_.lfe);
    }

    void ReadFineOffset(Channel& channel) {
        channel.fineSnrOffset = Read(4);
        channel.fastGainCode = bits_.Read(3);
    }

    bool ReadAllocationParameters() {
        AllocationParameters& parameters = block_.allocation;
        const bool hasCurve = bits_.ReadFlag();
        if (hasCurve) {
            parameters.slowDecayCode = bits_.Read(2);
            parameters.fastDecayCode = bits_.Read(2);
            parameters.slowGainCode = bits_.Read(2);
            parameters.kneeCode = bits_.Read(2);
            parameters.floorCode = bits_.Read(3);
        }
        const bool hasOffsets = bits_.ReadFlag();
        if (hasOffsets) {
            parameters.coarseSnrOffset = Read(6);
            if (block_.couplingInUse) ReadFineOffset(block_.coupling);
            for (Channel& channel : channels_) ReadFineOffset(channel);
            if (bsi_.lfeon) ReadFineOffset(block_.lfe);
        }
        const bool hasLeaks = block_.couplingInUse && bits_.ReadFlag();
        if (hasLeaks) {
            // A code of 2 becomes 256 x 5 = 1280.
            parameters.couplingFastLeak = 256 * (Read(3) + 3);
            parameters.couplingSlowLeak = 256 * (Read(3) + 3);
        }
        // Must come before `ReadDeltaAllocation`, which may still raise the flag but doesn't clear
        // it.
        block_.allocationChanged = hasCurve || hasOffsets || hasLeaks;
        return !first_ || (hasCurve && hasOffsets && hasLeaks == block_.couplingInUse);
    }

    bool ReadDeltas(uint32_t strategy, Channel& channel) {
        if (strategy != 0) {
            channel.deltas.fill(0);
            channel.deltaBands = 0;
        }
        // Kept deltas must still fall within the bands, from wherever the coupling channel now starts.
        if (strategy != 1) return BandOf(channel.start) + channel.deltaBands <= kBands;
        int band = 0;
        for (int segments = Read(3) + 1; segments > 0; --segments) {
            band += Read(5);
            const int length = Read(4);
            const int code = Read(3);
            // Each segment starts where the last one ended plus its own offset, so the sum has to
            // be checked before the fill writes.
            if (BandOf(channel.start) + band + length > kBands) return false;
            // There is no code for 0: codes 0 to 3 give -512 to -128, and 4 to 7 give 128 to 512.
            std::fill_n(channel.deltas.begin() + band, length, 128 * (code < 4 ? code - 4 : code - 3));
            band += length;
            channel.deltaBands = band;
        }
        return true;
    }

    bool ReadDeltaAllocation() {
        if (!bits_.ReadFlag()) return true;
        block_.allocationChanged = true;
        const uint32_t couplingStrategy = bits_.Read(block_.couplingInUse ? 2 : 0);
        std::array<uint32_t, kMaxFullBand> strategies{};
        // The strategies of all channels precede the first segment in the stream, so they are
        // collected before any deltas are read.
        for (size_t i = 0; i < channels_.size(); ++i) strategies[i] = bits_.Read(2);
        bool good = !block_.couplingInUse || ReadDeltas(couplingStrategy, block_.coupling);
        for (size_t i = 0; i < channels_.size(); ++i) good = good && ReadDeltas(strategies[i], channels_[i]);
        return good;
    }

    void ReadSkipField() {
        if (!bits_.ReadFlag()) return;
        const uint64_t bytes = bits_.Read(9);
        // Taken before the contents are looked at, so that the final seek lands on the mantissas
        // whatever was read in between.
        const uint64_t end = bits_.Position() + 8 * bytes;
        if (bytes > 0 && block_.couplingInUse && bits_.ReadFlag()) {
            block_.targetMode = bits_.Read(3);
            if (bits_.ReadFlag()) {
                ReadForEachBand(block_.adjustmentLevels, [&] { return Read(4); });
            } else {
                for (int i = 0; i < block_.CouplingSubBands(); ++i) block_.adjustmentLevels[i] = Read(4);
            }
            // Then the field was only padding.
            if (bits_.Position() > end) block_.adjustmentLevels.fill(0);
        }
        bits_.Seek(end);
    }

    const Bsi& bsi_;
    bool first_;
    BitReader& bits_;
    AudioBlock& block_;
    std::span<Channel> channels_;
    // The coupling range before this block, copied at construction because `ReadCouplingStrategy`
    // overwrites it.
    int previousCouplingStart_;
    int previousCouplingEnd_;
};

}  // namespace

Bsi ParseBsi(const FrameHeader& header, BitReader& bits) {
    Bsi bsi{header};
    // `bits` must stand at the start of the frame; the header's fields were already parsed.
    bits.Skip(header.bitCount);
    for (Bsi::Programme& programme : std::span(bsi.programmes).first(header.acmod == kDualMono ? 2 : 1)) {
        const auto dialnorm = static_cast<float>(bits.Read(5));
        // A level of 31 gives a gain of 1, and 25 gives 2^-1 = 0.5. A level of 0 leaves the
        // default gain.
        if (dialnorm != 0) programme.dialogueGain = std::exp2((dialnorm - 31) / 6);
        programme.hasCompr = bits.ReadFlag();
        if (programme.hasCompr) programme.compr = bits.ReadSigned(8) * (1 << (kGainFractionBits - 4));
        if (bits.ReadFlag()) bits.Skip(8);  // langcod
        if (bits.ReadFlag()) bits.Skip(7);  // mixlevel, roomtyp
    }
    bits.Skip(2);                                                      // copyrightb, origbs
    if (bits.ReadFlag()) bits.Skip(14);                                // timecod1
    if (bits.ReadFlag()) bits.Skip(14);                                // timecod2
    if (bits.ReadFlag()) bits.Skip(uint64_t{8} * (bits.Read(6) + 1));  // addbsi
    return bsi;
}

bool ParseAudioBlock(const Bsi& bsi, bool first, BitReader& bits, AudioBlock& block) {
    if (first) {
        // A frame starts afresh but for the rematrixing, which its first block may leave unsent
        // and so takes over from the frame before.
        const AudioBlock fresh = {.rematrixBands = block.rematrixBands, .rematrixed = block.rematrixed};
        block = fresh;
    }
    return BlockParser(bsi, first, bits, block).Parse();
}

}  // namespace qre::ac3

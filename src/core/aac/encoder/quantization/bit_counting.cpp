/*
 * Finds the codebook for each band that makes sections and spectral data shortest together.
 * BandPricer prices a band's quantised lines under each codebook, and SectionTrellis weighs, band
 * by band, staying in a section against opening another, then traces the cheapest path back.
 * CountSpectralBits starts a new trellis for each group of maxSfb bands, so no section crosses
 * from one group into the next.
 */
#include "core/aac/encoder/quantization/bit_counting.h"

#include <cstdlib>

#include "core/aac/encoder/signed_codebooks.h"

namespace qre::aac::encoder {
namespace {

constexpr int kCodebookCount = kEscapeCodebook + 1;
constexpr int kCodebookBits = 4;
constexpr int kImpossible = 32767;
constexpr int kMaxLongBands = 51;

using PerCodebook = std::array<int, kCodebookCount>;

// The codebooks below the last come in twins of the same dimension and range. With the lengths of both packed into one
// word, a single pass prices the two.
template <int kFirstCodebook, int kDimension, int kLargest>
class TwinCodebooks {
public:
    TwinCodebooks() {
        const auto& first = SignedCodebookOf(kFirstCodebook).words;
        const auto& second = SignedCodebookOf(kFirstCodebook + 1).words;
        // The first codebook's length sits in the low 16 bits, the second's above. Lengths 5 and 7
        // plus lengths 3 and 4 add up to 8 below and 11 above in one sum. The low sum must stay
        // under 65536, or it would carry into the other.
        for (size_t i = 0; i < first.size(); ++i) lengths_.push_back(first[i].length | second[i].length << kShift);
    }

    void Price(std::span<const int16_t> lines, int largest, PerCodebook& costs) const {
        // Leaves both prices at kImpossible. It also keeps the tuple index inside the table.
        if (largest > kLargest) return;
        int sums = 0;
        for (size_t i = 0; i < lines.size(); i += kDimension)
            sums += lengths_[TupleIndex(&lines[i], kDimension, kLargest)];
        costs[kFirstCodebook] = sums & ((1 << kShift) - 1);
        costs[kFirstCodebook + 1] = sums >> kShift;
    }

private:
    static constexpr int kShift = 16;

    std::vector<int> lengths_;
};

class BandPricer {
public:
    PerCodebook CountBandCodebookBits(std::span<const int16_t> lines, int largest) const {
        PerCodebook costs;
        costs.fill(kImpossible);
        // Only an all-zero band may use this codebook. The others still get a price for such a
        // band, so that a section can run on through it.
        if (largest == 0) costs[kZeroCodebook] = 0;
        upTo1_.Price(lines, largest, costs);
        upTo2_.Price(lines, largest, costs);
        upTo4_.Price(lines, largest, costs);
        upTo7_.Price(lines, largest, costs);
        upTo12_.Price(lines, largest, costs);
        costs[kEscapeCodebook] = CountEscapeCodebookBits(lines, largest);
        return costs;
    }

private:
    int CountEscapeCodebookBits(std::span<const int16_t> lines, int largest) const {
        int bits = 0;
        // Without a value at the escape magnitude no sequences follow, and the plain tuple index
        // is enough.
        if (largest < kEscapeMagnitude) {
            for (size_t i = 0; i < lines.size(); i += 2)
                bits += escapeWords_[TupleIndex(&lines[i], 2, kEscapeMagnitude)].length;
            return bits;
        }
        for (size_t i = 0; i < lines.size(); i += 2) bits += escapeWords_[EscapePairIndex(&lines[i])].length;
        for (const int value : lines) {
            // The escape sequence comes on top of the pair's word, and its length depends on the
            // magnitude.
            if (std::abs(value) >= kEscapeMagnitude) bits += EscapeSequence(std::abs(value)).length;
        }
        return bits;
    }

    TwinCodebooks<1, 4, 1> upTo1_;
    TwinCodebooks<3, 4, 2> upTo2_;
    TwinCodebooks<5, 2, 4> upTo4_;
    TwinCodebooks<7, 2, 7> upTo7_;
    TwinCodebooks<9, 2, 12> upTo12_;
    const CodeWord* escapeWords_ = SignedCodebookOf(kEscapeCodebook).words.data();
};

// A trellis over the bands of one window group, whose states are the codebooks.
class SectionTrellis {
public:
    // With these totals and a bestTotal_ of 0, the first band opens a section in each codebook.
    explicit SectionTrellis(int lengthBits) : lengthBits_(lengthBits) { totals_.fill(kImpossible); }

    void AddBand(const PerCodebook& costs) {
        // With 5 length bits this is 30: the 31st band fills the field with its escape value, so a
        // second field is paid for and the run starts again from 0.
        const int longestRun = (1 << lengthBits_) - 2;  // that needs no further length field
        const int opening = bestTotal_ + kCodebookBits + lengthBits_;
        for (int book = 0; book < kCodebookCount; ++book) {
            const bool escapes = runs_[book] == longestRun;
            const int continuing = totals_[book] + (escapes ? lengthBits_ : 0);
            // Continuing wins ties. For the best codebook itself it costs at most a length field,
            // while opening costs the codebook bits too, so a path never reopens the codebook it
            // is in.
            const bool continues = continuing <= opening;
            const int continuedRun = escapes ? 0 : runs_[book] + 1;
            runs_[book] = continues ? continuedRun : 1;
            predecessors_[bands_][book] = continues ? book : bestBook_;
            totals_[book] = costs[book] + std::min(continuing, opening);
        }
        // Updated only after the loop, which needs the best path up to the band before, both for
        // `opening` and for the predecessors.
        bestBook_ = static_cast<int>(std::ranges::min_element(totals_) - totals_.begin());
        bestTotal_ = totals_[bestBook_];
        ++bands_;
    }

    // Writes the codebook of each band on the cheapest path, and returns its bits.
    int ChooseSectionCodebooks(int* codebooks) const {
        int book = bestBook_;
        for (int band = bands_ - 1; band >= 0; --band) {
            codebooks[band] = book;
            // The table tells which codebook the band before had, so the path can only be read
            // from the last band backwards.
            book = predecessors_[band][book];
        }
        return bestTotal_;
    }

private:
    int lengthBits_;
    int bands_ = 0;
    int bestBook_ = 0;
    int bestTotal_ = 0;
    PerCodebook totals_{};
    PerCodebook runs_{};  // The length of the open section, less its escapes.
    std::array<PerCodebook, kMaxLongBands> predecessors_;
};

}  // namespace

int CountSpectralBits(const PerBand<int>& largest, AACChannelStream& stream) {
    // Built once, at the first call, as the packed lengths are the same for all streams.
    static const BandPricer kPricer;
    int bits = 0;
    for (int first = 0; first < stream.BandCount(); first += stream.maxSfb) {
        SectionTrellis trellis(stream.SectionLengthBits());
        for (int band = first; band < first + stream.maxSfb; ++band) {
            trellis.AddBand(kPricer.CountBandCodebookBits(stream.BandOf(stream.spectrum, band), largest[band]));
        }
        bits += trellis.ChooseSectionCodebooks(&stream.codebooks[first]);
    }
    return bits;
}

}  // namespace qre::aac::encoder

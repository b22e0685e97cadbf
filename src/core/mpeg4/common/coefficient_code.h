// The codes for the (last, run, level) events of a block (ISO/IEC 14496-2, 7.4.1), for reading and for writing.
#pragma once

#include <span>

#include "bitstream/bit_writer.h"
#include "core/mpeg4/common/tables.h"
#include "core/mpeg4/common/texture.h"

namespace qre::mpeg4 {

class CoefficientCode {
public:
    static const CoefficientCode& Intra(bool reversible);
    static const CoefficientCode& Inter(bool reversible);
    static const CoefficientCode& ShortHeader();

    /// Reads a block's events from scan position `first` on into `levels`, which must be zeros. False for damage.
    [[nodiscard]] bool Read(BitReader& bits, const Scan& scan, int first, Block& levels) const;
    /// Writes the levels from scan position `first` on, of which one at least is not 0.
    void Write(BitWriter& bits, const Scan& scan, int first, const Block& levels) const;

private:
    enum class Escape { ThreeModes, Reversible, ShortHeader };
    struct Event {
        int last = 0;
        int run = 0;
        int level = 0;  // 0 stands for damage.
    };
    static constexpr int kLevelLimit = 32;  // Above every level that has a code word.

    CoefficientCode(std::span<const h263::CoefficientCode> codes, Escape escape);

    Event ReadEscaped(BitReader& bits) const;
    CodeWord Find(int last, int run, int magnitude) const;
    void WriteEvent(BitWriter& bits, Event event) const;
    void WriteEscaped(BitWriter& bits, Event event) const;

    Escape escape_;
    Vlc vlc_;
    CodeWord words_[2][64][kLevelLimit]{};
    uint8_t largestLevel_[2][64]{};         // LMAX.
    uint8_t largestRun_[2][kLevelLimit]{};  // RMAX.
};

}  // namespace qre::mpeg4

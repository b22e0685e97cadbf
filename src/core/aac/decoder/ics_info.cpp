/*
 * Reads a channel's window sequence, shape, coded band count and window grouping, refusing more
 * bands than the rate's table holds.
 */
#include "core/aac/decoder/ics_info.h"

namespace qre::aac {

bool DecodeIcsInfo(BitReader& bits, const BandTables& tables, IcsInfo& info) {
    bits.Skip(1);  // ics_reserved_bit
    info.sequence = static_cast<WindowSequence>(bits.Read(2));
    info.shape = static_cast<WindowShape>(bits.Read(1));
    info.bands = info.IsShort() ? &tables.shortWindow : &tables.longWindow;
    info.maxSfb = bits.Read(info.IsShort() ? 4 : 6);
    if (info.maxSfb > info.bands->Count()) return false;

    info.groupCount = 1;
    info.groupLengths = {1};
    // A set bit extends the current group: 1,1,0,1,1,1,1 gives groups of 3 and 5.
    for (int window = 1; window < info.WindowCount(); ++window) {
        if (!bits.ReadFlag()) ++info.groupCount;
        ++info.groupLengths[info.groupCount - 1];
    }
    return true;
}

}  // namespace qre::aac

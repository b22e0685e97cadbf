/*
 * Builds the eight bytes at an offset into a big-endian word, with zeros for those past the end.
 */
#include "bitstream/bit_reader.h"

namespace qre {

uint64_t BitReader::LoadTail(const uint8_t* data, size_t size, size_t offset) {
    uint64_t word = 0;
    for (size_t i = offset; i < offset + 8; ++i) word = word << 8 | (i < size ? data[i] : 0);
    return word;
}

}  // namespace qre

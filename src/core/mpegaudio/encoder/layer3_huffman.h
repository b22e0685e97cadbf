// Chooses the Huffman tables for a granule's quantised values, counts their bits and writes them.
#pragma once

#include "core/mpegaudio/encoder/layer3_setup.h"

namespace qre::mpegaudio {

/// Sets the granule's regions and tables for its `values`, and returns their bits.
int CountHuffmanBits(const Layer3Setup& setup, GranuleWork& granule);

/// Writes the bits that `CountHuffmanBits` counted.
void WriteHuffmanGranule(const BandLayout& layout, const GranuleWork& granule, BitWriter& bits);

}  // namespace qre::mpegaudio

/*
 * Turns a list of code words into one vector of linked tables, which `Decode` indexes with the
 * next bits of the stream. Words that fit a table's width fill entries there; longer ones are
 * grouped by their first bits and go, shortened, into a further table made by recursion.
 */
#include "bitstream/vlc.h"

#include <algorithm>
#include <cassert>
#include <map>

namespace qre {
namespace {

std::vector<VlcCode> NumberWords(std::span<const CodeWord> words) {
    std::vector<VlcCode> codes;
    // Gaps are numbered too, so that a symbol remains the index of its word. `AddTable` drops them
    // later.
    for (const CodeWord& word : words) codes.push_back({word.bits, word.length, static_cast<int16_t>(codes.size())});
    return codes;
}

}  // namespace

Vlc::Vlc(std::span<const VlcCode> codes, int rootBits) : rootBits_(rootBits) {
    AddTable(codes, rootBits);
    // Links hold an offset in 16 bits, which `Decode` reads back as unsigned.
    assert(entries_.size() <= 0x10000);
}

Vlc::Vlc(std::span<const CodeWord> words, int rootBits) : Vlc(NumberWords(words), rootBits) {}

size_t Vlc::AddTable(std::span<const VlcCode> codes, int width) {
    const size_t base = entries_.size();
    // New entries are `kInvalid` with length 0. Those that no word claims stay so and make
    // `Decode` report bad bits.
    entries_.resize(base + (size_t{1} << width));

    std::map<uint32_t, std::vector<VlcCode>> tailsByPrefix;
    for (const VlcCode& code : codes) {
        if (code.length == 0) continue;
        const int excess = code.length - width;
        if (excess > 0) {
            const uint32_t tail = code.bits & ((1u << excess) - 1);
            tailsByPrefix[code.bits >> excess].push_back({tail, static_cast<uint8_t>(excess), code.symbol});
        } else {
            assert(entries_[base + (code.bits << -excess)].length == 0 && "the code is not prefix-free");
            // A short word owns every index that begins with it. At width 9, the word 101 fills
            // the 64 entries from 320.
            std::fill_n(&entries_[base + (code.bits << -excess)], 1 << -excess, Entry{code.symbol, code.length});
        }
    }
    for (const auto& [prefix, tails] : tailsByPrefix) {
        const int tailWidth = std::min<int>(std::ranges::max(tails, {}, &VlcCode::length).length, rootBits_);
        const size_t offset = AddTable(tails, tailWidth);
        // The negative length marks a link. With 9 root bits, a lone 12-bit word leaves a 3-bit
        // tail, so its link has length -3 and leads to 8 entries. The link is stored by index
        // after the recursion, which may have moved the vector.
        entries_[base + prefix] = {static_cast<int16_t>(offset), static_cast<int16_t>(-tailWidth)};
    }
    return base;
}

}  // namespace qre

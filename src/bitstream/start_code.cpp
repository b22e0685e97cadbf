/*
 * Finds pairs of zero bytes by what follows them, and builds the start code search and both
 * directions of the escaping on that one search. The escaping functions copy the stretch up to a
 * pair, add or drop the 03, and search again in the rest. Their input must not lie in the vector
 * that they write, since that vector is cleared or may be reallocated.
 */
#include "bitstream/start_code.h"

#include <emmintrin.h>

#include <bit>

namespace qre {
namespace {

// This is both the byte that is inserted and the highest value that needs it inserted before it.
constexpr uint8_t kEscapeByte = 3;

// The offset of the first two zeros at or after `from` that a byte from `low` to `high` follows, else the size.
size_t FindZeroPair(std::span<const uint8_t> bytes, size_t from, uint8_t low, uint8_t high) {
    constexpr size_t kStep = sizeof(__m128i);
    const auto load = [&](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&bytes[at])); };
    const auto endsWell = [&](size_t at) { return bytes[at + 2] >= low && bytes[at + 2] <= high; };

    const auto zeroPairs = [&](size_t at) {
        // A byte of the OR is zero only if a byte and its successor both are, so a set byte k
        // marks a pair at `at + k`.
        return _mm_cmpeq_epi8(_mm_or_si128(load(at), load(at + 1)), _mm_setzero_si128());
    };

    // Most of a coded picture has no two zeros in a row: 64 bytes are passed over on one test.
    constexpr size_t kBlock = 4 * kStep;
    // The two extra bytes are for a pair at offset 63: its second zero is at 64 and the byte that
    // decides is at 65.
    for (; from + kBlock + 2 <= bytes.size(); from += kBlock) {
        const __m128i first = zeroPairs(from), second = zeroPairs(from + kStep);
        const __m128i third = zeroPairs(from + 2 * kStep), fourth = zeroPairs(from + 3 * kStep);
        const __m128i any = _mm_or_si128(_mm_or_si128(first, second), _mm_or_si128(third, fourth));
        if (_mm_movemask_epi8(any) == 0) continue;
        const auto bits = [](__m128i pairs, int shift) {
            return uint64_t{uint16_t(_mm_movemask_epi8(pairs))} << shift;
        };
        // The lowest set bit is the earliest pair, and `mask & (mask - 1)` clears it, so
        // candidates are tried in the order of the buffer. In 00 00 00 01 the pair at 0 fails for
        // a start code and the one at 1 is taken.
        for (uint64_t mask = bits(first, 0) | bits(second, 16) | bits(third, 32) | bits(fourth, 48); mask != 0;
             mask &= mask - 1) {
            const size_t at = from + std::countr_zero(mask);
            if (endsWell(at)) return at;
        }
    }
    for (; from + kStep + 2 <= bytes.size(); from += kStep) {
        for (unsigned mask = _mm_movemask_epi8(zeroPairs(from)); mask != 0; mask &= mask - 1) {
            const size_t at = from + std::countr_zero(mask);
            if (endsWell(at)) return at;
        }
    }
    // The last bytes are too few for a vector load. A pair that ends the buffer has no byte after
    // it and is not found.
    for (; from + 3 <= bytes.size(); ++from) {
        if (bytes[from] == 0 && bytes[from + 1] == 0 && endsWell(from)) return from;
    }
    return bytes.size();
}

}  // namespace

size_t FindStartCode(std::span<const uint8_t> bytes, size_t from) {
    return FindZeroPair(bytes, from, 1, 1);
}

void RemoveEmulationPrevention(std::span<const uint8_t> escaped, std::vector<uint8_t>& payload) {
    payload.clear();
    // Searching afresh behind the removed 03 keeps zeros on its two sides from counting as a pair.
    // 00 00 03 00 00 03 01 becomes 00 00 00 00 01.
    for (size_t at; (at = FindZeroPair(escaped, 0, kEscapeByte, kEscapeByte)) < escaped.size();) {
        payload.insert(payload.end(), escaped.data(), escaped.data() + at + 2);
        escaped = escaped.subspan(at + 3);
    }
    payload.insert(payload.end(), escaped.begin(), escaped.end());
}

void AppendWithEmulationPrevention(std::span<const uint8_t> payload, std::vector<uint8_t>& escaped) {
    for (size_t at; (at = FindZeroPair(payload, 0, 0, kEscapeByte)) < payload.size();) {
        escaped.insert(escaped.end(), payload.data(), payload.data() + at + 2);
        escaped.push_back(kEscapeByte);
        // The byte after the pair stays in the rest, as it may itself begin the next pair: 00 00
        // 00 00 01 becomes 00 00 03 00 00 03 01.
        payload = payload.subspan(at + 2);
    }
    escaped.insert(escaped.end(), payload.begin(), payload.end());
}

}  // namespace qre

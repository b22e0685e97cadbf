/*
 * Expands the spectrum codebooks so that one lookup by the index of a signed tuple gives the
 * complete word, signs included. The tables are built on first use and shared from then on.
 */
#include "core/aac/encoder/signed_codebooks.h"

#include <array>
#include <cstdlib>

namespace qre::aac::encoder {
namespace {

// Reads the index as digits in base `radix`, first value first. With a largest value of 1 and four
// values, index 64 is (1, 0, -1, 0): the magnitudes give index 10 in base 2, and the sign bits are
// 01, as zeros have none.
CodeWord WordWithSigns(const SpectrumCodebook& book, int tupleIndex, int tupleCount) {
    const int radix = 2 * book.largest + 1;
    int magnitudeIndex = 0;
    CodeWord signs;
    for (int weight = tupleCount / radix; weight > 0; weight /= radix) {
        const int value = tupleIndex / weight % radix - book.largest;
        magnitudeIndex = magnitudeIndex * (book.largest + 1) + std::abs(value);
        if (value == 0) continue;
        signs.bits = signs.bits << 1 | (value < 0 ? 1 : 0);
        ++signs.length;
    }
    const CodeWord word = book.words[magnitudeIndex];
    return {word.bits << signs.length | signs.bits, static_cast<uint8_t>(word.length + signs.length)};
}

SignedCodebook MakeSigned(const SpectrumCodebook& book) {
    int tupleCount = 1;
    for (int i = 0; i < book.dimension; ++i) tupleCount *= 2 * book.largest + 1;
    SignedCodebook result{.dimension = book.dimension, .largest = book.largest};
    for (int index = 0; index < tupleCount; ++index) {
        result.words.push_back(book.isSigned ? book.words[index] : WordWithSigns(book, index, tupleCount));
    }
    return result;
}

}  // namespace

const SignedCodebook& SignedCodebookOf(int codebook) {
    static const auto kBooks = [] {
        // Entry 0 stays empty, so it must not be asked for.
        std::array<SignedCodebook, kEscapeCodebook + 1> books;
        for (int book = 1; book <= kEscapeCodebook; ++book) books[book] = MakeSigned(SpectrumCodebookOf(book));
        return books;
    }();
    return kBooks[codebook];
}

}  // namespace qre::aac::encoder

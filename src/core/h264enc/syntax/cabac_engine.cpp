/*
 * Builds the tables that drive bin coding and does the encoder's rarer work: starting a slice,
 * moving finished words out and closing the slice. The per-bin code calls PutWord once 32 bits
 * have gathered above the low register. PutWord holds back words that a later carry could still
 * change, and ReleaseHeldWords writes them once that carry is known. Finish must come last, as it
 * writes what is still held.
 */
#include "core/h264enc/syntax/cabac_engine.h"

namespace qre::h264::enc {
namespace {

// The estimated sizes of the more and of the less probable symbol, by pStateIdx.
constexpr std::array<uint16_t, 64> kMpsCost = {
    246, 232, 220, 206, 192, 179, 167, 157, 148, 138, 129, 122, 115, 108, 102, 96, 90, 85, 80, 75, 72, 67,
    64,  60,  57,  54,  51,  48,  45,  43,  41,  39,  36,  35,  33,  31,  30,  28, 26, 25, 24, 23, 21, 20,
    19,  18,  17,  16,  15,  15,  14,  13,  13,  12,  11,  11,  10,  9,   9,   9,  8,  8,  7,  2};
constexpr std::array<uint16_t, 64> kLpsCost = {
    266,  282,  296,  314,  334,  353,  373,  391,  410,  430,  450,  468,  488,  507,  526,  545,
    566,  584,  603,  624,  641,  662,  679,  700,  720,  738,  757,  776,  796,  813,  835,  852,
    874,  893,  912,  933,  948,  967,  987,  1008, 1024, 1044, 1065, 1087, 1106, 1120, 1141, 1164,
    1180, 1198, 1216, 1237, 1249, 1280, 1294, 1313, 1338, 1358, 1366, 1385, 1409, 1430, 1451, 1928};

}  // namespace

constexpr std::array<std::array<CabacStep, 2>, 128> kCabacSteps = [] {
    std::array<std::array<CabacStep, 2>, 128> steps{};
    for (int state = 0; state < 128; ++state) {
        const int index = state >> 1;
        const int mps = state & 1;
        // At index 0 a less probable symbol swaps the roles of the two symbols: state 0 with bin 1
        // moves to an odd state, whose more probable symbol is 1.
        const int mpsAfterLps = index == 0 ? 1 - mps : mps;
        steps[state][mps] = {static_cast<CabacState>(2 * kTransIdxMps[index] + mps), kMpsCost[index]};
        steps[state][1 - mps] = {static_cast<CabacState>(2 * kTransIdxLps[index] + mpsAfterLps), kLpsCost[index]};
    }
    return steps;
}();

constexpr std::array<CabacTransition, 4 * 128> kCabacTransitions = [] {
    std::array<CabacTransition, 4 * 128> transitions{};
    for (int state = 0; state < 128; ++state) {
        for (int quarter = 0; quarter < 4; ++quarter)
            transitions[4 * state + quarter] = {
                kRangeTabLps[state >> 1][quarter], {kCabacSteps[state][0].next, kCabacSteps[state][1].next}, 0};
    }
    return transitions;
}();

CabacContexts InitialCabacContexts(SliceType type, int cabacInitIdc, int sliceQp) {
    CabacContexts contexts;
    std::ranges::transform(
        kCabacInit[type == SliceType::I ? 0 : 1 + cabacInitIdc], contexts.begin(),
        [&](CabacInitValue value) { return static_cast<CabacState>(InitialCabacState(value, sliceQp)); });
    return contexts;
}

H264EncBitstream::H264EncBitstream(BitWriter& out, const CabacContexts& contexts) : contexts_(contexts), out_(out) {
    // cabac_alignment_one_bit: CABAC slice data starts on a byte boundary, and the padding
    // consists of ones.
    out_.AlignToByte(true);
}

void H264EncBitstream::PutWord() {
    pendingBits_ -= 32;
    // With 35 bits pending, 3 stay behind: the shift by 13 puts the word in bits 0 to 31 and the
    // carry in bit 32.
    const uint64_t wordAndCarry = low_ >> (pendingBits_ + kLowBits);
    low_ -= wordAndCarry << (pendingBits_ + kLowBits);
    // A word of all ones would pass a later carry on to the word before it, so it is only counted.
    if (wordAndCarry != UINT32_MAX || heldWords_ == 0) {
        ReleaseHeldWords(static_cast<uint32_t>(wordAndCarry >> 32));
        firstHeldWord_ = static_cast<uint32_t>(wordAndCarry);
    }
    ++heldWords_;
}

void H264EncBitstream::ReleaseHeldWords(uint32_t carry) {
    // A carry turns the held words 0x12345678, 0xFFFFFFFF into 0x12345679, 0x00000000, because the
    // unsigned sum wraps.
    for (int i = 0; i < heldWords_; ++i) out_.Write((i == 0 ? firstHeldWord_ : UINT32_MAX) + carry, 32);
    heldWords_ = 0;
}

// 9.3.4.5: the flush ends with the three top bits of codILow, the last of them set as rbsp_stop_one_bit.
void H264EncBitstream::Finish() {
    constexpr int kShiftOfSmallestRange = 7;
    // The terminating bin of 1 leaves a range of 2, which a shift by 7 brings to 256. range_
    // itself is not updated, so no bin may follow.
    low_ = (low_ + range_ - 2) << kShiftOfSmallestRange;
    Shifted(kShiftOfSmallestRange);
    ReleaseHeldWords(static_cast<uint32_t>(low_ >> (pendingBits_ + kLowBits)));
    out_.Write(static_cast<uint32_t>(low_ >> kLowBits), pendingBits_);
    out_.Write(static_cast<uint32_t>(low_ >> (kLowBits - 3)) | 1, 3);
    out_.AlignToByte();
}

}  // namespace qre::h264::enc

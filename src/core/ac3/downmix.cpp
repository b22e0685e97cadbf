/*
 * Builds the matrix that takes the decoded channels of a block to the output speakers, with the
 * dynamic range gain included. Each speaker role starts as a Mix, a row of gains over the stream's
 * channels, and the mixing functions fold roles into each other without touching any samples.
 * Downmix then copies the roles that the output layout has. Roles it lacks may still hold gains,
 * which are simply dropped.
 */
#include "core/ac3/downmix.h"

#include <bit>
#include <cmath>
#include <numbers>

#include "core/syntax/channel_layout.h"

namespace qre::ac3 {
namespace {

// In speaker-mask order.
enum Role : uint8_t { kL, kR, kC, kLfe, kLs, kRs, kS, kRoles };
constexpr uint32_t kSpeakers[kRoles] = {speaker::kFrontLeft,    speaker::kFrontRight, speaker::kFrontCentre,
                                        speaker::kLowFrequency, speaker::kBackLeft,   speaker::kBackRight,
                                        speaker::kBackCentre};
// By acmod.
constexpr int kFronts[] = {2, 1, 2, 3, 2, 3, 2, 3};
constexpr int kRears[] = {0, 0, 0, 0, 1, 1, 2, 2};

constexpr float kHalfPower = std::numbers::sqrt2_v<float> / 2;
// In both tables code 3 has the value of code 1, so any two-bit code can be an index.
constexpr float kCentreLevels[] = {kHalfPower, 0.59460356F, 0.5F, 0.59460356F};
constexpr float kSurroundLevels[] = {kHalfPower, 0.5F, 0, 0.5F};
constexpr int kHeadroom = 1922304;  // about 11 dB, as a gain word
constexpr uint32_t kKaraokeService = 7;

// A sum of the stream's channels.
struct Mix : MixMatrix::value_type {
    Mix& operator+=(const Mix& other) {
        for (size_t i = 0; i < size(); ++i) (*this)[i] += other[i];
        return *this;
    }
    friend Mix operator+(Mix a, const Mix& b) { return a += b; }
    friend Mix operator*(float gain, Mix mix) {
        for (float& value : mix) value *= gain;
        return mix;
    }
};
using Mixes = std::array<Mix, kRoles>;

Mixes StreamRoles(const Bsi& bsi) {
    Mixes roles{};
    size_t channel = 0;
    // This is the order of the channels in the stream, not that of Role: with acmod 7, L, C, R, Ls
    // and Rs become channels 0 to 4.
    for (const Role role : {kL, kC, kR, kS, kLs, kRs}) {
        if ((ChannelLayoutOf(bsi.acmod, false) & kSpeakers[role]) != 0) roles[role][channel++] = 1;
    }
    if (bsi.lfeon) roles[kLfe][kLfeChannel] = 1;
    return roles;
}

// Returns whether channels were added to each other.
bool MixOrdinary(const Bsi& bsi, uint32_t mode, Mixes& m) {
    const float centre = kCentreLevels[bsi.cmixlev];
    const float surround = kSurroundLevels[bsi.surmixlev];
    const int fronts = kFronts[bsi.acmod];
    const int rears = kRears[bsi.acmod];
    const Mix allSurrounds = m[kS] + m[kLs] + m[kRs];
    if (mode == 0) {
        // The surrounds go into left and right with opposite signs, which lets a matrix decoder
        // find them again.
        m[kL] += kHalfPower * m[kC] + -kHalfPower * allSurrounds;
        m[kR] += kHalfPower * (m[kC] + allSurrounds);
        return fronts == 3 || rears > 0;
    }
    if (mode == 1) {
        // With cmixlev 0 and surmixlev 0 this gives the centre a gain of 1, left and right 0.707,
        // and each surround 0.5.
        if (fronts > 1) m[kC] = kHalfPower * (2 * centre * m[kC] + m[kL] + m[kR] + surround * allSurrounds);
        return fronts > 1;
    }

    if (kFronts[mode] == 2) {
        for (const Role role : {kL, kR}) m[role] += (fronts == 1 ? kHalfPower : centre) * m[kC];
    }
    const bool centreFolded = kFronts[mode] == 2 && fronts == 3;
    if (kRears[mode] == 1) {
        m[kS] += kHalfPower * (m[kLs] + m[kRs]);
        return centreFolded || rears == 2;
    }
    // A single surround is split over the pair first, as the fold into left and right below reads
    // the pair. With surmixlev 0 it reaches each front at 0.707 * 0.707 = 0.5.
    m[kLs] += kHalfPower * m[kS];
    m[kRs] += kHalfPower * m[kS];
    if (kRears[mode] == 2) return centreFolded;
    m[kL] += surround * m[kLs];
    m[kR] += surround * m[kRs];
    return centreFolded || (rears > 0 && surround > 0);
}

// The centre is the guide melody, and the surrounds are the vocals.
void MixKaraoke(const Bsi& bsi, uint32_t mode, int choice, Mixes& m) {
    if (choice < 0 && kFronts[mode] == 3) {
        const float level = kSurroundLevels[bsi.surmixlev];
        m[kC] += level * m[kS];
        m[kL] += level * m[kLs];
        m[kR] += level * m[kRs];
    } else if (choice < 0) {
        MixOrdinary(bsi, mode == 1 ? 1 : kStereo, m);
    } else {
        // Bit 0 takes the first vocal, which is the only surround or the left one, and bit 1 the
        // second. With neither, only the accompaniment and the melody remain.
        const Mix first = (choice & 1) != 0 ? m[kS] + m[kLs] : Mix{};
        const Mix second = (choice & 2) != 0 ? m[kRs] : Mix{};
        if (mode == 1) {
            m[kC] += kHalfPower * (first + second + m[kL] + m[kR]);
        } else {
            m[kL] += choice == 3 ? first : Mix{};
            m[kR] += choice == 3 ? second : Mix{};
            m[kC] += choice == 3 ? Mix{} : first + second;
            // The centre must already hold a vocal chosen alone, or it would be lost where there
            // is no centre speaker.
            if (kFronts[mode] == 2) m[kL] += kHalfPower * m[kC];
            if (kFronts[mode] == 2) m[kR] += kHalfPower * m[kC];
        }
    }
    // The vocals have been placed or left out by now, so rear speakers stay silent.
    m[kS] = m[kLs] = m[kRs] = {};
}

void MixDualMono(uint32_t mode, uint32_t choice, Mixes& m) {
    if (choice == 0 && mode != 1) return;
    const bool single = choice == 1 || choice == 2;
    // Mono output with choice 0 also comes here, and gets the mean of both programmes. One
    // programme alone goes to two speakers at 0.707 each, which keeps its power.
    m[kC] = single ? m[choice == 1 ? kL : kR] : 0.5F * (m[kL] + m[kR]);
    m[kL] = m[kR] = kFronts[mode] == 2 ? (single ? kHalfPower : 1) * m[kC] : Mix{};
}

float DynamicRangeGain(const Settings& settings, const Bsi::Programme& programme, int dynrng, bool downmixed) {
    const int guard = downmixed ? kHeadroom : 0;
    const float scaled = static_cast<float>(dynrng) * (dynrng > 0 ? settings.boostScale : settings.cutScale);
    // In modes 0 and 1 the guard is taken off after scaling, so the scales do not weaken it.
    int word = static_cast<int>(scaled - static_cast<float>(guard));
    // Line mode leaves no guard, but a cut applies in full when downmixed, whatever cutScale says.
    if (settings.compressionMode == 2) word = downmixed && dynrng < 0 ? dynrng : static_cast<int>(scaled);
    if (settings.compressionMode == 3) {
        word = programme.hasCompr ? (programme.compr != 0 ? programme.compr : dynrng) + kHeadroom : dynrng - guard;
    }
    constexpr int kOne = 1 << kGainFractionBits;
    // The upper bits are a power of two and the lower ones a linear fraction. The shift rounds
    // down, so negative words work too: -524288 gives exponent -1 and fraction 0.5, a gain of
    // 0.75.
    const float gain = std::ldexp(1 + static_cast<float>(word & (kOne - 1)) / kOne, word >> kGainFractionBits);
    return settings.compressionMode == 0 ? gain : gain * programme.dialogueGain;
}

}  // namespace

uint32_t OutputLayout::ChannelMask() const {
    return ChannelLayoutOf(mode, lfe);
}

int OutputLayout::Channels() const {
    return std::popcount(ChannelMask());
}

OutputLayout LayoutOf(const Settings& settings, const FrameHeader& header) {
    if (settings.outputMode == kOwnChannels) return {header.acmod, header.lfeon};
    return {settings.outputMode, settings.outputLfe != 0};
}

MixMatrix Downmix(const Settings& settings, const Bsi& bsi, const std::array<int, 2>& dynrng) {
    const OutputLayout layout = LayoutOf(settings, bsi);
    Mixes mixes = StreamRoles(bsi);
    float gain = 1;
    if (bsi.acmod == kDualMono) {
        for (const Role role : {kL, kR, kLfe}) {
            const int programme = role == kL ? 0 : 1;
            // Each programme has its own gain, so it must be applied before the two are mixed; the
            // common gain stays 1.
            mixes[role] = DynamicRangeGain(settings, bsi.programmes[programme], dynrng[programme], false) * mixes[role];
        }
        MixDualMono(layout.mode, settings.dualMonoMode, mixes);
    } else {
        const bool karaoke = bsi.bsmod == kKaraokeService && bsi.acmod >= kStereo;
        if (karaoke) MixKaraoke(bsi, layout.mode, settings.karaokeMode, mixes);
        // MixOrdinary does its mixing inside this argument, and is skipped for karaoke, which is
        // already mixed and always counts as downmixed.
        gain =
            DynamicRangeGain(settings, bsi.programmes[0], dynrng[0], karaoke || MixOrdinary(bsi, layout.mode, mixes));
    }

    MixMatrix matrix{};
    for (size_t role = 0, output = 0; role < kRoles; ++role) {
        // Rows are packed in Role order, without gaps for absent speakers; the rows left over stay
        // zero.
        if ((layout.ChannelMask() & kSpeakers[role]) != 0) matrix[output++] = gain * mixes[role];
    }
    return matrix;
}

}  // namespace qre::ac3

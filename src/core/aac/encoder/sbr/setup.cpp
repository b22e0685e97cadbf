/*
 * Chooses the SBR settings for a core rate, a channel count and a bit rate, and derives what the
 * rest of the encoder needs from them. SelectSbrTuning finds a row in one of two constant tables,
 * turns it into a header, has the frequency tables computed from that header, and records which
 * low subband feeds each high one. If any of these steps has no answer the result is empty, so a
 * caller gets either a complete setup or none.
 */
#include "core/aac/encoder/sbr/setup.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "core/syntax/aac/constants.h"

namespace qre::aac::encoder {
namespace {

constexpr int kMaxSbrChannels = 6;

// For mono, and for each channel of more than two. Fourteen rows of the two tables differ from the tuning that they
// come from, which gave master bands without a subband (which decoders refuse) or, at 64 kHz, more than the 32 subbands
// from k0 to k2 that ISO/IEC 14496-3, 4.6.18.3.2, allows: they have a coarser frequency scale, a lower stop, or both.
constexpr SbrTuning kMonoTunings[] = {
    {8000, 16000, 48000, 4, 7, 2, 2, 6},   {11025, 16000, 48000, 4, 7, 2, 2, 6},
    {16000, 10000, 12000, 1, 3, 1, 3, 6},  {16000, 12000, 16000, 2, 0, 1, 3, 6},
    {16000, 16000, 20000, 2, 3, 1, 3, 6},  {16000, 20000, 48000, 4, 7, 2, 2, 6},
    {22050, 12000, 18000, 1, 4, 1, 3, 6},  {22050, 18000, 22000, 3, 5, 2, 2, 6},
    {22050, 22000, 28000, 7, 8, 2, 2, 6},  {22050, 28000, 36000, 10, 9, 2, 2, 3},
    {22050, 36000, 40000, 10, 9, 2, 1, 3}, {22050, 40000, 48000, 13, 9, 2, 1, 3},
    {24000, 12000, 18000, 1, 4, 1, 3, 6},  {24000, 18000, 22000, 3, 5, 2, 2, 6},
    {24000, 22000, 28000, 7, 8, 2, 2, 6},  {24000, 28000, 36000, 10, 9, 2, 2, 3},
    {24000, 36000, 40000, 10, 9, 2, 1, 3}, {24000, 40000, 48000, 12, 11, 2, 1, 3},
    {32000, 16000, 20000, 2, 7, 2, 3, 6},  {32000, 20000, 24000, 4, 8, 2, 2, 6},
    {32000, 24000, 28000, 7, 8, 2, 2, 6},  {32000, 28000, 32000, 7, 9, 2, 2, 6},
    {32000, 32000, 40000, 10, 9, 2, 2, 6}, {32000, 40000, 48000, 12, 10, 2, 1, 6},
    {44100, 16000, 20000, 2, 7, 2, 0, 6},  {44100, 20000, 24000, 4, 8, 2, 3, 6},
    {44100, 24000, 28000, 7, 8, 2, 2, 6},  {44100, 28000, 32000, 7, 9, 2, 2, 6},
    {44100, 32000, 40000, 10, 9, 2, 2, 6}, {44100, 40000, 48000, 12, 11, 2, 1, 6},
    {48000, 16000, 20000, 2, 7, 2, 0, 6},  {48000, 20000, 24000, 4, 8, 2, 3, 6},
    {48000, 24000, 28000, 7, 8, 2, 2, 6},  {48000, 28000, 32000, 7, 9, 2, 2, 6},
    {48000, 32000, 40000, 10, 9, 2, 2, 6}, {48000, 40000, 48000, 12, 11, 2, 1, 6},
};

// Bit rates here are those of the pair together, while the mono table counts them for one channel.
// The values follow the field order of SbrTuning: {44100, 48000, 56000, 14, 11, 2, 1, -3} serves a
// 44100 Hz core from 48000 up to but not including 56000 bit/s, with start 14, stop 11, two noise
// bands, frequency scale 1 and a noise limit of -3 dB. For each core rate the ranges join without
// gaps or overlaps, so a new row has to take its range from its neighbours.
constexpr SbrTuning kStereoTunings[] = {
    {8000, 16000, 20000, 4, 8, 2, 2, 6},     {8000, 20000, 48000, 4, 7, 2, 2, 6},
    {8000, 48000, 96000, 15, 12, 2, 1, 6},   {11025, 16000, 20000, 4, 8, 2, 2, 6},
    {11025, 20000, 48000, 4, 7, 2, 2, 6},    {11025, 48000, 96000, 15, 12, 2, 1, 6},
    {16000, 18000, 24000, 4, 2, 1, 3, -3},   {16000, 24000, 48000, 4, 7, 2, 2, -3},
    {16000, 48000, 96000, 15, 12, 1, 2, 6},  {22050, 16000, 20000, 5, 2, 2, 0, -3},
    {22050, 20000, 24000, 4, 8, 2, 2, -3},   {22050, 24000, 28000, 5, 6, 1, 3, -3},
    {22050, 28000, 36000, 7, 8, 2, 2, -3},   {22050, 36000, 44000, 10, 9, 2, 2, -3},
    {22050, 44000, 52000, 12, 9, 3, 2, -3},  {22050, 52000, 56000, 14, 10, 2, 1, -3},
    {22050, 56000, 64000, 13, 10, 2, 1, -3}, {22050, 64000, 96000, 14, 10, 2, 1, -3},
    {24000, 16000, 20000, 0, 5, 2, 0, -3},   {24000, 20000, 24000, 4, 8, 2, 2, -3},
    {24000, 24000, 28000, 5, 6, 1, 3, -3},   {24000, 28000, 36000, 7, 8, 2, 2, -3},
    {24000, 36000, 44000, 10, 9, 2, 2, -3},  {24000, 44000, 52000, 12, 9, 3, 2, -3},
    {24000, 52000, 56000, 14, 11, 2, 1, -3}, {24000, 56000, 64000, 13, 9, 2, 1, -3},
    {24000, 64000, 80000, 13, 9, 2, 1, -3},  {24000, 80000, 96000, 14, 10, 2, 1, -3},
    {32000, 16000, 20000, 0, 4, 2, 0, -3},   {32000, 20000, 24000, 4, 8, 2, 2, -3},
    {32000, 24000, 28000, 7, 8, 2, 3, -3},   {32000, 28000, 32000, 7, 9, 2, 2, -3},
    {32000, 32000, 40000, 10, 9, 2, 2, -3},  {32000, 40000, 48000, 12, 10, 2, 1, -3},
    {32000, 48000, 56000, 14, 11, 2, 1, -3}, {32000, 56000, 80000, 13, 9, 2, 1, -3},
    {32000, 80000, 96000, 14, 10, 2, 1, -3}, {44100, 16000, 20000, 0, 4, 2, 0, -3},
    {44100, 20000, 24000, 4, 8, 2, 3, -3},   {44100, 24000, 28000, 7, 8, 2, 3, -3},
    {44100, 28000, 32000, 7, 9, 2, 2, -3},   {44100, 32000, 40000, 10, 9, 2, 2, -3},
    {44100, 40000, 48000, 12, 11, 2, 1, -3}, {44100, 48000, 56000, 14, 11, 2, 1, -3},
    {44100, 56000, 80000, 13, 9, 2, 1, -3},  {44100, 80000, 96000, 14, 10, 2, 1, -3},
    {48000, 16000, 20000, 0, 4, 2, 0, -3},   {48000, 20000, 24000, 4, 8, 2, 3, -3},
    {48000, 24000, 28000, 7, 8, 2, 3, -3},   {48000, 28000, 32000, 7, 9, 2, 2, -3},
    {48000, 32000, 40000, 10, 9, 2, 2, -3},  {48000, 40000, 48000, 12, 11, 2, 1, -3},
    {48000, 48000, 56000, 14, 11, 2, 1, -3}, {48000, 56000, 80000, 13, 9, 2, 1, -3},
    {48000, 80000, 96000, 14, 10, 2, 1, -3},
};

// The core rate has to match exactly, and the range excludes its upper end: a 44100 Hz pair at
// 48000 bit/s gets the row that starts at 48000, not the one that ends there. The result is null
// if no row fits, and otherwise points into the table, which has to outlive it.
const SbrTuning* FindSbrTuningRow(std::span<const SbrTuning> rows, int coreRate, int bitRate) {
    const auto row = std::ranges::find_if(rows, [&](const SbrTuning& tuning) {
        return tuning.coreRate == coreRate && tuning.lowestBitRate <= bitRate && bitRate < tuning.bitRateLimit;
    });
    return row == rows.end() ? nullptr : &*row;
}

}  // namespace

// The tables differ in length and so in type, which is why both branches name the span.
std::span<const SbrTuning> SbrTunings(bool pair) {
    return pair ? std::span<const SbrTuning>(kStereoTunings) : std::span<const SbrTuning>(kMonoTunings);
}

// Two channels are looked up by their total rate, and other counts by the rate of one channel:
// five channels at 160000 bit/s count as 32000 each. `channels` must be at least 1, as the bit
// rate is divided by it.
std::optional<SbrSetup> SelectSbrTuning(int coreRate, int channels, int bitRate) {
    const SbrTuning* tuning = channels == 2 ? FindSbrTuningRow(kStereoTunings, coreRate, bitRate)
                                            : FindSbrTuningRow(kMonoTunings, coreRate, bitRate / channels);
    if (!tuning || channels > kMaxSbrChannels) return std::nullopt;

    // Fields that the row does not give, such as the crossover band, keep the defaults of the
    // header. The noise limit becomes an energy ratio that doubles every 3 dB, so 6 dB gives 4 and
    // -3 dB gives 0.5.
    SbrSetup setup = {.sampleRate = 2 * coreRate,
                      .header = {.layout = {.startFrequency = tuning->startFrequency,
                                            .stopFrequency = tuning->stopFrequency,
                                            .frequencyScale = tuning->frequencyScale,
                                            .noiseBands = tuning->noiseBands}},
                      .noiseLevelLimit = std::exp2(static_cast<float>(tuning->noiseLimitDecibels) / 3)};
    // The tables belong to the doubled rate at which SBR runs, not to the core's. A layout for
    // which none can be computed ends in an empty result.
    auto tables = sbr::ComputeFrequencyTables(setup.header, SamplingFrequencyIndex(setup.sampleRate));
    if (!tables) return std::nullopt;
    setup.tables = std::move(*tables);

    // Subbands below the first high one, and those that no patch reaches, keep this mark, which
    // PatchedTonality checks before it uses a source as an index.
    setup.sources.fill(SbrSetup::kNoSource);
    int target = setup.tables.FirstSubband();
    // The patches fill the high band end to end, so their order decides the targets. If the first
    // high subband is 20 and the first patch copies 10 subbands from 8, then sources[20] to
    // sources[29] become 8 to 17, and the next patch starts at 30.
    for (const sbr::Patch& patch : setup.tables.patches) {
        for (int k = 0; k < patch.width; ++k) setup.sources[target++] = patch.source + k;
    }
    return setup;
}

}  // namespace qre::aac::encoder

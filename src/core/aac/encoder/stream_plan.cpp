/*
 * Turns the caller's settings into the fixed plan of a stream, or refuses them. PlanStream checks
 * the settings, lays out the elements in coding order, ties their channels to PCM positions,
 * splits a frame's bits, and takes the bandwidth from the SBR crossover or else from the bit rate.
 * PlanBands then turns that bandwidth into band limits and noise ratios. The order matters:
 * speakers are matched by element tag, and the ratios depend on the bits left once the LFE is
 * served. RefusalOf repeats the rate and channel checks to word an error, so the two must change
 * together.
 */
#include "core/aac/encoder/stream_plan.h"

#include <cmath>

#include "core/aac/encoder/analysis/partitions.h"
#include "core/aac/encoder/element_writer.h"
#include "core/syntax/aac/speaker_layout.h"
#include "core/syntax/channel_layout.h"

namespace qre::aac::encoder {
namespace {

constexpr int kLowestSampleRate = 8000;
// A single channel, as many pairs as there are tags, and the LFE.
constexpr int kMaxChannels = 1 + 2 * 16 + 1;

// Relative to a weight of 1 for each other channel: of six channels, the LFE is due 0.2 / 5.2 of
// the bits.
constexpr double kLfeWeight = 0.2;
constexpr int kMinLfeBits = 300;
constexpr double kLfeBandwidth = 600;
constexpr double kMaxBandwidth = 20000;

bool HasLfe(int channels) {
    // Four channels end in a second SCE instead.
    return channels >= 6 && channels % 2 == 0;
}

// The order of Table 1.19, continued with pairs for the channel counts that it lacks.
std::vector<AACElementInfo> LayOutElements(int channels) {
    std::vector<AACElementInfo> elements;
    for (int next = 0; next < channels;) {
        AACElementInfo element{.type = ElementType::CPE, .inputChannels = {next, next + 1}};
        const bool last = next == channels - 1;
        // A single channel opens every layout but plain stereo, and one left over at the end
        // cannot form a pair. Six channels give SCE {0}, CPE {1, 2}, CPE {3, 4} and LFE {5}; four
        // give SCE, CPE, SCE.
        if (last || (next == 0 && channels != 2)) {
            element = {.type = last && HasLfe(channels) ? ElementType::LFE : ElementType::SCE, .inputChannels = {next}};
        }
        // Tags count up from 0 within each type, so the count has to be taken before the element
        // joins the list.
        element.tag = static_cast<int>(std::ranges::count(elements, element.type, &AACElementInfo::type));
        next += element.ChannelCount();
        elements.push_back(element);
    }
    return elements;
}

// PCM comes in the order of the speaker mask, which is not that of the elements.
void AssignSpeakers(int channels, std::vector<AACElementInfo>& elements) {
    const SpeakerLayout layout = BuildLayoutFromConfig(ConfigurationOfChannelCount(channels));
    for (int index = 0; index < std::ssize(layout); ++index) {
        for (AACElementInfo& element : elements) {
            // The position in the layout is the PCM channel. An element that the layout does not
            // name keeps its consecutive channel numbers and has no speakers.
            if (element.type != layout[index].type || element.tag != layout[index].element) continue;
            element.inputChannels[layout[index].channelInElement] = index;
            element.speakers |= layout[index].speaker;
        }
    }
}

// What the channels other than the LFE have for a frame.
struct MainShare {
    int bits = 0;
    int channels = 0;
};

MainShare ShareBits(const Settings& settings, std::vector<AACElementInfo>& elements) {
    const int64_t frameBits = std::min<int64_t>(int64_t{settings.bitRate} * kFrameLength / settings.sampleRate,
                                                int64_t{settings.channels} * kMaxBitsPerChannel);
    // Rounded down to whole bytes, so 2972 bits become 2968, and then reduced by one element id.
    MainShare share = {static_cast<int>(frameBits / 8 * 8) - kElementIdBits, settings.channels};
    if (HasLfe(settings.channels)) {
        --share.channels;
        const auto lfeBits = static_cast<int>(share.bits * kLfeWeight / (kLfeWeight + share.channels));
        // Relies on LayOutElements putting the LFE last. With 5200 bits for six channels its share
        // is about 200, which is raised to 300 and leaves 4900 for the other five.
        elements.back().averageBits = std::clamp(lfeBits, kMinLfeBits, kMaxBitsPerChannel);
        share.bits -= elements.back().averageBits;
    }

    MainShare rest = share;
    for (AACElementInfo& element : elements) {
        if (element.type == ElementType::LFE) continue;
        // Dividing what is left, not the total, passes rounding remainders on, so the averages add
        // up to exactly share.bits: 1001 bits over an SCE and a CPE give 333 and then 668.
        element.averageBits = element.ChannelCount() * rest.bits / rest.channels;
        rest.bits -= element.averageBits;
        rest.channels -= element.ChannelCount();
    }
    return share;
}

// In Hz.
double BandwidthOfBitRate(double bitRatePerChannel) {
    // The factor steps up at 40000 bit/s, where the result jumps from about 12160 to 14140 Hz. At
    // 64000 bit/s the formula gives some 20120 Hz, which the cap cuts to 20000.
    return std::min(std::pow(bitRatePerChannel, 0.75) * (bitRatePerChannel < 40000 ? 4.3 : 5.0), kMaxBandwidth);
}

// The bands that begin below the bandwidth or, if `inclusive`, at it.
CodedBands LimitBands(const BandTable& table, double hertz, int sampleRate, bool inclusive) {
    const int lines = table.offsets.back();
    CodedBands bands = {.offsets = table.offsets,
                        .bandwidth = std::min(static_cast<int>(hertz * 2 * lines / sampleRate), lines)};
    const int limit = bands.bandwidth + (inclusive ? 1 : 0);
    while (bands.count < table.Count() && table.offsets[bands.count] < limit) ++bands.count;
    return bands;
}

// Spreads the entropy that a window can afford evenly over the critical bands.
std::vector<float> LargestNoiseRatios(const CodedBands& bands, const Partitions& partitions, double entropy) {
    constexpr double kLeastRatio = 0.00316;  // -25 dB
    constexpr double kMostRatio = 0.631;     // -2 dB
    // Measured at the last line below a border and starting from 0, so that the shares of the
    // coded bands add up to 1.
    const auto barkBelow = [&](int band) { return band == 0 ? 0 : partitions.BarkOfLine(bands.offsets[band] - 1); };

    std::vector<float> ratios;
    for (int band = 0; band < bands.count; ++band) {
        const double share = (barkBelow(band + 1) - barkBelow(band)) / barkBelow(bands.count);
        const double perLine = entropy * share / (bands.offsets[band + 1] - bands.offsets[band]);
        // Each bit per line halves the noise ratio: an entropy of 500 with a share of 0.02 over 4
        // lines is 2.5 bits per line, a ratio of 0.177. An entropy of zero or less, from a budget
        // that the side information uses up, ends at kMostRatio.
        ratios.push_back(static_cast<float>(std::clamp(std::exp2(-perLine), kLeastRatio, kMostRatio)));
    }
    return ratios;
}

// Needs the plan's settings and rateIndex to be set. `bitsPerChannel` is for a whole frame, which
// is why the short windows divide the entropy among them.
void PlanBands(double bandwidth, int bitsPerChannel, StreamPlan& plan) {
    constexpr int kSideInfoBits = 140;
    constexpr double kEntropyPerBit = 0.708;
    const BandTables& tables = BandTablesOfRate(plan.rateIndex);
    const int rate = plan.settings.sampleRate;
    plan.longBands = LimitBands(tables.longWindow, bandwidth, rate, false);
    plan.shortBands = LimitBands(tables.shortWindow, bandwidth, rate, true);
    // The LFE's bands carry no ratios either way, since those of longBands are filled in only
    // afterwards.
    plan.lfeBands =
        bandwidth > kLfeBandwidth ? LimitBands(tables.longWindow, kLfeBandwidth, rate, true) : plan.longBands;

    const double entropy = (bitsPerChannel - kSideInfoBits) * kEntropyPerBit;
    plan.longBands.ratios = LargestNoiseRatios(plan.longBands, LongPartitions(plan.rateIndex), entropy);
    plan.shortBands.ratios =
        LargestNoiseRatios(plan.shortBands, ShortPartitions(plan.rateIndex), entropy / kShortWindows);
}

}  // namespace

bool CanPlaceSpeakers(int channels, uint32_t mask) {
    // The speakers that a count implies cannot be told from those of a stream that gave only its count. Three such
    // channels are taken as the channel configuration's, as they always were, and seven (6.1, which no configuration
    // has) are coded by their count where no configuration is written.
    const bool countAlone = (channels == 3 || channels == 7) && mask == DefaultChannelLayout(channels);
    if (mask == 0 || countAlone) return true;
    const int configuration = ConfigurationOfChannelCount(channels);
    // A count without a configuration gives 0 and is refused whatever the mask.
    return configuration != 0 && ConfigurationOfSpeakers(mask) == configuration;
}

std::optional<StreamPlan> PlanStream(const Settings& settings) {
    StreamPlan plan = {.settings = settings, .rateIndex = SamplingFrequencyIndex(settings.sampleRate)};
    if (plan.rateIndex == kExplicitFrequencyIndex || settings.sampleRate < kLowestSampleRate) return std::nullopt;
    if (settings.channels < 1 || settings.channels > kMaxChannels || settings.bitRate < 1) return std::nullopt;
    if (!CanPlaceSpeakers(settings.channels, settings.channelMask)) return std::nullopt;

    plan.elements = LayOutElements(settings.channels);
    AssignSpeakers(settings.channels, plan.elements);
    const MainShare share = ShareBits(settings, plan.elements);

    const double bitRatePerChannel = static_cast<double>(settings.bitRate) / settings.channels;
    // The ratio is 10 at 64000 bit/s per channel and 20 at 16000, so a lower rate asks for a
    // sharper attack before it spends bits on short windows.
    plan.attackRatio = static_cast<float>(2530 / std::sqrt(bitRatePerChannel));
    if (settings.sbr) {
        // Back from bits per frame to bits per second, now without the LFE's part. The product is
        // formed in 64 bits to keep it from overflowing.
        const auto mainBitRate = static_cast<int>(int64_t{share.bits} * settings.sampleRate / kFrameLength);
        plan.sbr = SelectSbrTuning(settings.sampleRate, settings.channels, mainBitRate);
        if (!plan.sbr) return std::nullopt;
    }
    const double bandwidth = plan.sbr ? plan.sbr->Crossover() : BandwidthOfBitRate(bitRatePerChannel);
    PlanBands(bandwidth, share.bits / share.channels, plan);
    return plan;
}

std::string RefusalOf(const Settings& settings) {
    const int rate = settings.sampleRate;
    if (SamplingFrequencyIndex(rate) == kExplicitFrequencyIndex || rate < kLowestSampleRate) {
        // The settings hold the core's rate, so with SBR the message doubles it to name the
        // input's: a core rate of 24000 Hz reads as 48000.
        const int factor = settings.sbr ? 2 : 1;
        std::string taken;
        for (int index = 0; index < kExplicitFrequencyIndex; ++index) {
            const int frequency = SamplingFrequency(index);
            if (frequency < kLowestSampleRate) continue;
            taken += (taken.empty() ? "" : ", ") + std::to_string(factor * frequency);
        }
        return std::string(settings.sbr ? "AAC with SBR" : "AAC") + " cannot code " + std::to_string(factor * rate) +
               " Hz. It takes " + taken + " Hz.";
    }
    if (settings.channels < 1 || settings.channels > kMaxChannels) {
        return "AAC cannot carry " + std::to_string(settings.channels) + " channels. It takes 1 to " +
               std::to_string(kMaxChannels) + ".";
    }
    // Also reached for settings that PlanStream refuses on other grounds: the bit rate, the
    // speaker mask or the lack of an SBR tuning.
    return {};
}

ProgramConfig DescribeProgram(const StreamPlan& plan) {
    // The syntax gives the length of each of these lists four bits. Without speakers, 33 channels
    // make one SCE and 16 pairs: 15 entries fill the front list and the last two go to the side
    // list.
    constexpr size_t kMaxListLength = 15;
    ProgramConfig program = {.profile = static_cast<int>(plan.settings.objectType) - 1,
                             .samplingFrequencyIndex = plan.rateIndex};
    for (const AACElementInfo& element : plan.elements) {
        const ProgramConfig::ChannelElement entry = {element.type == ElementType::CPE, element.tag};
        if (element.type == ElementType::LFE) {
            program.lfeTags.push_back(element.tag);
        } else if (element.speakers & (speaker::kBackPair | speaker::kBackCentre)) {
            program.back.push_back(entry);
        } else if ((element.speakers & speaker::kSidePair) || program.front.size() == kMaxListLength) {
            program.side.push_back(entry);
        } else {
            program.front.push_back(entry);
        }
    }
    return program;
}

}  // namespace qre::aac::encoder

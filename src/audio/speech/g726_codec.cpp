// The function tables of G.726: framing, bit rates and the packing of code words around the ADPCM arithmetic.
#include <algorithm>
#include <cstring>
#include <memory>

#include "audio/speech/table_entries.h"
#include "primitives/audio/g726.h"

namespace dazud::codecs::speech {
namespace {

using primitives::G726Adpcm;

// Each rate is a whole number of bits per sample, from 5 at 40000 down to 2 at 16000. The last
// entry is also what queryInfo reports without a handle.
constexpr std::array<int32_t, 4> kBitRates = {40000, 32000, 24000, 16000};

// Eight code words always fill whole bytes: as many as one of them has bits.
constexpr int kGroupSamples = 8;
constexpr int kGroupPcmBytes = kGroupSamples * kSampleBytes;
constexpr int kGroupsPerFrame = kFrameSamples / kGroupSamples;
// Ten groups of 5 bytes, the size of an 80-sample frame at 40000 bit/s.
constexpr int kMaxFrameBytes = 50;
constexpr int kUnusedLowBits = 2;  // G.726 codes 14-bit samples

using Group = std::array<int16_t, kGroupSamples>;

enum class Packing : int32_t { MsbFirst = 1, LsbFirst = 2 };

// The whole of the one bank.
struct State {
    Direction direction;
    // The rate that `adpcm` was built for. The two change together, in restart.
    int32_t bitRate;
    PcmLaw law;
    Packing packing;
    G726Adpcm adpcm;
};

// Does not check for null, so callers must do that first.
State& stateOf(SpeechHandle handle) {
    return *static_cast<State*>(handle);
}

bool isBitRate(int32_t bitRate) {
    return std::ranges::find(kBitRates, bitRate) != kBitRates.end();
}

// The result is also the number of bytes in a coded group, since eight codes of n bits fill n
// bytes. Encode, decode and queryOutputSize rely on that.
constexpr int codeBitsOf(int32_t bitRate) {
    return bitRate / kSampleRate;
}

void restart(State& state, int32_t bitRate) {
    state.bitRate = bitRate;
    state.adpcm = G726Adpcm(codeBitsOf(bitRate));
}

// Every call brings its bit rate; a new one starts the predictor afresh.
bool followBitRate(State& state, int32_t bitRate) {
    // An unchanged rate must not reach restart, which would throw away the adaptation built up
    // over earlier frames. An unsupported rate is refused before the state is touched.
    if (bitRate == state.bitRate) return true;
    if (!isBitRate(bitRate)) return false;
    restart(state, bitRate);
    return true;
}

// Where field `index` of `count` fields of `width` bits lies in a group, the fields being code words or bytes.
constexpr int shiftOf(Packing packing, int index, int count, int width) {
    // With 4-bit codes and MsbFirst, code 0 is shifted by 4 * 7 = 28 and byte 0 by 8 * 3 = 24, so
    // the first code is the high half of the first byte. With LsbFirst both shifts are 0, and it
    // is the low half.
    return width * (packing == Packing::LsbFirst ? index : count - 1 - index);
}

// Gathers eight codes in one integer and then cuts that into bytes. Both steps take their shifts
// from shiftOf with the same packing, which is what makes the codes cross byte borders correctly
// at 3 and 5 bits.
void encodeGroup(State& state, const uint8_t* pcm, uint8_t* bytes) {
    const int bits = codeBitsOf(state.bitRate);
    Group samples;
    // Copied rather than cast, because the caller's bytes need not be aligned for 16-bit access.
    std::memcpy(samples.data(), pcm, kGroupPcmBytes);
    // Eight 5-bit codes take 40 bits, more than a 32-bit integer holds.
    uint64_t group = 0;
    for (int i = 0; i < kGroupSamples; ++i) {
        const uint64_t code = state.adpcm.Encode(samples[i] >> kUnusedLowBits);
        group |= code << shiftOf(state.packing, i, kGroupSamples, bits);
    }
    for (int i = 0; i < bits; ++i) bytes[i] = static_cast<uint8_t>(group >> shiftOf(state.packing, i, bits, 8));
}

// The mirror image of encodeGroup: bytes go into the integer first, then the codes come out in the
// order they were made, which the predictor depends on.
void decodeGroup(State& state, const uint8_t* bytes, uint8_t* pcm) {
    const int bits = codeBitsOf(state.bitRate);
    uint64_t group = 0;
    for (int i = 0; i < bits; ++i) group |= uint64_t{bytes[i]} << shiftOf(state.packing, i, bits, 8);
    Group samples;
    for (int i = 0; i < kGroupSamples; ++i) {
        // The mask drops the neighbouring codes that the shift leaves above this one; for 3-bit
        // codes it is 7.
        const uint64_t code = (group >> shiftOf(state.packing, i, kGroupSamples, bits)) & ((1U << bits) - 1);
        const int sample = state.adpcm.Decode(static_cast<uint8_t>(code), state.law);
        // Only linear output is scaled back from 14 to 16 bits. For the other laws the value is
        // stored as Decode returns it.
        samples[i] = static_cast<int16_t>(state.law == PcmLaw::Linear ? sample << kUnusedLowBits : sample);
    }
    std::memcpy(pcm, samples.data(), kGroupPcmBytes);
}

SpeechStatus queryInfo(SpeechHandle handle, SpeechCodecInfo* info) {
    if (info == nullptr) return SpeechStatus::NullArgument;
    describeCodec("G726", kMaxFrameBytes, kBitRates, *info);
    // A null handle is allowed here and yields defaults instead of the settings of a running
    // codec.
    const bool live = handle != nullptr;
    info->options.direction = live ? stateOf(handle).direction : Direction::Decode;
    info->options.law = live ? stateOf(handle).law : PcmLaw::MuLaw;
    info->options.modes = {.bitRate = live ? stateOf(handle).bitRate : kBitRates.back()};
    return SpeechStatus::Ok;
}

SpeechStatus queryBanks(const SpeechCodecOptions* options, MemoryBank* banks) {
    if (options == nullptr || banks == nullptr) return SpeechStatus::NullArgument;
    return describeStateBank(options->direction, sizeof(State), sizeof(State), banks[0]);
}

template <Packing Order>
SpeechStatus init(const SpeechCodecOptions* options, const MemoryBank* banks, SpeechHandle* handle) {
    if (options == nullptr || banks == nullptr) return SpeechStatus::NullArgument;
    if (const SpeechStatus status = checkBank(banks[0]); status != SpeechStatus::Ok) return status;
    if (handle == nullptr) return SpeechStatus::NullHandle;
    if (options->modes.vad != 0) return SpeechStatus::UnsupportedVad;
    if (options->pcmFormat != kTelephonePcm) return SpeechStatus::UnsupportedPcmFormat;
    // Relies on Linear and MuLaw being the lowest and highest values of the enumeration.
    if (options->law < PcmLaw::Linear || options->law > PcmLaw::MuLaw) return SpeechStatus::OutOfRange;
    const int32_t bitRate = options->modes.bitRate;
    if (!isBitRate(bitRate)) return SpeechStatus::UnsupportedBitRate;

    *handle = nullptr;
    // The caller's handle is already null at this point, so an unknown direction leaves no stale
    // pointer behind. The failures above return without writing to it.
    if (options->direction != Direction::Encode && options->direction != Direction::Decode) {
        return SpeechStatus::NoOperation;
    }
    const State state{options->direction, bitRate, options->law, Order, G726Adpcm(codeBitsOf(bitRate))};
    *handle = std::construct_at(static_cast<State*>(banks[0].data), state);
    return SpeechStatus::Ok;
}

// There is no mode to set: the bit rate comes with every frame.
SpeechStatus setModes(const SpeechCodecModes* modes, SpeechHandle handle) {
    if (modes == nullptr) return SpeechStatus::NullArgument;
    if (handle == nullptr) return SpeechStatus::NullHandle;
    // Only validates the rate; the state stays as it is until a frame or a reset brings the new
    // rate.
    return isBitRate(modes->bitRate) ? SpeechStatus::Ok : SpeechStatus::UnsupportedBitRate;
}

// Starts the predictor afresh even if the rate is unchanged, while direction and law stay as Init
// set them. The checks in setModes come first, so a refused call changes nothing.
template <Packing Order>
SpeechStatus reset(const SpeechCodecModes* modes, SpeechHandle handle) {
    if (const SpeechStatus status = setModes(modes, handle); status != SpeechStatus::Ok) return status;
    // The packing follows the table through which Reset is called, whichever table's Init made the
    // handle.
    stateOf(handle).packing = Order;
    restart(stateOf(handle), modes->bitRate);
    return SpeechStatus::Ok;
}

SpeechStatus encode(SpeechHandle handle, PcmStream* input, SpeechBitstream* output) {
    if (input == nullptr || output == nullptr) return SpeechStatus::NullArgument;
    if (handle == nullptr) return SpeechStatus::NullHandle;
    if (input->format != kTelephonePcm) return SpeechStatus::UnsupportedPcmFormat;
    State& state = stateOf(handle);
    if (input->data == nullptr || output->data == nullptr) return SpeechStatus::NoOperation;
    if (state.direction != Direction::Encode || input->byteCount < 1) return SpeechStatus::NoOperation;

    // Takes whole groups only, and at most one frame. With 16-byte groups, 100 bytes give 6
    // groups: byteCount becomes 96, and the caller has to offer the remaining 4 bytes again. Less
    // than one group gives Ok with no output.
    const int groups = std::min(input->byteCount / kGroupPcmBytes, kGroupsPerFrame);
    input->byteCount = groups * kGroupPcmBytes;
    if (!followBitRate(state, input->bitRate)) return SpeechStatus::UnsupportedBitRate;

    const int groupBytes = codeBitsOf(state.bitRate);
    const auto* pcm = static_cast<const uint8_t*>(input->data);
    for (ptrdiff_t i = 0; i < groups; ++i) encodeGroup(state, pcm + i * kGroupPcmBytes, output->data + i * groupBytes);
    *output = {.data = output->data, .byteCount = groups * groupBytes, .bitRate = state.bitRate};
    return SpeechStatus::Ok;
}

SpeechStatus decode(SpeechHandle handle, SpeechBitstream* input, PcmStream* output) {
    if (output == nullptr) return SpeechStatus::NullArgument;
    if (handle == nullptr) return SpeechStatus::NullHandle;
    State& state = stateOf(handle);
    if (output->data == nullptr || state.direction != Direction::Decode) return SpeechStatus::NoOperation;

    // A missing input or data pointer stands for a lost frame, which is decoded as all-zero codes
    // at the current rate, so the predictor is not restarted. The 50 bytes are enough for any
    // rate: at 16000 they would make 25 groups, and the limit below cuts that to one frame.
    std::array<uint8_t, kMaxFrameBytes> zeroCodes{};
    SpeechBitstream lost{.data = zeroCodes.data(), .byteCount = kMaxFrameBytes, .bitRate = state.bitRate};
    SpeechBitstream& coded = input != nullptr && input->data != nullptr ? *input : lost;
    if (coded.byteCount < 1) return SpeechStatus::NoOperation;
    if (!followBitRate(state, coded.bitRate)) return SpeechStatus::UnsupportedBitRate;

    const int groupBytes = codeBitsOf(state.bitRate);
    const int groups = std::min(coded.byteCount / groupBytes, kGroupsPerFrame);
    auto* pcm = static_cast<uint8_t*>(output->data);
    for (ptrdiff_t i = 0; i < groups; ++i) decodeGroup(state, coded.data + i * groupBytes, pcm + i * kGroupPcmBytes);
    coded.byteCount = groups * groupBytes;
    *output = {.data = pcm, .byteCount = groups * kGroupPcmBytes, .format = kTelephonePcm, .bitRate = state.bitRate};
    return SpeechStatus::Ok;
}

SpeechStatus queryOutputSize(const SpeechCodecOptions* options, int32_t bitRate, int32_t inputBytes,
                             int32_t* outputBytes) {
    if (options == nullptr || outputBytes == nullptr) return SpeechStatus::NullArgument;
    if (inputBytes < 1) return SpeechStatus::NoOperation;
    if (!isBitRate(bitRate)) return SpeechStatus::UnsupportedBitRate;
    if (options->modes.vad > 0) return SpeechStatus::UnsupportedVad;
    // Passes the coded size of a full frame, for example 4 * 10 = 40 bytes at 32000 bit/s.
    return outputSizeFor(options->direction, codeBitsOf(bitRate) * kGroupsPerFrame, inputBytes, *outputBytes);
}

// The two packings differ only in Init and Reset, which store the order in the state. Encode and
// Decode read it from there and are shared.
template <Packing Order>
constexpr SpeechCodecFunctions kFunctions = {
    .kind = 0,
    .QueryInfoSize = queryInfoSize,
    .QueryInfo = queryInfo,
    .QueryBankCount = queryBankCount<1>,
    .QueryBanks = queryBanks,
    .Init = init<Order>,
    .Reset = reset<Order>,
    .SetModes = setModes,
    .Encode = encode,
    .Decode = decode,
    .QueryOutputSize = queryOutputSize,
    .SetFrameSize = refuseFrameSize,
};

}  // namespace

const SpeechCodecFunctions g726LsbFirstFunctions = kFunctions<Packing::LsbFirst>;
const SpeechCodecFunctions g726MsbFirstFunctions = kFunctions<Packing::MsbFirst>;

}  // namespace dazud::codecs::speech

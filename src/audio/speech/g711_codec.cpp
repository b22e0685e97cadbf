// The function tables of G.711: the checks around the frame coders of g711_frame.h.
#include <cstring>
#include <memory>

#include "audio/speech/g711_frame.h"
#include "audio/speech/table_entries.h"

namespace dazud::codecs::speech {
namespace {

constexpr int32_t kBitRate = 64000;
constexpr int32_t kBankCount = 2;

// The start of the first bank; the state of the handle's direction follows.
struct Header {
    // Tells which state type lies behind the header, so it must be set before the state is used.
    Direction direction;
    int32_t postFilter;
    int32_t vad;
    PcmLaw law;
};

template <class State>
State& stateOf(SpeechHandle handle) {
    // The cast is not checked: State has to be the type that fits the header's direction. The
    // state begins right behind the header, which is why queryBanks asks for the sum of both
    // sizes.
    return *static_cast<State*>(static_cast<void*>(static_cast<Header*>(handle) + 1));
}

Header& headerOf(SpeechHandle handle) {
    return *static_cast<Header*>(handle);
}

constexpr bool isSwitch(int32_t value) {
    return value == 0 || value == 1;
}

constexpr int32_t codedBytesOf(FrameType type) {
    if (type == FrameType::Speech) return kFrameSamples;
    return type == FrameType::NoData ? 0 : kSidBytes;
}

SpeechStatus applyModes(const SpeechCodecModes& modes, PcmLaw law, SpeechHandle handle) {
    Header& header = headerOf(handle);
    // The header keeps the values as given for queryInfo to report, whichever direction the handle
    // has. The state below takes just the one switch that concerns its direction.
    header.postFilter = modes.postFilter;
    header.vad = modes.vad;
    header.law = law;
    switch (header.direction) {
        case Direction::Encode: stateOf<G711EncoderState>(handle).vad = modes.vad != 0; break;
        case Direction::Decode:
            stateOf<G711DecoderState>(handle).comfortNoise.postFilter = modes.postFilter != 0;
            break;
        default: return SpeechStatus::NoOperation;
    }
    return SpeechStatus::Ok;
}

SpeechStatus checkModes(const SpeechCodecModes* modes, SpeechHandle handle) {
    // The order of the checks decides which status a call with several wrong arguments gets. The
    // post filter is not checked, as applyModes takes any value but 0 as on.
    if (modes == nullptr) return SpeechStatus::NullArgument;
    if (handle == nullptr) return SpeechStatus::NullHandle;
    if (!isSwitch(modes->vad)) return SpeechStatus::UnsupportedVad;
    return modes->bitRate == kBitRate ? SpeechStatus::Ok : SpeechStatus::UnsupportedBitRate;
}

template <PcmLaw Law>
SpeechStatus queryInfo(SpeechHandle handle, SpeechCodecInfo* info) {
    if (info == nullptr) return SpeechStatus::NullArgument;
    describeCodec(Law == PcmLaw::ALaw ? "G711A" : "G711U", kFrameSamples, std::span(&kBitRate, 1), *info);

    constexpr Header kDefaults{.direction = Direction::Decode, .postFilter = 1, .vad = 1, .law = Law};
    // Without a handle this describes a decoder with both switches on; with one, the modes that
    // were last applied to it.
    const Header header = handle != nullptr ? headerOf(handle) : kDefaults;
    SpeechCodecOptions& options = info->options;
    options.direction = header.direction;
    options.law = header.law;
    // reserved1 is read before the assignment replaces the modes, so its value is carried over.
    options.modes = {
        .bitRate = kBitRate, .reserved1 = options.modes.reserved1, .vad = header.vad, .postFilter = header.postFilter};
    return SpeechStatus::Ok;
}

SpeechStatus queryBanks(const SpeechCodecOptions* options, MemoryBank* banks) {
    if (options == nullptr || banks == nullptr) return SpeechStatus::NullArgument;
    // Both sizes are passed along with the direction. A failure is returned before the second
    // entry is written, and on success `banks` must have room for kBankCount entries.
    const SpeechStatus status = describeStateBank(options->direction, sizeof(Header) + sizeof(G711EncoderState),
                                                  sizeof(Header) + sizeof(G711DecoderState), banks[0]);
    if (status != SpeechStatus::Ok) return status;
    banks[1] = {.byteCount = ScratchArena::kBytes, .alignment = kBankAlignment, .kind = BankKind::Scratch};
    return SpeechStatus::Ok;
}

template <PcmLaw Law>
SpeechStatus init(const SpeechCodecOptions* options, const MemoryBank* banks, SpeechHandle* handle) {
    if (options == nullptr || banks == nullptr) return SpeechStatus::NullArgument;
    if (handle == nullptr) return SpeechStatus::NullHandle;
    // All checks come before the first write, so a refused call leaves *handle and the banks as
    // they were.
    for (const MemoryBank& bank : std::span(banks, kBankCount)) {
        if (const SpeechStatus status = checkBank(bank); status != SpeechStatus::Ok) return status;
    }
    if (!isSwitch(options->modes.vad)) return SpeechStatus::UnsupportedVad;
    if (options->pcmFormat != kTelephonePcm) return SpeechStatus::UnsupportedPcmFormat;
    // The law in the options is merely checked against its lower bound; the coder uses the Law of
    // the function table.
    if (options->law < PcmLaw::Linear) return SpeechStatus::OutOfRange;
    if (options->modes.bitRate != kBitRate) return SpeechStatus::UnsupportedBitRate;

    *handle = banks[0].data;
    // The bank is raw memory, so the header is constructed in place. The direction is set at once
    // because applyModes chooses the state by it.
    std::construct_at(&headerOf(*handle))->direction = options->direction;
    // The state keeps this arena for later calls, so the scratch bank must live as long as the
    // handle, just like the first bank.
    const ScratchArena scratch(banks[1].data);
    if (options->direction == Direction::Encode) {
        std::construct_at(&stateOf<G711EncoderState>(*handle), initG711Encoder(Law, scratch));
    } else if (options->direction == Direction::Decode) {
        std::construct_at(&stateOf<G711DecoderState>(*handle), initG711Decoder(Law, scratch));
    }
    // Must follow the construction of the state, into which it writes. For a direction that is
    // neither Encode nor Decode no state is built, and this returns NoOperation.
    return applyModes(options->modes, Law, *handle);
}

template <PcmLaw Law>
SpeechStatus reset(const SpeechCodecModes* modes, SpeechHandle handle) {
    if (const SpeechStatus status = checkModes(modes, handle); status != SpeechStatus::Ok) return status;
    if (headerOf(handle).direction == Direction::Encode) {
        auto& state = stateOf<G711EncoderState>(handle);
        // The modes bring no memory banks, so the new state takes over the arena of the old one,
        // which is read before the assignment overwrites it.
        state = initG711Encoder(Law, state.scratch);
    } else if (headerOf(handle).direction == Direction::Decode) {
        auto& state = stateOf<G711DecoderState>(handle);
        state = initG711Decoder(Law, state.scratch);
    }
    // The fresh state knows just its law and arena, so the switches have to be applied again after
    // it is made.
    return applyModes(*modes, Law, handle);
}

template <PcmLaw Law>
SpeechStatus setModes(const SpeechCodecModes* modes, SpeechHandle handle) {
    const SpeechStatus status = checkModes(modes, handle);
    // Unlike reset, this leaves the rest of the coder's state alone, so modes can change in
    // mid-stream.
    return status == SpeechStatus::Ok ? applyModes(*modes, Law, handle) : status;
}

SpeechStatus encode(SpeechHandle handle, PcmStream* input, SpeechBitstream* output) {
    if (input == nullptr || output == nullptr) return SpeechStatus::NullArgument;
    if (handle == nullptr) return SpeechStatus::NullHandle;
    if (input->format != kTelephonePcm) return SpeechStatus::UnsupportedPcmFormat;
    if (input->bitRate != kBitRate) return SpeechStatus::UnsupportedBitRate;
    if (output->data == nullptr) return SpeechStatus::NoOperation;
    // byteCount goes in as the bytes available and comes back as the bytes taken. A call takes one
    // frame of 160 bytes or, if there are fewer, none and reports 0.
    if (input->byteCount < kPcmFrameBytes) {
        input->byteCount = 0;
        return SpeechStatus::NoOperation;
    }
    if (headerOf(handle).direction != Direction::Encode || input->data == nullptr) return SpeechStatus::NoOperation;

    Frame frame;
    std::memcpy(frame.data(), input->data, kPcmFrameBytes);
    output->frameType = encodeG711Frame(stateOf<G711EncoderState>(handle), frame, output->data);
    // Depends on what the encoder made of the frame: 80 bytes for speech, kSidBytes for a noise
    // description and 0 for NoData. The buffer must have room for the 80.
    output->byteCount = codedBytesOf(output->frameType);
    output->bitRate = input->bitRate;
    input->byteCount = kPcmFrameBytes;
    return SpeechStatus::Ok;
}

SpeechStatus decode(SpeechHandle handle, SpeechBitstream* input, PcmStream* output) {
    if (output == nullptr) return SpeechStatus::NullArgument;
    if (handle == nullptr) return SpeechStatus::NullHandle;
    if (headerOf(handle).direction != Direction::Decode) return SpeechStatus::NoOperation;

    // Stands in when there is no input or no data, so that the decoder conceals a frame. Its
    // byteCount equals what codedBytesOf gives for Lost, which lets it pass the size check below.
    SpeechBitstream lost{.byteCount = kSidBytes, .frameType = FrameType::Lost, .bitRate = kBitRate};
    SpeechBitstream& coded = input != nullptr && input->data != nullptr ? *input : lost;
    const int32_t codedBytes = codedBytesOf(coded.frameType);
    if (coded.byteCount < codedBytes) return SpeechStatus::OutOfRange;
    if (output->data == nullptr) return SpeechStatus::NoOperation;

    Frame frame;
    // The frame is decoded into a local buffer, so when the decoder refuses it the caller's output
    // stays untouched.
    if (!decodeG711Frame(stateOf<G711DecoderState>(handle), coded.data, coded.frameType, frame)) {
        return SpeechStatus::NoOperation;
    }
    std::memcpy(output->data, frame.data(), kPcmFrameBytes);
    *output = {.data = output->data, .byteCount = kPcmFrameBytes, .format = kTelephonePcm, .bitRate = coded.bitRate};
    coded.byteCount = codedBytes;
    return SpeechStatus::Ok;
}

SpeechStatus queryOutputSize(const SpeechCodecOptions* options, int32_t bitRate, int32_t inputBytes,
                             int32_t* outputBytes) {
    if (options == nullptr || outputBytes == nullptr) return SpeechStatus::NullArgument;
    if (inputBytes < 1) return SpeechStatus::NoOperation;
    if (bitRate != kBitRate) return SpeechStatus::UnsupportedBitRate;

    const int32_t vad = options->modes.vad;
    const bool decoding = options->direction == Direction::Decode;
    // A decoder's vad must be exactly 0 or 1 because the frame size below depends on it; for an
    // encoder just values above 1 are refused, and the size does not depend on them.
    if (decoding ? !isSwitch(vad) : options->direction == Direction::Encode && vad > 1) {
        return SpeechStatus::UnsupportedVad;
    }
    // With silence suppression, any two coded bytes may be a whole frame.
    const int32_t codedFrameBytes = decoding && vad == 1 ? kSidBytes : kFrameSamples;
    // The smaller frame size gives the larger bound for a decoder: 160 coded bytes are two speech
    // frames, but up to 80 frames of two bytes each.
    return outputSizeFor(options->direction, codedFrameBytes, inputBytes, *outputBytes);
}

// The law is built into the functions that set up or change a handle, while encode and decode find
// it in the state and are shared. A handle must therefore stay with the table that opened it:
// Reset through the other one would rebuild its state for the other law.
template <PcmLaw Law>
constexpr SpeechCodecFunctions kFunctions = {
    .kind = 0,
    .QueryInfoSize = queryInfoSize,
    .QueryInfo = queryInfo<Law>,
    .QueryBankCount = queryBankCount<kBankCount>,
    .QueryBanks = queryBanks,
    .Init = init<Law>,
    .Reset = reset<Law>,
    .SetModes = setModes<Law>,
    .Encode = encode,
    .Decode = decode,
    .QueryOutputSize = queryOutputSize,
    .SetFrameSize = refuseFrameSize,
};

}  // namespace

// Copied from a constexpr table, so it is filled before any dynamic initialiser runs and can be
// used from one.
const SpeechCodecFunctions g711ALawFunctions = kFunctions<PcmLaw::ALaw>;
const SpeechCodecFunctions g711MuLawFunctions = kFunctions<PcmLaw::MuLaw>;

}  // namespace dazud::codecs::speech

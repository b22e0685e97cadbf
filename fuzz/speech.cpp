// The G.711 codec with everything that a network can do to it: the first byte chooses the direction and the modes,
// and in decoding one byte before each frame chooses its type.
#include <span>
#include <vector>

#include "audio/speech/frame.h"
#include "audio/speech/speech_codec.h"
#include "platform/aligned_vector.h"

using namespace dazud::codecs::speech;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const SpeechCodecFunctions& table = (data[0] & 1) != 0 ? g711ALawFunctions : g711MuLawFunctions;
    SpeechCodecInfo info;
    table.QueryInfo(nullptr, &info);
    SpeechCodecOptions& options = info.options;
    options.direction = (data[0] & 2) != 0 ? Direction::Encode : Direction::Decode;
    options.modes.postFilter = data[0] >> 2 & 1;

    MemoryBank banks[2];
    table.QueryBanks(&options, banks);
    std::vector<platform::AlignedVector<uint8_t>> memory;
    for (MemoryBank& bank : banks) bank.data = memory.emplace_back(bank.byteCount).data();
    SpeechHandle handle = nullptr;
    if (table.Init(&options, banks, &handle) != SpeechStatus::Ok) __builtin_trap();

    std::vector<uint8_t> input(data + 1, data + size);
    for (std::span rest(input); !rest.empty();) {
        uint8_t output[kPcmFrameBytes];
        const auto available = static_cast<int32_t>(rest.size());
        if (options.direction == Direction::Encode) {
            // Overlapping frames, so that a small input outlasts the detector's learning.
            PcmStream pcm{rest.data(), available, options.pcmFormat, options.modes.bitRate};
            SpeechBitstream coded{.data = output};
            if (table.Encode(handle, &pcm, &coded) != SpeechStatus::Ok) break;
            rest = rest.subspan(kPcmFrameBytes / 10);
        } else {
            SpeechBitstream coded{rest.data() + 1, available - 1, FrameType{rest[0] % 5 - 1}, options.modes.bitRate};
            PcmStream pcm{.data = output};
            const bool decoded = table.Decode(handle, &coded, &pcm) == SpeechStatus::Ok;
            rest = rest.subspan(1 + (decoded ? coded.byteCount : 0));
        }
    }
    return 0;
}

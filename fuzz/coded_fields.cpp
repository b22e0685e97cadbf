// The fields of H.264 pictures as a stopped copy tells them, sample by sample: the first byte chooses the framing (0 a
// byte stream, else the length before each NAL unit), and each sample follows a two-byte size, the first one in MP4's
// framing taken as the stream's configuration record.
#include <cstddef>
#include <cstdint>
#include <span>

#include "transcoder/flow/coded_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> rest(data, size);
    if (rest.empty()) return 0;
    const int lengthSize = rest.front() % 5;
    rest = rest.subspan(1);
    const auto take = [&rest]() {
        if (rest.size() < 2) {
            rest = {};
            return std::span<const uint8_t>();
        }
        const size_t length = std::min<size_t>(rest.size() - 2, size_t{rest[0]} << 8 | rest[1]);
        const auto sample = rest.subspan(2, length);
        rest = rest.subspan(2 + length);
        return sample;
    };
    dazud::kestrune::CodedFields fields(lengthSize, lengthSize > 0 ? take() : std::span<const uint8_t>());
    while (!rest.empty()) static_cast<void>(fields.note(take()));
    return 0;
}

// The units between the start codes of an advanced-profile stream (SMPTE 421M Annex E).
#pragma once

#include <optional>
#include <span>

#include "bitstream/start_code.h"

namespace qre::vc1 {

inline constexpr size_t kStartCodeSize = 4;

struct DataUnit {
    uint8_t code = 0;
    std::span<const uint8_t> payload;  ///< Still with its emulation prevention.
};

/// Takes all up to the next start code off the front of `data`.
inline std::span<const uint8_t> TakePayload(std::span<const uint8_t>& data) {
    const auto payload = data.first(FindStartCode(data));
    data = data.subspan(payload.size());
    return payload;
}

/// Takes the next unit off the front of `data`, which is left empty if there is none.
inline std::optional<DataUnit> TakeUnit(std::span<const uint8_t>& data) {
    TakePayload(data);
    if (data.size() < kStartCodeSize) {
        data = data.last(0);
        return std::nullopt;
    }
    const uint8_t code = data[kStartCodeSize - 1];
    data = data.subspan(kStartCodeSize);
    return DataUnit{code, TakePayload(data)};
}

}  // namespace qre::vc1

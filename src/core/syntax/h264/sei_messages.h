// H.264 7.3.2.3: how an SEI unit is cut into its messages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/syntax/h264/sps.h"

namespace qre::h264 {

/// Annex D, payloadType.
inline constexpr uint64_t kSeiPicTiming = 1;
inline constexpr uint64_t kSeiUserDataRegistered = 4;
inline constexpr uint64_t kSeiRecoveryPoint = 6;

struct SeiMessage {
    uint64_t type = 0;
    std::span<const uint8_t> payload;  ///< A view of the RBSP it was cut from.
};

/// The messages of the RBSP of an SEI unit, up to its stop bit or the first message that does not fit in it.
std::vector<SeiMessage> SplitSeiMessages(std::span<const uint8_t> rbsp);

/// D.1.3: the pic_struct of a picture timing message, when the sequence's VUI says that it is there and it names one
/// of Table D-1's structures.
std::optional<int> ReadPicStruct(std::span<const uint8_t> payload, const VuiParameters& vui);

}  // namespace qre::h264

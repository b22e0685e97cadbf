// Speaker masks, as WAVE_FORMAT_EXTENSIBLE defines them. PCM that passes between components holds its channels in
// ascending order of these bits.
#pragma once

#include <cstdint>

namespace qre {

namespace speaker {

inline constexpr uint32_t kFrontLeft = 0x001;
inline constexpr uint32_t kFrontRight = 0x002;
inline constexpr uint32_t kFrontCentre = 0x004;
inline constexpr uint32_t kLowFrequency = 0x008;
inline constexpr uint32_t kBackLeft = 0x010;
inline constexpr uint32_t kBackRight = 0x020;
inline constexpr uint32_t kFrontLeftOfCentre = 0x040;
inline constexpr uint32_t kFrontRightOfCentre = 0x080;
inline constexpr uint32_t kBackCentre = 0x100;
inline constexpr uint32_t kSideLeft = 0x200;
inline constexpr uint32_t kSideRight = 0x400;

inline constexpr uint32_t kFrontPair = kFrontLeft | kFrontRight;
inline constexpr uint32_t kInnerFrontPair = kFrontLeftOfCentre | kFrontRightOfCentre;
inline constexpr uint32_t kSidePair = kSideLeft | kSideRight;
inline constexpr uint32_t kBackPair = kBackLeft | kBackRight;

}  // namespace speaker

/// The layout assumed for a stream that gives only its channel count, the usual one of that count (mono, stereo, 2.1,
/// 4.0, 5.0, 5.1, 6.1, 7.1); 0 for a count that has none.
constexpr uint32_t DefaultChannelLayout(int channels) {
    using namespace speaker;
    switch (channels) {
        case 1: return kFrontCentre;
        case 2: return kFrontPair;
        case 3: return kFrontPair | kLowFrequency;
        case 4: return kFrontPair | kFrontCentre | kBackCentre;
        case 5: return kFrontPair | kFrontCentre | kBackPair;
        case 6: return kFrontPair | kFrontCentre | kLowFrequency | kBackPair;
        case 7: return kFrontPair | kFrontCentre | kLowFrequency | kBackCentre | kSidePair;
        case 8: return kFrontPair | kFrontCentre | kLowFrequency | kBackPair | kSidePair;
        default: return 0;
    }
}

/// The layout of the MPEG channel configuration with that many channels. It differs from the default in making the
/// third channel a centre.
constexpr uint32_t MpegChannelLayout(int channels) {
    using namespace speaker;
    return channels == 3 ? kFrontPair | kFrontCentre : DefaultChannelLayout(channels);
}

}  // namespace qre

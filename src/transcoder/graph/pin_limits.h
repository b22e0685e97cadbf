// The values that a pin's description may hold: what lies outside them is a mistake of the caller, refused before
// anything is opened, and not a format that some component happens to reject.
#pragma once

#include "api/media_socket.h"
#include "codecs/media/stream_info.h"

namespace dazud::kestrune {

/// The highest picture rate that a pin may ask for: the 90 kHz clock of MPEG-2 systems (ISO/IEC 13818-1, 2.4.2.1)
/// is the finest on which any writer here stamps a picture (MP4 is written at 48 kHz, WebM to the millisecond).
inline constexpr double kMaxFrameRate = 90'000.0;
/// The widest and highest picture: an MP4 sample entry has 16 bits for each (ISO/IEC 14496-12, 12.1.3), and none of
/// the video standards here allows more (H.264's highest level about 16900 pixels, MPEG-2 16383, VC-1 8192).
inline constexpr int32_t kMaxFrameSide = 65'535;
/// The highest sample rate that an output pin may ask for: 16 times 48 kHz, the highest rate at which PCM is played.
inline constexpr int32_t kMaxSampleRate = 768'000;
/// WAVE and MP4 count channels in 16 bits.
inline constexpr int32_t kMaxChannels = 65'535;

/// True for an input socket of raw pictures or PCM, or of samples that the application pushes: its pins alone say
/// what its data is.
bool hasNoContainer(const MediaSocket& socket);

/// Throws "Invalid parameter", with a hint that names the field, for a description of an input pin that no reader
/// can deliver: negative values anywhere and, where `describesAlone`, pictures or samples that it does not describe.
void requireSoundInput(const codecs::StreamInfo& description, bool describesAlone);

/// The same for an output pin, where 0 means "as the input". Rates and sizes must also stay within the maxima above.
void requireSoundOutput(const codecs::StreamInfo& description);

}  // namespace dazud::kestrune

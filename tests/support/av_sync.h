// How far sound and picture are apart, as a player presents a file: on clips whose pictures flash white and whose sound
// beeps at the same moments, once every two seconds.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"

namespace test::sync {

/// What ffmpeg makes of the flash-and-beep clip. `rate` is ffmpeg's frame rate ("25", "30000/1001").
struct ClipOptions {
    double seconds = 8;
    std::string rate = "25";
    int sampleRate = 48000;
    int width = 176;
    int height = 144;
};

/// ffmpeg's two inputs (pictures, then sound) for the clip. A flash is one white picture on black; its beep is a
/// 1 kHz tone of 0.1 s that starts when the picture is shown. The period is the whole number of pictures nearest to
/// two seconds, so that every beep starts on a picture's time.
std::string FlashAndBeepSource(const ClipOptions& options = {});

/// The events that a player presents, in seconds on one time line.
struct Presentation {
    std::vector<double> flashes;  ///< The first white picture of each flash.
    std::vector<double> beeps;    ///< The first loud sample of each beep.
    /// For each flash that has a beep within half a second, how much later the beep starts: negative when the sound
    /// runs ahead of the picture.
    std::vector<double> offsets;

    double Earliest() const;  ///< The smallest offset; 0 without any.
    double Latest() const;    ///< The largest offset; 0 without any.
    /// Every event with its time, for a failure message.
    std::string Describe() const;
};

/// Decodes the file's first video and audio streams with ffmpeg as it plays them (edit lists applied, both streams on
/// the file's time line, sound placed by its time stamps), and finds the flashes and beeps. A flash or a beep at the
/// very start of its stream is not counted, since what came before it is unknown. With `ownTimes` the events keep
/// the file's own times ("-copyts"), else ffmpeg counts from the start of the file. Throws when ffmpeg fails.
Presentation Present(const Path& file, bool ownTimes = false);
/// The beeps alone, for a file of sound.
std::vector<double> PresentBeeps(const Path& file, bool ownTimes = false);

}  // namespace test::sync

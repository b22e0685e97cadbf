// The AAC filter bank (ISO/IEC 14496-3, 4.6.11): window switching and the MDCT, in both directions.
#pragma once

#include <array>

#include "core/syntax/aac/constants.h"
#include "platform/aligned_vector.h"
#include "primitives/audio/mdct.h"

namespace qre::aac {

enum class WindowSequence { OnlyLong, LongStart, EightShort, LongStop };
enum class WindowShape { Sine, KaiserBessel };

inline constexpr int kShortWindows = 8;
inline constexpr int kShortWindowLength = kFrameLength / kShortWindows;

/// A frame of samples, or its spectrum; eight short spectra follow one another.
using Frame = std::array<float, kFrameLength>;

/// A block rises with the shape of the previous frame and falls with its own.
struct Windowing {
    WindowSequence sequence = WindowSequence::OnlyLong;
    WindowShape shape = WindowShape::Sine;
    WindowShape previousShape = WindowShape::Sine;
};

/// Holds only constants. Samples are in the units of 16-bit PCM.
class FilterBank {
public:
    /// `lines` is the frame length, or a quarter of it for the bands of the SSR object type.
    explicit FilterBank(int lines = kFrameLength);

    /// Analyses the block made of the frames `first` and `second`.
    void Forward(const float* first, const float* second, const Windowing& windowing, float* spectrum) const;

    /// Gives a frame of samples from a spectrum and the previous frame's `overlap`, which it replaces.
    void Inverse(const float* spectrum, const Windowing& windowing, float* overlap, float* samples) const;

    /// The windowed block of 2 x `lines` samples before any overlapping; short blocks follow one another.
    void InverseBlock(const float* spectrum, const Windowing& windowing, float* block) const;

    /// Where in the block the first short window begins.
    int ShortStart() const { return (lines_ - shortLines_) / 2; }

private:
    struct Windows {
        platform::AlignedVector<float> longWindow;
        platform::AlignedVector<float> shortWindow;
        platform::AlignedVector<float> transition;  // The first half of a stop window, the second of a start window.
    };
    struct Halves {
        const float* rising;
        const float* falling;
    };

    Halves LongHalves(const Windowing& windowing) const;
    Halves ShortHalves(const Windowing& windowing, int window) const;

    int lines_;
    int shortLines_;
    primitives::Mdct forwardLong_;
    primitives::Mdct forwardShort_;
    primitives::Mdct inverseLong_;
    primitives::Mdct inverseShort_;
    std::array<Windows, 2> windows_;  // By shape.
};

}  // namespace qre::aac

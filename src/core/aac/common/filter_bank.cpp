/*
 * Turns frames of samples into MDCT spectra and back, with windows that are built once in the
 * constructor. LongHalves and ShortHalves choose the rising and falling half of a window, and
 * Forward, Inverse and InverseBlock multiply by them around the transform. An object does not
 * change after construction: the overlap that links one frame to the next belongs to the caller,
 * who must pass the same buffer for each successive frame of a channel.
 */
#include "core/aac/common/filter_bank.h"

#include <algorithm>

#include "primitives/audio/windows.h"

namespace qre::aac {
namespace {

constexpr double kForwardScale = 2;
constexpr double kLongAlpha = 4;
constexpr double kShortAlpha = 6;

using Block = std::array<float, 2 * kFrameLength>;

// `out` may be `samples` itself, as InverseBlock uses it.
void Multiply(const float* samples, const float* window, int count, float* out) {
    for (int n = 0; n < count; ++n) out[n] = samples[n] * window[n];
}

}  // namespace

// The order of the two window sets must match the values of WindowShape, which index them.
FilterBank::FilterBank(int lines)
    : lines_(lines),
      shortLines_(lines / kShortWindows),
      forwardLong_(lines_, kForwardScale),
      forwardShort_(shortLines_, kForwardScale),
      inverseLong_(lines_, 1.0 / lines_),
      inverseShort_(shortLines_, 1.0 / shortLines_),
      windows_{{{primitives::SineWindow(2 * lines_), primitives::SineWindow(2 * shortLines_)},
                {primitives::KaiserBesselDerivedWindow(2 * lines_, kLongAlpha),
                 primitives::KaiserBesselDerivedWindow(2 * shortLines_, kShortAlpha)}}} {
    for (auto& [longWindow, shortWindow, transition] : windows_) {
        // For 1024 lines the pieces are 448 zeros, 128 rising, 896 ones, 128 falling and 448
        // zeros, 2048 in all. The slopes are those of the short window, so they fit an eight-short
        // neighbour.
        transition.assign(ShortStart(), 0);
        transition.insert(transition.end(), shortWindow.begin(), shortWindow.begin() + shortLines_);
        transition.insert(transition.end(), 2 * ShortStart(), 1);
        transition.insert(transition.end(), shortWindow.begin() + shortLines_, shortWindow.end());
        transition.resize(longWindow.size(), 0);
    }
}

FilterBank::Halves FilterBank::LongHalves(const Windowing& windowing) const {
    const Windows& previous = windows_[static_cast<int>(windowing.previousShape)];
    const Windows& current = windows_[static_cast<int>(windowing.shape)];
    // A stop window follows short blocks and so rises steeply; a start window precedes them and
    // falls steeply. In other cases the halves come from the long window.
    return {
        (windowing.sequence == WindowSequence::LongStop ? previous.transition : previous.longWindow).data(),
        (windowing.sequence == WindowSequence::LongStart ? current.transition : current.longWindow).data() + lines_};
}

FilterBank::Halves FilterBank::ShortHalves(const Windowing& windowing, int window) const {
    // Only the first short window overlaps the previous frame; the other seven overlap windows of
    // this frame's own shape.
    const WindowShape rising = window == 0 ? windowing.previousShape : windowing.shape;
    return {windows_[static_cast<int>(rising)].shortWindow.data(),
            windows_[static_cast<int>(windowing.shape)].shortWindow.data() + shortLines_};
}

void FilterBank::Forward(const float* first, const float* second, const Windowing& windowing, float* spectrum) const {
    alignas(platform::kCacheLineSize) Block block;
    if (windowing.sequence != WindowSequence::EightShort) {
        const auto [rising, falling] = LongHalves(windowing);
        Multiply(first, rising, lines_, block.data());
        Multiply(second, falling, lines_, &block[lines_]);
        forwardLong_.Forward(block.data(), spectrum);
        return;
    }

    // Short windows straddle the border between the two frames, so the frames are first joined.
    // With 1024 lines the windows start at 448, 576 and so on, and the last ends at 1600; samples
    // outside that range are not used.
    std::copy_n(first, lines_, block.data());
    std::copy_n(second, lines_, &block[lines_]);
    for (int window = 0; window < kShortWindows; ++window) {
        const auto [rising, falling] = ShortHalves(windowing, window);
        const float* samples = &block[ShortStart() + window * shortLines_];
        std::array<float, 2 * kShortWindowLength> windowed;
        Multiply(samples, rising, shortLines_, windowed.data());
        Multiply(samples + shortLines_, falling, shortLines_, &windowed[shortLines_]);
        forwardShort_.Forward(windowed.data(), spectrum + window * shortLines_);
    }
}

void FilterBank::InverseBlock(const float* spectrum, const Windowing& windowing, float* block) const {
    const bool isShort = windowing.sequence == WindowSequence::EightShort;
    const int length = isShort ? shortLines_ : lines_;
    for (int window = 0; window < lines_ / length; ++window) {
        const auto [rising, falling] = isShort ? ShortHalves(windowing, window) : LongHalves(windowing);
        // Each window yields twice as many samples as it has lines, so they are laid end to end
        // without overlap.
        float* samples = block + 2 * window * length;
        (isShort ? inverseShort_ : inverseLong_).Inverse(spectrum + window * length, samples);
        Multiply(samples, rising, length, samples);
        Multiply(samples + length, falling, length, samples + length);
    }
}

void FilterBank::Inverse(const float* spectrum, const Windowing& windowing, float* overlap, float* samples) const {
    alignas(platform::kCacheLineSize) Block block;
    if (windowing.sequence != WindowSequence::EightShort) {
        const auto [rising, falling] = LongHalves(windowing);
        inverseLong_.Inverse(spectrum, block.data());
        // The old overlap is used up here before the next line replaces it, so `overlap` and
        // `samples` must be different buffers.
        for (int n = 0; n < lines_; ++n) samples[n] = overlap[n] + block[n] * rising[n];
        Multiply(&block[lines_], falling, lines_, overlap);
        return;
    }

    InverseBlock(spectrum, windowing, block.data());
    // This must start at 0, since the short windows are added into it, each overlapping half of
    // the one before. Where no window reaches, the old overlap passes through unchanged.
    Block sum{};
    for (int window = 0; window < kShortWindows; ++window) {
        float* target = &sum[ShortStart() + window * shortLines_];
        for (int n = 0; n < 2 * shortLines_; ++n) target[n] += block[2 * window * shortLines_ + n];
    }
    for (int n = 0; n < lines_; ++n) samples[n] = overlap[n] + sum[n];
    std::copy_n(&sum[lines_], lines_, overlap);
}

}  // namespace qre::aac

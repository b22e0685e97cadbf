// Conversion of whole pictures between pixel formats, at any size, odd ones included.
#pragma once

#include <array>
#include <vector>

#include "primitives/picture/color_kernels.h"
#include "primitives/picture/picture_view.h"

namespace primitives::picture {

/// Whether the conversion takes one step.
bool ConvertsDirectly(PixelFormat from, PixelFormat to);

/// Whether it only copies planes: to the same format, or by leaving out alpha or chroma.
bool ConvertsByCopying(PixelFormat from, PixelFormat to);

/// Whether `ColorConverter` converts the one into the other: in one step, or in two through YUV420.
bool Converts(PixelFormat from, PixelFormat to);

/// Keeps its work memory from one picture to the next.
class ColorConverter {
public:
    /// Converts between 8-bit pictures of one size, through YUV420 if there is no direct way. False, with nothing
    /// written, if there is neither. `fullRange` says that YCbCr samples of `source` are of full range (0 to 255),
    /// which a conversion into BGR reads so; every other conversion keeps the samples' range.
    [[nodiscard]] bool Convert(const PictureView& source, const PictureView& target, bool fullRange = false);

private:
    void ConvertDirectly(const PictureView& source, const PictureView& target, const YuvToBgrMatrix& matrix);

    WorkPicture intermediate_;
    std::array<std::vector<uint8_t>, kMaxBands> scratch_;
};

}  // namespace primitives::picture

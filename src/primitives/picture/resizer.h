// Scaling a rectangle of one picture into a rectangle of another, in the same pixel format.
#pragma once

#include <array>
#include <vector>

#include "primitives/picture/picture_view.h"
#include "primitives/picture/resize_taps.h"

namespace primitives::picture {

/// Not the packed 4:1:1 and 16-bit BGR formats.
bool IsResizable(PixelFormat format);

/// Holds the filters for one geometry.
class Resizer {
public:
    /// The format is resizable, and the rectangles, in pixels, are not empty.
    Resizer(PixelFormat format, const Rect& from, const Rect& to, Interpolation method);

    /// The pictures contain their rectangles and have samples of one size, 1 or 2 bytes. Only elements that `to`
    /// touches are written.
    void Resize(const PictureView& source, const PictureView& target);

private:
    // The samples at `offset`, `offset` + `step`, ... of a plane's rows.
    struct Channel {
        int offset;
        int step;
        ResizeTaps taps;
    };
    struct PlaneFilter {
        ResizeTaps down;
        std::vector<Channel> channels;
    };
    struct Scratch {
        std::vector<int16_t> row;
        std::vector<int16_t> channel;
        std::vector<uint8_t> result;
    };

    static void ResizeRow(const PlaneFilter& filter, const PlaneView& source, uint8_t* out, int y, Scratch& scratch);
    static void ResizeWideRow(const PlaneFilter& filter, const PlaneView& source, uint8_t* out, int y);

    std::vector<PlaneFilter> planes_;
    std::array<Scratch, kMaxBands> scratch_;
};

}  // namespace primitives::picture

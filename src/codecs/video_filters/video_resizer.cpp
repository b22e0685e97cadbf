/*
 * Scales the cropped part of each input picture into the part of the output that its padding
 * leaves free. `configure` checks the settings against both frame sizes and drops the old resizer;
 * the first picture then makes `prepare` work out the rectangles, the pad colour and whether to go
 * field by field. Later pictures reuse all of that, because nothing it depends on changes until
 * the next `configure`. With padding, the whole target is filled first and the scaled picture is
 * written over its middle.
 */
#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "bitstream/byte_order.h"
#include "codecs/params/filter_params.h"
#include "codecs/video_filters/video_filter.h"
#include "codecs/video_filters/video_filters.h"
#include "primitives/picture/color_converter.h"
#include "primitives/picture/resizer.h"
#include "primitives/picture/sample_range.h"

namespace dazud::codecs {
namespace {

using namespace primitives::picture;

bool isInterlaced(const VideoStreamInfo& info) {
    return info.scanType() == ScanType::TopFieldFirst || info.scanType() == ScanType::BottomFieldFirst;
}

// One field of a picture: every other row, from the first (0) or the second (1).
PictureView fieldOf(const PictureView& picture, int field) {
    // Rows are skipped by doubling the stride, not by copying. A plane of 5 rows gives 3 to field
    // 0 and 2 to field 1.
    PictureView rows = picture;
    rows.height = picture.height / 2;
    for (auto& plane : std::span(rows.planes).first(rows.planeCount)) {
        plane.data += field * plane.stride;
        plane.height = (plane.height - field + 1) / 2;
        plane.stride *= 2;
    }
    return rows;
}

// Exact for the rectangles that `resizesByField` lets through: y 8 and height 472 become 4 and
// 236.
Rect fieldRectOf(const Rect& rect) {
    return {rect.x, rect.y / 2, rect.width, rect.height / 2};
}

// What is left of a picture inside these borders; nothing if they meet.
std::optional<Rect> inside(const PictureView& picture, int left, int right, int top, int bottom) {
    // Borders of 8 and 8 on a width of 720 leave 704; 360 and 360 meet and leave nothing.
    if (left >= picture.width - right || top >= picture.height - bottom) return std::nullopt;
    return Rect{left, top, picture.width - left - right, picture.height - top - bottom};
}

class VFResizeImpl final : public VideoFilter {
public:
    const char* name() const override { return "video-resize"; }

private:
    bool configure(CodecParams* params) override {
        const auto* given = dynamic_cast<ResizeParams*>(params);
        if (!given || !sameFormat()) return fail(CodecError::InvalidParameter);
        settings_ = *given;
        // An empty `resizer_` is what makes `filter` call `prepare` again.
        resizer_.reset();
        // Has to precede the sums below, where a negative border could hide one that is too large:
        // -100 and 750 add up to 650, which would pass for a width of 720.
        const int least = std::min({given->cropLeft, given->cropRight, given->cropTop, given->cropBottom,
                                    given->padLeft, given->padRight, given->padTop, given->padBottom});
        if (least < 0) return fail(CodecError::InvalidParameter, "CROP_ and PAD_ values must not be negative.");
        return leavesPicture("CROP_LEFT", "CROP_RIGHT", given->cropLeft, given->cropRight, in_.frame.width(),
                             "input's width") &&
               leavesPicture("CROP_TOP", "CROP_BOTTOM", given->cropTop, given->cropBottom, in_.frame.height(),
                             "input's height") &&
               leavesPicture("PAD_LEFT", "PAD_RIGHT", given->padLeft, given->padRight, out_.frame.width(),
                             "output's width") &&
               leavesPicture("PAD_TOP", "PAD_BOTTOM", given->padTop, given->padBottom, out_.frame.height(),
                             "output's height");
    }

    // Two borders of one side must leave at least a pixel of it between them.
    bool leavesPicture(const char* first, const char* second, int64_t a, int64_t b, int64_t side, const char* what) {
        // The sum is taken in 64 bits, so two huge borders cannot wrap round and pass. On a side
        // of 720, 360 and 359 still leave one pixel.
        if (a + b < side) return true;
        return fail(CodecError::InvalidParameter, std::string(first) + " and " + second + " (" + std::to_string(a) +
                                                      " and " + std::to_string(b) + ") leave nothing of the " +
                                                      std::to_string(side) + " pixels of the " + what + ".");
    }

    bool filter(const PictureView& source, const PictureView& target) override {
        if (!resizer_ && !prepare(source, target)) return false;
        if (padded_) {
            // Repeated for each picture, since the target may lie in a different buffer each time.
            // It must come before the resizing, which would otherwise be painted over.
            for (int i = 0; i < target.planeCount; ++i) FillPlane(target.planes[i], fill_.View().planes[i].data);
        }
        if (byField_) {
            for (const int field : {0, 1}) resizer_->Resize(fieldOf(source, field), fieldOf(target, field));
        } else {
            resizer_->Resize(source, target);
        }
        return true;
    }

    // Interlaced pictures are resized a field at a time, so that the two moments they hold do not blend. That needs
    // every row count to split evenly between the fields in every plane; 4:2:0 chroma halves them once more.
    bool resizesByField(const PictureView& source, const PictureView& target, const Rect& from, const Rect& to) const {
        if (!isInterlaced(*in_.info) || !isInterlaced(*out_.info)) return false;
        // The offsets count as well as the heights: a crop of 2 rows at the top of a 480-row
        // picture starts field rows at 1, which is half a 4:2:0 chroma row, so the picture is
        // resized whole.
        const int rowCounts[] = {source.height, target.height, from.y, from.height, to.y, to.height};
        return std::ranges::all_of(rowCounts, [](int rows) { return rows % 4 == 0; });
    }

    bool prepare(const PictureView& source, const PictureView& target) {
        const auto from =
            inside(source, settings_.cropLeft, settings_.cropRight, settings_.cropTop, settings_.cropBottom);
        const auto to = inside(target, settings_.padLeft, settings_.padRight, settings_.padTop, settings_.padBottom);
        if (!from || !to) return fail(CodecError::InvalidParameter);
        // Equal sizes mean that there are no borders, as negative ones were refused; the fill is
        // then skipped.
        padded_ = to->width != target.width || to->height != target.height;
        if (padded_ && !prepareFill(target.format)) return fail(CodecError::NotImplemented);
        if (!IsResizable(source.format)) return fail(CodecError::Unsupported);

        byField_ = resizesByField(source, target, *from, *to);
        const auto method = InterpolationFromCode(settings_.interpolationMethod);
        if (byField_) {
            // The resizer gets rectangles in field rows here, so `filter` must pass it fields and
            // not whole pictures; `byField_` keeps the two in step.
            resizer_.emplace(source.format, fieldRectOf(*from), fieldRectOf(*to), method);
        } else {
            resizer_.emplace(source.format, *from, *to, method);
        }
        return true;
    }

    // Converts the pad colour as a picture of that colour would be converted.
    bool prepareFill(primitives::PixelFormat format) {
        // The lowest byte is blue: 0xFF0000 is stored as 0, 0, 255, 0, which is red. BGR24 takes
        // the first three bytes, so the top one has no effect.
        std::array<uint8_t, 4> blueGreenRed{};
        qre::StoreLittleEndian(blueGreenRed.data(), settings_.padColor);
        WorkPicture color;
        FillPlane(color.Reshape(primitives::PixelFormat::BGR24, 1, 1).planes[0], blueGreenRed.data());
        // One pixel is enough, because `FillPlane` is given a single sample group for each plane
        // and repeats it.
        const PictureView& fill = fill_.Reshape(format, 1, 1);
        if (!ColorConverter().Convert(color.View(), fill)) return false;
        // The colour is the one asked in the output's own range: black is 0 in full range, not 16.
        return !out_.info->fullRange() || !NarrowsRange(format) || WidenToFullRange(fill);
    }

    ResizeParams settings_;
    // Set last in `prepare`, so that while it holds a value, `padded_`, `byField_` and, with
    // padding, `fill_` are valid too.
    std::optional<Resizer> resizer_;
    bool padded_ = false;
    bool byField_ = false;
    WorkPicture fill_;
};

}  // namespace

RefPtr<Codec> createVideoResizer() {
    return makeRef<VFResizeImpl>();
}

}  // namespace dazud::codecs

/*
 * Runs filters from one picture into another whose planes must already have memory. `GetFrame`
 * checks the kind of data and the plane pointers, then calls the `Filter` of the derived class,
 * which checks sizes and formats and hands views of both pictures to the primitives. Deinterlacing
 * goes plane by plane, resizing keeps its resizer between calls, and colour conversion copies
 * planes where that is enough and otherwise uses the converter.
 */
#include "core/base/post_processing/picture_filters.h"

#include <algorithm>

namespace qre {

using namespace primitives::picture;

namespace {

constexpr int kMaxRangeCoefficient = 7;

bool IsBound(const VideoData& picture) {
    // `all_of` is true for an empty range, so a picture without planes has to be ruled out
    // separately.
    return !picture.Planes().empty() && std::ranges::all_of(picture.Planes(), &PlaneInfo::pointer);
}

bool SameSize(const VideoData& a, const VideoData& b) {
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight();
}

// The format alone does not settle the sample size, so that is compared plane by plane; differing
// plane counts also make this false.
bool SameSamples(const VideoData& a, const VideoData& b) {
    return a.GetColorFormat() == b.GetColorFormat() &&
           std::ranges::equal(a.Planes(), b.Planes(), {}, &PlaneInfo::sampleSize, &PlaneInfo::sampleSize);
}

// The usual size follows from the layout's bit depth: 8 bits make 1 byte, 16 make 2. The format
// must have a layout, as the lookup's result is used directly.
bool HasDeepSamples(const VideoData& picture) {
    const int usualSize = primitives::FindPixelLayout(picture.GetColorFormat())->bitDepth / 8;
    return std::ranges::any_of(picture.Planes(), [&](const PlaneInfo& plane) { return plane.sampleSize != usualSize; });
}

// Putting Cb first on both sides lets planes be paired by index even if the formats store chroma
// in opposite orders. The target's plane count sets the loop, so further source planes are
// ignored. A failure at a later plane leaves the earlier ones already written.
Status CopyPlanes(const VideoData& in, const VideoData& out) {
    const PictureView source = ViewOf(in).WithCbFirst();
    const PictureView target = ViewOf(out).WithCbFirst();
    // Range mapping applies only on the way out of the range-mapped format; a copy within that
    // format keeps its sample values.
    const bool mapsRange = source.format == ColorFormat::YUV420_RANGEMAP && target.format != source.format;
    for (int i = 0; i < target.planeCount; ++i) {
        const PlaneView& from = source.planes[i];
        const PlaneView& to = target.planes[i];
        const PlaneInfo& plane = in.Planes()[i];
        if (from.sampleSize == 2 && to.sampleSize == 1) {
            if (plane.bitDepth <= 8 || plane.bitDepth > 16) return Status::Failed;
            NarrowPlane(from, plane.bitDepth, to);
        } else if (from.sampleSize != to.sampleSize) {
            return Status::Unsupported;
        } else if (mapsRange && plane.rangeCoefficient >= 0) {
            // A negative coefficient means a plain copy, 0 to 7 are mapped, and larger ones fail.
            if (plane.rangeCoefficient > kMaxRangeCoefficient) return Status::Failed;
            RangeMapPlane(from, plane.rangeCoefficient, to);
        } else {
            CopyPlane(from, to);
        }
    }
    return Status::Ok;
}

}  // namespace

// The view borrows the plane pointers and copies no samples, so it is valid only as long as the
// picture's memory.
PictureView ViewOf(const VideoData& picture) {
    PictureView view{picture.GetColorFormat(), picture.GetWidth(), picture.GetHeight()};
    for (const PlaneInfo& plane : picture.Planes()) {
        view.planes[view.planeCount++] = {plane.pointer, plane.pitch,      plane.width,
                                          plane.height,  plane.components, plane.sampleSize};
    }
    return view;
}

Status PictureFilter::GetFrame(MediaData* in, MediaData* out) {
    const auto* source = DynamicCast<VideoData>(in);
    const auto* target = DynamicCast<VideoData>(out);
    // Data that is not video gets the same answer as a null pointer.
    if (source == nullptr || target == nullptr) return Status::NullArgument;
    return IsBound(*source) && IsBound(*target) ? Filter(*source, *target) : Status::InvalidParameter;
}

void Deinterlacing::SetMethod(int method) {
    options_.method = static_cast<DeinterlaceMethod>(method);
    // A method whose default is 0 leaves the present threshold alone; with others, a threshold set
    // earlier is overwritten.
    if (DefaultThreshold(options_.method) != 0) options_.threshold = DefaultThreshold(options_.method);
}

Status Deinterlacing::Filter(const VideoData& in, const VideoData& out) {
    if (!SameSize(in, out) || !SameSamples(in, out)) return Status::InvalidParameter;
    const PictureView source = ViewOf(in);
    const PictureView target = ViewOf(out);
    for (int i = 0; i < source.planeCount; ++i) {
        // A fresh copy for each plane keeps a fallback to line doubling from carrying over to the
        // next plane or picture.
        DeinterlaceOptions options = options_;
        // Any structure but bottom field first counts as top field first.
        options.topFieldFirst = in.pictureStructure != PictureStructure::BottomFieldFirst;
        if (!SuitsSamples(options.method, source.planes[i])) options.method = DeinterlaceMethod::LineDoubling;
        if (!DeinterlacePlane(source.planes[i], target.planes[i], options)) return Status::Failed;
    }
    return Status::Ok;
}

Status VideoResizing::Filter(const VideoData& in, const VideoData& out) {
    if (!SameSamples(in, out)) return Status::InvalidParameter;
    const bool tooDeep = std::ranges::any_of(in.Planes(), [](const PlaneInfo& plane) { return plane.sampleSize > 2; });
    if (!IsResizable(in.GetColorFormat()) || tooDeep) return Status::Unsupported;

    const Geometry geometry{in.GetColorFormat(),
                            {0, 0, in.GetWidth(), in.GetHeight()},
                            {0, 0, out.GetWidth(), out.GetHeight()},
                            interpolation_};
    // Pictures of unchanged format, sizes and interpolation reuse the resizer; a change in any of
    // them rebuilds it. `geometry_` is stored after the rebuild, so it describes a resizer that
    // was really made.
    if (!resizer_ || geometry != geometry_) {
        resizer_.emplace(geometry.format, geometry.from, geometry.to, geometry.interpolation);
        geometry_ = geometry;
    }
    resizer_->Resize(ViewOf(in), ViewOf(out));
    return Status::Ok;
}

Status ColorSpaceConversion::Filter(const VideoData& in, const VideoData& out) {
    if (!SameSize(in, out)) return Status::InvalidParameter;
    const ColorFormat from = in.GetColorFormat();
    const ColorFormat to = out.GetColorFormat();
    const bool mapsRange =
        from == ColorFormat::YUV420_RANGEMAP && (to == ColorFormat::YUV420 || to == ColorFormat::YV12);
    // Copying is tried first because `CopyPlanes` can narrow 2-byte samples to 1 byte, while the
    // converter's path below refuses samples of unusual size.
    if (mapsRange || ConvertsByCopying(from, to)) return CopyPlanes(in, out);
    if (!ConvertsDirectly(from, to)) return Status::NotImplemented;
    if (HasDeepSamples(in) || HasDeepSamples(out)) return Status::Unsupported;
    return converter_.Convert(ViewOf(in), ViewOf(out)) ? Status::Ok : Status::NotImplemented;
}

}  // namespace qre

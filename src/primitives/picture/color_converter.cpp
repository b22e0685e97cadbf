/*
 * Converts pictures between YCbCr, BGR and gray formats, in one step or through a YUV420 picture.
 * `ColorConverter::Convert` picks the matrix and the path, and `ConvertDirectly` either copies the
 * picture or runs a `RowConverter` over bands of rows. That class reads a row as a `YuvRow` or as
 * BGR32, whichever the target needs, and writes it from there, depending on no other row's result.
 * `ConvertsDirectly` decides which pairs of formats get that far, so its lists and the switches in
 * `RowConverter` must change together.
 */
#include "primitives/picture/color_converter.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "bitstream/byte_order.h"
#include "primitives/picture/color_kernels.h"

namespace primitives::picture {
namespace {

using enum PixelFormat;

bool IsOneOf(PixelFormat format, std::initializer_list<PixelFormat> formats) {
    return std::ranges::find(formats, format) != formats.end();
}

bool IsBgr(PixelFormat format) {
    return IsOneOf(format, {BGR32, BGRA32, BGR24, BGR565, BGR555, BGR444});
}

PixelFormat CbFirst(PixelFormat format) {
    return format == YV12 ? YUV420 : format;
}

// One row with its chroma at half width.
struct YuvRow {
    // A row that `ReadYuv` returns may point into the source planes, so it must not be written
    // through.
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
};

// Where the samples of a pixel pair lie in a packed 4:2:2 element.
struct PairOrder {
    // Byte offsets within the four bytes of an element.
    int y0, cb, y1, cr;
};
constexpr PairOrder kYuy2 = {0, 1, 2, 3};
constexpr PairOrder kUyvy = {1, 0, 3, 2};

template <PairOrder kOrder>
void UnpackPairs(const uint8_t* __restrict in, int pairs, YuvRow out) {
    // An odd width makes the last pair write one luma sample too many: 5 pixels are 3 pairs and so
    // 6 samples. The scratch row, rounded up to a multiple of 8, has room for it.
    for (int i = 0; i < pairs; ++i, in += 4) {
        out.y[2 * i] = in[kOrder.y0];
        out.y[2 * i + 1] = in[kOrder.y1];
        out.cb[i] = in[kOrder.cb];
        out.cr[i] = in[kOrder.cr];
    }
}

template <PairOrder kOrder>
void PackPairs(YuvRow in, int width, uint8_t* __restrict out) {
    const auto pack = [&](int i, int second) {
        out[4 * i + kOrder.y0] = in.y[2 * i];
        out[4 * i + kOrder.y1] = in.y[second];
        out[4 * i + kOrder.cb] = in.cb[i];
        out[4 * i + kOrder.cr] = in.cr[i];
    };
    for (int i = 0; i < width / 2; ++i) pack(i, 2 * i + 1);
    // The last pixel of an odd row has no partner, so its luma fills both places: with width 5,
    // element 2 holds the luma of pixel 4 twice.
    if (width % 2 != 0) pack(width / 2, width - 1);
}

void SplitChroma(const uint8_t* __restrict in, int pairs, uint8_t* cb, uint8_t* cr) {
    for (int i = 0; i < pairs; ++i) {
        cb[i] = in[2 * i];
        cr[i] = in[2 * i + 1];
    }
}

void InterleaveChroma(YuvRow in, int pairs, uint8_t* __restrict out) {
    for (int i = 0; i < pairs; ++i) {
        out[2 * i] = in.cb[i];
        out[2 * i + 1] = in.cr[i];
    }
}

// Y41P keeps eight pixels as U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7.
constexpr int kY41pBytes = 12;
constexpr std::array<int, 8> kY41pLuma = {1, 3, 5, 7, 8, 9, 10, 11};

void UnpackY41p(const uint8_t* in, int groups, YuvRow out) {
    for (int group = 0; group < groups; ++group, in += kY41pBytes) {
        for (int i = 0; i < 8; ++i) out.y[8 * group + i] = in[kY41pLuma[i]];
        for (int i = 0; i < 4; ++i) {
            // One chroma sample covers four pixels and is written twice to reach half width: i = 0
            // and 1 read byte 0, i = 2 and 3 read byte 4, with Cr two bytes after Cb.
            out.cb[4 * group + i] = in[i / 2 * 4];
            out.cr[4 * group + i] = in[i / 2 * 4 + 2];
        }
    }
}

void PackY41p(YuvRow in, int width, uint8_t* out) {
    for (int x = 0; x < width; x += 8, out += kY41pBytes) {
        // Repeats the last pixel to fill the final group: with width 5, places 5 to 7 take pixel
        // 4. Without the limit, the reads would run past the row.
        const auto pixel = [&](int i) { return std::min(x + i, width - 1); };
        for (int i = 0; i < 8; ++i) out[kY41pLuma[i]] = in.y[pixel(i)];
        // Here `i` is both the pixel whose chroma is kept and the byte where its Cb goes. The
        // chroma of pixels 2 and 6 is dropped, not averaged in.
        for (const int i : {0, 4}) {
            out[i] = in.cb[pixel(i) / 2];
            out[i + 2] = in.cr[pixel(i) / 2];
        }
    }
}

void DoubleWidth(const uint8_t* in, int count, uint8_t* out) {
    for (int i = 0; i < count; ++i) {
        out[2 * i] = in[i];
        // Samples in between are averages, rounded down, and the last sample is its own neighbour:
        // 10, 21 becomes 10, 15, 21, 21.
        out[2 * i + 1] = static_cast<uint8_t>((in[i] + in[std::min(i + 1, count - 1)]) >> 1);
    }
}

void HalveWidth(const uint8_t* in, int count, uint8_t* out) {
    // Keeps the samples at even places, without averaging. An odd count rounds up: 5 samples give
    // 3.
    for (int i = 0; i < count; i += 2) out[i / 2] = in[i];
}

// A 16-bit pixel has blue in its lowest bits, and as many bits of red as of blue.
template <int kBlueBits, int kGreenBits>
void UnpackBgr16(const uint8_t* __restrict in, int width, uint8_t* bgr32, uint8_t fourth) {
    for (int x = 0; x < width; ++x, bgr32 += 4) {
        const int pixel = qre::LoadLittleEndian<uint16_t>(in + 2 * x);
        // The cast drops the bits of the colours above this one. The low bits stay 0, so the
        // largest 6-bit green, 63, becomes 252 and not 255.
        bgr32[0] = static_cast<uint8_t>(pixel << (8 - kBlueBits));
        bgr32[1] = static_cast<uint8_t>(pixel >> kBlueBits << (8 - kGreenBits));
        bgr32[2] = static_cast<uint8_t>(pixel >> (kBlueBits + kGreenBits) << (8 - kBlueBits));
        bgr32[3] = fourth;
    }
}

template <int kBlueBits, int kGreenBits>
void PackBgr16(const uint8_t* bgr32, int width, uint8_t* __restrict out) {
    for (int x = 0; x < width; ++x, bgr32 += 4) {
        // Keeps the top bits of each colour without rounding. With 5 and 6 bits, white becomes 31
        // + (63 << 5) + (31 << 11) = 65535.
        const int pixel = bgr32[0] >> (8 - kBlueBits) | bgr32[1] >> (8 - kGreenBits) << kBlueBits |
                          bgr32[2] >> (8 - kBlueBits) << (kBlueBits + kGreenBits);
        qre::StoreLittleEndian(out + 2 * x, static_cast<uint16_t>(pixel));
    }
}

void SpreadGray(const uint8_t* in, int width, uint8_t* __restrict bgr32) {
    // The product repeats the gray value in blue, green and red and cannot carry from one byte
    // into the next: 0x80 becomes 0xFF808080.
    for (int x = 0; x < width; ++x) qre::StoreLittleEndian(bgr32 + 4 * x, 0xFF000000u | in[x] * 0x010101u);
}

// Every direct conversion reads a row into one of two forms, a `YuvRow` or BGR32, and writes it from there.
class RowConverter {
public:
    RowConverter(const PictureView& source, const PictureView& target, const YuvToBgrMatrix& matrix,
                 std::vector<uint8_t>& scratch)
        : source_(source), target_(target), matrix_(matrix), width_(source.width), pairs_((width_ + 1) / 2) {
        const size_t padded = (static_cast<size_t>(width_) + 7) / 8 * 8;
        // Luma and two half-width chroma rows take 2 * `padded` bytes, and two BGR32 rows take 8 *
        // `padded`. Width 5 gives 80 bytes, with Cb at 8, Cr at 12 and the BGR32 rows at 16 and
        // 48. The pointers are taken after the resize, which may move the memory, and `scratch`
        // must not be resized again while this object is in use.
        scratch.resize(10 * padded);
        uint8_t* memory = scratch.data();
        yuv_ = {memory, memory + padded, memory + padded * 3 / 2};
        bgr32_ = {memory + 2 * padded, memory + 6 * padded};
    }

    void Convert(int y) const {
        if (!IsBgr(target_.format)) return WriteYuv(ReadYuv(y), y);

        uint8_t* row = target_.planes[0].Row(y);
        // A 32-bit target row serves as the room itself, which saves a copy.
        uint8_t* room = IsOneOf(target_.format, {BGR32, BGRA32}) ? row : bgr32_[0];
        const uint8_t* bgr32 = ReadBgr32(y, room);
        switch (target_.format) {
            case BGR24: return kernels_.bgr32ToBgr24(bgr32, row, width_);
            case BGR565: return PackBgr16<5, 6>(bgr32, width_, row);
            case BGR555: return PackBgr16<5, 5>(bgr32, width_, row);
            case BGR444: return PackBgr16<4, 4>(bgr32, width_, row);
            default: return;  // It was read into its place.
        }
    }

private:
    // The row as BGR32: where it lies, or else in `room`.
    const uint8_t* ReadBgr32(int y, uint8_t* room) const {
        const uint8_t* row = source_.planes[0].Row(y);
        switch (source_.format) {
            // Returns the source's own row and leaves `room` untouched. A 32-bit target would then
            // stay unwritten, but `ConvertsDirectly` has no conversion between BGR32 and BGRA32,
            // which go through YUV420 instead.
            case BGR32:
            case BGRA32: return row;
            case BGR24: kernels_.bgr24ToBgr32(row, room, width_, fourth_); break;
            case BGR565: UnpackBgr16<5, 6>(row, width_, room, fourth_); break;
            case BGR555: UnpackBgr16<5, 5>(row, width_, room, fourth_); break;
            case GRAY: SpreadGray(row, width_, room); break;
            // `ReadYuv` falls back on this method for BGR sources, as this one does on it for
            // YCbCr. Each source format must therefore have its own case in one of the two, or the
            // calls would never end.
            default: {
                const YuvRow yuv = ReadYuv(y);
                kernels_.yuvToBgr32(yuv.y, yuv.cb, yuv.cr, room, width_, fourth_, matrix_);
            }
        }
        return room;
    }

    YuvRow ReadYuv(int y) const {
        const auto& planes = source_.planes;
        uint8_t* row = planes[0].Row(y);
        switch (source_.format) {
            case YUV420: return {row, planes[1].Row(y / 2), planes[2].Row(y / 2)};
            case YUV422: return {row, planes[1].Row(y & ~1), planes[2].Row(y & ~1)};  // It is read as 4:2:0.
            case YUV422A: return {row, planes[1].Row(y), planes[2].Row(y)};
            case YUV444:
                HalveWidth(planes[1].Row(y), width_, yuv_.cb);
                HalveWidth(planes[2].Row(y), width_, yuv_.cr);
                return {row, yuv_.cb, yuv_.cr};
            case NV12: SplitChroma(planes[1].Row(y / 2), pairs_, yuv_.cb, yuv_.cr); return {row, yuv_.cb, yuv_.cr};
            case YUV411:
                DoubleWidth(planes[1].Row(y), planes[1].width, yuv_.cb);
                DoubleWidth(planes[2].Row(y), planes[2].width, yuv_.cr);
                return {row, yuv_.cb, yuv_.cr};
            case YUY2: UnpackPairs<kYuy2>(row, pairs_, yuv_); break;
            case UYVY: UnpackPairs<kUyvy>(row, pairs_, yuv_); break;
            case Y41P: UnpackY41p(row, planes[0].width, yuv_); break;
            default: ReadYuvFromBgr(y);
        }
        return yuv_;
    }

    void ReadYuvFromBgr(int y) const {
        const uint8_t* upper = ReadBgr32(y, bgr32_[0]);
        kernels_.bgr32ToLuma(upper, yuv_.y, width_);
        // NV12 rows share chroma too, but no BGR format converts to NV12 directly, so only YUV420
        // is tested here.
        const bool rowsShareChroma = target_.format == YUV420;
        // This leaves old chroma in `yuv_`, which does no harm because `WriteYuv` ignores the
        // chroma of odd rows for this target.
        if (rowsShareChroma && y % 2 != 0) return;
        // With an odd height the last row has none below it and stands in for both. The two rows
        // are needed at once, hence the second BGR32 room.
        const uint8_t* lower = rowsShareChroma && y + 1 < source_.height ? ReadBgr32(y + 1, bgr32_[1]) : upper;
        kernels_.bgr32ToChroma(upper, lower, yuv_.cb, yuv_.cr, width_);
    }

    void WriteYuv(YuvRow in, int y) const {
        const auto& planes = target_.planes;
        uint8_t* row = planes[0].Row(y);
        if (target_.format == YUY2) return PackPairs<kYuy2>(in, width_, row);
        if (target_.format == UYVY) return PackPairs<kUyvy>(in, width_, row);
        if (target_.format == Y41P) return PackY41p(in, width_, row);

        std::memcpy(row, in.y, width_);
        const bool rowsShareChroma = IsOneOf(target_.format, {YUV420, NV12});
        // Only even rows write shared chroma, so each chroma row is written once, even if its two
        // luma rows fall in different bands.
        if (rowsShareChroma && y % 2 != 0) return;
        const int chromaRow = rowsShareChroma ? y / 2 : y;
        if (target_.format == NV12) {
            InterleaveChroma(in, pairs_, planes[1].Row(chromaRow));
        } else if (target_.format == YUV411) {
            // The chroma in `in` is already at half width; halving it again gives the quarter
            // width of 4:1:1.
            HalveWidth(in.cb, pairs_, planes[1].Row(chromaRow));
            HalveWidth(in.cr, pairs_, planes[2].Row(chromaRow));
        } else {
            std::memcpy(planes[1].Row(chromaRow), in.cb, pairs_);
            std::memcpy(planes[2].Row(chromaRow), in.cr, pairs_);
        }
    }

    const ColorKernels& kernels_ = Color();
    const PictureView& source_;
    const PictureView& target_;
    const YuvToBgrMatrix& matrix_;
    const int width_;
    // Computed from `width_`, so it must stay declared after it. It rounds up: width 5 has 3
    // pairs.
    const int pairs_;
    // A BGRA32 pixel made from one without alpha is opaque; BGR32's fourth byte is padding, left 0.
    const uint8_t fourth_ = target_.format == BGRA32 ? 255 : 0;
    YuvRow yuv_{};
    std::array<uint8_t*, 2> bgr32_{};
};

}  // namespace

bool ConvertsByCopying(PixelFormat from, PixelFormat to) {
    // This does not hold in reverse: YUV420A can be copied to YUV420 without its alpha, but YUV420
    // has no alpha to give to YUV420A.
    if (CbFirst(from) == CbFirst(to) || (from == YUV420A && CbFirst(to) == YUV420)) return true;
    return to == GRAY &&
           IsOneOf(CbFirst(from), {NV12, YUV411, YUV420, YUV422, YUV444, YUV420A, YUV422A, YUV444A, GRAYA});
}

bool ConvertsDirectly(PixelFormat from, PixelFormat to) {
    if (ConvertsByCopying(from, to)) return true;
    // From here on YV12 counts as YUV420 on both sides, so the lists below need not name it.
    to = CbFirst(to);
    switch (CbFirst(from)) {
        case NV12: return IsOneOf(to, {YUY2, UYVY, YUV420});
        case YUY2: return IsOneOf(to, {NV12, YUV420, UYVY, YUV422}) || IsBgr(to);
        case UYVY: return IsOneOf(to, {NV12, YUV420, YUY2, YUV422, BGR32, BGRA32});
        case YUV420:
        case YUV422:
        case YUV444: return IsOneOf(to, {NV12, YUY2, UYVY, YUV411, YUV420, YUV422, Y41P}) || IsBgr(to);
        case YUV422A: return IsOneOf(to, {YUV420, YUY2});
        case YUV411:
        case Y41P: return to == YUV420;
        case BGR32:
        case BGRA32: return IsOneOf(to, {YUY2, UYVY, YUV420, YUV422, BGR24});
        case BGR24: return IsOneOf(to, {YUY2, YUV420, YUV422, BGR32, BGRA32});
        case BGR565:
        case BGR555: return IsOneOf(to, {YUY2, YUV420, BGR24});
        case GRAY: return IsOneOf(to, {BGR32, BGRA32, BGR24});
        default: return false;
    }
}

bool Converts(PixelFormat from, PixelFormat to) {
    // UYVY to BGR24, for example, is not listed above, but UYVY to YUV420 and YUV420 to BGR24 both
    // are.
    return ConvertsDirectly(from, to) || (ConvertsDirectly(from, YUV420) && ConvertsDirectly(YUV420, to));
}

namespace {

// A BGRA32 picture made from YCbCr with alpha takes its alpha plane, which is as large as the luma plane.
void CopyAlpha(const PictureView& source, const PictureView& target) {
    const PlaneView& alpha = source.planes[3];
    const PlaneView& pixels = target.planes[0];
    for (int y = 0; y < target.height; ++y) {
        const uint8_t* from = alpha.Row(y);
        // Alpha is the fourth byte of a pixel; the other three are left as the conversion wrote
        // them.
        uint8_t* to = pixels.Row(y) + 3;
        for (int x = 0; x < target.width; ++x) to[4 * x] = from[x];
    }
}

}  // namespace

bool ColorConverter::Convert(const PictureView& source, const PictureView& target, bool fullRange) {
    // The YUV420 picture between two steps keeps the source's samples, and so their range.
    const bool fromFullRange = fullRange && !IsBgr(source.format) && source.format != GRAY;
    // The matrix matters only where YCbCr becomes BGR. Samples made from a BGR source are turned
    // back with the studio matrix, whatever `fullRange` says.
    const YuvToBgrMatrix& matrix = fromFullRange ? bt601::kFullToBgr : bt601::kStudioToBgr;
    if (ConvertsDirectly(source.format, target.format)) {
        ConvertDirectly(source.WithCbFirst(), target.WithCbFirst(), matrix);
    } else if (Converts(source.format, target.format)) {
        const PictureView& intermediate = intermediate_.Reshape(YUV420, source.width, source.height);
        // The views need no `WithCbFirst` here: YV12 converts directly wherever YUV420 does, so it
        // does not reach this branch as source or target.
        ConvertDirectly(source, intermediate, matrix);
        ConvertDirectly(intermediate, target, matrix);
    } else {
        // Nothing has been written to `target` at this point.
        return false;
    }
    // Must follow the conversion, which fills the fourth byte of each pixel with 255. It reads
    // `source`, as the YUV420 picture in between has no alpha plane.
    if (target.format == BGRA32 && IsOneOf(source.format, {YUV420A, YUV422A, YUV444A})) CopyAlpha(source, target);
    return true;
}

void ColorConverter::ConvertDirectly(const PictureView& source, const PictureView& target,
                                     const YuvToBgrMatrix& matrix) {
    // Must come first: `RowConverter` has no case for some formats that can be copied, such as
    // YUV420A.
    if (ConvertsByCopying(source.format, target.format)) return CopyPicture(source, target);
    // Each band has its own scratch memory, so the converter of one band does not overwrite the
    // rows another is working on.
    ForEachBand(target.height, target.planes[0].RowBytes(), [&](int band, int firstRow, int endRow) {
        const RowConverter rows(source, target, matrix, scratch_[band]);
        for (int y = firstRow; y < endRow; ++y) rows.Convert(y);
    });
}

}  // namespace primitives::picture

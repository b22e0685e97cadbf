/*
 * Decodes a PNG held in memory into an `Image` with 8-bit samples in blue, green, red order, and
 * alpha where libpng yields four channels. `DecodePng` makes a reader whose `Read` pulls bytes
 * through `Supply`, sets the conversions and has the rows written straight into the image. An
 * error on the way jumps back into `Read`, which returns false, and the half-filled image is
 * dropped.
 */
#include <png.h>

#include "platform/image/image.h"

namespace platform::image {
namespace {

// libpng reports errors by longjmp, so everything with a destructor lives here and not in `Read`'s frame.
class PngReader {
public:
    explicit PngReader(std::span<const uint8_t> file) : rest_(file) {}
    ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    bool Read(std::optional<Image>& image) {
        // This covers a null `png_` too, since libpng makes no info structure without one.
        if (info_ == nullptr) return false;
        if (setjmp(png_jmpbuf(png_)) != 0) return false;

        png_set_read_fn(png_, &rest_, Supply);
        png_read_info(png_, info_);
        png_set_expand(png_);
        png_set_scale_16(png_);
        png_set_gray_to_rgb(png_);
        png_set_bgr(png_);
        const int passes = png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);

        image = Image::Create(png_get_image_width(png_, info_), png_get_image_height(png_, info_),
                              png_get_channels(png_, info_) == 4);
        // libpng writes whole rows into the image, so its row size after the conversions must
        // match the image's.
        if (!image || png_get_rowbytes(png_, info_) != image->RowBytes()) return false;
        // An interlaced file takes seven passes over the same rows, each adding pixels to those
        // before.
        for (int pass = 0; pass < passes; ++pass) {
            for (int y = 0; y < image->height; ++y) png_read_row(png_, image->Row(y), nullptr);
        }
        return true;
    }

private:
    static void Supply(png_structp png, png_bytep out, size_t count) {
        if (TakeBytes(*static_cast<std::span<const uint8_t>*>(png_get_io_ptr(png)), out, count) < count)
            png_longjmp(png, 1);
    }
    static void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    static void Ignore(png_structp, png_const_charp) {}

    std::span<const uint8_t> rest_;
    // Must be declared before `info_`, which is made from it.
    png_structp png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Ignore);
    png_infop info_ = png_create_info_struct(png_);
};

}  // namespace

std::optional<Image> DecodePng(std::span<const uint8_t> file) {
    std::optional<Image> image;
    if (!PngReader(file).Read(image)) image.reset();
    return image;
}

}  // namespace platform::image

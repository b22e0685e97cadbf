/*
 * Holds the storage that the decoders share and the choice between them. Decode looks at the first
 * bytes and hands the whole span on; the decoders get their pixels from Image::Create, which
 * enforces the size limit.
 */
#include "platform/image/image.h"

#include <algorithm>
#include <string_view>

namespace platform::image {

std::optional<Image> Image::Create(uint64_t width, uint64_t height, bool hasAlpha) {
    // Dividing keeps huge sizes from overflowing a product. The limit of 2^26 pixels also makes
    // both casts to int below lossless.
    if (width == 0 || height == 0 || width > kMaxPixels / height) return std::nullopt;
    Image image{static_cast<int>(width), static_cast<int>(height), hasAlpha, {}};
    image.pixels.resize(image.RowBytes() * height);
    return image;
}

// Checks no bounds: callers must clip `x` and `y` themselves. Alpha is dropped if the image has
// none.
void Image::Set(int x, int y, Color color) {
    uint8_t* pixel = Row(y) + static_cast<size_t>(x) * PixelSize();
    pixel[0] = color.blue;
    pixel[1] = color.green;
    pixel[2] = color.red;
    if (hasAlpha) pixel[3] = color.alpha;
}

std::optional<Image> Decode(std::span<const uint8_t> file) {
    const std::string_view start(reinterpret_cast<const char*>(file.data()), file.size());
    if (start.starts_with("BM")) return DecodeBmp(file);
    if (start.starts_with("GIF")) return DecodeGif(file);
    if (start.starts_with("\xFF\xD8")) return DecodeJpeg(file);
    if (start.starts_with("\x89PNG")) return DecodePng(file);
    if (start.starts_with("II") || start.starts_with("MM")) return DecodeTiff(file);
    return std::nullopt;
}

// Shortens the caller's span, so the next call continues where this one stopped; at the end it
// returns 0.
size_t TakeBytes(std::span<const uint8_t>& rest, void* out, size_t count) {
    count = std::min(count, rest.size());
    std::copy_n(rest.data(), count, static_cast<uint8_t*>(out));
    rest = rest.subspan(count);
    return count;
}

}  // namespace platform::image

// The still-image service: BMP, PNG, JPEG, TIFF and GIF files in memory, decoded into pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::image {

/// A file that claims a larger picture is refused before anything is allocated.
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

/// Rows from the top, without padding: B, G, R and, if `hasAlpha`, alpha that is not premultiplied.
struct Image {
    /// A black, transparent picture; nothing if it would be empty or too large.
    static std::optional<Image> Create(uint64_t width, uint64_t height, bool hasAlpha);

    int PixelSize() const { return hasAlpha ? 4 : 3; }
    size_t RowBytes() const { return static_cast<size_t>(width) * PixelSize(); }
    uint8_t* Row(int y) { return &pixels[y * RowBytes()]; }

    struct Color {
        uint8_t blue = 0;
        uint8_t green = 0;
        uint8_t red = 0;
        uint8_t alpha = 255;
    };
    void Set(int x, int y, Color color);

    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    std::vector<uint8_t> pixels;
};

/// The file's first picture; its format is told by its content. Nothing for a damaged or unknown file, and nothing is
/// ever printed.
std::optional<Image> Decode(std::span<const uint8_t> file);

std::optional<Image> DecodeBmp(std::span<const uint8_t> file);
std::optional<Image> DecodeGif(std::span<const uint8_t> file);
std::optional<Image> DecodeJpeg(std::span<const uint8_t> file);
std::optional<Image> DecodePng(std::span<const uint8_t> file);
std::optional<Image> DecodeTiff(std::span<const uint8_t> file);

/// For the libraries' read callbacks: moves up to `count` bytes from the front of `rest` to `out`, and says how many.
size_t TakeBytes(std::span<const uint8_t>& rest, void* out, size_t count);

}  // namespace platform::image

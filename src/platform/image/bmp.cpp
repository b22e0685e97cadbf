/*
 * Decodes a BMP picture from memory. ReadHeaders gathers sizes, colour masks and palette into a
 * Bitmap, whose `pixels` still points into the caller's bytes, and DecodeBmp then chooses
 * DecodeRows for plain pixels or DecodeRuns for run-length ones. Both write through Image::Set and
 * leave it to Bitmap::ImageRow to turn stored rows into rows from the top. Field reads missing
 * bytes as 0, so headers are judged by their values, while both pixel decoders compare lengths
 * before they index.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

#include "platform/image/image.h"

namespace platform::image {
namespace {

using Bytes = std::span<const uint8_t>;

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kCoreHeaderSize = 12;  // OS/2's.
constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kAlphaMaskHeaderSize = 56;

// Cast straight from the number in the header, so other values occur too; DecodeBmp's default case
// refuses them.
enum class Compression : uint32_t { None = 0, Rle8 = 1, Rle4 = 2, BitFields = 3 };

// A little-endian number of up to four bytes; those past the end count as 0.
uint32_t Field(Bytes bytes, size_t offset, size_t size) {
    uint32_t value = 0;
    for (size_t i = 0; i < size && offset + i < bytes.size(); ++i) value |= uint32_t{bytes[offset + i]} << 8 * i;
    return value;
}

// The bits under `mask` as 8 bits, a narrow field being repeated downwards.
uint8_t Channel(uint32_t pixel, uint32_t mask) {
    // Without a mask countr_zero would give 32, and a shift by that is undefined.
    if (mask == 0) return 0;
    const int width = static_cast<int>(std::bit_width(mask >> std::countr_zero(mask)));
    // For mask 0x7C00 the five bits move to the top of the word, and one copy by 5 turns 10000
    // into 10000100, or 132. A channel of 8 bits or more skips the loop and keeps its top 8.
    uint32_t value = (pixel & mask) << std::countl_zero(mask);
    for (int filled = width; filled < 8; filled *= 2) value |= value >> filled;
    return static_cast<uint8_t>(value >> 24);
}

struct Bitmap {
    // Stored rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits are 72 bits and take 12
    // bytes.
    size_t Stride() const { return (width * depth + 31) / 32 * 4; }
    // Rows are stored from the bottom unless `topDown` is set: of 10 rows, stored row 0 is image
    // row 9. `storedRow` must be below `height`, or the subtraction wraps.
    int ImageRow(uint64_t storedRow) const { return static_cast<int>(topDown ? storedRow : height - 1 - storedRow); }

    uint64_t width = 0;
    uint64_t height = 0;
    bool topDown = false;
    uint32_t depth = 0;
    Compression compression = Compression::None;
    uint32_t blueMask = 0xFF;
    uint32_t greenMask = 0xFF00;
    uint32_t redMask = 0xFF0000;
    uint32_t alphaMask = 0;
    std::array<Image::Color, 256> palette{};
    Bytes pixels;
};

// Explicit masks lie 40 bytes into the header, whether a longer header contains them or they
// follow a 40-byte one; the alpha mask is read only if the header is long enough to contain it.
// Without them 16-bit pixels are 5-5-5, and deeper ones use the defaults in Bitmap.
void ReadMasks(Bytes header, size_t headerSize, Bitmap& bitmap) {
    if (bitmap.compression == Compression::BitFields) {
        bitmap.redMask = Field(header, kInfoHeaderSize, 4);
        bitmap.greenMask = Field(header, kInfoHeaderSize + 4, 4);
        bitmap.blueMask = Field(header, kInfoHeaderSize + 8, 4);
        if (headerSize >= kAlphaMaskHeaderSize) bitmap.alphaMask = Field(header, kInfoHeaderSize + 12, 4);
    } else if (bitmap.depth == 16) {
        bitmap.blueMask = 0x1F;
        bitmap.greenMask = 0x3E0;
        bitmap.redMask = 0x7C00;
    } else if (bitmap.depth == 32) {
        bitmap.alphaMask = 0xFF000000;
    }
}

std::optional<Bitmap> ReadHeaders(Bytes file) {
    const size_t pixelOffset = Field(file, 10, 4);
    const size_t headerSize = Field(file, kFileHeaderSize, 4);
    const bool core = headerSize == kCoreHeaderSize;
    if ((!core && headerSize < kInfoHeaderSize) || kFileHeaderSize + headerSize > pixelOffset ||
        pixelOffset > file.size())
        return std::nullopt;
    // Extends to the pixels and not just over the header proper, so that masks and palette behind
    // it can be read from the same span.
    const Bytes header = file.first(pixelOffset).subspan(kFileHeaderSize);

    Bitmap bitmap;
    // Widened to 64 bits before std::abs, because the most negative 32-bit height has no positive
    // 32-bit counterpart.
    const int64_t height = core ? int64_t{Field(header, 6, 2)} : int64_t{static_cast<int32_t>(Field(header, 8, 4))};
    bitmap.width = Field(header, 4, core ? 2 : 4);
    bitmap.height = std::abs(height);
    bitmap.topDown = height < 0;
    bitmap.depth = Field(header, core ? 10 : 14, 2);
    if (!core) bitmap.compression = Compression{Field(header, 16, 4)};
    bitmap.pixels = file.subspan(pixelOffset);
    ReadMasks(header, headerSize, bitmap);

    const size_t entrySize = core ? 3 : 4;
    Bytes entries = header.subspan(headerSize);
    // The palette ends where the pixels begin, or after 256 entries. Missing entries stay opaque
    // black, so an index of up to 8 bits always finds a colour.
    for (size_t i = 0; i < bitmap.palette.size() && entries.size() >= entrySize; ++i) {
        bitmap.palette[i] = {entries[0], entries[1], entries[2]};
        entries = entries.subspan(entrySize);
    }
    return bitmap;
}

// The pixel `x` of a row of `depth`-bit pixels.
uint32_t PixelAt(Bytes row, size_t x, uint32_t depth) {
    if (depth >= 8) return Field(row, x * depth / 8, depth / 8);
    // The leftmost pixel has the highest bits. At 4 bits, pixel 3 is in byte 1 with a shift of 8 -
    // 4 - 4 = 0, the low half.
    return row[x * depth / 8] >> (8 - depth - x * depth % 8) & ((1u << depth) - 1);
}

// Most writers leave the fourth byte 0, and mean an opaque picture.
bool UsesAlpha(const Bitmap& bitmap) {
    if (bitmap.alphaMask == 0 || bitmap.depth < 16) return false;
    // Indexes rows without checking their length, so DecodeRows must compare the height with the
    // data before it calls this.
    for (size_t y = 0; y < bitmap.height; ++y) {
        for (size_t x = 0; x < bitmap.width; ++x) {
            if ((PixelAt(bitmap.pixels.subspan(y * bitmap.Stride()), x, bitmap.depth) & bitmap.alphaMask) != 0)
                return true;
        }
    }
    return false;
}

std::optional<Image> DecodeRows(const Bitmap& bitmap) {
    constexpr std::array<uint32_t, 6> kDepths = {1, 4, 8, 16, 24, 32};
    // A width or depth of 0 would make Stride() 0, and the next line divides by it.
    if (std::ranges::find(kDepths, bitmap.depth) == kDepths.end() || bitmap.width == 0) return std::nullopt;
    // Every row must be present with its padding; the loops below rely on this and check no
    // further.
    if (bitmap.height > bitmap.pixels.size() / bitmap.Stride()) return std::nullopt;
    std::optional<Image> image = Image::Create(bitmap.width, bitmap.height, UsesAlpha(bitmap));
    if (!image) return std::nullopt;

    for (int y = 0; y < image->height; ++y) {
        const Bytes row = bitmap.pixels.subspan(y * bitmap.Stride());
        for (int x = 0; x < image->width; ++x) {
            const uint32_t pixel = PixelAt(row, x, bitmap.depth);
            image->Set(x, bitmap.ImageRow(y),
                       bitmap.depth <= 8
                           ? bitmap.palette[pixel]
                           : Image::Color{Channel(pixel, bitmap.blueMask), Channel(pixel, bitmap.greenMask),
                                          Channel(pixel, bitmap.redMask), Channel(pixel, bitmap.alphaMask)});
        }
    }
    return image;
}

// Pairs of bytes: a count and the pixels to repeat, or 0 and an escape or the count of literal pixels.
std::optional<Image> DecodeRuns(const Bitmap& bitmap) {
    enum Escape { kEndOfRow = 0, kEndOfPicture = 1, kMove = 2 };
    std::optional<Image> image = Image::Create(bitmap.width, bitmap.height, false);
    if (!image) return std::nullopt;

    uint64_t x = 0;
    uint64_t y = 0;
    // Pixels beyond the right edge are counted but not stored, so an overlong run cannot spill
    // into another row. `y` needs no test here, as the loop below runs only while it is inside the
    // picture.
    const auto put = [&](uint32_t index) {
        if (x < bitmap.width) image->Set(static_cast<int>(x), bitmap.ImageRow(y), bitmap.palette[index]);
        ++x;
    };
    for (Bytes rest = bitmap.pixels; y < bitmap.height;) {
        if (rest.size() < 2) return std::nullopt;
        const size_t count = rest[0];
        const size_t code = rest[1];
        size_t operandSize = 0;
        // Literal pixels are padded to an even number of bytes: 5 pixels of 4 bits need 3 bytes
        // and occupy 4.
        if (count == 0 && code >= kMove) operandSize = code == kMove ? 2 : (code * bitmap.depth + 15) / 16 * 2;
        if (rest.size() < 2 + operandSize) return std::nullopt;

        if (count > 0) {
            // At 4 bits a run alternates between the two halves of its byte, so 05 12 gives 1 2 1
            // 2 1; at 8 bits the index is always 0.
            for (size_t i = 0; i < count; ++i) put(PixelAt(rest.subspan(1), i % (8 / bitmap.depth), bitmap.depth));
        } else if (code == kEndOfRow) {
            x = 0;
            ++y;
        } else if (code == kEndOfPicture) {
            // Pixels that no run has reached stay black, as Image::Create left them.
            break;
        } else if (code == kMove) {
            x += rest[2];
            y += rest[3];
        } else {
            for (size_t i = 0; i < code; ++i) put(PixelAt(rest.subspan(2), i, bitmap.depth));
        }
        rest = rest.subspan(2 + operandSize);
    }
    return image;
}

}  // namespace

std::optional<Image> DecodeBmp(std::span<const uint8_t> file) {
    const std::optional<Bitmap> bitmap = ReadHeaders(file);
    if (!bitmap) return std::nullopt;
    switch (bitmap->compression) {
        case Compression::None:
        case Compression::BitFields: return DecodeRows(*bitmap);
        // The depth must fit the compression, since DecodeRuns divides 8 by it.
        case Compression::Rle8: return bitmap->depth == 8 ? DecodeRuns(*bitmap) : std::nullopt;
        case Compression::Rle4: return bitmap->depth == 4 ? DecodeRuns(*bitmap) : std::nullopt;
        default: return std::nullopt;
    }
}

}  // namespace platform::image

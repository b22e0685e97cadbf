/*
 * Decodes a TIFF held in memory by way of libtiff's own conversion to 32-bit RGBA. `Source` plays
 * the file for libtiff's callbacks, and `Open` ties it to a handle that keeps silent and has
 * bounded allocations. `DecodeTiff` then settles the alpha, creates the image, has libtiff fill a
 * raster and copies that over pixel by pixel.
 */
#include <tiffio.h>

#include <algorithm>
#include <memory>

#include "platform/image/image.h"

namespace platform::image {
namespace {

struct Source {
    static Source& Of(thandle_t handle) { return *static_cast<Source*>(handle); }

    static tmsize_t Read(thandle_t handle, void* out, tmsize_t count) {
        Source& source = Of(handle);
        // A seek may have gone past the end, where `subspan` would be undefined; the clamp makes
        // such a read yield 0 bytes.
        auto rest = source.file.subspan(std::min<uint64_t>(source.position, source.file.size()));
        const size_t taken = TakeBytes(rest, out, count);
        source.position += taken;
        return static_cast<tmsize_t>(taken);
    }

    static toff_t Seek(thandle_t handle, toff_t offset, int origin) {
        Source& source = Of(handle);
        // `offset` is unsigned, so a step back of 4 arrives as 2^64 - 4, and the sum wraps round
        // to `position` - 4.
        if (origin == SEEK_CUR) offset += source.position;
        if (origin == SEEK_END) offset += source.file.size();
        return source.position = offset;
    }

    static toff_t Size(thandle_t handle) { return Of(handle).file.size(); }
    static tmsize_t Write(thandle_t, void*, tmsize_t) { return -1; }
    static int Close(thandle_t) { return 0; }

    std::span<const uint8_t> file;
    uint64_t position = 0;
};

using TiffFile = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

TiffFile Open(Source& source) {
    const std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                                   TIFFOpenOptionsFree);
    if (!options) return {nullptr, TIFFClose};
    // Returning 1 tells libtiff that the message is dealt with, so its global handlers do not
    // print it.
    const auto silence = [](TIFF*, void*, const char*, const char*, va_list) { return 1; };
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), silence, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), silence, nullptr);
    // Bounds what a file with false sizes can make libtiff allocate at one go.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), 8 * kMaxPixels);
    // The "m" turns memory mapping off, so the map and unmap functions can be null and the data
    // comes through `Read` and `Seek`.
    return {TIFFClientOpenExt("image", "rm", &source, Source::Read, Source::Write, Source::Seek, Source::Close,
                              Source::Size, nullptr, nullptr, options.get()),
            TIFFClose};
}

// Whether there is alpha. libtiff would multiply the colours by it, unless it is told that they are so already.
bool PrepareAlpha(TIFF* tiff) {
    uint16_t count = 0;
    const uint16_t* kinds = nullptr;
    if (TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) != 1 || count == 0) return false;
    // Only the first extra sample decides; one of unspecified meaning does not count as alpha.
    if (kinds[0] == EXTRASAMPLE_UNSPECIFIED) return false;
    std::vector<uint16_t> associated(count, EXTRASAMPLE_ASSOCALPHA);
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, count, associated.data());
    return true;
}

}  // namespace

std::optional<Image> DecodeTiff(std::span<const uint8_t> file) {
    // Declared before `tiff`, so that it outlives the handle that points to it.
    Source source{file};
    const TiffFile tiff = Open(source);
    if (!tiff) return std::nullopt;

    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    // `PrepareAlpha` changes a tag that the conversion below reads, so it has to run first.
    std::optional<Image> image = Image::Create(width, height, PrepareAlpha(tiff.get()));
    if (!image) return std::nullopt;

    // The product is taken in `size_t`: in 32 bits, 65536 by 65536 would come to 0.
    std::vector<uint32_t> raster(size_t{width} * height);
    const int stopOnError = 1;
    if (TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, stopOnError) != 1)
        return std::nullopt;
    const uint32_t* pixel = raster.data();
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x, ++pixel) {
            // libtiff packs red into the lowest byte and alpha into the highest: 0xFF332211 is red
            // 0x11, green 0x22, blue 0x33, alpha 0xFF, and is passed on as {0x33, 0x22, 0x11,
            // 0xFF}.
            const auto byte = [&](int index) { return static_cast<uint8_t>(*pixel >> 8 * index); };
            image->Set(x, y, {byte(2), byte(1), byte(0), byte(3)});
        }
    }
    return image;
}

}  // namespace platform::image

/*
 * Decodes the first picture of a GIF with giflib, which pulls its input through Supply.
 * FindFirstPicture must run first: it leaves the library just before the picture's data and
 * reports the transparent index that applies. DecodeGif then creates an image of the canvas's
 * size, not the picture's, and places the picture's rows on it in stored order, clipped at the
 * edges.
 */
#include <gif_lib.h>

#include <memory>

#include "platform/image/image.h"

namespace platform::image {
namespace {

// UserData is the address of DecodeGif's own `file` span, which shrinks with each read and so
// remembers the position.
int Supply(GifFileType* gif, GifByteType* out, int count) {
    return static_cast<int>(TakeBytes(*static_cast<std::span<const uint8_t>*>(gif->UserData), out, count));
}

// Reads up to the first picture's data, noting its transparent colour.
bool FindFirstPicture(GifFileType* gif, int& transparent) {
    for (GifRecordType type; DGifGetRecordType(gif, &type) == GIF_OK;) {
        if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) == GIF_OK;
        int code = 0;
        GifByteType* block = nullptr;
        if (type != EXTENSION_RECORD_TYPE || DGifGetExtension(gif, &code, &block) != GIF_OK) return false;

        GraphicsControlBlock control;
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
            DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
            // A later control block replaces an earlier one, also when it names no transparent
            // colour.
            transparent = control.TransparentColor;
        }
        // The remaining blocks have to be read up to the null that ends them, or the next record
        // type would be taken from their middle.
        while (block != nullptr) {
            if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
        }
    }
    return false;
}

// GIF89a, Appendix E.
std::vector<int> RowsInStoredOrder(int height, bool interlaced) {
    using Passes = std::vector<std::pair<int, int>>;
    // Ten interlaced rows come as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    std::vector<int> rows;
    for (const auto& [first, step] : interlaced ? Passes{{0, 8}, {4, 8}, {2, 4}, {1, 2}} : Passes{{0, 1}}) {
        for (int y = first; y < height; y += step) rows.push_back(y);
    }
    return rows;
}

// A palette may be shorter than the range of indices; those beyond it become opaque black.
Image::Color LookUp(const ColorMapObject& palette, int index) {
    if (index >= palette.ColorCount) return {};
    return {palette.Colors[index].Blue, palette.Colors[index].Green, palette.Colors[index].Red};
}

}  // namespace

std::optional<Image> DecodeGif(std::span<const uint8_t> file) {
    const auto close = [](GifFileType* gif) { DGifCloseFile(gif, nullptr); };
    const std::unique_ptr<GifFileType, decltype(close)> gif(DGifOpen(&file, Supply, nullptr), close);
    int transparent = NO_TRANSPARENT_COLOR;
    if (!gif || !FindFirstPicture(gif.get(), transparent)) return std::nullopt;

    const GifImageDesc& picture = gif->Image;
    const ColorMapObject* palette = picture.ColorMap != nullptr ? picture.ColorMap : gif->SColorMap;
    // Image::Create limits only the canvas, while the line buffer and the row list below are sized
    // by the picture.
    if (palette == nullptr || picture.Width <= 0 || static_cast<uint64_t>(picture.Width) * picture.Height > kMaxPixels)
        return std::nullopt;
    std::optional<Image> image = Image::Create(gif->SWidth, gif->SHeight, transparent != NO_TRANSPARENT_COLOR);
    if (!image) return std::nullopt;

    // The picture may leave parts of the canvas uncovered. They show the background colour in an
    // opaque image and stay transparent in one with alpha.
    if (!image->hasAlpha && gif->SColorMap != nullptr) {
        const Image::Color background = LookUp(*gif->SColorMap, gif->SBackGroundColor);
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) image->Set(x, y, background);
        }
    }
    std::vector<GifPixelType> indices(picture.Width);
    for (const int row : RowsInStoredOrder(picture.Height, picture.Interlace)) {
        if (DGifGetLine(gif.get(), indices.data(), picture.Width) != GIF_OK) return std::nullopt;
        // Skipped only after its line has been decoded, because the lines come in sequence and an
        // interlaced picture can return to rows inside the canvas.
        if (picture.Top + row >= image->height) continue;
        for (int x = 0; x < picture.Width && picture.Left + x < image->width; ++x) {
            if (indices[x] != transparent)
                image->Set(picture.Left + x, picture.Top + row, LookUp(*palette, indices[x]));
        }
    }
    return image;
}

}  // namespace platform::image

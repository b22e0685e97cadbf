/*
 * Decodes a JPEG to packed BGR through a JpegSession. Images of four components go through a row
 * of inks that StoreCmykRow converts; others are written by libjpeg directly into the image's
 * rows.
 */
#include "platform/image/image.h"
#include "platform/image/jpeg_session.h"

namespace platform::image {
namespace {

// Adobe's applications, which write nearly every four-colour file, store the inks inverted.
void StoreCmykRow(const uint8_t* inks, bool inverted, Image& image, int y) {
    for (int x = 0; x < image.width; ++x, inks += 4) {
        const auto light = [&](int ink) { return inverted ? inks[ink] : 255 - inks[ink]; };
        // Light passes both the colour's ink and black: 200 and 128 give (25600 + 127) / 255 =
        // 100. Cyan governs red, magenta green and yellow blue.
        const auto channel = [&](int ink) { return static_cast<uint8_t>((light(ink) * light(3) + 127) / 255); };
        image.Set(x, y, {channel(2), channel(1), channel(0)});
    }
}

}  // namespace

std::optional<Image> DecodeJpeg(std::span<const uint8_t> file) {
    JpegSession session;
    if (!session.ReadHeader(file)) return std::nullopt;
    std::optional<Image> image = Image::Create(session.Info().image_width, session.Info().image_height, false);
    if (!image) return std::nullopt;

    const bool cmyk = session.Info().num_components == 4;
    // Allocated outside the lambda, as an error leaves that by longjmp, which must not skip
    // destructors.
    std::vector<uint8_t> inks(cmyk ? 4 * image->width : 0);
    const bool decoded = session.Try([&](jpeg_decompress_struct& info) {
        info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
        jpeg_start_decompress(&info);
        for (int y = 0; y < image->height && !session.Damaged(); ++y) {
            JSAMPROW row = cmyk ? inks.data() : image->Row(y);
            jpeg_read_scanlines(&info, &row, 1);
            if (cmyk) StoreCmykRow(row, info.saw_Adobe_marker != 0, *image, y);
        }
    });
    // Damage reported as a mere warning lets libjpeg carry on, so it has to be tested besides
    // `decoded`.
    if (!decoded || session.Damaged()) image.reset();
    return image;
}

}  // namespace platform::image

// JPEG images as video wants them: subsampled YCbCr as it is stored, without colour conversion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform::image {

class JpegSession;

enum class JpegSampling { Other, Yuv420, Yuv422, Yuv444 };

struct JpegLayout {
    int width = 0;
    int height = 0;
    JpegSampling sampling = JpegSampling::Other;

    bool operator==(const JpegLayout&) const = default;
};

struct JpegPlane {
    uint8_t* origin = nullptr;
    ptrdiff_t stride = 0;
};

/// An image without Huffman tables is read with those of T.81 Annex K.
class JpegPlaneDecoder {
public:
    JpegPlaneDecoder();
    ~JpegPlaneDecoder();

    /// Starts on the image at the beginning of `bytes`, which must last until it has been read.
    std::optional<JpegLayout> ReadHeader(std::span<const uint8_t> bytes);
    /// Fills Y, Cb and Cr, or for `JpegSampling::Other` the first plane with packed BGR. The planes need room for a
    /// picture whose sides are rounded up to 16. Returns the number of bytes left unread; nothing for a damaged image.
    std::optional<size_t> ReadImage(const std::array<JpegPlane, 3>& planes);
    /// Whether the bytes ended too early.
    bool Truncated() const;
    /// Why the last image was refused, as a clause (libjpeg's words quoted, or the limit it passes); empty if unknown.
    std::string Fault() const;

private:
    std::unique_ptr<JpegSession> session_;
};

}  // namespace platform::image

// The vocabulary of the Windows Media layer: results, stream formats and samples.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace platform::windows_media {

/// Why an operation failed, by the number that Windows has for it.
enum class Result : uint32_t {
    Failed = 0x80004005,
    InvalidArgument = 0x80070057,
    InvalidData = 0x8007000D,  ///< Data that cannot be decoded.
    ReadFault = 0x8007001E,
    UnrecognisedFile = 0xC00D0026,
    UnsupportedFormat = 0xC00D002F,
    ProtectedContent = 0xC00D0BBD,
};

/// What every operation of this layer throws. It is visible, so that the plug-in's is the library's.
struct [[gnu::visibility("default")]] Failure {
    Result result;
};

using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

enum class FormatTag : uint16_t { Pcm = 1, Wma1 = 0x160, Wma2 = 0x161, WmaProfessional = 0x162, WmaLossless = 0x163 };

struct AudioFormat {
    FormatTag tag{};
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t bytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    std::vector<uint8_t> codecData{};
};

/// Four characters as a little-endian field holds them.
constexpr uint32_t CompressionCode(const char (&text)[5]) {
    return text[0] | text[1] << 8 | text[2] << 16 | text[3] << 24;
}

struct VideoFormat {
    int32_t width = 0;
    int32_t height = 0;  ///< Negative for RGB rows from the top.
    uint16_t bitCount = 0;
    uint32_t compression = 0;  ///< 0 for RGB.
    uint32_t bitRate = 0;
    Ticks timePerFrame{};  ///< 0 if unknown.
    std::vector<uint8_t> codecData{};
};

/// Empty for a stream that is neither audio nor video.
using MediaType = std::variant<std::monostate, AudioFormat, VideoFormat>;

struct Sample {
    std::vector<uint8_t> bytes;
    std::optional<Ticks> time{};
    std::optional<Ticks> duration{};
    bool key = false;
};

}  // namespace platform::windows_media

/*
 * Translates between the Windows Media layer and the codecs: results and load failures into
 * errors, seconds into ticks and back, formats into media-type blocks and stream descriptions.
 * `buildBlock` and `parseBlock` lay out the same fields in the same order, so a change to one
 * needs the same change in the other. The errors made here also serve `catchingFailures`, through
 * which components run calls that may throw.
 */
#include "formats/asf/wm_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/windows_media/codec_provider.h"
#include "platform/windows_media/fields.h"

namespace dazud::codecs {
namespace {

// A format tag or a compression code, made into a GUID.
constexpr wm::Guid guidOf(uint32_t code) {
    // The code fills the first 32 bits and the rest is fixed: tag 1 gives
    // 00000001-0000-0010-8000-00AA00389B71.
    return wm::MakeGuid(code, 0x0000, 0x0010, 0x800000AA00389B71);
}

constexpr wm::Guid kAudio = guidOf(wm::CompressionCode("auds"));
constexpr wm::Guid kVideo = guidOf(wm::CompressionCode("vids"));
constexpr wm::Guid kWaveFormat = wm::MakeGuid(0x05589F81, 0xC356, 0x11CE, 0xBF0100AA0055595A);
constexpr wm::Guid kVideoInfo = wm::MakeGuid(0x05589F80, 0xC356, 0x11CE, 0xBF0100AA0055595A);

// The fields of a block that nothing here reads.
constexpr size_t kSampleFieldsSize = 12;
// Four bytes that align the pointer to 8, and the 8-byte pointer itself, as in a 64-bit process.
constexpr size_t kPaddedPointerSize = 12;
// Two rectangles of four 4-byte coordinates.
constexpr size_t kRectanglesSize = 32;

const char* textOf(wm::Result result) {
    switch (result) {
        case wm::Result::Failed: return "Unspecified error";
        case wm::Result::InvalidArgument: return "The parameter is incorrect.";
        case wm::Result::InvalidData: return "The data is invalid.";
        case wm::Result::ProtectedContent: return "The content is protected.";
        default: return "Unknown COM error";
    }
}

std::vector<uint8_t> buildBlock(const wm::Guid& major, uint32_t subtype, const wm::Guid& formatType,
                                const wm::FieldWriter& format) {
    // The fixed part comes to 16 + 16 + 12 + 16 + 12 + 4 + 12 = 88 bytes, with the format record
    // directly behind it.
    wm::FieldWriter block;
    block.Bytes(major)
        .Bytes(guidOf(subtype))
        .Number(0, kSampleFieldsSize)
        .Bytes(formatType)
        .Number(0, kPaddedPointerSize);
    return block.Number(format.bytes.size(), 4).Number(0, kPaddedPointerSize).Bytes(format.bytes).bytes;
}

wm::MediaType parseBlock(wm::FieldReader block) {
    const wm::Guid major = block.ReadGuid();
    // The subtype is skipped along with the sample fields, so one that disagrees with the format
    // record goes unnoticed.
    block.Bytes(sizeof(wm::Guid) + kSampleFieldsSize);
    const wm::Guid formatType = block.ReadGuid();
    block.Bytes(kPaddedPointerSize);
    const uint64_t formatSize = block.Number(4);
    block.Bytes(kPaddedPointerSize);

    // A reader of its own keeps the format's fields within the stated size, whatever follows in
    // the block.
    wm::FieldReader format(block.Bytes(formatSize));
    if (major == kAudio && formatType == kWaveFormat) return format.ReadAudioFormat();
    if (major != kVideo || formatType != kVideoInfo) return {};
    wm::VideoFormat video;
    format.Bytes(kRectanglesSize);
    video.bitRate = format.Number(4);
    format.Number(4);  // The error rate.
    video.timePerFrame = wm::Ticks(format.Number(8));
    format.ReadBitmapInfo(video);
    return video;
}

}  // namespace

// Results with a meaning of their own for the caller get a specific code; the others become
// `Failed` with their number in the text.
ErrorInfo errorOf(wm::Result result) {
    if (result == wm::Result::UnrecognisedFile) {
        return {CodecError::Unsupported,
                "The file begins with no ASF header object that can be read: its size, "
                "its object count or an object inside it is damaged, or it is no ASF file."};
    }
    if (result == wm::Result::UnsupportedFormat)
        return {CodecError::Unsupported,
                "A stream's format, or a decoded frame that departs from it, is not supported."};
    if (result == wm::Result::ReadFault) return CodecError::StreamRead;
    if (result == wm::Result::InvalidData) {
        return {CodecError::InvalidStream,
                "The Windows Media decoder could decode none of the stream's packets, which are damaged."};
    }
    // The prefix takes 21 characters and a terminator, which fits.
    std::array<char, 32> number{};
    std::snprintf(number.data(), number.size(), "HRESULT: 0x%08x: ", static_cast<unsigned>(result));
    ErrorInfo error(CodecError::Failed, std::string(number.data()) + textOf(result));
    error.setMessage(textOf(result));
    error.setBlock("Windows Media");
    return error;
}

ErrorInfo missingProviderError() {
    const wm::LoadFailure failure = wm::LastLoadFailure();
    // No text from the linker means that there is no load error to explain, so the file name alone
    // is reported.
    if (failure.text.empty()) return {CodecError::MissingDependency, wm::kProviderFileName};
    // The dynamic linker does not always leave errno, but its text names the cause.
    const auto says = [&](const char* words) { return failure.text.find(words) != std::string::npos; };
    // Either the error number or the linker's wording is enough. Memory is tested before files
    // below, so it wins when both apply.
    const bool memory =
        failure.errorNumber == ENOMEM || says("failed to map segment") || says("Cannot allocate memory");
    const bool files = failure.errorNumber == EMFILE || failure.errorNumber == ENFILE || says("Too many open files");
    const std::string why = memory  ? "memory ran out"
                            : files ? "the process may open no more files"
                                    : "the dynamic linker refused it";
    // Only a lack of memory changes the code; too many open files is still reported as a missing
    // dependency, with the reason in the text.
    return {memory ? CodecError::OutOfMemory : CodecError::MissingDependency,
            std::string(wm::kProviderFileName) + " is there, but it could not be loaded: " + why + " (" + failure.text +
                ")."};
}

double toSeconds(wm::Ticks time) {
    return std::chrono::duration<double>(time).count();
}

std::optional<wm::Ticks> toTicks(double seconds) {
    // In seconds. At 10,000,000 ticks a second this makes 1e17, well inside 64 bits, where an
    // unbounded value could overflow the conversion.
    constexpr double kLongest = 1e10;
    // Written as a negation so that NaN, which fails every comparison, is turned away as well.
    if (!(seconds >= 0)) return std::nullopt;
    return std::chrono::round<wm::Ticks>(std::chrono::duration<double>(std::min(seconds, kLongest)));
}

double frameRateOf(const wm::VideoFormat& format) {
    // A frame time of 400,000 ticks gives 10,000,000 / 400,000 = 25 frames a second.
    return format.timePerFrame.count() > 0 ? wm::Ticks::period::den / static_cast<double>(format.timePerFrame.count())
                                           : 0;
}

std::vector<uint8_t> buildMediaTypeBlock(const wm::MediaType& type) {
    wm::FieldWriter format;
    if (const auto* audio = std::get_if<wm::AudioFormat>(&type)) {
        return buildBlock(kAudio, static_cast<uint32_t>(audio->tag), kWaveFormat, format.WriteAudioFormat(*audio));
    }
    // An empty media type makes `std::get` throw `std::bad_variant_access`, which
    // `catchingFailures` does not catch, so callers must pass an audio or a video format.
    const auto& video = std::get<wm::VideoFormat>(type);
    // These 48 bytes precede the bitmap fields, in the order in which `parseBlock` takes them; the
    // second zero is the error rate.
    format.Number(0, kRectanglesSize).Number(video.bitRate, 4).Number(0, 4).Number(video.timePerFrame.count(), 8);
    return buildBlock(kVideo, video.compression, kVideoInfo, format.WriteBitmapInfo(video));
}

// A block of another major or format type also gives an empty result, so callers have to test
// which alternative they got.
wm::MediaType parseMediaTypeBlock(std::span<const uint8_t> block) {
    try {
        return parseBlock(wm::FieldReader(block));
    } catch (const wm::Failure&) {
        return {};
    }
}

RefPtr<AudioStreamInfo> describeAudioFormat(const wm::AudioFormat& format) {
    auto audio = createAudioStreamInfo();
    audio->setChannels(format.channels);
    audio->setSampleRate(static_cast<int32_t>(std::min<uint32_t>(format.sampleRate, INT32_MAX)));
    // Multiplied in 64 bits and then cut down: 300,000,000 bytes a second would be 2,400,000,000
    // bits, more than an `int32_t` holds, and becomes 2,147,483,647.
    audio->setBitrate(static_cast<int32_t>(std::min<int64_t>(int64_t{8} * format.bytesPerSecond, INT32_MAX)));
    audio->setBitsPerSample(format.bitsPerSample);
    switch (format.tag) {
        case wm::FormatTag::Pcm:
            audio->setStreamType(StreamType::LPCM);
            audio->setBytesPerFrame(format.blockAlign);
            // PCM of 8 bits is unsigned in Windows wave formats, while wider samples are signed.
            audio->setPcmFlags(format.bitsPerSample == 8 ? kPcmUnsigned : 0);
            break;
        case wm::FormatTag::WmaProfessional: audio->setStreamType(StreamType::WMA_Professional); break;
        case wm::FormatTag::WmaLossless: audio->setStreamType(StreamType::WMA_Lossless); break;
        // A tag not listed above is described as plain WMA, not refused.
        default: audio->setStreamType(StreamType::WMA);
    }
    return audio;
}

}  // namespace dazud::codecs

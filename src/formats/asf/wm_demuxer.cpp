/*
 * Reads ASF files: opening parses the header through an `AsfReader` on top of the input stream and
 * turns each stream into a description, with the media-type block for its decoder if it is sound
 * or video. Descriptions are added in the reader's order, so an index means the same stream to the
 * caller and to the reader. Where the header gives no frame rate, opening reads some samples ahead
 * and rewinds. Then `read` fetches the next sample of one stream, and `seek` moves the reader.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "codecs/rational.h"
#include "formats/asf/asf.h"
#include "formats/asf/wm_metadata.h"
#include "formats/asf/wm_support.h"
#include "formats/described_demuxer.h"
#include "foundation/streams/byte_stream_adapter.h"
#include "platform/windows_media/asf_reader.h"

namespace dazud::codecs {
namespace {

constexpr int kSamplesForRateEstimate = 100;

// Converting a double too large for `int32_t` is undefined, so it is capped first: 3000000000
// becomes 2147483647. Only the top is bounded, which suits sizes and rates but not negative
// values.
int32_t clampToInt(double value) {
    return static_cast<int32_t>(std::min<double>(value, INT32_MAX));
}

Rational findPixelAspectRatio(const wm::AsfReader& reader, size_t stream) {
    const wm::StreamConfig& config = reader.Header().streams[stream];
    const auto attribute = [&](std::u16string_view name) {
        for (const wm::Attribute& candidate : reader.Header().attributes.values) {
            const auto* number = std::get_if<uint64_t>(&candidate.value);
            if (number && candidate.stream == config.number && candidate.name == name)
                return clampToInt(static_cast<double>(*number));
        }
        return 0;
    };
    const auto [x, y] = reader.PixelAspectRatio(stream);
    // A stream whose configuration lists the payload extension uses the reader's ratio, and the
    // attributes are then not consulted, even if that ratio is zero. A zero on either side, as a
    // missing attribute gives, means square pixels.
    const bool inPayloads =
        std::ranges::count(config.extensions, wm::guid::kPixelAspectRatio, &wm::PayloadExtension::id) != 0;
    const Rational ratio =
        inPayloads ? Rational{x, y} : Rational{attribute(u"AspectRatioX"), attribute(u"AspectRatioY")};
    return ratio.num != 0 && ratio.den != 0 ? ratio : Rational{1, 1};
}

void estimateRates(wm::AsfReader& reader, size_t stream, VideoStreamInfo& video) {
    std::optional<wm::Sample> last = reader.NextSample(stream);
    if (!last) return;
    const wm::Ticks start = *last->time;
    int intervals = 0;
    double bytes = 0;
    while (intervals + 1 < kSamplesForRateEstimate) {
        std::optional<wm::Sample> next = reader.NextSample(stream);
        if (!next) break;
        // Counts the sample that opens the interval, so the last one read, whose length is
        // unknown, is left out. 100 samples of 5000 bytes, 0.04 s apart, make 99 intervals over
        // 3.96 s: 25 frames a second and 1000000 bit/s.
        bytes += static_cast<double>(last->bytes.size());
        last = std::move(next);
        ++intervals;
    }
    // Without this, the first `read` would begin after the samples used up here.
    reader.Rewind();

    const double span = toSeconds(*last->time - start);
    // A single sample, or several with the same time, span nothing; the rates then stay as the
    // header gave them.
    if (span <= 0) return;
    video.setFrameRate(intervals / span);
    video.setBitrate(clampToInt(8 * bytes / span));
}

RefPtr<StreamInfo> describeVideo(wm::AsfReader& reader, size_t stream, const wm::VideoFormat& format) {
    const bool rgb = format.compression == 0;
    // Compression 0 is plain RGB. A depth other than 24 or 32 bits throws, which fails the whole
    // `open` and not just this stream.
    if (rgb && format.bitCount != 24 && format.bitCount != 32) throw wm::Failure{wm::Result::Failed};
    const auto video = createVideoStreamInfo();
    video->setStreamType(rgb ? StreamType::UncompressedVideo : StreamType::WMV);
    video->setColorFormat(!rgb ? ColorFormat::YV12 : format.bitCount == 24 ? ColorFormat::BGR24 : ColorFormat::BGR32);
    // A positive height in an RGB format means that the rows run from bottom to top. The sign ends
    // up in this flag, and the height is stored without it.
    video->setFrameBottomUp(rgb && format.height > 0);
    video->setFrameWidth(format.width);
    video->setFrameHeight(std::abs(format.height));
    video->setScanType(ScanType::Progressive);
    video->setBitrate(clampToInt(format.bitRate));
    video->setFrameRate(frameRateOf(format));
    if (video->frameRate() == 0) estimateRates(reader, stream, *video);

    const Rational pixel = findPixelAspectRatio(reader, stream);
    // Pixel shape times frame size gives the shape of the picture: 720x576 with pixels of 16:15 is
    // 11520:8640, or 4:3. The products are formed in 64 bits so that large frames do not overflow.
    const Rational display =
        reduceRational(int64_t{pixel.num} * video->frameWidth(), int64_t{pixel.den} * video->frameHeight(), INT32_MAX);
    video->setDisplayRatioWidth(display.num);
    video->setDisplayRatioHeight(display.den);
    return video;
}

// The format tags of sound that is read: PCM and the four kinds of WMA. Of any other, what the listing of a stream that
// is not read says, as "WMA Voice (format tag 0x000A)" or the tag alone.
std::string unreadAudioFormat(wm::FormatTag tag) {
    using enum wm::FormatTag;
    constexpr wm::FormatTag kRead[] = {Pcm, Wma1, Wma2, WmaProfessional, WmaLossless};
    if (std::ranges::find(kRead, tag) != std::end(kRead)) return {};
    // RFC 2361, Appendix A.
    constexpr std::pair<uint16_t, const char*> kNames[] = {
        {0x0002, "Microsoft ADPCM"}, {0x000A, "WMA Voice"}, {0x0011, "IMA ADPCM"}, {0x0055, "MPEG audio layer III"}};
    const auto value = static_cast<uint16_t>(tag);
    std::string hex = "format tag 0x";
    // The shifts 12, 8, 4 and 0 write four digits, highest first, so 0x0055 keeps its leading
    // zeros.
    for (int shift = 12; shift >= 0; shift -= 4) hex += "0123456789ABCDEF"[value >> shift & 15];
    const auto* named = std::ranges::find(kNames, value, &std::pair<uint16_t, const char*>::first);
    return named == std::end(kNames) ? hex : std::string(named->second) + " (" + hex + ")";
}

void addStream(wm::AsfReader& reader, size_t stream, SplitterInfo& info) {
    const wm::MediaType& type = reader.Header().streams[stream].type;
    // A stream that is neither sound nor video still gets an entry; leaving it out would shift the
    // indices of the streams after it.
    if (std::holds_alternative<std::monostate>(type))
        return info.addStream(makeRef<GenericStreamInfo>())->setEnabled(true);

    const auto* audio = std::get_if<wm::AudioFormat>(&type);
    const RefPtr<StreamInfo> description =
        audio ? describeAudioFormat(*audio) : describeVideo(reader, stream, std::get<wm::VideoFormat>(type));
    description->setStreamSubType(StreamSubType::None);
    if (audio) description->setUnreadFormat(unreadAudioFormat(audio->tag));
    description->setDuration(toSeconds(reader.Duration(stream)));
    info.addStream(description, createMediaBuffer(buildMediaTypeBlock(type)))->setEnabled(true);
}

class WMDemuxer final : public DescribedDemuxer {
public:
    const char* name() const override { return "asf-demuxer"; }
    bool open(Stream* input, DemuxerParams* /*params*/) override {
        if (!beginOpen(input)) return false;
        input_ = input;
        return catchingFailures(*error(), [&] {
            // The reader works on the adapter and the adapter on the stream, so they are made in
            // this order, after `input_` has taken its reference to the stream.
            reader_.emplace(adapter_.emplace(*input));
            const auto info = describeFile(StreamType::ASF);
            for (size_t stream = 0; stream < reader_->Header().streams.size(); ++stream)
                addStream(*reader_, stream, *info);
            info->setMetadata(attributesToMetadata(reader_->Header().attributes));
            info_ = info;
            return true;
        });
    }

    bool close() override {
        clearError();
        info_.reset();
        reader_.reset();
        input_.reset();
        return true;
    }

    bool read(MediaSample* sample, int32_t streamIndex) override {
        if (!sample) return fail(CodecError::NullPointer);
        return requireStream(streamIndex) && catchingFailures(*error(), [&] {
                   const std::optional<wm::Sample> next = reader_->NextSample(streamIndex);
                   if (!next) return fail(CodecError::EndOfStream);
                   sample->setStartTime(toSeconds(*next->time));
                   sample->setEndTime(toSeconds(*next->time + *next->duration));
                   sample->setStreamIndex(streamIndex);
                   sample->setBuffer(createMediaBuffer(next->bytes));
                   return sample->buffer() || fail(CodecError::OutOfMemory);
               });
    }

    bool seek(double seconds) override {
        if (!splitterInfo()) return false;
        // A time that cannot be given in ticks goes to the beginning.
        reader_->Seek(toTicks(seconds).value_or(wm::Ticks()));
        return true;
    }

private:
    // The order of these members matters: they are destroyed from the last to the first, so the
    // reader goes before the adapter it reads from, and the adapter before the stream.
    RefPtr<Stream> input_;
    std::optional<ByteStreamAdapter> adapter_;
    std::optional<wm::AsfReader> reader_;
};

}  // namespace

RefPtr<Demuxer> createWMDemuxer() {
    return makeRef<WMDemuxer>();
}

}  // namespace dazud::codecs

/*
 * Builds the list of filters that turns a source's pictures into those of a target description.
 * The steps run in a fixed order: frame rate, scan type, colour and size, overlay. Each compares
 * the running description with the target, or looks at the parameters, and appends a filter only
 * where one is needed; what that filter delivers then becomes the input of the next step. A
 * difference that no filter can bridge throws a Failure with a hint, so a list that is returned is
 * complete. The letterbox arithmetic stands apart from the builder and can be called by itself.
 */
#include "transcoder/graph/video_filter_chain.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "api/component_errors.h"
#include "api/still_image.h"
#include "api/stream_text.h"
#include "codecs/media/stream_classes.h"
#include "codecs/media/video_frame.h"
#include "codecs/video_filters/video_filters.h"
#include "transcoder/graph/descriptions.h"
#include "transcoder/graph/filters.h"
#include "transcoder/parameters/named_parameters.h"
#include "transcoder/parameters/parameter_builders.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

// The display ratio counts only when both of its halves are positive; otherwise the frame size
// stands in, as for square pixels. A frame height of 0 then gives infinity or NaN, which
// computeLetterboxPadding sorts out.
double aspectRatioOf(const VideoStreamInfo& video) {
    const bool given = video.displayRatioWidth() > 0 && video.displayRatioHeight() > 0;
    return given ? static_cast<double>(video.displayRatioWidth()) / video.displayRatioHeight()
                 : static_cast<double>(video.frameWidth()) / video.frameHeight();
}

// The pixels of `extent` that a picture leaves free when it covers `share` of it.
int32_t uncovered(int32_t extent, double share) {
    // The tolerance keeps a whole number that was computed a hair too small from losing a pixel.
    return extent - static_cast<int32_t>(extent * share + kRatioTolerance);
}

std::string sizeText(const VideoStreamInfo& video) {
    return std::to_string(video.frameWidth()) + "x" + std::to_string(video.frameHeight());
}

// The picture that an overlay draws is checked with the other parameters, before anything is written: a description
// that gives no picture, or a buffer that does not hold the picture described.
void requireDrawable(const VideoOverlayParams& overlay) {
    // The format is dereferenced unchecked, so a caller must make sure that it is there; a missing
    // buffer is allowed for further down.
    const VideoStreamInfo& format = *overlay.foregroundBufferFormat;
    // Always throws, so each check below may rely on the ones before it.
    const auto refuse = [](std::string text) { throw Failure({CodecError::InvalidParameter, std::move(text)}); };
    const std::string described = std::string(KST_PARAM_OVERLAY_FOREGROUND_BUFFER_FORMAT) + " describes a picture of ";
    if (format.frameWidth() <= 0 || format.frameHeight() <= 0) {
        refuse(described + sizeText(format) + " pixels; an overlay takes a picture at least one pixel wide and high.");
    }
    VideoFrame frame;
    if (!frame.init(&format)) {
        const std::string color = std::to_string(static_cast<int32_t>(format.colorFormat()));
        refuse(described + "colour format " + color + " at " + sizeText(format) +
               " pixels, which is no picture that an overlay takes: it takes one of the library's colour formats of "
               "8 bits a sample, of at most 2 GiB.");
    }
    if (!convertsColor(format.colorFormat(), ColorFormat::BGRA32)) {
        refuse(described + "colour format " + colorFormatName(format.colorFormat()) +
               ", which is not converted into BGRA32, the form in which an overlay is drawn.");
    }
    // A missing buffer counts as 0 bytes and fails the comparison, since the picture is at least
    // one pixel in size by now. A buffer larger than the picture passes.
    const int64_t held = overlay.foregroundBuffer ? overlay.foregroundBuffer->dataSize() : 0;
    if (held < frame.sizeInBytes()) {
        refuse(std::string(KST_PARAM_OVERLAY_FOREGROUND_BUFFER) + " holds " + std::to_string(held) + " bytes, but a " +
               sizeText(format) + " picture of colour format " + colorFormatName(format.colorFormat()) + " takes " +
               std::to_string(frame.sizeInBytes()) + ", as " + KST_PARAM_OVERLAY_FOREGROUND_BUFFER_FORMAT +
               " describes it.");
    }
}

// "They are converted into A, B and C.", or that they are converted into none.
std::string conversionsOf(ColorFormat from) {
    std::vector<const char*> names;
    // Number 0 is left out, and BGRA32 must stay the highest colour format for the list to be
    // complete.
    for (int32_t number = 1; number <= static_cast<int32_t>(ColorFormat::BGRA32); ++number) {
        const ColorFormat to{number};
        if (to != from && convertsColor(from, to)) names.push_back(colorFormatName(to));
    }
    if (names.empty()) return "They are converted into no other colour format.";
    std::string text = "They are converted into ";
    for (size_t i = 0; i < names.size(); ++i) {
        // Three names take "", ", " and " and " before them, which gives "A, B and C"; two give "A
        // and B".
        text += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text + ".";
}

// Appends filters, keeping the description of what the last one delivers.
class VideoChainBuilder {
public:
    // The source is cloned, so the running description belongs to the builder. The target and the
    // parameters are only borrowed and must outlive it.
    VideoChainBuilder(const VideoStreamInfo& source, const VideoStreamInfo& target, const ParameterList* params,
                      ColorFormat coded)
        : current_(source.clone()), target_(target), params_(params), coded_(coded) {}

    // Works once, on a builder that is given up, because the list is moved out. The order matters:
    // deinterlacing comes before resizing, which would otherwise mix lines of the two fields, and
    // the overlay comes last, so that it is not scaled, padded or converted along with the
    // picture.
    FilterList build() && {
        convertFrameRate();
        convertScanType();
        convertPicture();
        drawOverlay();
        return std::move(filters_);
    }

private:
    void convertFrameRate() {
        const int32_t mode =
            readIntParameter(params_, KST_PARAM_VIDEO_FRAME_RATE_FILTER).value_or(KST_FRAME_RATE_FILTER_AUTO);
        // ON appends the filter even when the rates are equal. AUTO, which also stands for a
        // missing parameter, does so only when they differ, and any other value makes differing
        // rates an error.
        if (mode != KST_FRAME_RATE_FILTER_ON) {
            if (frameRatesEqual(*current_, target_)) return;
            if (mode != KST_FRAME_RATE_FILTER_AUTO) {
                throw Failure({TranscoderError::UnsupportedVideoConversion,
                               "The source is at " + rateText(current_->frameRate()) + " frames a second and the " +
                                   "output at " + rateText(target_.frameRate()) + ", but " +
                                   KST_PARAM_VIDEO_FRAME_RATE_FILTER + " 0 turns off the conversion of frame rates."});
            }
        }
        const auto next = current_->clone();
        next->setFrameRate(target_.frameRate());
        append(Converter::FrameRate, buildFrameRateParams(params_), next);
    }

    static std::string rateText(double rate) {
        char text[32];
        // Six significant digits without trailing zeros: 30000/1001 reads "29.97" and 25.0 reads
        // "25". to_chars writes no terminating null, hence the string is built from the two
        // pointers.
        const auto written = std::to_chars(text, text + sizeof text, rate, std::chars_format::general, 6);
        return {text, written.ptr};
    }

    // Anything but TopFieldFirst reads as bottom field first, so callers must have established
    // that the scan type is an interlaced one.
    static const char* fieldOrderName(ScanType scan) {
        return scan == ScanType::TopFieldFirst ? "top field first" : "bottom field first";
    }

    void convertScanType() {
        const ScanType scan = current_->scanType();
        // Equal scan types need no filter, even when neither is known.
        if (scan == target_.scanType()) return;
        const bool interlaced = scan == ScanType::TopFieldFirst || scan == ScanType::BottomFieldFirst;
        const bool targetInterlaced =
            target_.scanType() == ScanType::TopFieldFirst || target_.scanType() == ScanType::BottomFieldFirst;
        if (interlaced && targetInterlaced) {
            // Turning one field order into the other would need a filter of its own, which there is not.
            throw Failure({TranscoderError::UnsupportedInterlacedConversion,
                           std::string("The field order differs: the source is ") + fieldOrderName(scan) +
                               " and the output " + fieldOrderName(target_.scanType()) +
                               ". Field order is not converted."});
        }
        // Past this check one case is left, an interlaced source and a progressive target, which
        // is why the new description below can simply be set to Progressive.
        if (!interlaced || target_.scanType() != ScanType::Progressive) {
            // Deinterlacing is the one conversion of scan types that there is.
            const std::string source = interlaced                      ? fieldOrderName(scan)
                                       : scan == ScanType::Progressive ? "progressive"
                                                                       : "of an unknown scan type";
            const std::string output = targetInterlaced
                                           ? std::string("interlaced, ") + fieldOrderName(target_.scanType())
                                           : std::string("of an unknown scan type");
            throw Failure({TranscoderError::UnsupportedInterlacedConversion,
                           "The source is " + source + " and the output " + output +
                               ": only interlaced pictures are turned into progressive ones, never the other way. "
                               "Choose a progressive output, or an interlaced source."});
        }
        const auto next = current_->clone();
        next->setScanType(ScanType::Progressive);
        append(Converter::Deinterlace, buildDeinterlaceParams(params_), next);
    }

    void convertPicture() {
        // Crop or pad parameters ask for the resize filter even when size and shape already agree.
        const bool resizes = !frameSizesEqual(*current_, target_) || !displayRatiosEqual(*current_, target_) ||
                             hasCropOrPadParams(params_);
        // A stride that differs needs a filter of its own only when nothing is resized, since the
        // resize filter can deliver the target's stride itself.
        const bool converts = !colorFormatsEqual(*current_, target_) ||
                              (!resizes && current_->stride() != target_.stride()) || narrowsRange(*current_, target_);
        // Takes the order that leaves the smaller picture between the two filters. From 1920x1080
        // YV12 to 1280x720 BGRA32, converting first would pass on about 8.3 million bytes and
        // resizing first about 1.4 million, so the resize goes first. A tie goes to the colour
        // conversion.
        const bool colorFirst =
            pictureSize(*current_, target_.colorFormat()) <= pictureSize(target_, current_->colorFormat());

        // Exactly one of the calls that run gets `last` as true, whichever order was chosen; that
        // filter alone is asked for the target's stride.
        if (converts && colorFirst) convertColor(/*last=*/!resizes);
        if (resizes) resize(/*last=*/!converts || colorFirst);
        if (converts && !colorFirst) convertColor(/*last=*/true);
    }

    static int32_t pictureSize(const VideoStreamInfo& size, ColorFormat format) {
        return MediaSample::videoBufferSizeInBytes(size.frameWidth(), size.frameHeight(), format);
    }

    void convertColor(bool last) {
        const ColorFormat from = current_->colorFormat();
        const ColorFormat to = target_.colorFormat();
        // A conversion into the format given as `coded` is let through even where convertsColor
        // knows of none.
        if (!convertsColor(from, to) && to != coded_) {
            throw Failure({TranscoderError::UnsupportedVideoConversion,
                           std::string("Pictures of colour format ") + colorFormatName(from) +
                               " are not converted into " + colorFormatName(to) + ". " + conversionsOf(from)});
        }
        const auto next = current_->clone();
        copyColorFormat(*next, target_);
        // Comes after the colour format is copied, so that the description ends up with limited
        // range whatever the copy brought along.
        if (narrowsRange(*current_, target_)) next->setFullRange(false);
        // A picture that still goes to the resize filter gets stride 0 instead of the target's,
        // which belongs to the final size.
        next->setStride(last ? target_.stride() : 0);
        append(Converter::ColorFormat, nullptr, next);
        // Marks the filter just appended, so it has to follow append. No other filter built here
        // is marked.
        filters_.back().replaceable = true;
    }

    void resize(bool last) {
        const auto settings = buildResizeParams(params_);
        // Explicit crop or pad parameters replace the automatic letterbox altogether; the two are
        // never added up.
        if (!hasCropOrPadParams(params_)) {
            const Padding padding = computeLetterboxPadding(*current_, target_);
            // Happens with extreme shapes: a 10000x1 picture in a 100x50 output would cover 50 * 2
            // / 10000 = 0.01 lines, which rounds down to none, so all 50 would be padding.
            if (padding.horizontal >= target_.frameWidth() || padding.vertical >= target_.frameHeight()) {
                throw Failure({CodecError::InvalidParameter,
                               "A " + sizeText(*current_) + " picture kept in its shape fills no line of a " +
                                   sizeText(target_) +
                                   " output. Ask for an output nearer its shape, or place it with the CROP_ and PAD_ "
                                   "parameters."});
            }
            // Both sides get the same amount. Halving drops the odd pixel, so a padding of 5
            // becomes 2 and 2, and the picture takes the pixel left over.
            settings->padLeft = settings->padRight = padding.horizontal / 2;
            settings->padTop = settings->padBottom = padding.vertical / 2;
        }
        const auto next = current_->clone();
        copyGeometry(*next, target_);
        next->setStride(last ? target_.stride() : 0);
        append(Converter::Resize, settings, next);
    }

    void drawOverlay() {
        if (!hasOverlayParams(params_)) return;
        // Has to come first, since the steps below use both the buffer and its format.
        requireBothHalves();
        const auto settings = buildVideoOverlayParams(params_);
        // A picture given as a compressed image is decoded here, while the chain is built. Buffer
        // and format are replaced together, so that requireDrawable and the filter both see raw
        // pixels and the description that fits them.
        if (settings->foregroundBufferFormat && isImageStreamType(settings->foregroundBufferFormat->streamType())) {
            const StillImage image = decodeStillImage(settings->foregroundBuffer.get());
            settings->foregroundBuffer = image.pixels;
            settings->foregroundBufferFormat = image.format;
        }
        requireDrawable(*settings);
        const ColorFormat picture = current_->colorFormat();
        // Both directions are needed: the picture goes into BGRA32 for drawing and must come back
        // in its own format, because the overlay leaves the description as it was.
        if (!convertsColor(picture, ColorFormat::BGRA32) || !convertsColor(ColorFormat::BGRA32, picture)) {
            throw Failure({TranscoderError::UnsupportedVideoConversion,
                           std::string("An overlay is drawn in BGRA32, which pictures of colour format ") +
                               colorFormatName(picture) + " are not converted into and back from."});
        }
        // The same description serves as input and output, so size, colour format and stride stay
        // what convertPicture arranged.
        append(Converter::Overlay, settings, current_);
    }

    // Half an overlay draws nothing: it is refused, naming the half that is missing.
    void requireBothHalves() const {
        const bool picture = findParameter(params_, KST_PARAM_OVERLAY_FOREGROUND_BUFFER) != nullptr;
        if (picture && findParameter(params_, KST_PARAM_OVERLAY_FOREGROUND_BUFFER_FORMAT)) return;
        const std::string given =
            picture ? KST_PARAM_OVERLAY_FOREGROUND_BUFFER : KST_PARAM_OVERLAY_FOREGROUND_BUFFER_FORMAT;
        const std::string missing =
            picture ? KST_PARAM_OVERLAY_FOREGROUND_BUFFER_FORMAT : KST_PARAM_OVERLAY_FOREGROUND_BUFFER;
        throw Failure({CodecError::InvalidParameter,
                       given + " is given without " + missing +
                           (picture ? ", which describes its picture" : ", which holds the picture that it describes") +
                           ": an overlay takes both."});
    }

    // Links the chain: the running description is the new filter's input and `next` its output.
    // Only then does `next` take over, so the following step compares the target with what this
    // filter delivers. A caller that changes anything must pass a fresh clone, or input and output
    // would be one object.
    void append(Converter converter, RefPtr<CodecParams> settings, RefPtr<VideoStreamInfo> next) {
        ConfiguredCodec component{createConverter(converter), std::move(settings)};
        filters_.push_back(makeFilter(FilterKind::VideoFilter, std::move(component), *current_, *next));
        current_ = std::move(next);
    }

    RefPtr<VideoStreamInfo> current_;
    const VideoStreamInfo& target_;
    const ParameterList* params_;
    // The one colour format that convertColor accepts as a target without asking convertsColor.
    ColorFormat coded_;
    FilterList filters_;
};

}  // namespace

// The list is empty when source and target agree and no parameter asks for a filter. The builder
// lives only for this expression, so its borrowed references stay valid.
FilterList buildVideoFilterChain(const VideoStreamInfo& source, const VideoStreamInfo& target,
                                 const ParameterList* params, ColorFormat coded) {
    return VideoChainBuilder(source, target, params, coded).build();
}

Padding computeLetterboxPadding(const VideoStreamInfo& source, const VideoStreamInfo& target) {
    const double from = aspectRatioOf(source);
    const double to = aspectRatioOf(target);
    const bool sound = from > 0 && to > 0 && std::isfinite(from) && std::isfinite(to);
    // Ratios that are zero, infinite or NaN give no padding, as do ratios that agree within the
    // tolerance; without the latter, rounding could leave a needless bar.
    if (!sound || std::abs(from - to) < kRatioTolerance) return {};
    // A target wider than the source gets bars at the sides: 640x480 in 1280x720 covers 0.75 of
    // the width, 960 pixels, and leaves 320.
    if (to > from) return {.horizontal = uncovered(target.frameWidth(), from / to)};
    // A narrower target gets them above and below: 1920x1080 in 640x480 covers 0.75 of the height,
    // 360 lines, and leaves 120. These are totals, which resize splits between the two sides.
    return {.vertical = uncovered(target.frameHeight(), to / from)};
}

}  // namespace dazud::kestrune

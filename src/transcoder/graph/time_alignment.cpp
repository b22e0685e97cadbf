#include "transcoder/graph/time_alignment.h"

#include <algorithm>
#include <cmath>

#include "codecs/media/stream_classes.h"
#include "transcoder/graph/descriptions.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

// The trim offset at the first place where the chain's data is uncompressed; null when it is copied throughout.
double* findDecodingPoint(Chain& chain) {
    for (Filter& filter : chain.filters) {
        if (isUncompressed(filter.outputInfo->streamType())) return &filter.trimOffset;
    }
    return isUncompressed(chain.reader.info->streamType()) ? &chain.reader.trimOffset : nullptr;
}

// How much the chain's input delivers before its start position.
double earlySpanOf(const Chain& chain) {
    const Input& input = *chain.reader.input;
    const bool sought = input.startTime() > 0 && chain.reader.streamIndex != kAnyStream;
    return sought ? input.startSampleTime() - input.seekTime : 0.0;
}

// Makes the start position come out at the time `preRoll`. Returns how much is read before output begins.
double alignChain(Chain& chain, double preRoll) {
    Reader& reader = chain.reader;
    const Input& input = *reader.input;
    const double earlySpan = earlySpanOf(chain);
    if (earlySpan <= preRoll) {
        reader.timeOffset = input.startSampleTime() - preRoll;
        return 0.0;
    }
    reader.timeOffset = input.seekTime;
    *findDecodingPoint(chain) = earlySpan - preRoll;
    return input.seekTime >= 0 ? earlySpan : 0.0;
}

}  // namespace

void alignInputTimes(Graph& graph) {
    double preRoll = 0.0;
    for (Chain& chain : graph.chains) {
        if (!findDecodingPoint(chain)) preRoll = std::max(preRoll, earlySpanOf(chain));
    }
    double longestSpan = 0.0;
    // Progress, and the stop that the continue callback asks for, count from the start position, where the chain's
    // samples put it: a copy's begin before it, with the key frame.
    double position = -HUGE_VAL;
    for (Chain& chain : graph.chains) {
        const Reader& reader = chain.reader;
        if (reader.streamIndex != kAnyStream) longestSpan = std::max(longestSpan, alignChain(chain, preRoll));
        chain.time = std::max(0.0, reader.input->seekTime) - reader.timeOffset;
        if (reader.streamIndex != kAnyStream && reader.input->startPosition > 0 && reader.input->seekTime >= 0) {
            position = std::max(position, reader.input->startSampleTime() - reader.timeOffset);
        }
    }
    graph.progressOrigin = std::max(longestSpan - preRoll, position);
}

bool leadsFirstPicture(Reader& reader, const MediaSample& sample) {
    const StreamInfo& description = *reader.info;
    if (reader.input->startPosition <= 0 || description.mediaType() != MediaType::Video ||
        isUncompressed(description.streamType()) || sample.startTime() < 0) {
        return false;
    }
    if (reader.firstShown < 0) {
        // Only a key frame's successors are known to refer back past it: after any other first picture none is left
        // out.
        reader.firstShown = (sample.flags() & kSampleKeyFrame) != 0 ? sample.startTime() : 0.0;
        return false;
    }
    // Times are sums of doubles: a picture shown with the first is no leading one.
    constexpr double kTimeTolerance = 1e-9;
    return (sample.flags() & kSampleKeyFrame) == 0 && sample.startTime() < reader.firstShown - kTimeTolerance;
}

void shiftSampleTimes(MediaSample& sample, double offset) {
    const auto shifted = [offset](double time) { return time >= 0 ? std::max(0.0, time - offset) : time; };
    sample.setStartTime(shifted(sample.startTime()));
    sample.setEndTime(shifted(sample.endTime()));
}

void cutAtStop(MediaSample& sample, double stopTime, const StreamInfo& description) {
    constexpr double kTimeTolerance = 1e-9;
    const double start = sample.startTime();
    if (stopTime < 0 || isEmpty(&sample) || start < 0) return;
    // What begins at the stop was there when the job stopped; a sample that reaches it is left out before it is
    // decoded.
    if (start > stopTime + kTimeTolerance) return sample.reset();
    const auto* audio = asAudio(&description);
    if (!audio || audio->sampleRate() <= 0) return;
    const double frames = std::ceil((stopTime - start) * audio->sampleRate() - kTimeTolerance);
    const double bytes = frames * static_cast<double>(bytesPerFrameOf(*audio));
    MediaBuffer& buffer = *sample.buffer();
    if (bytes >= buffer.dataSize()) return;
    buffer.setData(buffer.dataOffset(), static_cast<int32_t>(bytes));
    sample.setEndTime(stopTime);
}

void trimToOffset(MediaSample& sample, double offset, const StreamInfo& description) {
    if (offset <= 0 || isEmpty(&sample)) return;
    // Times are sums and differences of doubles: a picture at the very start position must not be lost to rounding.
    constexpr double kTimeTolerance = 1e-9;
    const double early = offset - sample.startTime();
    if (early > kTimeTolerance) {
        const auto* audio = asAudio(&description);
        if (!audio) return sample.reset();
        const double frames = std::floor((early + kTimeTolerance) * audio->sampleRate());
        const double bytes = frames * static_cast<double>(bytesPerFrameOf(*audio));
        if (bytes >= sample.buffer()->dataSize()) return sample.reset();
        sample.buffer()->remove(static_cast<int32_t>(std::max(0.0, bytes)));
        sample.setStartTime(offset);
    }
    shiftSampleTimes(sample, offset);
}

}  // namespace dazud::kestrune

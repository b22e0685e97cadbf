#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "codecs/params/filter_params.h"
#include "codecs/video_filters/video_filter.h"
#include "codecs/video_filters/video_filters.h"
#include "platform/media_clock.h"

namespace dazud::codecs {
namespace {

using Clock = std::chrono::steady_clock;

// A time stamp's rounding: an input or an end this close to the middle of a slot counts as at it, and a picture that
// ends at the middle of a slot is shown in it, as a time that lies halfway rounds up.
constexpr double kTimeRounding = 1e-6;

// Output k is stamped start + k / rate, and shows the input that is shown at the middle of its slot: the latest one
// whose time comes before it, as ffmpeg's fps filter rounds the inputs' times to the nearest slot. A picture is so
// shown at most half a slot early, and its time, as the sound has it, lies within half a slot of where it is shown.
// Whether an input is the latest before a middle is known when the next one comes, or at the end. The last input
// lasts as long as its own times say, else a picture of its stream's rate, else as long as the one before it: draining
// shows it in every slot whose middle comes by its end, and in the first slot where all the inputs fell within the
// first half of it, so that a stream of pictures is never made into none. A stream's rate of less than a picture in
// `platform::kLongestClockGap` is an average over a clock's leap, and times no picture. An input that
// `platform::ClockStartedAgain` puts beyond where the picture held ends, or before where it starts, is a clock that
// started again or leapt: the inputs are due from there on, and the output's times go on without the leap, so that no
// gap of hours is filled with copies.
class VFFrameRateImpl final : public VideoFilter {
public:
    const char* name() const override { return "frame-rate-converter"; }

    bool process(MediaSample* input, MediaSample* output) override {
        if (!isEmpty(input) || !requireOpen()) return VideoFilter::process(input, output);
        if (!output || !output->buffer()) return fail(CodecError::NullPointer);
        if (!timeline_ || !heldEnd_) return true;
        if (timeline_->count > 0 && middleOfNextSlot() > *heldEnd_ + kTimeRounding) return true;
        if (!bindFrameToFreeSpace(*output->buffer(), out_.frame)) return fail(CodecError::InvalidParameter);
        emit(*output);
        return true;
    }

private:
    struct Timeline {
        explicit Timeline(double firstTime) : start(firstTime >= 0 ? firstTime : 0) {}

        double start;
        int64_t count = 0;
        Clock::time_point wallStart = Clock::now();
        double lag = 0;  // Seconds behind the wall clock.
    };

    bool configure(CodecParams* params) override {
        if (const auto* given = dynamic_cast<FrameRateParams*>(params)) realTime_ = given->realTime;
        rate_ = out_.info->frameRate();
        timeline_.reset();
        leaps_ = 0;
        heldEnd_.reset();
        lastTime_.reset();
        return (std::isfinite(rate_) && rate_ > 0) || fail(CodecError::InvalidParameter);
    }

    bool filter(const PictureView& source, const PictureView& target) override {
        CopyPicture(source, target);
        return true;
    }

    bool advance(MediaSample& input, MediaSample& output) override {
        if (!sameFormat() || !sameSize()) return fail(CodecError::InvalidParameter);
        const bool first = !timeline_;
        if (first) timeline_.emplace(input.startTime());
        const double time = followClock(input.startTime());
        // Far behind the wall clock, the picture held is shown at once if it has not been, and the time line starts
        // afresh at this input, without filling the gap before it.
        if (realTime_ && timeline_->lag > 1 / rate_) {
            if (heldEnd_ && !heldShown_) {
                emit(output);
                return true;
            }
            timeline_.emplace(time);
        }

        // The picture held is the one shown at the middle of the next slot, unless this one comes before it.
        if (heldEnd_ && time >= middleOfNextSlot() - kTimeRounding) {
            emit(output);
            return true;
        }
        const PictureView source = in_.view();
        filter(source, held_.Reshape(source.format, source.width, source.height));
        consumeFrameData(*input.buffer(), in_.frame);
        holdUntil(input, time);
        return true;
    }

    void emit(MediaSample& output) {
        filter(held_.View(), out_.view());
        commitFrameData(*output.buffer(), out_.frame);
        output.setStartTime(elapsed() + timeline_->start);
        output.setEndTime(output.startTime() + 1 / rate_);

        const std::chrono::duration<double> wall = Clock::now() - timeline_->wallStart;
        timeline_->lag = wall.count() - elapsed() - 1 / std::max(1.0, in_.info->frameRate());
        ++timeline_->count;
        heldShown_ = true;
    }

    // Where an input's time lies on the line of the outputs: moved by every leap of its clock, so that it comes where
    // the picture held ends. Ahead, a leap is measured from that end; behind, from where the picture held starts, since
    // a picture's own duration may reach past the next one's time.
    double followClock(double inputTime) {
        const double time = inputTime - leaps_;
        if (inputTime < 0 || !heldEnd_ || !lastTime_) return time;
        const double step = time > *heldEnd_ ? time - *heldEnd_ : std::min(0.0, time - *lastTime_);
        if (platform::ClockStartedAgain(step)) leaps_ += time - *heldEnd_;
        return inputTime - leaps_;
    }

    // `time` is the input's, on the line of the outputs.
    void holdUntil(const MediaSample& input, double time) {
        const double streamRate = in_.info->frameRate();
        double duration = 1 / rate_;
        if (input.endTime() > input.startTime()) {
            duration = input.endTime() - input.startTime();
        } else if (std::isfinite(streamRate) && streamRate * platform::kLongestClockGap > 1) {
            duration = 1 / streamRate;
        } else if (lastTime_ && time > *lastTime_) {
            duration = time - *lastTime_;
        }
        heldEnd_ = std::max(time, timeline_->start) + duration;
        heldShown_ = false;
        lastTime_ = time;
    }

    // From the time line's start to the next output.
    double elapsed() const { return static_cast<double>(timeline_->count) / rate_; }
    double middleOfNextSlot() const { return timeline_->start + (static_cast<double>(timeline_->count) + 0.5) / rate_; }

    double rate_ = 0;
    bool realTime_ = false;
    std::optional<Timeline> timeline_;
    double leaps_ = 0;  // by which the inputs' clock has leapt, in seconds
    primitives::picture::WorkPicture held_;
    std::optional<double> heldEnd_;  // where the held picture's time ends
    bool heldShown_ = false;
    std::optional<double> lastTime_;  // of the input held before it
};

}  // namespace

RefPtr<Codec> createFrameRateConverter() {
    return makeRef<VFFrameRateImpl>();
}

}  // namespace dazud::codecs

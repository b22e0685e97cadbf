/*
 * Types frames I, P or B, finds interlaced ones, and hands each analysed frame out one call after
 * it came in. GetFrame rotates three frame slots, Load copies the input and builds a small luma
 * picture, and the pair analysis reduces two such pictures to average costs of 4x4 blocks.
 * DetectSceneChange weighs those averages against a short history, and its verdict overrides the
 * type that GetPictureType draws from the GOP counters. The delay lets a waiting B frame be turned
 * into a P frame once its successor is known. Init must succeed before GetFrame can run.
 */
#include "core/vc1enc/scene_analyzer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "primitives/picture/resizer.h"
#include "primitives/vc1/encoding.h"

namespace qre {
namespace {

constexpr uint32_t kMaxBPictures = 50;
// The most entries that the range tests of DetectSceneChange can look back on.
constexpr int kHistory = 8;
// The search window around a block of the analysis picture, and the samples its row searches may read past the
// picture's right edge.
constexpr int kReachX = 64;
constexpr int kReachY = 32;
constexpr int kRightPadding = 160;

// Mean, activity, zero-motion cost and best motion cost.
enum Measure { kMean, kActivity, kZeroMotion, kBestMotion, kMeasures };

// Turns a total over sixteen samples into a mean, to the nearest: 23 gives 1 and 24 gives 2.
int Rounded16(int sum) {
    return (sum + 8) >> 4;
}

// GetFrame sends any other format through TypeWithoutAnalysis, as the analysis takes plane 0 for
// 8-bit luma.
bool Readable(ColorFormat format) {
    return format == ColorFormat::YV12 || format == ColorFormat::NV12 || format == ColorFormat::YUV420 ||
           format == ColorFormat::YUV422 || format == ColorFormat::YUV444;
}

// A plane of 8-bit samples in 4x4 blocks.
struct Plane {
    const uint8_t* data = nullptr;
    ptrdiff_t pitch = 0;
    int width = 0;
    int height = 0;

    // Whole blocks only: a width of 718 gives 179 columns, and the last two samples go unmeasured.
    int Columns() const { return width / 4; }
    int Rows() const { return height / 4; }
    const uint8_t* Block(int column, int row) const { return data + 4 * row * pitch + 4 * column; }
};

// IntraStats sets the mean and activity alone; the motion costs and the still flag keep these
// defaults until ZeroMotionCost fills them.
struct BlockMeasures {
    int mean = 0;
    int activity = 0;
    int zeroMotion = 0;
    int bestMotion = 0;
    bool still = false;
};

// Takes two passes, since the deviations are measured from the rounded mean. Eight samples of 100
// and eight of 110 sum to 1680, a mean of 105; their deviations sum to 80, an activity of 5.
BlockMeasures IntraStats(const uint8_t* block, ptrdiff_t pitch) {
    int sum = 0;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) sum += block[y * pitch + x];
    }
    BlockMeasures measures;
    measures.mean = Rounded16(sum);
    int deviation = 0;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) deviation += std::abs(block[y * pitch + x] - measures.mean);
    }
    measures.activity = Rounded16(deviation);
    return measures;
}

BlockMeasures ZeroMotionCost(const Plane& reference, const Plane& current, int column, int row) {
    const uint8_t* block = current.Block(column, row);
    const uint8_t* colocated = reference.Block(column, row);
    BlockMeasures measures = IntraStats(block, current.pitch);
    int sad = 0;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) sad += std::abs(block[y * current.pitch + x] - colocated[y * reference.pitch + x]);
    }
    measures.zeroMotion = Rounded16(sad);
    // The bound that MotionSearch starts from, and the final value where no search is run.
    measures.bestMotion = measures.zeroMotion;
    // A difference of up to 23 over the whole block still rounds to 1.
    measures.still = measures.zeroMotion <= 1;
    return measures;
}

// Rows above and below in turn, nearest first, until a cost of 1 or less.
int MotionSearch(const Plane& reference, const Plane& current, int column, int row, int best) {
    const auto sadsAlongRow = primitives::vc1::Encoding().sadsAlongRow4x4;
    // In a picture 320 wide, column 78 has 64 samples of reach to the left and 4 to the right. The
    // sum of 68 rounds up to 72 starts, at samples 248 to 319, so the last blocks end in the right
    // padding.
    const int left = std::min(4 * column, kReachX);
    const int right = std::min(4 * (current.Columns() - column) - 4, kReachX);
    const int width = (left + right + 7) & ~7;
    const int above = std::min(4 * row, kReachY);
    const int below = std::min(4 * (current.Rows() - row) - 3, kReachY);
    std::array<uint16_t, 2 * kReachX + 32> sads;
    const auto search = [&](int y) {
        sadsAlongRow(sads.data(), current.Block(column, row), current.pitch,
                     reference.data + y * reference.pitch + 4 * column - left, reference.pitch, width);
        const int least = *std::min_element(sads.begin(), sads.begin() + width);
        // Rounds as Rounded16 does, so the result compares with the zero-motion cost and can never
        // exceed it.
        best = std::min(best, (least + 8) / 16);
    };
    // Visits the line above, the block's own line, then two above and one below, and so on. A side
    // that has met the picture's edge drops out while the other goes on.
    for (int i = 0; i < kReachY && best > 1; ++i) {
        if (i < above) search(4 * row - (i + 1));
        if (best > 1 && i < below) search(4 * row + i);
    }
    return best;
}

}  // namespace

// Sums, averages and counts of the four measures over a picture's blocks, and how many stood still.
struct SceneAnalyzer::Statistics {
    std::array<int64_t, kMeasures> sums{};
    std::array<int64_t, kMeasures> averages{};
    std::array<int64_t, kMeasures> counts{};
    int64_t still = 0;
    // Stays set until an analysis clears it; AnalyzeInterPicture leaves the verdict to
    // AnalyzeFramePair.
    bool sceneChange = true;

    void Average() {
        for (int i = 0; i < kMeasures; ++i) {
            // A picture whose blocks were all skipped has a count of 0, and dividing by 1 then
            // gives an average of 0. Other averages round to the nearest: 7 over 2 blocks gives 4.
            const int64_t count = std::max<int64_t>(counts[i], 1);
            averages[i] = (sums[i] + count / 2) / count;
        }
    }
};

struct SceneAnalyzer::HistoryEntry {
    Statistics statistics;
    int typeCode = 0;
};

// A copy of an input frame, with its analysis picture and what was decided about it.
class SceneAnalyzer::Frame {
public:
    ColorFormat format = ColorFormat::YUV420;
    int width = 0;
    int height = 0;
    double time = -1;
    std::array<std::vector<uint8_t>, 3> planes;
    std::array<ptrdiff_t, 3> pitches{};
    std::array<int, 3> planeRows{};
    int planeCount = 0;

    // The even lines of the luma, downscaled, with a padded right edge.
    std::vector<uint8_t> analysis;
    Plane analysisPlane;
    Statistics statistics;
    std::optional<primitives::picture::Resizer> resizer;
    std::pair<int, int> resizedFrom;

    FrameType type = FrameType::None;
    // The candidate is what the frame's own lines show, the mode is what FillOutput reports. They
    // differ when the mode is taken over from the reference.
    int fieldCandidate = 0;
    int fieldMode = 0;

    Plane Luma() const { return {planes[0].data(), pitches[0], width, height}; }
    // Starts at line `parity` and doubles the pitch, so one field is seen without copying it.
    Plane Field(int parity) const {
        return {planes[0].data() + parity * pitches[0], 2 * pitches[0], width, height / 2};
    }
};

SceneAnalyzer::SceneAnalyzer() = default;
SceneAnalyzer::~SceneAnalyzer() = default;

// Both sides come out as multiples of 4, so that blocks tile the picture: 1920x1080 gives 320x268,
// 720x480 gives 360x240.
std::pair<int, int> SceneAnalyzer::AnalysisSize(int width, int height) {
    switch (width) {
        case 640:
        case 704:
        case 720:
        case 768: return {(width / 2) & ~3, (height / 2) & ~3};
        case 960:
        case 1280: return {320, (height / 3) & ~3};
        case 1440: return {360, (height / 4) & ~3};
        case 1920: return {320, (height / 4) & ~3};
        default: return width <= 352 ? std::pair(width & ~3, height & ~3) : std::pair(320, 240);
    }
}

Status SceneAnalyzer::Init(BaseCodecParams* params) {
    const auto* own = DynamicCast<SceneAnalyzerParams>(params);
    if (own == nullptr) return Status::NullArgument;
    // Clears the counters and frames of an earlier Init, so that the first GetFrame after this one
    // starts a new stream.
    static_cast<void>(Close());
    params_ = *own;
    params_.bPictures = std::min(params_.bPictures, kMaxBPictures);
    try {
        for (auto& slot : slots_) slot = std::make_unique<Frame>();
        history_.assign(kHistory, {});
    } catch (const std::bad_alloc&) {
        // Frees the slots already made, so that GetFrame sees a missing slot and reports
        // NotInitialized.
        static_cast<void>(Close());
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

Status SceneAnalyzer::Close() {
    for (auto& slot : slots_) slot.reset();
    history_.clear();
    filled_ = sinceIntra_ = bRun_ = analysed_ = 0;
    return Status::Ok;
}

Status SceneAnalyzer::Reset() {
    // With analysed_ at 0 the next frame is treated as a first frame, and its call hands nothing
    // out.
    sinceIntra_ = bRun_ = analysed_ = 0;
    return Status::Ok;
}

int SceneAnalyzer::GetPictureType() const {
    const auto gop = static_cast<int>(params_.gopLength);
    const auto bPictures = static_cast<int>(params_.bPictures);
    if (gop > 0 ? sinceIntra_ % gop == 0 : sinceIntra_ == 0) return 1;
    if (bPictures == 0 || sinceIntra_ == 1) return 2;
    if (gop > 0 && (sinceIntra_ + 1) % gop == 0) return 2;  // A GOP ends with a P picture.
    return bRun_ < bPictures ? 3 : 2;
}

// Copies the samples, since the frame is compared with later ones and handed out on a later call,
// when the caller's buffer may hold something else.
Status SceneAnalyzer::Load(const VideoData& input, Frame& frame) {
    if (!Readable(input.GetColorFormat())) return Status::InvalidParameter;
    const auto planes = input.Planes();
    if (planes.empty() || planes[0].pointer == nullptr) return Status::Failed;
    if (planes[0].sampleSize != 1 || input.GetWidth() <= 0 || input.GetHeight() <= 0) return Status::InvalidParameter;
    frame.format = input.GetColorFormat();
    frame.width = input.GetWidth();
    frame.height = input.GetHeight();
    frame.time = input.GetStartTime();
    frame.planeCount = std::min<int>(std::ssize(planes), 3);
    for (int i = 0; i < frame.planeCount; ++i) {
        const PlaneInfo& plane = planes[i];
        // Rows are padded to a multiple of 64 bytes: 720 becomes 768, while 1920 stays.
        frame.pitches[i] = static_cast<ptrdiff_t>((plane.RowBytes() + 63) & ~size_t{63});
        frame.planeRows[i] = plane.height;
        frame.planes[i].resize(static_cast<size_t>(frame.pitches[i]) * plane.height);
        for (int y = 0; y < plane.height; ++y)
            std::memcpy(&frame.planes[i][y * frame.pitches[i]], plane.Row(y), plane.RowBytes());
    }

    const auto [width, height] = AnalysisSize(frame.width, frame.height);
    // A height of 1 would halve to 0 lines for the resizer's source.
    if (width <= 0 || height <= 0 || frame.height < 2) return Status::InvalidParameter;
    const ptrdiff_t pitch = width + kRightPadding;
    frame.analysis.assign(static_cast<size_t>(pitch) * (height + 1), 0);
    frame.analysisPlane = {frame.analysis.data(), pitch, width, height};

    // The even lines, scaled to the analysis size.
    using primitives::picture::PictureView;
    const std::pair from(frame.width, frame.height / 2);
    // The resizer is kept while the source size stays the same. Half the height is enough of a
    // key, as AnalysisSize steps only at even heights, so two heights with the same half share one
    // target size.
    if (!frame.resizer || frame.resizedFrom != from) {
        frame.resizer.emplace(primitives::PixelFormat::GRAY, primitives::picture::Rect{0, 0, from.first, from.second},
                              primitives::picture::Rect{0, 0, width, height},
                              primitives::picture::Interpolation::Cubic);
        frame.resizedFrom = from;
    }
    PictureView source = PictureView::Layout(primitives::PixelFormat::GRAY, from.first, from.second);
    source.planes[0].data = frame.planes[0].data();
    // Twice the pitch skips the odd lines, so the analysis picture comes from a single field and
    // shows no combing.
    source.planes[0].stride = 2 * frame.pitches[0];
    PictureView target = PictureView::Layout(primitives::PixelFormat::GRAY, width, height);
    target.planes[0].data = frame.analysis.data();
    target.planes[0].stride = pitch;
    frame.resizer->Resize(source, target);
    // The row searches may read a little past the right edge.
    for (int y = 0; y < height; ++y) {
        // Must come after Resize, as it repeats the last sample of each finished line.
        uint8_t* line = &frame.analysis[y * pitch];
        std::fill(line + width, line + pitch, line[width - 1]);
    }

    // Both start from the configured mode; the analysis lowers them to 0 where no interlacing
    // shows.
    frame.fieldCandidate = frame.fieldMode = static_cast<int>(params_.interlaceMode);
    return Status::Ok;
}

namespace {

SceneAnalyzer::Statistics AnalyzeIntraPicture(const Plane& picture) {
    SceneAnalyzer::Statistics statistics;
    for (int row = 0; row < picture.Rows(); ++row) {
        for (int column = 0; column < picture.Columns(); ++column) {
            const BlockMeasures block = IntraStats(picture.Block(column, row), picture.pitch);
            // Flat blocks are left out, so that large plain areas do not pull the averages down.
            if (block.activity == 0) continue;
            statistics.sums[kMean] += block.mean;
            statistics.sums[kActivity] += block.activity;
            ++statistics.counts[kMean];
            ++statistics.counts[kActivity];
        }
    }
    statistics.Average();
    statistics.sceneChange = false;
    return statistics;
}

SceneAnalyzer::Statistics AnalyzeInterPicture(const Plane& reference, const Plane& current) {
    SceneAnalyzer::Statistics statistics;
    for (int row = 0; row < current.Rows(); ++row) {
        for (int column = 0; column < current.Columns(); ++column) {
            BlockMeasures block = ZeroMotionCost(reference, current, column, row);
            // The search is the costly part, so blocks that hardly changed keep their zero-motion
            // cost.
            if (block.zeroMotion > 1)
                block.bestMotion = MotionSearch(reference, current, column, row, block.bestMotion);
            // A block both flat and unchanged says nothing about the scene, and is not counted as
            // still either.
            if (block.activity == 0 && block.zeroMotion == 0) continue;
            const std::array values = {block.mean, block.activity, block.zeroMotion, block.bestMotion};
            for (int i = 0; i < kMeasures; ++i) {
                statistics.sums[i] += values[i];
                ++statistics.counts[i];
            }
            statistics.still += block.still ? 1 : 0;
        }
    }
    statistics.Average();
    return statistics;
}

}  // namespace

// Reads history_[0] whatever filled_ says, so PushStatistics must have run before; GetFrame sees
// to that with its first frame. The current frame must not be in the history yet.
bool SceneAnalyzer::DetectSceneChange(const Frame& reference, const Statistics& current) const {
    const int64_t mean = current.averages[kMean];
    const int64_t activity = current.averages[kActivity];
    const int64_t zeroMotion = current.averages[kZeroMotion];
    const int64_t best = current.averages[kBestMotion];
    const Statistics& newest = history_[0].statistics;
    // Right after a first frame or a scene change there are no ranges to compare with, so the best
    // motion cost is set against the activity. With an activity of 10, a cost of 8 means no change
    // and 13 means one; 9 to 12 go on to the tests below.
    if (newest.sceneChange) {
        if (best + 2 <= activity) return false;
        if (activity + 3 <= best) return true;
        if (zeroMotion <= 5 || best <= 4) return false;
        if (std::abs(mean - reference.statistics.averages[kMean]) > 6) return true;
        if (activity - reference.statistics.averages[kActivity] > 3) return true;
        return best > 6;
    }

    int64_t minMean = newest.averages[kMean];
    int64_t maxMean = minMean;
    int64_t minActivity = newest.averages[kActivity];
    int64_t maxActivity = minActivity;
    int64_t maxZero = newest.averages[kZeroMotion];
    int64_t maxBest = newest.averages[kBestMotion];
    for (int i = 1; i < filled_; ++i) {
        const Statistics& entry = history_[i].statistics;
        minMean = std::min(minMean, entry.averages[kMean]);
        maxMean = std::max(maxMean, entry.averages[kMean]);
        minActivity = std::min(minActivity, entry.averages[kActivity]);
        maxActivity = std::max(maxActivity, entry.averages[kActivity]);
        // Such an entry lends its mean and activity to the ranges, but its motion costs do not
        // describe movement within the scene.
        if (entry.sceneChange) continue;
        maxZero = std::max(maxZero, entry.averages[kZeroMotion]);
        maxBest = std::max(maxBest, entry.averages[kBestMotion]);
    }
    // One vote for each sign that the frame fits the recent ones; three of the five settle it as
    // the same scene.
    const int votes = (mean >= minMean && mean <= maxMean ? 1 : 0) +
                      (activity >= minActivity && activity <= maxActivity ? 1 : 0) + (zeroMotion <= maxZero ? 1 : 0) +
                      (best <= maxBest ? 1 : 0) + (current.still >= newest.still ? 1 : 0);
    if (votes >= 3) return false;
    // At an activity of 20, a best cost of 14 is no change and 15 is one. At an activity of 8, a
    // cost of 4 passes the first test but is not over half, so it is no change.
    if (votes == 0) return best + 5 < activity ? false : 2 * best > activity;
    // With one or two votes, it takes a clear departure from the ranges to call a change.
    if (minActivity - activity >= 4 && zeroMotion - maxZero >= 7) return true;
    if (best <= maxBest || 2 * best <= activity) return false;
    if (zeroMotion > maxZero + 5 || mean - maxMean > 6 || minMean - mean > 6 || activity - maxActivity > 5) return true;
    return minActivity - activity > 5;
}

void SceneAnalyzer::PushStatistics(const Frame& frame, int typeCode) {
    // Turning the reversed list by one brings the oldest entry to the front, where the next line
    // overwrites it.
    std::rotate(history_.rbegin(), history_.rbegin() + 1, history_.rend());
    history_[0] = {frame.statistics, typeCode};
    filled_ = std::min(filled_ + 1, kHistory);
}

// Whether a frame is better coded as fields: its luma varies more as a frame than its two fields do.
void SceneAnalyzer::AnalyzeFirstFrame(Frame& frame) {
    frame.statistics = AnalyzeIntraPicture(frame.analysisPlane);
    if (params_.interlaceMode != 0) {
        // Uses the full-size luma, because the analysis picture has lost the odd lines that
        // interlacing shows against.
        const int64_t whole = AnalyzeIntraPicture(frame.Luma()).sums[kActivity];
        const int64_t fields =
            AnalyzeIntraPicture(frame.Field(0)).sums[kActivity] + AnalyzeIntraPicture(frame.Field(1)).sums[kActivity];
        if (whole <= fields) frame.fieldCandidate = frame.fieldMode = 0;
    }
    // AnalyzeIntraPicture cleared the flag. Set again, it sends the next frame to the first branch
    // of DetectSceneChange, as this one has no motion costs.
    frame.statistics.sceneChange = true;
}

// Overwrites the statistics of `current`, and expects its fieldCandidate to hold the configured
// mode on entry.
void SceneAnalyzer::AnalyzeFramePair(const Frame& reference, Frame& current) {
    current.statistics = AnalyzeInterPicture(reference.analysisPlane, current.analysisPlane);
    current.statistics.sceneChange = DetectSceneChange(reference, current.statistics);
    if (params_.interlaceMode == 0) return;
    const int64_t whole = AnalyzeIntraPicture(current.Luma()).averages[kActivity];
    const int64_t fields = (AnalyzeIntraPicture(current.Field(0)).averages[kActivity] + 1 +
                            AnalyzeIntraPicture(current.Field(1)).averages[kActivity]) /
                           2;
    if (whole > fields) {
        current.fieldMode = current.fieldCandidate;
        return;
    }
    current.fieldCandidate = 0;
    // A frame that shows no interlacing takes over what the reference itself showed, but not
    // across a scene change. Its own candidate is 0, so the finding is not passed on a second
    // time.
    current.fieldMode = current.statistics.sceneChange ? 0 : reference.fieldCandidate;
}

void SceneAnalyzer::FillOutput(const Frame& frame, VideoData& output) const {
    static_cast<void>(output.Init(frame.width, frame.height, frame.format));
    // The output borrows these planes; they hold until a later GetFrame loads a new frame into the
    // slot.
    for (int i = 0; i < frame.planeCount; ++i)
        output.SetPlane(i, const_cast<uint8_t*>(frame.planes[i].data()), frame.pitches[i]);
    output.frameType = frame.type;
    output.SetTime(frame.time, 0.0);
    output.pictureStructure = frame.fieldMode == 2   ? PictureStructure::TopFieldFirst
                              : frame.fieldMode == 3 ? PictureStructure::BottomFieldFirst
                                                     : PictureStructure::Frame;
}

// Frames that cannot be analysed are typed by the GOP pattern alone and passed on as they are.
Status SceneAnalyzer::TypeWithoutAnalysis(const VideoData& input, VideoData& output) {
    const int type = GetPictureType();
    output.Copy(input);
    output.frameType = static_cast<FrameType>(type);
    // GetFrame returns straight after this call, so the counters it would advance at its end are
    // advanced here.
    ++analysed_;
    ++sinceIntra_;
    bRun_ = type == 3 ? bRun_ + 1 : 0;
    return Status::Ok;
}

Status SceneAnalyzer::GetFrame(MediaData* in, MediaData* out) {
    auto* output = DynamicCast<VideoData>(out);
    if (output == nullptr) return Status::NullArgument;
    // Init fills this slot last and Close empties them all, so one test covers the three.
    if (!slots_[2]) return Status::NotInitialized;
    auto& [current, anchor, delayed] = slots_;

    // The frame analysed last is handed out now; a B frame's slot is free again, an anchor's waits one more anchor.
    std::unique_ptr<Frame> previous = std::move(delayed);
    delayed = std::move(current);
    // Reads the type as it stands after any change to P made in the last call, so a frame promoted
    // that way becomes the anchor here.
    if (previous->type == FrameType::B) {
        current = std::move(previous);
    } else {
        current = std::move(anchor);
        anchor = std::move(previous);
    }

    const auto* input = DynamicCast<VideoData>(in);
    int type = 0;
    // Taken before a drain changes analysed_, so that the last frame still comes out.
    bool handsOut = analysed_ > 0;
    if (input == nullptr) {
        // The increment at the end makes this 0: a second drain hands out nothing, and a new frame
        // counts as a first one.
        analysed_ = -1;
    } else if (!Readable(input->GetColorFormat())) {
        return TypeWithoutAnalysis(*input, *output);
    } else {
        if (const Status status = Load(*input, *current); status != Status::Ok) return status;
        if (analysed_ == 0) {
            AnalyzeFirstFrame(*current);
            PushStatistics(*current, 1);
            type = 1;
        } else {
            type = GetPictureType();
            if (delayed->type != FrameType::B) {
                AnalyzeFramePair(*delayed, *current);
                PushStatistics(*current, 2);
                if (current->statistics.sceneChange) {
                    type = 1;
                    // Must follow PushStatistics, which counts the entry. The ranges then start
                    // again with the next frame, while history_[0] still marks the change.
                    filled_ = 0;
                }
                if (type == 1) sinceIntra_ = bRun_ = 0;
            } else {
                // After a B frame two comparisons are made, with the anchor and then with the B
                // frame, to see whether the run may go on.
                AnalyzeFramePair(*anchor, *current);
                const bool changedFromAnchor = current->statistics.sceneChange;
                const int64_t bestFromAnchor = current->statistics.averages[kBestMotion];
                const std::pair fieldsFromAnchor(current->fieldCandidate, current->fieldMode);
                // The first comparison may have set the candidate to 0, which the second would
                // otherwise take for the configured mode.
                current->fieldCandidate = current->fieldMode = static_cast<int>(params_.interlaceMode);
                AnalyzeFramePair(*delayed, *current);
                // Only the comparison with the direct neighbour is kept, so history entries stay
                // one frame apart.
                PushStatistics(*current, 2);
                if (current->statistics.sceneChange) {
                    type = 1;
                    // The last frame before the new scene becomes an anchor, so no B picture is
                    // left waiting across the change.
                    delayed->type = FrameType::P;
                    filled_ = 0;
                    sinceIntra_ = bRun_ = 0;
                } else if (!changedFromAnchor && bestFromAnchor <= current->statistics.averages[kBestMotion]) {
                    std::tie(current->fieldCandidate, current->fieldMode) = fieldsFromAnchor;
                } else {
                    // The waiting frame predicts this one better than the anchor does, or the
                    // anchor shows a change, so it becomes the new anchor. The type is asked for
                    // again because the run is now empty: with 2 B pictures, a frame due as P
                    // after a full run can become B.
                    delayed->type = FrameType::P;
                    bRun_ = 0;
                    type = GetPictureType();
                }
            }
        }
        // The cast needs I, P and B to have the values 1, 2 and 3 in FrameType.
        current->type = static_cast<FrameType>(type);
    }

    // Comes after the analysis, since that may just have changed the type of this frame.
    if (handsOut) FillOutput(*delayed, *output);
    ++analysed_;
    ++sinceIntra_;
    bRun_ = type == 3 ? bRun_ + 1 : 0;
    return handsOut ? Status::Ok : Status::NotEnoughData;
}

}  // namespace qre

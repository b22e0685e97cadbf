// A look ahead of the encoder, one frame deep: it types each frame I, P or B, starts an I picture at a change of
// scene, and ends a run of B pictures before one. Its measures come from 4x4 blocks of a downscaled luma picture.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "core/base/base_codec.h"
#include "core/base/video_data.h"

namespace qre {

struct SceneAnalyzerParams : BaseCodecParams {
    uint32_t gopLength = 0;      ///< Frames from one I picture to the next; 0 for none but the first.
    uint32_t bPictures = 0;      ///< Between two anchors, at most 50.
    uint32_t reserved = 0;       ///< Kept and not used.
    uint32_t interlaceMode = 0;  ///< 0 for progressive; else the field mode of a frame found interlaced, 2 or 3.
};

class SceneAnalyzer : public BaseCodec {
public:
    SceneAnalyzer();
    ~SceneAnalyzer() override;

    /// `NullArgument` unless `params` is a `SceneAnalyzerParams`; `OutOfMemory` when its frames cannot be made.
    Status Init(BaseCodecParams* params) override;
    /// Takes a frame, or none to drain, and hands out the one before it, with its type and picture structure: `out`'s
    /// planes then point into the analyser's copy until the next call. `NotEnoughData` when nothing is handed out;
    /// `InvalidParameter` for a format or depth that it cannot read.
    Status GetFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* /*params*/) override { return Status::NotImplemented; }
    Status Close() override;
    /// Starts the GOP pattern anew; the frames kept stay.
    Status Reset() override;

    /// The type the GOP pattern gives the next frame: 1 I, 2 P, 3 B.
    int GetPictureType() const;

    /// The size of the downscaled luma picture for a frame of `width` by `height`.
    static std::pair<int, int> AnalysisSize(int width, int height);

    struct Statistics;
    class Frame;

private:
    struct HistoryEntry;

    Status Load(const VideoData& input, Frame& frame);
    void AnalyzeFirstFrame(Frame& frame);
    void AnalyzeFramePair(const Frame& reference, Frame& current);
    bool DetectSceneChange(const Frame& reference, const Statistics& current) const;
    void PushStatistics(const Frame& frame, int typeCode);
    Status TypeWithoutAnalysis(const VideoData& input, VideoData& output);
    void FillOutput(const Frame& frame, VideoData& output) const;

    SceneAnalyzerParams params_;
    std::array<std::unique_ptr<Frame>, 3> slots_;  // Current, anchor, delayed.
    std::vector<HistoryEntry> history_;            // Newest first.
    int filled_ = 0;
    int sinceIntra_ = 0;
    int bRun_ = 0;
    int analysed_ = 0;
};

}  // namespace qre

// The VC-1 (SMPTE 421M) decoder: simple, main and advanced profiles.
#pragma once

#include <memory>

#include "core/base/video_decoder.h"
#include "core/vc1dec/display_queue.h"
#include "core/vc1dec/reference_store.h"
#include "core/vc1dec/task_store.h"

namespace qre {

/// The data itself tells its layout: the advanced profile with start codes, any number of whole frames to a sample; or
/// an RCV header and then one RCV frame to a sample. With the stream type `Wmv` the header data may be a bare STRUCT_C,
/// and frames come without RCV's frame header or their start code.
///
/// Every coded frame gives one YUV420 picture, in display order, with `Warning` if part of it is concealed.
class VC1VideoDecoder : public VideoDecoder {
public:
    Status Init(BaseCodecParams* params) override;
    /// Leaves in `in` what it has not come to when a picture is due. Draining ends with `NotEnoughData`. `Unsupported`
    /// for a picture of reduced resolution.
    Status GetFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    Status Reset() override;

    /// This decoder never drops pictures.
    Status ResetSkipCount() override { return Status::Ok; }
    Status SkipVideoFrame(int /*count*/) override { return Status::Ok; }
    int GetNumOfSkippedFrames() override { return 0; }

private:
    using Bytes = std::span<const uint8_t>;

    Status ProcessInput(MediaData& in);
    Status ProcessHeaderData(MediaData& in);
    Bytes PlainBytesOf(const MediaData& in);
    Status ProcessStartCodes(Bytes& data, bool mayPause);
    Status ProcessUnit(Bytes& data, bool mayPause);
    Status ProcessSimpleMainSample(Bytes& data, bool mayPause);
    bool HasStartCodes(Bytes data) const;

    bool ChangesSequence(const vc1::SequenceHeader& header) const;
    bool EndSequence(bool mayPause);
    Status StartSequence(const vc1::SequenceHeader& header);
    Status ReadEntryPoint(Bytes payload);
    BitReader Unescape(Bytes payload);

    Status DecodeFrame(Bytes data);
    bool IsFrameDue() const;
    Status OutputFrame(VideoData& out);
    void MapRange(int index, int coefficient);

    void StartThreads(int count);

    int requestedThreads_ = 0;
    int threadCount_ = 0;  // Fewer than requested where the pictures are so large that their frames would not fit.
    size_t framesInFlight_ = 0;
    bool wmvPackaging_ = false;
    bool swappedWords_ = false;
    VideoStreamInfo inputInfo_;

    std::optional<vc1::StreamParameters> stream_;
    vc1::CarriedState carried_;
    vc1::ReferenceStore references_;
    vc1::DisplayQueue display_;
    std::unique_ptr<vc1::TaskStore> tasks_;  // Null while closed.

    double sampleTime_ = kUnknownTime;            // For the first frame of the current sample.
    bool inSample_ = false;                       // The last call left part of its input.
    bool ending_ = false;                         // The input waits until all frames before it are delivered.
    vc1::SharedFrame shown_;                      // `lastFrame_` may point into it.
    std::array<std::vector<uint8_t>, 3> mapped_;  // Its planes after range mapping.
    std::vector<uint8_t> unswapped_;
    std::vector<uint8_t> escaped_;
    std::vector<uint8_t> header_;
};

std::unique_ptr<VC1VideoDecoder> CreateVC1VideoDecoder();

}  // namespace qre

// The H.263 decoder: finds the pictures in its input, and delivers those of the base layer in order, with their times.
#pragma once

#include <deque>
#include <set>

#include "core/h263/sequence_decoder.h"
#include "core/syntax/h26x/decoder.h"

namespace qre {

/// The variant of H.263 in FLV files, which no other codec has a name for.
inline constexpr VideoStreamSubType kFlvSubType{9};

/// With `kReorder` it is one picture late. `kFlvSubType` selects the variant of FLV files. `Unsupported`
/// for arithmetic coding, slices, reduced-resolution update, and a reference other than the previous picture.
class H263VideoDecoder : public h26x::Decoder {
public:
    Status Reset() override;
    Status ResetSkipCount() override;
    /// Only B pictures are skipped, and never two in a row.
    Status SkipVideoFrame(int count) override;
    int GetNumOfSkippedFrames() override { return stream_->skipping.done; }

private:
    struct Skipping {
        int requested = 0;
        int done = 0;
        bool skippedLast = false;
    };

    struct Output {
        std::deque<h263::Picture> held;  ///< The latest reference picture, after its B part.
        std::deque<h263::Picture> ready;
        std::multiset<double> times;  ///< Of the inputs whose pictures are still to be delivered.
        h263::Picture last;
    };

    struct Stream {
        bool flv = false;
        bool reorder = false;
        bool hadInput = false;
        bool hadHeader = false;
        h263::HeaderReader headers;
        h263::SequenceDecoder sequence;
        Skipping skipping;
        Output output;
    };

    void Start(const VideoDecoderParams& params) override;
    Status ReadFirstHeader(std::span<const uint8_t> data) override;
    Status Decode(MediaData* in, MediaData& out) override;

    std::optional<h263::PictureHeader> ReadHeader(BitReader& bits);
    Status ReadInput(MediaData& in);
    Status DecodePicture(BitReader& bits, double time);
    bool SkipsBPicture();
    void Enqueue(const h263::DecodedPictures& decoded);
    void ReleaseHeld();
    Status DeliverNext(MediaData& out);

    std::unique_ptr<Stream> stream_ = std::make_unique<Stream>();
};

std::unique_ptr<VideoDecoder> CreateH263VideoDecoder();

}  // namespace qre

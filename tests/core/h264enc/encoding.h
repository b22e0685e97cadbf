// Test material for the H.264 encoder, and a driver that keeps what it reconstructs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/base/video_data.h"
#include "core/h264enc/encoder_params.h"
#include "support/files.h"

namespace qre::h264::enc::testing {

using test::Bytes;

/// Parameters from settings such as "b=2 refs=4 t8". Unless they say otherwise: 104x88, QP 26, one slice.
H264EncoderParams ParamsOf(const std::string& settings);

/// Gives frame `index`; its luma and chroma are `depth` bits deep.
using Scene = std::function<int(int index, int plane, int x, int y, int depth)>;

/// A textured pan that runs off the edge, with objects that cross it, and a cut at frame 9.
int MovingScene(int index, int plane, int x, int y, int depth);
/// The same with the bottom field later than the top one, in about half of the macroblock pairs.
int InterlacedScene(int index, int plane, int x, int y, int depth);
/// White noise above; below, flat black and white blocks that swap from frame to frame.
int NoiseScene(int index, int plane, int x, int y, int depth);

void Paint(const Scene& scene, int index, const H264EncoderParams& params, VideoData& picture);

struct EncodedFrame {
    FrameType type;
    bool isReference;
    size_t size;
    Bytes source;  ///< Planes back to back, as ffmpeg writes them.
    Bytes reconstruction;
};

struct Encoded {
    std::string settings;
    H264EncoderParams params;  ///< As they were normalised.
    Bytes stream;
    std::vector<EncodedFrame> frames;  ///< In display order.
    std::string codingOrder;           ///< Such as "D0 P2 b1": D is an IDR frame, b a B frame that is no reference.
};

struct EncodeOptions {
    size_t bufferSize = 1 << 22;
    std::string requestedTypes{};  ///< "I", "P" or "B" for the first frames; anything else leaves the choice.
};

/// The setting "mbaff" asks for what checked parameters never do. Throws on a failure.
Encoded Encode(const std::string& settings, const Scene& scene, int frameCount, const EncodeOptions& options = {});

/// Expects ffmpeg to decode each stream without a word, and to the encoder's own pictures. The encoder deblocks only
/// references, so other frames are compared only where the filter is off.
void ExpectRefereeAgrees(const std::vector<Encoded>& streams);
/// The same with this library's decoder as the judge; ffmpeg must still decode each stream without a word.
void ExpectOwnDecoderAgrees(const std::vector<Encoded>& streams);

}  // namespace qre::h264::enc::testing

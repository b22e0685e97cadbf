// Holds the H.261 and H.263 encoders against the referee's decoder.
#pragma once

#include "core/syntax/h26x/encoder.h"
#include "support/compare.h"
#include "support/core_video.h"
#include "support/referee.h"

namespace test {

/// A moving test picture, after ffmpeg's video `filter`.
inline Bytes RawPictures(int width, int height, int frames, const std::string& filter = "null") {
    return referee::Ffmpeg(referee::VideoSource(width, height, frames) + " -vf " + filter + " -f rawvideo -");
}

struct EncodedClip {
    Bytes stream;
    Bytes reconstruction;
    std::string types;  ///< 'I', 'P', or '-' for a skipped picture.
};

inline EncodedClip EncodeAtCore(qre::h26x::Encoder&& encoder, qre::VideoEncoderParams& params, Bytes pictures) {
    EncodedClip clip;
    qre::VideoEncoderParams report;
    qre::VideoData picture;
    EXPECT_EQ(encoder.Init(&params), qre::Status::Ok);
    if (encoder.GetInfo(&report) != qre::Status::Ok) return clip;
    EXPECT_EQ(picture.Init(params.info.width, params.info.height, qre::ColorFormat::YUV420), qre::Status::Ok);
    qre::MediaData coded(report.suggestedOutputSize);
    for (size_t at = 0; at < pictures.size(); at += picture.GetMappingSize()) {
        EXPECT_EQ(picture.SetBufferPointer(&pictures[at], picture.GetMappingSize()), qre::Status::Ok);
        coded.Reset();
        if (encoder.GetFrame(&picture, &coded) != qre::Status::Ok) {
            clip.types += '-';
            continue;
        }
        clip.types += coded.frameType == qre::FrameType::I ? 'I' : 'P';
        std::ranges::copy(coded.Data(), std::back_inserter(clip.stream));
        qre::VideoData reconstruction;
        EXPECT_EQ(encoder.Reconstruction().Describe(reconstruction), qre::Status::Ok);
        AppendPlanes(reconstruction, clip.reconstruction);
    }
    return clip;
}

/// The lowest PSNR of the referee's pictures against the encoder's own.
inline double RefereePsnr(const EncodedClip& clip, const Path& file) {
    return WorstFramePsnr(referee::DecodeVideo(file), clip.reconstruction,
                          clip.reconstruction.size() / clip.types.size());
}

/// A parameter file of these lines.
inline std::u16string ParameterFile(std::u16string_view text) {
    return TempFile("encoder.par", AsBytes(std::vector(text.begin(), text.end()))).u16string();
}

}  // namespace test

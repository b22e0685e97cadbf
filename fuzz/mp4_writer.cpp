// An elementary stream, cut into pieces with odd times, through the MP4 writer as each format that it looks into. What
// the writer finishes must be a sound tree of boxes.
#include "codecs/containers/qre_stream_reader.h"
#include "core/containers/mp4/movie.h"
#include "formats/mp4/mp4_muxer.h"
#include "tests/support/fake_stream.h"

namespace {

using namespace dazud;
using namespace dazud::codecs;

void Write(RefPtr<StreamInfo> info, StreamType type, std::span<const uint8_t> bytes) {
    info->setStreamType(type);
    const auto muxer = createMp4Muxer();
    const auto output = makeRef<test::FakeStream>();
    muxer->inputs()->add(info.get());
    if (!muxer->open(output.get(), nullptr, nullptr)) __builtin_trap();

    const auto sample = createMediaSample();
    for (const size_t pieceSize = 1 + 8 * bytes.back(); !bytes.empty();) {
        const auto piece = bytes.first(std::min(pieceSize, bytes.size()));
        bytes = bytes.subspan(piece.size());
        sample->setBuffer(createMediaBuffer(piece));
        sample->setStartTime((piece.back() - 50) / 10.0);
        muxer->push(sample.get(), 0);
    }
    if (!muxer->endOfStream(0)) __builtin_trap();

    QreStreamReader reader(*output);
    std::vector<uint8_t> movieBox;
    qre::mp4::Movie movie;
    if (qre::mp4::ParseFileStructure(reader, movieBox) != qre::Status::Ok) __builtin_trap();
    if (qre::mp4::ReadMovie(movieBox, movie) != qre::Status::Ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    using enum StreamType;
    for (const StreamType type : {H264, HEVC, MPEG2_Video, MPEG4_Video})
        Write(createVideoStreamInfo(), type, {data, size});
    for (const StreamType type : {AAC, MPEG_Audio}) Write(createAudioStreamInfo(), type, {data, size});
    return 0;
}

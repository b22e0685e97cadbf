// An elementary stream, cut into pieces with odd times, through the MP4 writer as each format that it looks into, and
// as H.264 samples with lengths after a configuration record. What the writer finishes must be a sound tree of boxes.
#include "codecs/containers/qre_stream_reader.h"
#include "core/containers/mp4/movie.h"
#include "formats/mp4/mp4_muxer.h"
#include "tests/support/fake_stream.h"

namespace {

using namespace dazud;
using namespace dazud::codecs;

// ISO/IEC 14496-15, 5.3.3.1: a configuration record of Baseline level 3 with one small set of each kind, whose lengths
// before the units of a sample take `lengthSize` bytes.
std::vector<uint8_t> ConfigurationRecord(int lengthSize) {
    const auto lengthSizeMinusOne = static_cast<uint8_t>(0xFC | (lengthSize - 1));
    return {1, 66, 0xC0, 30, lengthSizeMinusOne, 0xE1, 0, 4, 0x67, 66, 0xC0, 30, 1, 0, 2, 0x68, 0xCE};
}

void Write(RefPtr<StreamInfo> info, StreamType type, std::span<const uint8_t> bytes, bool withRecord = false) {
    info->setStreamType(type);
    if (withRecord) info->setStreamSubType(StreamSubType::AVC1);
    const auto muxer = createMp4Muxer();
    const auto output = makeRef<test::FakeStream>();
    muxer->inputs()->add(info.get());
    if (!muxer->open(output.get(), nullptr, nullptr)) __builtin_trap();

    const auto sample = createMediaSample();
    if (withRecord) {
        // Samples of MP4's own framing, which pass as they are.
        sample->setBuffer(createMediaBuffer(ConfigurationRecord(1 + bytes.front() % 4)));
        if (!muxer->push(sample.get(), 0)) __builtin_trap();
    }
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
    Write(createVideoStreamInfo(), H264, {data, size}, true);
    for (const StreamType type : {AAC, MPEG_Audio}) Write(createAudioStreamInfo(), type, {data, size});
    return 0;
}

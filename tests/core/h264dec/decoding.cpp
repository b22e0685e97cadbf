/*
 * Drives an H.264 decoder for tests and keeps copies of what it outputs. Feed pushes a stream
 * through Step until the input is used up, Drain then fetches the pictures still held back, and
 * Step appends each one to the list that Samples and FirstSamples read. The free functions make a
 * clip, decode a whole stream in one call, and cut or join Annex B units.
 */
#include "decoding.h"

namespace qre::h264::testbed {

Decoding::Decoding(H264VideoDecoderParams params) {
    params.postProcessing = &passThrough_;
    EXPECT_EQ(decoder.Init(&params), Status::Ok);
}

H264VideoDecoderParams Decoding::WithThreads(int count) {
    H264VideoDecoderParams params;
    params.numThreads = count;
    return params;
}

Status Decoding::Feed(ByteSpan input, double time) {
    MediaData source(input);
    source.SetTime(time);
    // NotEnoughData does not end the feed: it means that no picture is ready yet, and the rest of
    // the input may complete one. Other failures are returned at once.
    while (source.GetDataSize() > 0) {
        if (const Status status = Step(&source); Failed(status) && status != Status::NotEnoughData) return status;
    }
    return Status::Ok;
}

// A null input asks for delayed pictures. NotEnoughData then means that none are left, so it is
// reported as Ok.
Status Decoding::Drain() {
    Status status = Status::Ok;
    while (status == Status::Ok) status = Step(nullptr);
    return status == Status::NotEnoughData ? Status::Ok : status;
}

Status Decoding::Step(MediaData* input) {
    Picture picture;
    const Status status = decoder.GetFrame(input, &picture.description);
    if (status != Status::Ok) return status;
    // Rows are copied one at a time because a plane's stride may be larger than its RowBytes.
    for (const PlaneInfo& plane : picture.description.Planes()) {
        for (int y = 0; y < plane.height; ++y) {
            picture.samples.insert(picture.samples.end(), plane.Row(y), plane.Row(y) + plane.RowBytes());
        }
    }
    MediaData userData;
    if (decoder.GetUserData(&userData) == Status::Ok)
        picture.userData.assign(userData.Data().begin(), userData.Data().end());
    pictures.push_back(std::move(picture));
    return status;
}

Bytes Decoding::Samples() const {
    Bytes all;
    for (const Picture& picture : pictures) all.insert(all.end(), picture.samples.begin(), picture.samples.end());
    return all;
}

std::vector<int> Decoding::FirstSamples() const {
    std::vector<int> samples;
    for (const Picture& picture : pictures) samples.push_back(picture.samples.front());
    return samples;
}

Bytes Decode(ByteSpan stream, int threads) {
    Decoding decoding(Decoding::WithThreads(threads));
    EXPECT_EQ(decoding.Feed(stream), Status::Ok);
    EXPECT_EQ(decoding.Drain(), Status::Ok);
    return decoding.Samples();
}

test::Path Encode(const std::string& options, int width, int height, int frames) {
    return test::referee::Fixture("clip.h264",
                                  test::referee::VideoSource(width, height, frames) + " -c:v libx264 " + options);
}

std::vector<Bytes> SplitUnits(ByteSpan stream) {
    std::vector<Bytes> units;
    while (const auto unit = TakeAnnexBUnit(stream)) units.emplace_back(unit->bytes.begin(), unit->bytes.end());
    return units;
}

// Puts a three-byte start code before each unit, whatever length it had in the stream that was
// split.
Bytes JoinUnits(const std::vector<Bytes>& units) {
    std::vector<Bytes> pieces;
    for (const Bytes& unit : units) pieces.insert(pieces.end(), {Bytes{0, 0, 1}, unit});
    return Concatenate(pieces);
}

Bytes Concatenate(const std::vector<Bytes>& pieces) {
    Bytes all;
    for (const Bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

}  // namespace qre::h264::testbed

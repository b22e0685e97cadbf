// The core's data readers and writer over streams and pushed bytes.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "codecs/containers/qre_data_writer_adapter.h"
#include "codecs/containers/qre_push_reader.h"
#include "codecs/containers/qre_stream_reader.h"
#include "core/containers/base/system_stream_type.h"
#include "support/fake_stream.h"
#include "support/files.h"

namespace dazud::codecs {
namespace {

using namespace test;
using namespace std::string_view_literals;
using qre::Status;

Bytes Noise(size_t size) {
    Bytes bytes(size);
    // The engine starts from its default seed, so each run gets the same bytes and a failure can
    // be repeated.
    std::ranges::generate(bytes, std::minstd_rand());
    return bytes;
}

// Peeks and reads at random, and moves if `mayMove`, until the data ends.
void ExpectToRead(qre::DataReader& reader, const Bytes& data, bool mayMove) {
    std::minstd_rand random;
    for (size_t position = 0; position < data.size();) {
        ASSERT_EQ(reader.GetPosition(), position);
        const bool peek = random() % 2 == 0;
        const size_t offset = peek ? random() % 50 : 0;
        Bytes got(1 + random() % 40);
        const size_t start = std::min(position + offset, data.size());
        // Near the end only a part is expected: a read of 40 bytes at 19990 of 20000 gives 10 and
        // EndOfStream, and a peek that starts past the end gives none.
        const auto expected = ByteSpan(data).subspan(start, std::min(got.size(), data.size() - start));

        size_t count = 0;
        const Status status = peek ? reader.PeekData(got, count, offset) : reader.ReadData(got, count);
        ASSERT_EQ(status, expected.size() == got.size() ? Status::Ok : Status::EndOfStream);
        ASSERT_TRUE(std::ranges::equal(ByteSpan(got).first(count), expected));
        if (!peek) position += count;
        // A step is at most 59 bytes, so it stays inside the data. It only goes forward, which
        // must work on a stream that cannot seek too.
        if (mayMove && position + 60 < data.size()) {
            position += random() % 60;
            ASSERT_EQ(reader.SetBytePosition(position), Status::Ok);
        }
    }
}

TEST(QreStreamReader, ReadsPeeksAndMovesOnStreamsThatReadShort) {
    for (const bool seekable : {true, false}) {
        const auto stream = makeRef<FakeStream>(Noise(20000));
        stream->seekable = seekable;
        stream->largestRead = 7;
        QreStreamReader reader(*stream);
        ExpectToRead(reader, stream->bytes, true);
        EXPECT_EQ(reader.SetBytePosition(5), seekable ? Status::Ok : Status::Failed);
        // The helper counts from 0, so Reset has to bring the reader back to the start.
        if (seekable && reader.Reset() == Status::Ok) ExpectToRead(reader, stream->bytes, false);
    }
}

TEST(QreStreamReader, LooksAheadAMebibyteUnlessItCanSeek) {
    for (const bool seekable : {true, false}) {
        // Two mebibytes hold both offsets below, so a refusal comes from the limit on looking
        // ahead and not from the end of the data.
        const auto stream = makeRef<FakeStream>(Noise(2 << 20));
        stream->seekable = seekable;
        QreStreamReader reader(*stream);
        uint8_t byte = 0;
        ASSERT_EQ(qre::PeekByte(reader, byte, (1 << 20) - 1), Status::Ok);
        EXPECT_EQ(qre::PeekByte(reader, byte, (1 << 20) + 1), seekable ? Status::Ok : Status::Failed);
        // A refused peek must leave `byte` as the first peek set it, hence the index just below
        // the mebibyte.
        EXPECT_EQ(byte, stream->bytes[(1 << 20) + (seekable ? 1 : -1)]);
        EXPECT_EQ(reader.GetPosition(), 0U);
    }
}

TEST(QrePushReader, WaitsForAnotherThread) {
    const Bytes data = Noise(20000);
    QrePushReader reader;
    // Declared after `data` and `reader`, the thread is joined before they are destroyed. Its
    // pieces of 10 bytes are smaller than many requests, so the reader has to gather several, and
    // endInput lets the last requests finish with EndOfStream.
    const std::jthread producer([&] {
        for (size_t at = 0; at < data.size(); at += 10) reader.push(ByteSpan(data).subspan(at, 10));
        reader.endInput();
    });
    ExpectToRead(reader, data, false);
}

TEST(QreDataWriterAdapter, SeeksFromEachOrigin) {
    const auto stream = makeRef<FakeStream>(Bytes(6));
    QreDataWriterAdapter writer(*stream);
    const auto put = [&](int64_t offset, qre::SeekOrigin origin, uint8_t value) {
        return writer.SetPosition(offset, origin) == Status::Ok && writer.PutData(Bytes{value}) == Status::Ok;
    };
    // The && keeps the three writes in order: 1 lands at offset 1 and leaves the position at 2,
    // one further on 2 lands at offset 3, and 3 lands at 6 - 1 = 5.
    EXPECT_TRUE(put(1, qre::SeekOrigin::Start, 1) && put(1, qre::SeekOrigin::Current, 2) &&
                put(-1, qre::SeekOrigin::End, 3));
    EXPECT_EQ(stream->bytes, (Bytes{0, 1, 0, 2, 0, 3}));
    stream->seekable = false;
    uint64_t position = 0;
    EXPECT_EQ(writer.GetPosition(position), Status::Failed);
}

TEST(ProbeSystemStreamType, KnowsFilesByTheirFirstBytes) {
    using enum qre::SystemStreamType;
    // Dots stand for bytes that do not decide the type. Heads with zero bytes need the sv suffix,
    // since a plain literal would end at the first zero. The two that start with 0xB0 codes are
    // told apart by what follows, and a head of eight bytes or more that matches nothing else
    // counts as MpegSystems, while the five of "short" give Unknown.
    const std::pair<std::string_view, qre::SystemStreamType> cases[] = {
        {"RIFF....AVI ", Avi},
        {"RIFF....WAVE", MpegSystems},
        {"....ftypqt  ", Mp4},
        {"....ftypdash", MpegSystems},
        {"....moov", Mp4},
        {"FLV\1", Flv},
        {"...\xC5", Vc1},
        {"\0\0\1\xB0 @"sv, Avs},
        {"\0\0\1\xB0\1\0\0\1"sv, MpegSystems},
        {"0&\xB2u", Asf},
        {"short", Unknown},
    };
    for (const auto& [head, type] : cases) {
        const auto stream = makeRef<FakeStream>(Bytes(head.begin(), head.end()));
        QreStreamReader reader(*stream);
        EXPECT_EQ(qre::ProbeSystemStreamType(reader), type) << head;
    }
}

}  // namespace
}  // namespace dazud::codecs

/*
 * Checks the streams that report failure by returning false and keep the reason in an error
 * record, instead of throwing as the io classes do. File streams are tested first, for opening
 * errors, a full disk, release and removal. The SixteenBytes fixture then gives the read watch,
 * the memory stream, the forward-only wrapper and the adapter the same small, open stream to work
 * on. The push stream comes last, with one thread writing and another reading.
 */
#include <gmock/gmock.h>

#include <cerrno>
#include <numeric>
#include <thread>

#include "foundation/streams/byte_stream_adapter.h"
#include "foundation/streams/file_stream.h"
#include "foundation/streams/memory_stream.h"
#include "foundation/streams/non_seekable_stream.h"
#include "foundation/streams/push_stream.h"
#include "foundation/streams/read_watch.h"
#include "foundation/streams/stream_io.h"
#include "support/files.h"

namespace dazud {
namespace {

using io::FileAccess;
using io::FileMode;
using namespace std::literals;

// Expects the stream's own recorded error, with the path as its hint. StreamOpen is only what the
// caller offers to errorFromStream; the system's code must win over it, even where a write failed
// and not the opening.
void expectSystemError(const FileStream& stream, uint32_t code, const test::Path& path,
                       Facility facility = Facility::System) {
    const ErrorInfo error = errorFromStream(CodecError::StreamOpen, &stream);
    EXPECT_EQ(error.facility(), facility) << path;
    EXPECT_EQ(error.code(), code) << path;
    EXPECT_EQ(error.hint(), path.u16string());
    EXPECT_NE(error.message(), u""sv);
}

TEST(FileStream, SaysWhyAFileCannotBeOpened) {
    const test::Path present = test::TempFile("present", test::Bytes{7});
    struct Case {
        test::Path path;
        FileMode mode;
        uint32_t code;
        Facility facility = Facility::System;
    };
    // Code 2 means that only the file is missing, 3 that the folder above it is missing or is
    // itself a file.
    const Case cases[] = {
        {test::TempPath("missing"), FileMode::Open, 2},
        {test::TempPath("missing") / "input", FileMode::Open, 3},
        {test::TempPath("missing") / "output", FileMode::CreateNew, 3},
        {present / "below-a-file", FileMode::CreateNew, 3},
        // A folder is no file, which the system says for itself; access is not what is wanting.
        {present.parent_path(), FileMode::Open, EISDIR, Facility::CRuntime},
        {present.parent_path(), FileMode::Create, EISDIR, Facility::CRuntime},
        {present, FileMode::CreateNew, 80},
    };
    for (const Case& c : cases) {
        const auto stream = createFileStream(c.path.u16string(), c.mode,
                                             c.mode == FileMode::Open ? FileAccess::Read : FileAccess::ReadWrite);
        EXPECT_FALSE(stream->open());
        expectSystemError(*stream, c.code, c.path, c.facility);
    }
    // None of the refused openings may have changed the file.
    EXPECT_EQ(test::ReadFile(present), test::Bytes{7});
}

TEST(FileStream, ReportsAFullDiskUntilItIsClosed) {
    // Linux lets this device be opened but answers every write with "no space left", so no disk
    // has to be filled.
    const auto stream = createFileStream("/dev/full", FileMode::Open, FileAccess::Write);
    for (const size_t size : {10, 1'000'000}) {
        ASSERT_TRUE(stream->open());
        // Ten bytes may sit in a buffer and fail only at the flush, while a million may fail in
        // the write; either counts.
        EXPECT_FALSE(writeFully(*stream, test::Bytes(size)) && stream->flush());
        expectSystemError(*stream, 112, "/dev/full");
        // After the failure even a single byte is refused, rather than accepted into a buffer and
        // lost.
        EXPECT_FALSE(stream->write("x", 1));
        EXPECT_FALSE(stream->flush());
        // Closing keeps the error readable, yet the next round must be able to open the same
        // stream again.
        stream->close();
        expectSystemError(*stream, 112, "/dev/full");
    }
}

TEST(FileStream, TakesAnyCharacterInANameAndFlushesOnRelease) {
    const test::Path path = test::TempPath("🎬 a:b|c\\d\"<e>.bin");
    auto stream = createFileStream(path.u16string(), FileMode::CreateNew, FileAccess::ReadWrite);
    ASSERT_TRUE(stream->open());
    // "X" overwrites the "b" at position 1, which leaves the position at 2 and the size at 3.
    EXPECT_TRUE(stream->write("abc", 3) && stream->seek(1) && stream->write("X", 1));
    EXPECT_EQ(stream->size(), 3);
    EXPECT_EQ(stream->position(), 2);
    // Drops the last reference without a flush or close, so the release itself has to write out
    // what is pending.
    stream.reset();
    EXPECT_THAT(test::ReadFile(path), testing::ElementsAre('a', 'X', 'c'));
}

TEST(FileStream, RemovesOnlyTheFileThatItMade) {
    const test::Path made = test::TempPath("made.bin");
    const auto maker = createFileStream(made.u16string(), FileMode::CreateNew, FileAccess::ReadWrite);
    EXPECT_FALSE(maker->createdFile());
    ASSERT_TRUE(maker->open() && maker->write("abc", 3));
    EXPECT_TRUE(maker->createdFile());
    // Removal also closes the stream and forgets that it made the file, as the next line checks.
    EXPECT_TRUE(maker->removeCreatedFile());
    EXPECT_FALSE(maker->isOpen() || maker->createdFile() || std::filesystem::exists(made));

    const test::Path present = test::TempFile("present.bin", test::Bytes{7});
    for (const FileMode mode : {FileMode::CreateNew, FileMode::Open, FileMode::OpenOrCreate}) {
        const auto other = createFileStream(present.u16string(), mode, FileAccess::ReadWrite);
        // The result is ignored because CreateNew fails here while the other two modes succeed; in
        // none of them did this stream make the file.
        other->open();
        EXPECT_FALSE(other->createdFile());
        EXPECT_FALSE(other->removeCreatedFile());
        EXPECT_EQ(test::ReadFile(present), test::Bytes{7});
    }
}

TEST(FileStream, RefusesWhatItsStateDoesNotAllow) {
    const auto stream = makeRef<FileStream>();
    EXPECT_FALSE(stream->open());
    EXPECT_TRUE(stream->error().is(CodecError::Failed));
    EXPECT_EQ(stream->error().hint(), u"Stream::open(). Missing filename."sv);
    // With no file open, the size is -1 and InvalidOperation replaces the earlier error.
    EXPECT_EQ(stream->size(), -1);
    EXPECT_TRUE(stream->error().is(CodecError::InvalidOperation));

    ASSERT_TRUE(stream->setFile(test::TempFile("one", test::Bytes{7}).u16string(), FileMode::Open, FileAccess::Read));
    ASSERT_TRUE(stream->open());
    EXPECT_FALSE(stream->setFile(u"other", FileMode::Open, FileAccess::Read));
    // A second open fails but leaves the stream open, for the read at the end still works.
    EXPECT_FALSE(stream->open());
    EXPECT_EQ(stream->error().hint(), u"Stream::open(). Already open."sv);
    EXPECT_FALSE(stream->canWrite() || stream->write("x", 1));
    EXPECT_FALSE(stream->seek(-1));
    EXPECT_TRUE(stream->error().failed());

    uint8_t bytes[4];
    // Four bytes are wanted and the file has one. Coming up short is no error, and the successful
    // read clears the one left by the seek.
    EXPECT_EQ(readFully(*stream, bytes), 1);
    EXPECT_FALSE(stream->error().failed());
}

// Gives each test an open memory stream over the bytes 0 to 15. The memory is declared before the
// stream because the stream is built from it, and so it also outlives the fixture's reference to
// the stream. The scratch buffer is one byte longer than the memory, so a full transfer of it must
// run over the end.
class SixteenBytes : public testing::Test {
protected:
    void SetUp() override {
        std::iota(memory.begin(), memory.end(), 0);
        ASSERT_TRUE(stream->open());
    }

    test::Bytes memory = test::Bytes(16);
    RefPtr<MemoryStream> stream = createMemoryStream(memory);
    test::Bytes scratch = test::Bytes(17);
};

// Only bytes read for the first time count toward a question: reading again, and going back, asks nothing. Told to
// stop, every read finds the end of its data; without a watch, reads go on.
TEST_F(SixteenBytes, AReadWatchAsksAfterSoManyNewBytesAndEndsTheReads) {
    int questions = 0;
    bool goOn = true;
    {
        // Counts the question first and then answers with the current goOn, so the test can change
        // the answer between reads.
        const ReadWatch watch([&] { return ++questions, goOn; }, 6);
        const auto readAt = [&](int64_t position, int32_t count) {
            int32_t read = 0;
            EXPECT_TRUE(stream->seek(position) && stream->read(scratch.data(), count, &read));
            return read;
        };
        EXPECT_EQ(readAt(0, 4), 4);
        EXPECT_EQ(readAt(0, 4), 4);   // none new
        EXPECT_EQ(readAt(12, 4), 4);  // 8 new in all: asked
        // Bytes 2 and 3 were read before, 4 and 5 were not. They count as new although 12 to 15
        // were already read, so the furthest position reached is not enough to tell what is new.
        EXPECT_EQ(readAt(2, 4), 4);   // 2 new
        EXPECT_EQ(questions, 1);
        goOn = false;
        // With the 2 from before this makes 6, which reaches the limit. The read that triggers the
        // stop still delivers its bytes; the next one gets none.
        EXPECT_EQ(readAt(6, 4), 4);  // 6 new: asked, and told to stop
        EXPECT_EQ(questions, 2);
        EXPECT_TRUE(watch.stopped());
        EXPECT_EQ(readAt(0, 16), 0);
    }
    int32_t read = 0;
    EXPECT_TRUE(stream->seek(0) && stream->read(scratch.data(), 16, &read));
    EXPECT_EQ(read, 16);
}

TEST_F(SixteenBytes, AMemoryStreamEndsWithItsMemory) {
    EXPECT_FALSE(writeFully(*stream, scratch));
    EXPECT_TRUE(errorFromStream(CodecError::StreamWrite, stream.get()).is(CodecError::StreamWrite));
    EXPECT_FALSE(stream->seek(-1));
    // All 16 bytes are still there from the start, so neither the oversized write nor the bad seek
    // moved the position, and the write did not reach byte 15.
    EXPECT_EQ(readFully(*stream, scratch), 16);
    EXPECT_EQ(scratch[15], 15);

    stream->close();
    // The size is far beyond the real 16 bytes, so open has to refuse it before touching the
    // memory.
    stream->setBuffer(memory.data(), uint64_t{1} << 32);
    EXPECT_FALSE(stream->open());
}

TEST_F(SixteenBytes, ANonSeekableStreamOnlyGoesForward) {
    const auto quiet = createNonSeekableStream(stream.get(), false);
    EXPECT_FALSE(quiet->canSeek() || quiet->seek(1));
    EXPECT_EQ(quiet->size(), -1);
    EXPECT_EQ(readFully(*quiet, scratch), 16);
    // The flag decides how an unsupported call answers: with true it throws, with false it returns
    // a failure value such as the -1 above.
    EXPECT_THROW(createNonSeekableStream(stream.get(), true)->position(), std::logic_error);
    EXPECT_THROW(createNonSeekableStream(nullptr, false), std::logic_error);
}

TEST_F(SixteenBytes, TheAdapterSeeksFromEveryOrigin) {
    using enum platform::StreamResult;
    using platform::StreamOrigin;
    ByteStreamAdapter adapter(*stream);
    int64_t position = 0;
    size_t count = 0;
    // Leads to 16 - 6 = 10, and the next step to 12. The caller may pass null if it does not want
    // the new position.
    EXPECT_EQ(adapter.Seek(-6, StreamOrigin::End, nullptr), Ok);
    EXPECT_EQ(adapter.Seek(2, StreamOrigin::Current, &position), Ok);
    EXPECT_EQ(position, 12);
    // 12 - 13 is negative, so the seek fails and the position stays at 12; that is why the read
    // below finds 4 bytes.
    EXPECT_EQ(adapter.Seek(-13, StreamOrigin::Current, &position), Failed);
    EXPECT_EQ(adapter.Seek(0, StreamOrigin{3}, &position), InvalidArgument);
    EXPECT_EQ(adapter.Read(scratch, &count), Ok);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(adapter.Write(scratch), Failed);

    const auto pipe = createPushStream();
    EXPECT_EQ(ByteStreamAdapter(*pipe).Size(position), Failed);
    // A pipe has no known size, so there is no end to count from.
    EXPECT_EQ(ByteStreamAdapter(*pipe).Seek(5, StreamOrigin::End, &position), Failed);
}

TEST(PushStream, GivesAThreadWholeReadsAndThenTheRest) {
    test::Bytes sent(10'004);
    std::iota(sent.begin(), sent.end(), 0);
    const auto pipe = createPushStream();
    // Declared after the pipe and the data, so the thread is joined before either is destroyed,
    // even if an assertion leaves the test early.
    const std::jthread writer([&] {
        // Pieces of 4 do not divide the reads of 10, so a read has to wait for and join several
        // writes.
        for (size_t i = 0; i < sent.size(); i += 4) pipe->write(&sent[i], 4);
        // Without this the last read would go on waiting for 10 bytes when only 4 are left.
        pipe->setEndOfStream();
    });

    // The spare 10 bytes give the final read, which starts at 10,004, a full buffer to offer.
    test::Bytes received(sent.size() + 10);
    int32_t count = 0;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(pipe->read(&received[i * 10], 10, &count) && count == 10);
    EXPECT_TRUE(pipe->read(&received[10'000], 10, &count) && count == 4);
    // Success with a count of 0 is how the end of the data shows.
    EXPECT_TRUE(pipe->read(&received[10'004], 10, &count) && count == 0);
    received.resize(pipe->position());
    EXPECT_EQ(received, sent);
}

}  // namespace
}  // namespace dazud

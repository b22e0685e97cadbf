// Which failures name the file of the input that caused them, and how.
#include <gtest/gtest.h>

#include "api/component_errors.h"
#include "foundation/streams/push_stream.h"
#include "foundation/text.h"

namespace dazud::kestrune {
namespace {

using namespace codecs;

// Only the name is set; no stream or pins are added. The check is an `EXPECT`, because an `ASSERT`
// cannot be used in a function that returns a value.
RefPtr<MediaSocket> fileSocket(const char16_t* name) {
    auto socket = makeRef<MediaSocket>();
    EXPECT_TRUE(socket->setFile(name));
    return socket;
}

std::string hintOf(const ErrorInfo& error) {
    return toUtf8(error.hint());
}

// The first five cases gain the quoted name and the other six must come back unchanged. With a
// hint, a colon joins the two; `NoDecoderConfig` brings none, so the name stands alone without a
// colon. `OutOfMemory` has no hint either, but stays empty, so it is the code that decides and not
// the absence of a hint.
TEST(InputName, StandsInFrontOfTheHintOfAFilesRefusal) {
    const auto socket = fileSocket(u"in/clip.mp4");
    const struct {
        ErrorInfo error;
        const char* hint;
    } cases[] = {
        {{CodecError::InvalidStream, "Track 1 has a time scale of 0."},
         "\"in/clip.mp4\": Track 1 has a time scale of 0."},
        {{CodecError::Unsupported, "Audio object type 23 is not decoded."},
         "\"in/clip.mp4\": Audio object type 23 is not decoded."},
        {{CodecError::Failed, "h264-dec could not go on with the stream."},
         "\"in/clip.mp4\": h264-dec could not go on with the stream."},
        {{CodecError::NoDecoderConfig}, "\"in/clip.mp4\""},
        {{CodecError::InitFailed, "Frame 1: its key frame start code is not 9d 01 2a."},
         "\"in/clip.mp4\": Frame 1: its key frame start code is not 9d 01 2a."},
        // Not refusals of the file, or a hint that the guide gives as it stands, or one that names the file already.
        {{CodecError::InvalidParameter, "Input #0 pin #1 has no stream."}, "Input #0 pin #1 has no stream."},
        {{CodecError::OutOfMemory}, ""},
        {{TranscoderError::NoCodec, "No encoder."}, "No encoder."},
        {{Facility::System, 2, "in/clip.mp4"}, "in/clip.mp4"},
        {{CodecError::InvalidStream, kEmptyInputHint}, "The input is empty."},
        {{CodecError::Unsupported, "The extension of \"in/clip.mp4\" names no container."},
         "The extension of \"in/clip.mp4\" names no container."},
    };
    // Only the hint may differ. Facility and code are compared with the original error, so that
    // naming the input never changes what kind of failure is reported.
    for (const auto& c : cases) {
        const ErrorInfo named = withInputName(c.error, socket.get());
        EXPECT_EQ(hintOf(named), c.hint);
        EXPECT_EQ(named.facility(), c.error.facility());
        EXPECT_EQ(named.code(), c.error.code());
    }
}

TEST(InputName, IsLeftOutWhereTheInputHasNone) {
    const ErrorInfo refusal(CodecError::InvalidStream, "Frame 3: its CRC does not match its data.");
    // A null socket is allowed and leaves the hint as it was.
    EXPECT_EQ(hintOf(withInputName(refusal, nullptr)), hintOf(refusal));

    // Pushed bytes, and an application's stream, which may carry a file name beside it.
    EXPECT_EQ(hintOf(withInputName(refusal, makeRef<MediaSocket>().get())), hintOf(refusal));
    const auto streamed = fileSocket(u"clip.ts");
    // The file name stays set, so the stream alone must suppress it. Without the stream this would
    // be a plain file socket and the next check would fail for another reason, hence the `ASSERT`.
    ASSERT_TRUE(streamed->setStream(createPushStream().get()));
    EXPECT_EQ(hintOf(withInputName(refusal, streamed.get())), hintOf(refusal));
}

// The inner call meets the failure first and marks it with index 0. The outer call, for input 1,
// must let it through with that index and the same hint. Index 0 also shows that the first input
// counts as already named.
TEST(InputName, IsGivenOnceByTheFailureThatConcernsTheInput) {
    const auto inner = [] { throw Failure({CodecError::InvalidStream, "Damaged."}); };
    try {
        concerningInput(1, [&] { concerningInput(0, inner); });
        FAIL();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.inputIndex(), 0);
        EXPECT_EQ(hintOf(failure.error()), "Damaged.");
    }
    // Without a failure, the result of the function is passed through.
    EXPECT_EQ(concerningInput(2, [] { return 7; }), 7);
}

}  // namespace
}  // namespace dazud::kestrune

// What only the library itself can do to the public objects: freeze them, clone them whole, and use their streams.
#include <gtest/gtest.h>

#include "api/media_socket.h"
#include "api/stream_proxy.h"
#include "codecs/media/media_sample.h"
#include "foundation/streams/push_stream.h"

namespace dazud::kestrune {
namespace {

using namespace codecs;
using namespace std::literals;

// The last byte is 3, at index 2; the cloning test overwrites that byte in the original and looks
// for 3 in the copy.
constexpr uint8_t kBytes[] = {1, 2, 3};

/// A socket that has one of everything, and a null entry at the end of each list.
RefPtr<MediaSocket> fullSocket() {
    const auto video = createVideoStreamInfo();
    video->setFrameWidth(640);
    const auto pin = makeRef<MediaPin>();
    pin->setConnection(4);
    pin->setStreamInfo(video.get());
    // The pin's only parameter. Its list must still have a size of 1 in a copy after the
    // original's list was cleared.
    pin->params()->addInt("int", 5);

    const auto picture = createMetaPicture();
    picture->setData(kBytes, 3);
    const auto metadata = createMetadata();
    metadata->addAttribute("Title", u"A film");
    metadata->attributes()->add(nullptr);
    metadata->pictures()->add(picture.get());

    auto socket = makeRef<MediaSocket>();
    socket->setFile(u"a.mp4");
    socket->setStream(createPushStream().get());
    socket->setTimePosition(2.5);
    socket->setMetadata(metadata.get());
    socket->pins()->add(pin.get());
    socket->pins()->add(nullptr);
    socket->params()->addMediaBuffer("buffer", createMediaBuffer(kBytes).get());
    // A parameter that exists but holds a null buffer. This is a different case from the null
    // entry added last, which has no parameter at all; both count towards the list's size of 6.
    socket->params()->addMediaBuffer("no buffer", nullptr);
    // The parameter gets a clone, so that it and the pin do not share one description. Resetting
    // the parameter's later leaves the pin's alone. The width is set before this, so the clone has
    // 640 too.
    socket->params()->addVideoStreamInfo("video", video->clone().get());
    socket->params()->addString("string", u"text");
    socket->params()->addFloat("float", 0.5);
    socket->params()->add(nullptr);
    return socket;
}

template <class Typed>
Typed& parameter(const MediaSocket& socket, const char* name) {
    // The cast is to a reference, so a parameter of another type throws `std::bad_cast` instead of
    // giving null. The name has to be one that is in the list, because the result of the lookup is
    // dereferenced unchecked.
    return dynamic_cast<Typed&>(*socket.params()->itemByName(name));
}

/// Tries one change, or several, on every object below `socket`.
std::vector<bool> tryChanges(MediaSocket& socket) {
    MediaPin& pin = *socket.pins()->at(0);
    Metadata& metadata = *socket.metadata();
    // A braced list is evaluated from left to right, so the order counts. The pins go from 2
    // entries to 3 with `insert` and back to 2 with `remove`, and the picture is changed before
    // its list is cleared. Several calls set the value that is already there, so a frozen object
    // must refuse even a change without effect. The socket has to be filled as `fullSocket` does,
    // since the first entries are used without a check.
    return {
        socket.setFile(u"b"),
        socket.setStream(nullptr),
        socket.setStreamType(StreamType::MP4),
        socket.setStreamSubType(StreamSubType::None),
        socket.setTimePosition(1),
        socket.setParams(socket.params()),
        socket.setMetadata(&metadata),
        socket.params()->addInt("x", 1),
        socket.pins()->setAt(1, nullptr),
        socket.pins()->insert(1, nullptr),
        socket.pins()->remove(1),
        pin.setConnection(1),
        pin.setParams(pin.params()),
        pin.setStreamInfo(pin.streamInfo()),
        pin.params()->clear(),
        asVideo(pin.streamInfo())->setFrameHeight(1),
        pin.streamInfo()->setBitrate(1),
        pin.streamInfo()->reset(),
        metadata.addAttribute("x", u""),
        metadata.attributes()->at(0)->setName("x"),
        metadata.attributes()->at(0)->setValue(u"x"),
        metadata.pictures()->at(0)->setData(kBytes, 1),
        metadata.pictures()->at(0)->setMimeType("x"),
        metadata.pictures()->clear(),
    };
}

TEST(Freezing, ReachesEverythingBelowASocketAndNothingOfItsClone) {
    const auto sockets = makeRef<MediaSocketList>();
    sockets->add(fullSocket().get());
    MediaSocket& socket = *sockets->at(0);

    // Freezing starts at the list that holds the socket, so the flag has to travel down through
    // the socket to its pins, metadata and parameters.
    sockets->setImmutable(true);
    const std::vector<bool> frozen = tryChanges(socket);
    // The expected vector takes its length from the result, so a change added to `tryChanges`
    // needs no count here.
    EXPECT_EQ(frozen, std::vector(frozen.size(), false));
    // The clone is made while the socket is frozen, yet must accept every change. The checks after
    // it show that neither the refused changes nor those to the clone reached the socket: the
    // width is still 640 and the picture still has 3 bytes.
    EXPECT_EQ(tryChanges(*socket.clone()), std::vector(frozen.size(), true));
    EXPECT_EQ(asVideo(socket.pins()->at(0)->streamInfo())->frameWidth(), 640);
    EXPECT_EQ(socket.metadata()->pictures()->at(0)->dataSize(), 3);
    // The exception: a float parameter of a frozen socket still takes a new value, although its
    // list refuses additions.
    EXPECT_TRUE(parameter<FloatParameter>(socket, "float").setValue(1));

    sockets->setImmutable(false);
    // The same changes now all succeed. This relies on the frozen attempt having altered nothing,
    // as the pins, the attribute and the picture must still be there.
    EXPECT_EQ(tryChanges(socket), std::vector(frozen.size(), true));
}

// Each way of putting a frozen object into an unfrozen owner is refused: adding to a list,
// replacing or inserting an entry, and setting a member. The owners come from a second, unfrozen
// socket, so a refusal can only be due to the object handed over.
TEST(Freezing, KeepsAnObjectOutOfUnfrozenOwners) {
    const auto frozen = fullSocket();
    frozen->setImmutable(true);
    MediaPin* frozenPin = frozen->pins()->at(0);
    const auto socket = fullSocket();
    MediaPin& pin = *socket->pins()->at(0);

    EXPECT_FALSE(makeRef<MediaSocketList>()->add(frozen.get()));
    EXPECT_FALSE(socket->pins()->setAt(0, frozenPin));
    EXPECT_FALSE(socket->setParams(frozen->params()));
    EXPECT_FALSE(socket->setMetadata(frozen->metadata()));
    EXPECT_FALSE(socket->params()->addVideoStreamInfo("x", asVideo(frozenPin->streamInfo())));
    EXPECT_FALSE(socket->metadata()->attributes()->insert(0, frozen->metadata()->attributes()->at(0)));
    EXPECT_FALSE(pin.setStreamInfo(frozenPin->streamInfo()));
    EXPECT_FALSE(pin.setParams(frozenPin->params()));

    pin.streamInfo()->setBitrate(99);
    // Copying into a frozen description succeeds and does change it: the bitrate becomes 99. The
    // target stays frozen, so the source's unfrozen state is not copied along.
    EXPECT_TRUE(pin.streamInfo()->copyTo(frozenPin->streamInfo()));
    EXPECT_EQ(frozenPin->streamInfo()->bitrate(), 99);
    EXPECT_TRUE(frozenPin->streamInfo()->immutable());
}

TEST(Cloning, CopiesAllOfASocketButItsStream) {
    const auto original = fullSocket();
    const auto copy = original->clone();
    EXPECT_EQ(copy->count(), 1);
    // The stream is shared and not cloned. This is compared before `tryChanges`, which sets the
    // original's stream to null.
    EXPECT_EQ(copy->stream(), original->stream());

    // From here on the original is altered at every level, and the checks that follow read only
    // the copy. Anything the two still shared would show up as a changed value, such as 0 instead
    // of 3 in the buffer.
    parameter<MediaBufferParameter>(*original, "buffer").buffer()->data()[2] = 0;
    parameter<VideoStreamInfoParameter>(*original, "video").videoStreamInfo()->reset();
    tryChanges(*original);

    EXPECT_EQ(copy->file(), u"a.mp4"sv);
    EXPECT_EQ(copy->timePosition(), 2.5);
    EXPECT_EQ(copy->pins()->size(), 2);
    EXPECT_EQ(copy->pins()->at(0)->connection(), 4);
    EXPECT_EQ(copy->pins()->at(0)->params()->size(), 1);
    EXPECT_EQ(copy->params()->size(), 6);
    EXPECT_EQ(parameter<MediaBufferParameter>(*copy, "buffer").buffer()->data()[2], 3);
    EXPECT_EQ(parameter<MediaBufferParameter>(*copy, "no buffer").buffer(), nullptr);
    EXPECT_EQ(parameter<VideoStreamInfoParameter>(*copy, "video").videoStreamInfo()->frameWidth(), 640);
    EXPECT_EQ(parameter<StringParameter>(*copy, "string").value(), u"text"sv);
    EXPECT_EQ(copy->metadata()->attributes()->itemByName("Title")->value(), u"A film"sv);
    EXPECT_EQ(copy->metadata()->pictures()->at(0)->dataSize(), 3);
}

TEST(Cloning, GivesASampleItsOwnBytes) {
    const auto sample = createMediaSample();
    sample->setBuffer(createMediaBuffer(kBytes));
    sample->setStreamIndex(2);
    const auto copy = sample->clone();
    // Resetting the original returns its stream index to `kAnyStream`; the copy must keep both its
    // index and its bytes.
    sample->reset();
    EXPECT_EQ(sample->streamIndex(), kAnyStream);
    EXPECT_EQ(copy->streamIndex(), 2);
    EXPECT_TRUE(std::ranges::equal(copy->bytes(), kBytes));
}

TEST(StreamProxy, FailsWhereTheApplicationGaveNoFunction) {
    StreamProxy stream({});
    uint8_t byte = 0;
    // Closing without a function must simply do nothing.
    stream.close();
    // Joined by `||`, the calls are all made as long as each returns false, so one check covers
    // them.
    EXPECT_FALSE(stream.open() || stream.isOpen() || stream.canRead() || stream.canWrite() || stream.canSeek());
    EXPECT_FALSE(stream.read(&byte, 1, nullptr) || stream.write(&byte, 1) || stream.seek(0));
    EXPECT_EQ(stream.size(), 0);
    EXPECT_EQ(stream.position(), -1);
}

TEST(StreamProxy, DoesNotBelieveAnImpossibleCount) {
    // The callback reads this through its context at each call, so the loop can change the
    // reported count without building a new proxy.
    int32_t claimed = 0;
    StreamProxy stream({.context = &claimed, .read = [](void*, int32_t, int32_t* totalRead, void* context) {
                            *totalRead = *static_cast<int32_t*>(context);
                            // Any value other than 0 counts as success here, not just 1.
                            return 7;
                        }});
    uint8_t bytes[4];
    // Of the counts -1 to 5, only 0 to 4 fit a request for 4 bytes. -1 and 5 make the read fail
    // although the callback reported success, while 0 is a valid result.
    for (claimed = -1; claimed <= 5; ++claimed) EXPECT_EQ(stream.read(bytes, 4, nullptr), claimed >= 0 && claimed <= 4);
}

}  // namespace
}  // namespace dazud::kestrune

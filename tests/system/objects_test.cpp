// A walk over every object that an application can make by itself.
#include <dlfcn.h>
#include <gmock/gmock.h>

#include <functional>
#include <numeric>
#include <thread>

#include <kestrune/kestrune.h>

#include "support/files.h"

namespace {

using namespace std::literals;

// Exercises the library's C interface from the outside: objects and their properties, buffers,
// lists and the state of the library as a whole. Own wraps a new object in a unique_ptr whose
// deleter expects the count to fall to 0, so a reference too many fails the test where the owner
// leaves its scope. Walk drives a table of Property rows over a new object and hands it back,
// owned and changed, for the checks that follow. WalkList does the like for lists, through a table
// of functions. Owners go in reverse order of declaration, so an object that others hold must be
// declared before its holders.
struct Release {
    void operator()(KstReference* object) const { EXPECT_EQ(Reference_release(object), 0); }
};

/// Releases the object, which must then be gone.
template <class Object>
auto Own(Object* object) {
    return std::unique_ptr<Object, Release>(object);
}

/// A value in a form that compares by content.
template <class Value>
auto Comparable(Value value) {
    // Two texts with the same characters may lie at different addresses, so they are copied into
    // strings before they are compared. The optional keeps null apart from an empty text: some
    // properties start as null and others as "".
    if constexpr (std::is_same_v<Value, const char*> || std::is_same_v<Value, const char16_t*>) {
        return value ? std::optional(std::basic_string(value)) : std::nullopt;
    } else {
        // Numbers compare by value, and object pointers by identity: a getter must give back the
        // very object that was set.
        return value;
    }
}

/// A getter with its setter, the value it starts with and another.
template <class Object>
struct Property {
    // Value is deduced from the getter and the setter alone. The type_identity_t parameters take
    // no part, so a plain literal or constant converts to the property's type. Without an explicit
    // initial value the property must start at zero or null. The lambdas keep text by its pointer,
    // so the text must outlive the row.
    template <class Value, class Result>
    Property(Value (*get)(const Object*), Result (*setter)(Object*, Value), std::type_identity_t<Value> changed,
             std::type_identity_t<Value> initial = {})
        : isInitial([=](const Object* object) { return Comparable(get(object)) == Comparable(initial); }),
          isChanged([=](const Object* object) { return Comparable(get(object)) == Comparable(changed); }),
          change([=](Object* object) {
              // Some setters return nothing. The others must report 1 for a real object and 0 for
              // a null handle, with the same value in both calls.
              if constexpr (std::is_void_v<Result>) {
                  setter(object, changed);
              } else {
                  EXPECT_EQ(setter(object, changed), 1);
                  EXPECT_EQ(setter(nullptr, changed), 0);
              }
              // A text that is never null is empty for a null handle too.
              if constexpr (std::is_same_v<Value, const char*> || std::is_same_v<Value, const char16_t*>) {
                  EXPECT_EQ(Comparable(get(nullptr)), Comparable(initial));
              } else {
                  // A null handle gives the type's zero even where a new object starts with
                  // something else: a sample's start time begins at -1, but is 0 for a null
                  // handle.
                  EXPECT_EQ(get(nullptr), Value{});
              }
          }) {}

    std::function<bool(const Object*)> isInitial;
    std::function<bool(const Object*)> isChanged;
    std::function<void(Object*)> change;
};

// Wrapped in type_identity_t so that Walk deduces Object from the create function alone; a braced
// list of rows could not be deduced from.
template <class Object>
using Properties = std::type_identity_t<std::vector<Property<Object>>>;

/// Changes the properties of a new object one by one, each of which must leave the others alone, and returns it.
template <class Object>
auto Walk(Object* (*create)(), const Properties<Object>& properties) {
    auto object = Own(create());
    // Retain and release both return the count after the call, so a new object goes 1, 2, 1 and is
    // back in its owner's hands alone.
    EXPECT_EQ(Reference_count(object.get()), 1);
    EXPECT_EQ(Reference_retain(object.get()), 2);
    EXPECT_EQ(Reference_release(object.get()), 1);
    // `changed` counts the rows already changed, and one round more than there are rows checks the
    // state after the last change. With three rows there are four rounds; in the round where it is
    // 2, rows 0 and 1 must hold their new values and row 2 its first one. A setter that writes
    // into a neighbour's field fails here. An empty table leaves just the reference counting
    // above.
    for (size_t changed = 0; changed <= properties.size(); ++changed) {
        for (size_t i = 0; i < properties.size(); ++i) {
            EXPECT_TRUE((i < changed ? properties[i].isChanged : properties[i].isInitial)(object.get())) << "row " << i;
        }
        if (changed < properties.size()) properties[changed].change(object.get());
    }
    return object;
}

// Takes the rows by value because it adds to them. `create` must make the kind that `clone` and
// `mediaType` belong to.
void WalkStreamInfo(KstStreamInfo* (*create)(), KstStreamInfo* (*clone)(const KstStreamInfo*), int32_t mediaType,
                    Properties<KstStreamInfo> properties) {
    // The rows that every description shares join those of its kind in one table, so the walk also
    // shows that a setter of one group leaves the other group alone.
    properties.insert(properties.end(),
                      {
                          {StreamInfo_streamType, StreamInfo_setStreamType, KST_STREAM_TYPE_AAC},
                          {StreamInfo_streamSubType, StreamInfo_setStreamSubType, KST_STREAM_SUBTYPE_NONE},
                          {StreamInfo_duration, StreamInfo_setDuration, 1.5},
                          {StreamInfo_ID, StreamInfo_setID, 256},
                          {StreamInfo_programNumber, StreamInfo_setProgramNumber, -7},
                          {StreamInfo_bitrate, StreamInfo_setBitrate, 96'000},
                          {StreamInfo_bitrateMode, StreamInfo_setBitrateMode, KST_BITRATE_MODE_VBR},
                      });
    const auto info = Walk(create, properties);
    // Three copies are made by three routes: the general clone, the clone function of the kind,
    // and a copy into a new object. The target comes from the same `create`, since copying into
    // another kind is refused.
    const auto baseClone = Own(StreamInfo_clone(info.get()));
    const auto ownClone = Own(clone(info.get()));
    const auto target = Own(create());
    EXPECT_TRUE(StreamInfo_copyTo(info.get(), target.get()));
    // The source is reset after the copies are made. It must return to its first values while the
    // copies keep the changed ones, which they could not do if they shared its state. The media
    // type is part of what the object is and survives the reset.
    EXPECT_TRUE(StreamInfo_reset(info.get()));
    EXPECT_EQ(StreamInfo_mediaType(info.get()), mediaType);
    EXPECT_FALSE(StreamInfo_immutable(info.get()));
    for (const auto& property : properties) {
        EXPECT_TRUE(property.isInitial(info.get()));
        for (const auto* copy : {baseClone.get(), ownClone.get(), target.get()}) EXPECT_TRUE(property.isChanged(copy));
    }
}

TEST(Objects, StreamDescriptions) {
    // A data description has no rows beyond the shared ones, and its two clones both come from
    // StreamInfo_clone.
    WalkStreamInfo(kst_create_data_stream_info, StreamInfo_clone, 4, {});
    WalkStreamInfo(kst_create_audio_stream_info, AudioStreamInfo_clone, 1,
                   {
                       {AudioStreamInfo_pcmFlags, AudioStreamInfo_setPcmFlags, KST_PCM_FLOAT},
                       {AudioStreamInfo_channels, AudioStreamInfo_setChannels, 6},
                       {AudioStreamInfo_channelLayout, AudioStreamInfo_setChannelLayout, KST_CHANNEL_LAYOUT_5_1},
                       {AudioStreamInfo_sampleRate, AudioStreamInfo_setSampleRate, 48'000},
                       {AudioStreamInfo_bitsPerSample, AudioStreamInfo_setBitsPerSample, 32},
                       {AudioStreamInfo_bytesPerFrame, AudioStreamInfo_setBytesPerFrame, 24},
                   });
    // Values are kept as given: a display ratio of 32 by 18 is not reduced to 16 by 9, and colour
    // format 999 is read back as 999.
    WalkStreamInfo(kst_create_video_stream_info, VideoStreamInfo_clone, 2,
                   {
                       {VideoStreamInfo_frameWidth, VideoStreamInfo_setFrameWidth, 720},
                       {VideoStreamInfo_frameHeight, VideoStreamInfo_setFrameHeight, 576},
                       {VideoStreamInfo_displayRatioWidth, VideoStreamInfo_setDisplayRatioWidth, 32},
                       {VideoStreamInfo_displayRatioHeight, VideoStreamInfo_setDisplayRatioHeight, 18},
                       {VideoStreamInfo_frameRate, VideoStreamInfo_setFrameRate, 29.97},
                       {VideoStreamInfo_colorFormat, VideoStreamInfo_setColorFormat, 999},
                       {VideoStreamInfo_scanType, VideoStreamInfo_setScanType, KST_SCAN_TYPE_TOP_FIELD_FIRST},
                       {VideoStreamInfo_frameBottomUp, VideoStreamInfo_setFrameBottomUp, 1},
                   });
}

// Every kind of description has the static type KstStreamInfo, and every parameter KstParameter,
// so the compiler accepts these calls. The refusal has to come at run time, from the object's real
// kind.
TEST(Objects, ADescriptionOfAnotherKindIsRefused) {
    const auto audio = Own(kst_create_audio_stream_info());
    const auto video = Own(kst_create_video_stream_info());
    const auto parameter = Own(kst_create_video_stream_info_parameter());
    EXPECT_FALSE(StreamInfo_copyTo(video.get(), audio.get()) || StreamInfo_copyTo(video.get(), nullptr));
    EXPECT_FALSE(VideoStreamInfo_setFrameWidth(audio.get(), 1));
    EXPECT_FALSE(VideoStreamInfoParameter_setVideoStreamInfo(parameter.get(), audio.get()));
    EXPECT_FALSE(IntParameter_setValue(parameter.get(), 1));

    // The low byte of 256 is 0, so a flag cut down to one byte would be lost. It must read as
    // true, and as exactly 1.
    EXPECT_TRUE(VideoStreamInfo_setFrameBottomUp(video.get(), 256));
    EXPECT_EQ(VideoStreamInfo_frameBottomUp(video.get()), 1);
}

TEST(Objects, Parameters) {
    const auto buffer = Own(kst_create_media_buffer(0));
    const auto video = Own(kst_create_video_stream_info());
    // One kind of parameter: how to make it, the type number that both its own getter and
    // Parameter_type must give, and the rows to walk.
    struct Case {
        KstParameter* (*create)();
        int32_t (*type)(const KstParameter*);
        int32_t expectedType;
        Properties<KstParameter> properties;
    };
    // The values show up a loss on the way: INT64_MIN needs all 64 bits, 0.1 changes if it passes
    // through a float, and the clapper board takes two UTF-16 units. Names start as an empty text,
    // not null, so their rows give "" as the initial value.
    const Case cases[] = {
        {kst_create_int_parameter,
         IntParameter_type,
         6,
         {{IntParameter_name, IntParameter_setName, "a", ""}, {IntParameter_value, IntParameter_setValue, INT64_MIN}}},
        {kst_create_float_parameter,
         FloatParameter_type,
         1,
         {{FloatParameter_name, FloatParameter_setName, "a", ""},
          {FloatParameter_value, FloatParameter_setValue, 0.1}}},
        {kst_create_string_parameter,
         StringParameter_type,
         5,
         {{StringParameter_name, StringParameter_setName, "a", ""},
          {StringParameter_value, StringParameter_setValue, u"🎬", u""}}},
        {kst_create_media_buffer_parameter,
         MediaBufferParameter_type,
         3,
         {{MediaBufferParameter_name, MediaBufferParameter_setName, "a", ""},
          {MediaBufferParameter_buffer, MediaBufferParameter_setBuffer, buffer.get()}}},
        {kst_create_video_stream_info_parameter,
         VideoStreamInfoParameter_type,
         4,
         {{VideoStreamInfoParameter_name, VideoStreamInfoParameter_setName, "a", ""},
          {VideoStreamInfoParameter_videoStreamInfo, VideoStreamInfoParameter_setVideoStreamInfo, video.get()}}},
    };
    // The getters of other kinds, asked about an integer parameter, must answer with an empty text
    // and not with null.
    const auto integer = Own(kst_create_int_parameter());
    for (const auto name :
         {FloatParameter_name, StringParameter_name, MediaBufferParameter_name, VideoStreamInfoParameter_name})
        EXPECT_STREQ(name(integer.get()), "");
    EXPECT_EQ(Comparable(StringParameter_value(integer.get())), u"");
    for (const Case& c : cases) {
        const auto parameter = Walk(c.create, c.properties);
        EXPECT_EQ(c.type(parameter.get()), c.expectedType);
        EXPECT_EQ(Parameter_type(parameter.get()), c.expectedType);
        // The walk stored the name through the setter of the kind; the general getter must find
        // the same one. Setting null then empties the name, and it still does not read as null.
        EXPECT_STREQ(Parameter_name(parameter.get()), "a");
        EXPECT_TRUE(Parameter_setName(parameter.get(), nullptr));
        EXPECT_STREQ(Parameter_name(parameter.get()), "");
    }
}

TEST(Objects, PinsAndSockets) {
    const auto info = Own(kst_create_audio_stream_info());
    const auto metadata = Walk(kst_create_metadata, {});
    const auto parameters = Walk(kst_create_parameter_list, {});
    const auto pin = Walk(kst_create_media_pin, {
                                                    {MediaPin_connection, MediaPin_setConnection, -1},
                                                    {MediaPin_streamInfo, MediaPin_setStreamInfo, info.get()},
                                                });
    // The file name starts as null and is changed to an empty text, which must stay distinct from
    // null.
    const auto socket =
        Walk(kst_create_media_socket,
             {
                 {MediaSocket_file, MediaSocket_setFile, u""},
                 {MediaSocket_streamType, MediaSocket_setStreamType, KST_STREAM_TYPE_MPEG_TS},
                 {MediaSocket_streamSubType, MediaSocket_setStreamSubType, KST_STREAM_SUBTYPE_MPEG_TS_BDAV},
                 {MediaSocket_timePosition, MediaSocket_setTimePosition, 2.5},
                 {MediaSocket_metadata, MediaSocket_setMetadata, metadata.get()},
             });
    EXPECT_FALSE(MediaPin_immutable(pin.get()) || MediaSocket_immutable(socket.get()) ||
                 Metadata_immutable(metadata.get()));
    // A new pin and a new socket already bring a parameter list of their own.
    EXPECT_TRUE(MediaPin_params(pin.get()) && MediaSocket_params(socket.get()));

    // The pin already holds this description, so setting it again must leave the count at 2: one
    // for the test's owner and one for the pin. A second retain without a release would make it 3.
    EXPECT_TRUE(MediaPin_setStreamInfo(pin.get(), info.get()));
    EXPECT_EQ(Reference_count(info.get()), 2);
    EXPECT_TRUE(MediaSocket_setParams(socket.get(), parameters.get()));
    EXPECT_EQ(MediaSocket_params(socket.get()), parameters.get());

    // A pin may be without parameters, and its clone then has none either. The stream description,
    // in contrast, is not shared: the clone must not point to the original's.
    EXPECT_TRUE(MediaPin_setParams(pin.get(), nullptr));
    const auto clone = Own(MediaPin_clone(pin.get()));
    EXPECT_EQ(MediaPin_connection(clone.get()), -1);
    EXPECT_EQ(MediaPin_params(clone.get()), nullptr);
    EXPECT_NE(MediaPin_streamInfo(clone.get()), info.get());
}

TEST(Objects, ASocketKeepsItsOwnCopyOfAStreamsFunctions) {
    const auto socket = Own(kst_create_media_socket());
    int context = 0;
    KstStreamCallbacks callbacks{.context = &context};
    EXPECT_TRUE(MediaSocket_setStreamCallback(socket.get(), &callbacks));
    // Clearing the caller's struct shows that the socket copied it. Had it kept the pointer, the
    // context would now read as null.
    callbacks = {};
    EXPECT_EQ(MediaSocket_streamCallback(socket.get())->context, &context);
    EXPECT_TRUE(MediaSocket_setStreamCallback(socket.get(), nullptr));
    EXPECT_EQ(MediaSocket_streamCallback(socket.get()), nullptr);
}

TEST(Objects, AttributesAndPictures) {
    const auto attribute = Walk(kst_create_meta_attribute, {
                                                               {MetaAttribute_name, MetaAttribute_setName, "Title", ""},
                                                               {MetaAttribute_value, MetaAttribute_setValue, u""},
                                                           });
    const auto picture =
        Walk(kst_create_meta_picture, {
                                          {MetaPicture_mimeType, MetaPicture_setMimeType, "image/png", ""},
                                          {MetaPicture_pictureType, MetaPicture_setPictureType, 3},
                                          {MetaPicture_description, MetaPicture_setDescription, u"Cover"},
                                      });
    EXPECT_FALSE(MetaAttribute_immutable(attribute.get()) || MetaPicture_immutable(picture.get()));

    // The bytes are a temporary that is gone after this statement, so the picture must take a
    // copy.
    EXPECT_TRUE(MetaPicture_setData(picture.get(), test::Bytes{1, 2, 3}.data(), 3));
    // The new data lies inside the picture's own old data. The two bytes have to be copied before
    // the old block is freed or overwritten; {1, 2, 3} from its second byte on gives {2, 3}.
    EXPECT_TRUE(MetaPicture_setData(picture.get(), MetaPicture_data(picture.get()) + 1, 2));
    EXPECT_THAT(std::span(MetaPicture_data(picture.get()), MetaPicture_dataSize(picture.get())),
                testing::ElementsAre(2, 3));
    // Null data clears the picture whatever size comes with it.
    EXPECT_TRUE(MetaPicture_setData(picture.get(), nullptr, 5));
    EXPECT_EQ(MetaPicture_data(picture.get()), nullptr);
}

TEST(Objects, SamplesFramesAndErrorRecords) {
    const auto buffer = Own(kst_create_media_buffer(10));
    // Times start at -1, so that 0 is a real time; the start time is therefore changed to 0, which
    // must not be taken for an unset one.
    const auto sample =
        Walk(kst_create_media_sample, {
                                          {MediaSample_buffer, MediaSample_setBuffer, buffer.get()},
                                          {MediaSample_startTime, MediaSample_setStartTime, 0, -1},
                                          {MediaSample_endTime, MediaSample_setEndTime, 0.04, -1},
                                          {MediaSample_flags, MediaSample_setFlags, KST_SAMPLE_KEY_FRAME},
                                          {MediaSample_pictureType, MediaSample_setPictureType, KST_PICTURE_TYPE_B},
                                      });
    // Gives the buffer some data, so that the reset has something to empty. The sample keeps the
    // buffer itself; its data size and the sample's times are what go.
    MediaBuffer_setData(buffer.get(), 2, 3);
    MediaSample_reset(sample.get());
    EXPECT_EQ(MediaSample_buffer(sample.get()), buffer.get());
    EXPECT_EQ(MediaBuffer_dataSize(buffer.get()), 0);
    EXPECT_EQ(MediaSample_startTime(sample.get()), KST_NO_TIME);

    // 4:2:0 takes one and a half bytes a pixel: 640 x 480 x 1.5 = 460,800.
    EXPECT_EQ(MediaSample_videoBufferSizeInBytes(sample.get(), 640, 480, KST_COLOR_FORMAT_YUV420), 460'800);
    EXPECT_EQ(MediaSample_videoBufferSizeInBytes(sample.get(), 640, 480, 22), 0);
    EXPECT_EQ(MediaSample_videoBufferSizeInBytes(sample.get(), 0, 480, KST_COLOR_FORMAT_YUV420), 0);
    // 40,000 x 40,000 x 1.5 = 2,400,000,000, more than the 2,147,483,647 that an int32_t holds, so
    // the answer is 0 and not a wrapped number.
    EXPECT_EQ(MediaSample_videoBufferSizeInBytes(sample.get(), 40'000, 40'000, KST_COLOR_FORMAT_YUV420), 0);

    Walk(kst_create_video_frame, {});
    // The original is a temporary that is released at the end of this statement, so what is read
    // from the clone below must be its own.
    const auto record = Own(ErrorInfo_clone(Walk(kst_create_error_info, {}).get()));
    EXPECT_EQ(ErrorInfo_facility(record.get()) + ErrorInfo_code(record.get()), 0);
    for (const auto text : {ErrorInfo_message, ErrorInfo_hint, ErrorInfo_block}) {
        EXPECT_EQ(Comparable(text(record.get())), u"");
        EXPECT_EQ(Comparable(text(nullptr)), u"");
    }
}

/// Data offset, data size and capacity.
auto Window(const KstMediaBuffer* buffer) {
    return std::tuple(MediaBuffer_dataOffset(buffer), MediaBuffer_dataSize(buffer), MediaBuffer_capacity(buffer));
}

TEST(Buffers, MoveTheirDataBeforeTheyGrowAndThenGrowExactly) {
    test::Bytes bytes(100);
    std::iota(bytes.begin(), bytes.end(), 0);
    // A negative capacity gives an object without storage, not a failure; the first append then
    // allocates.
    const auto owner = Own(kst_create_media_buffer(-5));
    KstMediaBuffer* buffer = owner.get();
    EXPECT_EQ(MediaBuffer_start(buffer), nullptr);
    EXPECT_TRUE(MediaBuffer_append(buffer, bytes.data(), 100));
    EXPECT_TRUE(MediaBuffer_setData(buffer, 60, 30));
    // The window ends at 60 + 30 = 90 of 100, which leaves 10 bytes after it. The 60 before it
    // count as free too, which makes 70.
    EXPECT_EQ(std::pair(MediaBuffer_freeLinearSpace(buffer), MediaBuffer_freeSpace(buffer)), std::pair(10, 70));
    const auto clone = Own(MediaBuffer_clone(buffer));

    // 20 bytes do not fit in the 10 behind the window but do in the 70 free in all, so the data
    // moves to the front and the capacity stays at 100. The buffer now holds 60 to 89, then 0 to
    // 19.
    EXPECT_TRUE(MediaBuffer_append(buffer, bytes.data(), 20));
    EXPECT_EQ(Window(buffer), std::tuple(0, 50, 100));
    // Taking 5 off the front leaves 45 bytes that begin with 65. Another 80 make 125, more than
    // the storage holds, so it grows to exactly 125. The request for 50 is met already and must
    // neither shrink the storage nor drop the data. The last byte is the 80th of the source, 79.
    MediaBuffer_remove(buffer, 5);
    EXPECT_TRUE(MediaBuffer_append(buffer, bytes.data(), 80));
    EXPECT_TRUE(MediaBuffer_alloc(buffer, 50, false));
    EXPECT_EQ(Window(buffer), std::tuple(0, 125, 125));
    EXPECT_EQ(MediaBuffer_data(buffer)[0], 65);
    EXPECT_EQ(MediaBuffer_data(buffer)[124], 79);
    // Removing more than there is empties the window and keeps the storage; free gives up the
    // storage as well.
    MediaBuffer_remove(buffer, 200);
    EXPECT_EQ(Window(buffer), std::tuple(0, 0, 125));
    MediaBuffer_free(buffer);
    EXPECT_EQ(Window(buffer), std::tuple(0, 0, 0));

    // The clone was made before the moves and still has the window of that time. It copied the
    // whole storage, not just the window: byte 99 lies outside 60 to 89 and is there. Normalizing
    // brings the window's first byte, 60, to the start.
    EXPECT_EQ(Window(clone.get()), std::tuple(60, 30, 100));
    EXPECT_EQ(MediaBuffer_start(clone.get())[99], 99);
    MediaBuffer_normalize(clone.get());
    EXPECT_EQ(MediaBuffer_start(clone.get())[0], 60);
    MediaBuffer_clear(clone.get());
    EXPECT_EQ(Window(clone.get()), std::tuple(0, 0, 100));
}

TEST(Buffers, RefuseAWindowOutsideTheirStorage) {
    const auto buffer = Own(kst_create_media_buffer(100));
    ASSERT_TRUE(MediaBuffer_setData(buffer.get(), 10, 20));
    // In turn: a negative offset; an offset at the very end, refused even for no bytes; a negative
    // size; an end at 101, one past the storage; and a sum that overflows an int32_t.
    for (const auto& [offset, size] : {std::pair(-1, 1), {100, 0}, {0, -1}, {1, 100}, {50, INT32_MAX}}) {
        EXPECT_FALSE(MediaBuffer_setData(buffer.get(), offset, size)) << offset << ' ' << size;
    }
    const uint8_t byte = 0;
    // The source is a single byte, so the refusal must come before anything is read. With 20 bytes
    // in the window, the new size would overflow as well.
    EXPECT_FALSE(MediaBuffer_append(buffer.get(), &byte, INT32_MAX));
    EXPECT_FALSE(MediaBuffer_append(buffer.get(), &byte, -1) || MediaBuffer_append(buffer.get(), nullptr, 1));
    MediaBuffer_remove(buffer.get(), -5);
    EXPECT_EQ(MediaBuffer_detach(buffer.get()), nullptr);
    // None of the refused calls may have changed the window set at the start.
    EXPECT_EQ(Window(buffer.get()), std::tuple(10, 20, 100));
}

TEST(Buffers, NeverFreeOrOutgrowAttachedMemory) {
    uint8_t memory[] = {1, 2, 3};
    const auto buffer = Own(kst_create_media_buffer(10));
    ASSERT_TRUE(MediaBuffer_attach(buffer.get(), memory, 3, true));
    // The memory belongs to the caller, here an array on the stack, so free must leave it alone.
    // The buffer stays attached, as the refused append and the external clone show.
    MediaBuffer_free(buffer.get());
    EXPECT_FALSE(MediaBuffer_append(buffer.get(), test::Bytes(1).data(), 1));
    const auto clone = Own(MediaBuffer_clone(buffer.get()));
    EXPECT_TRUE(MediaBuffer_external(clone.get()));
    // The clone refers to the same memory instead of copying it. Detaching hands that pointer back
    // and leaves the clone empty.
    EXPECT_EQ(MediaBuffer_detach(clone.get()), memory);
    EXPECT_EQ(Window(clone.get()), std::tuple(0, 0, 0));

    // Asking for more than the attached 3 bytes moves the buffer to storage of its own, with the
    // old data carried over.
    EXPECT_TRUE(MediaBuffer_alloc(buffer.get(), 4, true));
    EXPECT_FALSE(MediaBuffer_external(buffer.get()));
    EXPECT_EQ(MediaBuffer_data(buffer.get())[2], 3);
}

// The functions of one list type, filled in by position. `insert` and `setAt` have the same
// signature, so exchanging them in a table still compiles.
template <class List, class Item>
struct ListFunctions {
    int32_t (*count)(const List*);
    Item* (*at)(const List*, int32_t);
    KstBool (*add)(List*, Item*);
    KstBool (*insert)(List*, int32_t, Item*);
    KstBool (*setAt)(List*, int32_t, Item*);
    KstBool (*remove)(List*, int32_t);
    KstBool (*clear)(List*);
    KstBool (*immutable)(const List*);
};

// Expects an empty list and leaves it empty. `second` is held by a plain pointer because the list
// is to become its only owner.
template <class List, class Item>
void WalkList(List* list, Item* (*create)(), const ListFunctions<List, Item>& functions) {
    const auto& [count, at, add, insert, setAt, remove, clear, immutable] = functions;
    const auto first = Own(create());
    Item* second = create();
    EXPECT_FALSE(immutable(list));
    // The list grows from [null] to [null, second] and then to [first, null, second]. Null is an
    // item like any other, and inserting at the index equal to the count appends.
    EXPECT_TRUE(add(list, nullptr) && insert(list, 1, second) && insert(list, 0, first.get()));
    EXPECT_EQ(Reference_release(second), 1);
    // The list now has the only reference to `second`. Replacing it with itself must retain before
    // it releases, or the object would be destroyed in between.
    EXPECT_TRUE(setAt(list, 2, second));

    EXPECT_FALSE(insert(list, 4, nullptr) || insert(list, -1, nullptr) || setAt(list, 3, nullptr) || remove(list, 3) ||
                 remove(list, -1));
    EXPECT_EQ(count(list), 3);
    // An index out of range gives null, just as an empty place does, so the count is what tells
    // them apart.
    EXPECT_THAT((std::vector{at(list, -1), at(list, 0), at(list, 1), at(list, 2), at(list, 3)}),
                testing::ElementsAre(nullptr, first.get(), nullptr, second, nullptr));
    EXPECT_TRUE(remove(list, 1));
    // `second` has moved down by one place and still has one reference, so neither setting it
    // again nor shifting it leaked any.
    EXPECT_EQ(Reference_count(at(list, 1)), 1);
    EXPECT_TRUE(clear(list));
    EXPECT_EQ(count(list), 0);
}

TEST(Lists, HoldTheirItemsInOrder) {
    const auto socket = Own(kst_create_media_socket());
    const auto metadata = Own(kst_create_metadata());
    WalkList(MediaSocket_params(socket.get()), kst_create_int_parameter,
             {ParameterList_count, ParameterList_at, ParameterList_add, ParameterList_insert, ParameterList_setAt,
              ParameterList_remove, ParameterList_clear, ParameterList_immutable});
    WalkList(MediaSocket_pins(socket.get()), kst_create_media_pin,
             {MediaPinList_count, MediaPinList_at, MediaPinList_add, MediaPinList_insert, MediaPinList_setAt,
              MediaPinList_remove, MediaPinList_clear, MediaPinList_immutable});
    // The media info is a temporary that lives until the whole call has returned, and so keeps its
    // list alive during the walk.
    WalkList(MediaInfo_outputs(Own(kst_create_media_info()).get()), kst_create_media_socket,
             {MediaSocketList_count, MediaSocketList_at, MediaSocketList_add, MediaSocketList_insert,
              MediaSocketList_setAt, MediaSocketList_remove, MediaSocketList_clear, MediaSocketList_immutable});
    WalkList(Metadata_attributes(metadata.get()), kst_create_meta_attribute,
             {MetaAttributeList_count, MetaAttributeList_at, MetaAttributeList_add, MetaAttributeList_insert,
              MetaAttributeList_setAt, MetaAttributeList_remove, MetaAttributeList_clear, MetaAttributeList_immutable});
    WalkList(Metadata_pictures(metadata.get()), kst_create_meta_picture,
             {MetaPictureList_count, MetaPictureList_at, MetaPictureList_add, MetaPictureList_insert,
              MetaPictureList_setAt, MetaPictureList_remove, MetaPictureList_clear, MetaPictureList_immutable});
}

TEST(Lists, FindTheFirstItemWhoseFirst64BytesMatch) {
    // 63 letters and "A" fill the 64 bytes that count, so the names differ only in the 65th and a
    // search for the second finds the first. A small "a" as the 64th byte matches neither. The
    // null item at the front has to be passed over.
    const std::string prefix(63, 'N');
    const auto first = Own(kst_create_int_parameter());
    const auto second = Own(kst_create_int_parameter());
    const auto list = Own(kst_create_parameter_list());
    Parameter_setName(first.get(), (prefix + "A1").c_str());
    Parameter_setName(second.get(), (prefix + "A2").c_str());
    for (KstParameter* item : std::vector<KstParameter*>{nullptr, first.get(), second.get()})
        ParameterList_add(list.get(), item);
    EXPECT_EQ(ParameterList_itemByName(list.get(), (prefix + "A2").c_str()), first.get());
    EXPECT_EQ(ParameterList_itemByName(list.get(), (prefix + "a1").c_str()), nullptr);
    EXPECT_EQ(ParameterList_itemByName(list.get(), nullptr), nullptr);

    const auto attribute = Own(kst_create_meta_attribute());
    const auto metadata = Own(kst_create_metadata());
    MetaAttributeList_add(Metadata_attributes(metadata.get()), attribute.get());
    // An attribute that was never named is found by the empty name.
    EXPECT_EQ(MetaAttributeList_itemByName(Metadata_attributes(metadata.get()), ""), attribute.get());
}

// No function takes more than four arguments, and to the calling convention zeros are zeros whatever their type.
TEST(Library, NoObjectFunctionCrashesOnANullHandle) {
    Dl_info library{};
    // The description is a text inside the library, so its address leads dladdr to the library's
    // file, whose exported names nm then lists.
    ASSERT_TRUE(dladdr(kst_get_description(), &library));
    const auto names = test::Split(test::Run("nm -Dj --defined-only " + test::Quote(library.dli_fname)).output, '\n');
    // Without this, an empty list from nm would let the loop below pass with nothing called.
    EXPECT_THAT(names, testing::Contains("MediaPin_clone"));
    for (const std::string& name : names) {
        const auto function = reinterpret_cast<void (*)(void*, void*, void*, void*)>(dlsym(RTLD_DEFAULT, name.c_str()));
        // Functions of objects begin with a capital letter; those of the library itself begin with
        // kst_ and are not called. An empty name starts with its terminator and is skipped too.
        if (std::isupper(name[0])) function(nullptr, nullptr, nullptr, nullptr);
    }
}

TEST(Library, ReportsItsVersionAndKeepsItsHardwareFlags) {
    EXPECT_EQ(std::tuple(kst_get_major_version(), kst_get_minor_version(), kst_get_patch_version()),
              std::tuple(2, 2, 0));
    EXPECT_THAT(kst_get_description(), testing::MatchesRegex("Kestrune 2.2.0 x64 [A-Za-z]+ Linux"));
    EXPECT_NE(kst_config(), nullptr);

    const auto flags = [] {
        return std::tuple(kst_hwconfig_intel_media(), kst_hwconfig_nvenc(), kst_hwconfig_amd_openvideo(),
                          kst_hwconfig_amd_mft());
    };
    EXPECT_EQ(flags(), std::tuple(1, 1, 0, 0));
    // The flags are kept as numbers, not reduced to 0 or 1. They belong to the whole process, so
    // the reset at the end also restores them for later tests.
    kst_hwconfig_set_intel_media(0);
    kst_hwconfig_set_nvenc(-2);
    kst_hwconfig_set_amd_openvideo(3);
    kst_hwconfig_set_amd_mft(5);
    EXPECT_EQ(flags(), std::tuple(0, -2, 3, 5));
    kst_hwconfig_reset_default();
    EXPECT_EQ(flags(), std::tuple(1, 1, 0, 0));
}

TEST(Library, CountsItsUsersAndReferencesAcrossEightThreads) {
    // Brings the count of users to zero, so that the check at the end shows whether the threads'
    // calls balanced.
    kst_shutdown();
    EXPECT_FALSE(kst_is_initialized());

    // Not wrapped in Own: the last release may come from any of the threads, so this one cannot
    // expect to see 0.
    KstMediaSocket* shared = kst_create_media_socket();
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
        // Taken before the thread starts, on its behalf. If the thread took it itself, the object
        // could be gone by then.
        Reference_retain(shared);
        threads.emplace_back([shared] {
            for (int round = 0; round < 2000; ++round) {
                EXPECT_TRUE(kst_initialize());
                // The thread's standing reference and this one make at least 2, and other threads
                // may add theirs at the same moment. After the release below at least the standing
                // one is left.
                EXPECT_GE(Reference_retain(shared), 2);
                EXPECT_TRUE(kst_is_initialized());
                EXPECT_EQ(MediaSocket_file(shared), nullptr);
                EXPECT_GE(Reference_release(shared), 1);
                kst_shutdown();
            }
            Reference_release(shared);  // Whichever thread comes last destroys it.
        });
    }
    Reference_release(shared);
    // Joins the threads. The last shutdown must have happened before the library is asked whether
    // it is still in use.
    threads.clear();
    EXPECT_FALSE(kst_is_initialized());
}

}  // namespace

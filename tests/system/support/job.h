// A thin wrapper over the C interface, with which a system test is a few lines:
//
//     const Path out = Convert(Socket::File(clip), Socket::NewFile("out.h264").Add(Video(KST_STREAM_TYPE_H264)));
//     EXPECT_TRUE(SameBytes(DecodeVideo(clip), referee::DecodeVideo(clip)));
//
// The wrappers are handles: a copy refers to the same object. `Get` gives the C handle for whatever is missing here.
#pragma once

#include <gtest/gtest.h>
#include <kestrune/kestrune.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_stream.h"
#include "support/files.h"

namespace test {

/// Owns one reference to an object of the C interface.
template <class Object>
using Handle = std::shared_ptr<Object>;

/// Takes over the reference of a `kst_create_` or `_clone` function.
template <class Object>
Handle<Object> Adopt(Object* object) {
    return Handle<Object>(object, Reference_release);
}

/// The contents of an error record. Two are equal when facility and code are.
struct Error {
    uint32_t facility = KST_FACILITY_NONE;
    uint32_t code = 0;
    std::string message{};
    std::string hint{};
    std::string block{};

    static Error Of(const KstErrorInfo* record);
    static Error Codec(KstCodecError code) { return {KST_FACILITY_CODEC, code}; }
    static Error Transcoder(KstTranscoderError code) { return {KST_FACILITY_TRANSCODER, code}; }

    bool operator==(const Error& other) const { return facility == other.facility && code == other.code; }
    friend std::ostream& operator<<(std::ostream& stream, const Error& error);
};

/// The hint with which the library refuses the file `input` for `cause`: the file's name, quoted, and the cause.
std::string RefusalHint(const Path& input, std::string_view cause);

/// A pin with its description. Every setter returns the pin.
class Pin {
public:
    explicit Pin(Handle<KstMediaPin> pin) : pin_(std::move(pin)) {}

    KstMediaPin* Get() const { return pin_.get(); }
    KstStreamInfo* Info() const { return MediaPin_streamInfo(Get()); }

    /// Calls any setter of the description: `Set(StreamInfo_setBitrateMode, KST_BITRATE_MODE_CBR)`.
    template <class Value>
    Pin Set(KstBool (*setter)(KstStreamInfo*, Value), std::type_identity_t<Value> value) const {
        EXPECT_TRUE(setter(Info(), value));
        return *this;
    }

    Pin SubType(int32_t subType) const { return Set(StreamInfo_setStreamSubType, subType); }
    Pin Bitrate(int32_t bitsPerSecond) const { return Set(StreamInfo_setBitrate, bitsPerSecond); }
    Pin SampleRate(int32_t hertz) const { return Set(AudioStreamInfo_setSampleRate, hertz); }
    Pin Channels(int32_t count) const { return Set(AudioStreamInfo_setChannels, count); }
    Pin Bits(int32_t bits, int32_t pcmFlags = 0) const;
    Pin Size(int32_t width, int32_t height) const;
    Pin DisplayRatio(int32_t width, int32_t height) const;
    Pin FrameRate(double rate) const { return Set(VideoStreamInfo_setFrameRate, rate); }
    Pin Color(int32_t format) const { return Set(VideoStreamInfo_setColorFormat, format); }
    Pin Scan(int32_t type) const { return Set(VideoStreamInfo_setScanType, type); }
    Pin Connection(int32_t id) const;

    /// Each appends a named parameter.
    Pin Param(const char* name, int64_t value) const;
    Pin FloatParam(const char* name, double value) const;
    Pin TextParam(const char* name, std::u16string_view text) const;
    Pin BufferParam(const char* name, ByteSpan bytes) const;
    Pin FormatParam(const char* name, const Pin& format) const;

private:
    Handle<KstMediaPin> pin_;
};

/// A pin that says nothing but its type; with none, the input's stream keeps its own.
Pin Audio(int32_t streamType = KST_STREAM_TYPE_UNKNOWN);
Pin Video(int32_t streamType = KST_STREAM_TYPE_UNKNOWN);
/// Complete descriptions, as an input without a container needs them: 16-bit PCM, and progressive 4:2:0 pictures.
Pin Pcm(int32_t sampleRate, int32_t channels);
Pin Yuv(int32_t width, int32_t height, double frameRate = 25);

/// The bytes behind an application's stream, and the ways in which it can misbehave.
struct AppStream : FakeStream {
    using FakeStream::FakeStream;

    bool raggedReads = false;         ///< Successive reads return at most 1, 2, ... 7 bytes.
    int64_t failingCall = INT64_MAX;  ///< The first of the reads and writes, counted from 0, that fail.
    int64_t calls = 0;

    bool read(void* buffer, int32_t count, int32_t* bytesRead) override;
    bool write(const void* buffer, int32_t count) override;
};

/// Every setter returns the socket.
class Socket {
public:
    explicit Socket(Handle<KstMediaSocket> socket) : socket_(std::move(socket)) {}

    /// A file, whose type follows from its name unless `Type` says otherwise.
    static Socket File(const Path& path);
    /// An output file at a `TempPath`.
    static Socket NewFile(std::string_view name) { return File(TempPath(name)); }
    static Socket Preset(const char* preset, std::string_view newFileName);
    /// An application's stream, which must outlive the job.
    static Socket Stream(int32_t streamType, AppStream& stream);
    /// Neither file nor stream: for pushing and pulling.
    static Socket Bare(int32_t streamType = KST_STREAM_TYPE_UNKNOWN);

    KstMediaSocket* Get() const { return socket_.get(); }
    Path FilePath() const;
    int32_t PinCount() const { return MediaPinList_count(MediaSocket_pins(Get())); }
    Pin PinAt(int32_t index) const;

    Socket Add(const Pin& pin) const;
    Socket Type(int32_t streamType, int32_t subType = KST_STREAM_SUBTYPE_UNKNOWN) const;
    Socket StartAt(double seconds) const;
    Socket Param(const char* name, int64_t value) const;
    Socket TextParam(const char* name, std::u16string_view text) const;

private:
    Handle<KstMediaSocket> socket_;
};

/// A sample as it was pulled, or as it is to be pushed.
struct Packet {
    Bytes data;
    double startTime = KST_NO_TIME;
    double endTime = KST_NO_TIME;
    uint32_t flags = 0;
    int32_t output = 0;  ///< The index of its socket.

    bool operator==(const Packet&) const = default;
};

Handle<KstMediaSample> MakeSample(const Packet& packet);
/// `bytes` in packets of `size`, without times.
std::vector<Packet> Cut(ByteSpan bytes, size_t size);
/// The data of the packets, one after the other.
Bytes Join(const std::vector<Packet>& packets);

/// A transcoder; the library is started for as long as one lives.
class Job {
public:
    Job(const std::vector<Socket>& inputs, const std::vector<Socket>& outputs);
    Job(const Socket& input, const Socket& output) : Job(std::vector{input}, std::vector{output}) {}
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    KstTranscoder* Get() const { return transcoder_.get(); }
    Error LastError() const { return Error::Of(Transcoder_error(Get())); }

    testing::AssertionResult Open();
    /// Opens, runs and closes.
    testing::AssertionResult Run();

    /// On an open job: pulls until input is needed or the outputs end. Throws on any other error.
    std::vector<Packet> Pull();
    /// On an open job: pushes the packets and, if `end`, the end of the input, pulling in between. Returns what was
    /// pulled. Throws on an error.
    std::vector<Packet> Push(const std::vector<Packet>& packets, int32_t input = 0, bool end = true);
    /// As `Pull`, into `packets`, which keep what was pulled before an error.
    void PullInto(std::vector<Packet>& packets);

private:
    Handle<KstTranscoder> transcoder_;
};

/// Runs a job that must succeed, or else throws; returns the output's file, if it has one.
Path Convert(const Socket& input, const Socket& output);
/// The error with which a job fails to open or to run; none if it succeeds.
Error ErrorOf(const Socket& input, const Socket& output);
/// What a job delivers for one pin when it is pulled. Throws on an error.
std::vector<Packet> PullAll(const Socket& input, const Pin& output);

/// The first video stream as 4:2:0 pictures, and the first audio stream as 16-bit samples. Both throw on an error.
Bytes DecodeVideo(const Path& file);
std::vector<int16_t> DecodeAudio(const Path& file);

/// The bytes of a written file without the times at which it was written: those of an MP4 file's headers are cleared.
Bytes WithoutWritingTimes(Bytes bytes);

/// What `MediaInfo` finds, as a socket that can be changed. Throws on an error.
Socket Probe(const Path& file, int32_t streamType = KST_STREAM_TYPE_UNKNOWN);

}  // namespace test

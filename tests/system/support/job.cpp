/*
 * Drives the media library's C interface for tests: sockets and pins describe the ends of a job,
 * the job moves the data, and helpers hand files or packets back as plain bytes. Pin and Socket
 * wrap handles to library objects; their setters are const because they change the object behind
 * the handle, and they return it so that calls chain. A job either goes through Run, which opens,
 * converts and closes at once, or is opened first and then exchanges samples through Push and
 * Pull. Convert, PullAll and Probe throw a library error as an exception, while Open, Run and
 * ErrorOf give it back to the caller.
 */
#include "job.h"

#include <stdexcept>

namespace test {
namespace {

// These three codes report a state of the job rather than a failure: Push goes on after the first,
// and PullInto ends its loop normally on the other two.
const Error kInputFull = Error::Transcoder(KST_TRANSCODER_ERROR_INPUT_FULL);
const Error kInputNeeded = Error::Transcoder(KST_TRANSCODER_ERROR_INPUT_NEEDED);
const Error kEndOfStream = Error::Codec(KST_CODEC_ERROR_END_OF_STREAM);

// Goes through a path for the conversion from UTF-16, so the result is in the platform's narrow
// encoding for paths.
std::string Narrow(const KstChar16* text) {
    return Path(text).string();
}

// PrintToString uses the stream operator for Error below, so the exception's text holds facility,
// code, block, message and hint.
[[noreturn]] void Throw(const Error& error) {
    throw std::runtime_error(testing::PrintToString(error));
}

template <class Object>
Handle<Object> Share(Object* object) {
    // The extra reference is for the handle to adopt; the list from which the object came keeps
    // its own.
    Reference_retain(object);
    return Adopt(object);
}

// The buffer is created with a capacity of 0 and filled by the append, so the sample or parameter
// that gets it doesn't refer to the caller's bytes through this code.
Handle<KstMediaBuffer> MakeBuffer(ByteSpan bytes) {
    auto buffer = Adopt(kst_create_media_buffer(0));
    MediaBuffer_append(buffer.get(), bytes.data(), static_cast<int32_t>(bytes.size()));
    return buffer;
}

template <class Setter, class Value>
void AddParameter(KstParameterList* list, const char* name, KstParameter* created, Setter setValue, Value value) {
    // Takes over the reference that the create call returned, so the caller passes a fresh object
    // and must not release it. Name and value are set before the parameter joins the list. A
    // refused add is recorded as a test failure, but the chain of calls goes on.
    const auto parameter = Adopt(created);
    Parameter_setName(created, name);
    setValue(created, value);
    EXPECT_TRUE(ParameterList_add(list, created));
}

Pin MakePin(KstStreamInfo* created, int32_t streamType) {
    const Pin pin(Adopt(kst_create_media_pin()));
    MediaPin_setStreamInfo(pin.Get(), Adopt(created).get());
    return pin.Set(StreamInfo_setStreamType, streamType);
}

AppStream& StreamOf(void* context) {
    return *static_cast<AppStream*>(context);
}

}  // namespace

Error Error::Of(const KstErrorInfo* record) {
    return {ErrorInfo_facility(record), ErrorInfo_code(record), Narrow(ErrorInfo_message(record)),
            Narrow(ErrorInfo_hint(record)), Narrow(ErrorInfo_block(record))};
}

// With facility 3, code 5, block "mux", message "Failed" and hint "no room", this prints: error
// 3/5 [mux] Failed: no room.
std::ostream& operator<<(std::ostream& stream, const Error& error) {
    return stream << "error " << error.facility << '/' << error.code << " [" << error.block << "] " << error.message
                  << ": " << error.hint;
}

Pin Pin::Bits(int32_t bits, int32_t pcmFlags) const {
    return Set(AudioStreamInfo_setBitsPerSample, bits).Set(AudioStreamInfo_setPcmFlags, pcmFlags);
}

Pin Pin::Size(int32_t width, int32_t height) const {
    return Set(VideoStreamInfo_setFrameWidth, width).Set(VideoStreamInfo_setFrameHeight, height);
}

Pin Pin::DisplayRatio(int32_t width, int32_t height) const {
    return Set(VideoStreamInfo_setDisplayRatioWidth, width).Set(VideoStreamInfo_setDisplayRatioHeight, height);
}

Pin Pin::Connection(int32_t id) const {
    MediaPin_setConnection(Get(), id);
    return *this;
}

Pin Pin::Param(const char* name, int64_t value) const {
    AddParameter(MediaPin_params(Get()), name, kst_create_int_parameter(), IntParameter_setValue, value);
    return *this;
}

Pin Pin::FloatParam(const char* name, double value) const {
    AddParameter(MediaPin_params(Get()), name, kst_create_float_parameter(), FloatParameter_setValue, value);
    return *this;
}

Pin Pin::TextParam(const char* name, std::u16string_view text) const {
    // A view need not end in a zero, and the setter gets only a pointer, so the text is copied
    // into a string that supplies the terminator.
    const std::u16string value(text);
    AddParameter(MediaPin_params(Get()), name, kst_create_string_parameter(), StringParameter_setValue,
                 reinterpret_cast<const KstChar16*>(value.c_str()));
    return *this;
}

Pin Pin::BufferParam(const char* name, ByteSpan bytes) const {
    // The temporary handle from MakeBuffer lives until the end of this full expression, so the raw
    // pointer stays valid throughout AddParameter.
    AddParameter(MediaPin_params(Get()), name, kst_create_media_buffer_parameter(), MediaBufferParameter_setBuffer,
                 MakeBuffer(bytes).get());
    return *this;
}

Pin Pin::FormatParam(const char* name, const Pin& format) const {
    // Only the stream info of `format` is handed over; parameters and connection set on that pin
    // have no effect here.
    AddParameter(MediaPin_params(Get()), name, kst_create_video_stream_info_parameter(),
                 VideoStreamInfoParameter_setVideoStreamInfo, format.Info());
    return *this;
}

Pin Audio(int32_t streamType) {
    return MakePin(kst_create_audio_stream_info(), streamType);
}

Pin Video(int32_t streamType) {
    return MakePin(kst_create_video_stream_info(), streamType);
}

Pin Pcm(int32_t sampleRate, int32_t channels) {
    return Audio(KST_STREAM_TYPE_LPCM).SampleRate(sampleRate).Channels(channels).Bits(16);
}

Pin Yuv(int32_t width, int32_t height, double frameRate) {
    const Pin pin = Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Size(width, height).FrameRate(frameRate);
    return pin.Color(KST_COLOR_FORMAT_YUV420).Scan(KST_SCAN_TYPE_PROGRESSIVE);
}

bool AppStream::read(void* buffer, int32_t count, int32_t* bytesRead) {
    // The limit runs through 1 to 7 bytes with the call count: call 0 may return 1 byte, call 6
    // returns up to 7, and call 7 is back at 1. A reader that takes a short read for the end of
    // the data fails on this.
    if (raggedReads) largestRead = static_cast<int32_t>(calls % 7) + 1;
    // Reads and writes share one counter, so `failingCall` counts both. With a value of 3, calls
    // 0, 1 and 2 reach the base class, and from then on each call fails without touching the data.
    return calls++ < failingCall && FakeStream::read(buffer, count, bytesRead);
}

bool AppStream::write(const void* buffer, int32_t count) {
    return calls++ < failingCall && FakeStream::write(buffer, count);
}

std::string RefusalHint(const Path& input, std::string_view cause) {
    return '"' + input.string() + "\": " + std::string(cause);
}

Socket Socket::File(const Path& path) {
    Socket socket = Bare();
    MediaSocket_setFile(socket.Get(), path.u16string().c_str());
    return socket;
}

Socket Socket::Preset(const char* preset, std::string_view newFileName) {
    Socket socket(Adopt(kst_create_media_socket_from_preset(preset)));
    // A null socket means that the library does not know the preset; throwing here keeps the
    // setter below from being called on it.
    if (!socket.Get()) throw std::invalid_argument(std::string("no preset ") + preset);
    MediaSocket_setFile(socket.Get(), TempPath(newFileName).u16string().c_str());
    return socket;
}

Socket Socket::Stream(int32_t streamType, AppStream& stream) {
    const auto yes = [](void*) -> KstBool { return true; };
    // The lambdas capture nothing, so they convert to the plain function pointers of the C
    // interface; the stream reaches them through `context`. That is the address of the caller's
    // object, which must therefore outlive every job that uses this socket.
    const KstStreamCallbacks callbacks{
        .context = &stream,
        .open = yes,
        .close = nullptr,
        .isOpen = yes,
        .canRead = yes,
        .canWrite = yes,
        .canSeek = [](void* self) -> KstBool { return StreamOf(self).canSeek(); },
        .read = [](void* buffer, int32_t size, int32_t* count, void* self) -> KstBool {
            return StreamOf(self).read(buffer, size, count);
        },
        .write = [](const void* buffer, int32_t size, void* self) -> KstBool {
            return StreamOf(self).write(buffer, size);
        },
        .size = [](void* self) { return StreamOf(self).size(); },
        .position = [](void* self) { return StreamOf(self).position(); },
        .seek = [](int64_t position, void* self) -> KstBool { return StreamOf(self).seek(position); },
    };
    Socket socket = Bare(streamType);
    MediaSocket_setStreamCallback(socket.Get(), &callbacks);
    return socket;
}

Socket Socket::Bare(int32_t streamType) {
    return Socket(Adopt(kst_create_media_socket())).Type(streamType);
}

Path Socket::FilePath() const {
    const KstChar16* file = MediaSocket_file(Get());
    return file ? Path(file) : Path();
}

Pin Socket::PinAt(int32_t index) const {
    if (index >= PinCount()) throw std::out_of_range("no such pin");
    return Pin(Share(MediaPinList_at(MediaSocket_pins(Get()), index)));
}

Socket Socket::Add(const Pin& pin) const {
    EXPECT_TRUE(MediaPinList_add(MediaSocket_pins(Get()), pin.Get()));
    return *this;
}

Socket Socket::Type(int32_t streamType, int32_t subType) const {
    // Both values are written each time, so a later call also replaces a subtype set before.
    MediaSocket_setStreamType(Get(), streamType);
    MediaSocket_setStreamSubType(Get(), subType);
    return *this;
}

Socket Socket::StartAt(double seconds) const {
    MediaSocket_setTimePosition(Get(), seconds);
    return *this;
}

Socket Socket::Param(const char* name, int64_t value) const {
    AddParameter(MediaSocket_params(Get()), name, kst_create_int_parameter(), IntParameter_setValue, value);
    return *this;
}

Socket Socket::TextParam(const char* name, std::u16string_view text) const {
    const std::u16string value(text);
    AddParameter(MediaSocket_params(Get()), name, kst_create_string_parameter(), StringParameter_setValue,
                 reinterpret_cast<const KstChar16*>(value.c_str()));
    return *this;
}

Handle<KstMediaSample> MakeSample(const Packet& packet) {
    auto sample = Adopt(kst_create_media_sample());
    MediaSample_setBuffer(sample.get(), MakeBuffer(packet.data).get());
    MediaSample_setStartTime(sample.get(), packet.startTime);
    MediaSample_setEndTime(sample.get(), packet.endTime);
    MediaSample_setFlags(sample.get(), packet.flags);
    return sample;
}

std::vector<Packet> Cut(ByteSpan bytes, size_t size) {
    std::vector<Packet> packets;
    // `size` must be above zero, since it is what moves the offset on. Ten bytes cut by 4 give
    // packets of 4, 4 and 2 bytes; empty input gives no packet. The packets keep their default
    // times and flags.
    for (size_t offset = 0; offset < bytes.size(); offset += size) {
        const ByteSpan piece = bytes.subspan(offset, std::min(size, bytes.size() - offset));
        packets.push_back({Bytes(piece.begin(), piece.end())});
    }
    return packets;
}

Bytes Join(const std::vector<Packet>& packets) {
    Bytes bytes;
    for (const Packet& packet : packets) bytes.insert(bytes.end(), packet.data.begin(), packet.data.end());
    return bytes;
}

Job::Job(const std::vector<Socket>& inputs, const std::vector<Socket>& outputs)
    : transcoder_(Adopt(kst_create_transcoder())) {
    kst_initialize();
    for (const Socket& input : inputs) MediaSocketList_add(Transcoder_inputs(Get()), input.Get());
    for (const Socket& output : outputs) MediaSocketList_add(Transcoder_outputs(Get()), output.Get());
}

Job::~Job() {
    // Members are destroyed only after this body, so the transcoder is released by hand to be gone
    // before the library shuts down.
    transcoder_.reset();
    kst_shutdown();
}

testing::AssertionResult Job::Open() {
    return testing::AssertionResult(Transcoder_open(Get()) != 0) << LastError();
}

testing::AssertionResult Job::Run() {
    // The run is skipped when opening fails, but the close below happens either way.
    const bool succeeded = Transcoder_open(Get()) && Transcoder_run(Get());
    Transcoder_close(Get());
    return testing::AssertionResult(succeeded) << LastError();
}

std::vector<Packet> Job::Pull() {
    std::vector<Packet> packets;
    PullInto(packets);
    return packets;
}

std::vector<Packet> Job::Push(const std::vector<Packet>& packets, int32_t input, bool end) {
    std::vector<Packet> pulled;
    const auto push = [&](KstMediaSample* sample) {
        // A full input is no failure: the pull that follows takes finished output away, and the
        // caller's loop offers the sample again.
        if (!Transcoder_push(Get(), input, sample) && LastError() != kInputFull) Throw(LastError());
        PullInto(pulled);
    };
    for (const Packet& packet : packets) {
        // One sample may need several pushes. The loop relies on the library taking the bytes it
        // has accepted out of the sample's buffer, and ends when none are left; a packet without
        // data is thus never pushed.
        const auto sample = MakeSample(packet);
        while (MediaBuffer_dataSize(MediaSample_buffer(sample.get())) > 0) push(sample.get());
    }
    // A null sample tells the input that nothing more comes, and the pull after it collects what
    // the job had held back.
    if (end) push(nullptr);
    return pulled;
}

void Job::PullInto(std::vector<Packet>& packets) {
    // A single sample is reused for all pulls, so its bytes, times and flags are copied into a
    // packet before the next pull overwrites them.
    const auto sample = Adopt(kst_create_media_sample());
    int32_t output = 0;
    while (Transcoder_pull(Get(), &output, sample.get())) {
        const KstMediaBuffer* buffer = MediaSample_buffer(sample.get());
        const uint8_t* data = MediaBuffer_data(buffer);
        packets.push_back({Bytes(data, data + MediaBuffer_dataSize(buffer)), MediaSample_startTime(sample.get()),
                           MediaSample_endTime(sample.get()), static_cast<uint32_t>(MediaSample_flags(sample.get())),
                           output});
    }
    // The loop ends on any failed pull, and only the error tells why: wanting more input or having
    // reached the end is normal, anything else is thrown. Packets pulled before that stay in the
    // vector.
    if (const Error error = LastError(); error != kInputNeeded && error != kEndOfStream) Throw(error);
}

Path Convert(const Socket& input, const Socket& output) {
    Job job(input, output);
    if (!job.Run()) Throw(job.LastError());
    return output.FilePath();
}

Error ErrorOf(const Socket& input, const Socket& output) {
    Job job(input, output);
    return job.Run() ? Error() : job.LastError();
}

std::vector<Packet> PullAll(const Socket& input, const Pin& output) {
    // The output socket has a pin but no file or stream, so its samples are fetched by pulling.
    Job job(input, Socket::Bare().Add(output));
    if (!job.Open()) Throw(job.LastError());
    return job.Pull();
}

Bytes DecodeVideo(const Path& file) {
    return Join(PullAll(Socket::File(file), Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420)));
}

std::vector<int16_t> DecodeAudio(const Path& file) {
    // The output is set to 16 bits to match the int16_t elements into which the joined bytes are
    // divided.
    return AsSamples<int16_t>(Join(PullAll(Socket::File(file), Audio(KST_STREAM_TYPE_LPCM).Bits(16))));
}

Socket Probe(const Path& file, int32_t streamType) {
    const auto info = Adopt(kst_create_media_info());
    KstMediaSocket* input = MediaSocketList_at(MediaInfo_inputs(info.get()), 0);
    MediaSocket_setFile(input, file.u16string().c_str());
    // Without a type from the caller the field is left alone, so the library determines the type
    // itself.
    if (streamType != KST_STREAM_TYPE_UNKNOWN) MediaSocket_setStreamType(input, streamType);
    Socket socket(Adopt(kst_create_media_socket_from_media_info(info.get())));
    // The cause of a failed probe is kept in the info object, not in the null socket, so `info`
    // must still be alive here.
    if (!socket.Get()) Throw(Error::Of(MediaInfo_error(info.get())));
    return socket;
}

namespace {

uint32_t Be32At(const Bytes& bytes, size_t at) {
    // Each byte is widened before its shift, as a byte of 0x80 or more moved by 24 would not fit a
    // signed int. The bytes 00 00 01 1C give 284. The caller makes sure that four bytes are there.
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// An MP4 file's headers hold the time at which it was written (ISO/IEC 14496-12, 8.2.2, 8.3.2, 8.4.2): the bytes of
// the creation and modification times of "mvhd", "tkhd" and "mdhd" are cleared, within the boxes that hold them.
void ClearWritingTimes(Bytes& bytes, size_t begin, size_t end) {
    for (size_t at = begin; at + 8 <= end;) {
        const size_t size = Be32At(bytes, at);
        // A size counts the box's own 8-byte header. Smaller values, among them the special 0 and
        // 1 of the format, and sizes beyond the enclosing range end the walk at this level, so
        // boxes after them stay as they are. Comparing with `end - at` avoids a sum that could
        // overflow.
        if (size < 8 || size > end - at) return;
        const std::string type(bytes.begin() + static_cast<ptrdiff_t>(at + 4),
                               bytes.begin() + static_cast<ptrdiff_t>(at + 8));
        if (type == "moov" || type == "trak" || type == "mdia") ClearWritingTimes(bytes, at + 8, at + size);
        // 28 bytes are what the longer layout needs: 8 of header, 4 of version and flags, and two
        // times of 8 bytes.
        if ((type == "mvhd" || type == "tkhd" || type == "mdhd") && size >= 28) {
            // Version 1 has 64-bit times, others 32-bit ones: bytes 12 to 27 of the box are
            // cleared in the first case, 12 to 19 in the second.
            const size_t fieldSize = bytes[at + 8] == 1 ? 8 : 4;
            std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(at + 12), 2 * fieldSize, uint8_t{0});
        }
        at += size;
    }
}

}  // namespace

// Works on its own copy and keeps the length, so two files that differ only in these times compare
// equal afterwards.
Bytes WithoutWritingTimes(Bytes bytes) {
    ClearWritingTimes(bytes, 0, bytes.size());
    return bytes;
}

}  // namespace test

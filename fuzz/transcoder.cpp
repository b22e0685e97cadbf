// Drives whole jobs through the C interface, from memory to memory. The input's signature chooses its type, and its
// last byte the job: probed and read from an application stream, or pushed in pieces into a socket without pins. What
// the probe finds, metadata included, is read back through the interface.
#include <kestrune/kestrune.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// A few bytes may describe hours of repeated pictures, or huge ones; a job is cut short rather than left to time out.
constexpr int64_t kMostOutputBytes = 4 << 20;
constexpr int kMostSteps = 200;
constexpr int64_t kMostPixels = 640 * 480;
constexpr int32_t kLowestSampleRate = 4000;

// The types that a socket without pins takes pushed bytes of.
constexpr int32_t kPushedTypes[] = {KST_STREAM_TYPE_MPEG_TS, KST_STREAM_TYPE_MPEG_PS, KST_STREAM_TYPE_H264};

// The type of an input that has `bytes` at `offset`.
struct Signature {
    size_t offset;
    std::string_view bytes;
    int32_t streamType;
};

// Searched from the top, and the first match decides. Signatures with a zero byte need the sv
// suffix: as a plain literal, "MM\0*" would end after "MM".
constexpr Signature kSignatures[] = {
    {8, "WAVE", KST_STREAM_TYPE_WAVE},
    {8, "AVI ", KST_STREAM_TYPE_AVI},
    {4, "ftyp", KST_STREAM_TYPE_MP4},
    {0, "OggS", KST_STREAM_TYPE_OGG},
    {0, "\x1A\x45", KST_STREAM_TYPE_WEBM},
    {1, "PNG", KST_STREAM_TYPE_PNG},
    {0, "G", KST_STREAM_TYPE_MPEG_TS},
    {0, "\0\0\1\xBA"sv, KST_STREAM_TYPE_MPEG_PS},
    {0, "\0\0\1\xB3"sv, KST_STREAM_TYPE_MPEG2_VIDEO},
    {0, "\0\0\0\1"sv, KST_STREAM_TYPE_H264},
    {0, "\0\0\1\x0F"sv, KST_STREAM_TYPE_VC1},
    {0, "\x30\x26\xB2\x75", KST_STREAM_TYPE_ASF},
    {0, "\x7F\xFE\x80\x01", KST_STREAM_TYPE_DTS},
    {0, "\xFF\xD8", KST_STREAM_TYPE_JPEG},
    {0, "BM", KST_STREAM_TYPE_BMP},
    {0, "GIF8", KST_STREAM_TYPE_GIF},
    {0, "II*", KST_STREAM_TYPE_TIFF},
    {0, "MM\0*"sv, KST_STREAM_TYPE_TIFF},
    {0, "\xFF\xF1", KST_STREAM_TYPE_AAC},
    {0, "\x0B\x77", KST_STREAM_TYPE_AC3},
    {0, "", KST_STREAM_TYPE_MPEG_AUDIO},
};

// What a job makes of the first audio and the first video stream. A type of 0 copies.
struct Target {
    // 0 means no container: the output gets no stream, and its samples are pulled instead.
    int32_t container;
    int32_t audio;
    int32_t video;
};

// A probed job chooses among all the rows, a pushed one between the first two. Those two must keep
// a container of 0, since Push attaches no stream to its output.
constexpr Target kTargets[] = {
    {0, KST_STREAM_TYPE_LPCM, KST_STREAM_TYPE_UNCOMPRESSED_VIDEO},
    {0, 0, 0},
    {KST_STREAM_TYPE_MP4, 0, 0},
    {KST_STREAM_TYPE_MPEG_TS, 0, 0},
};

// Takes over the reference that a kst_create function returns and releases it with the last
// shared_ptr. A null object gives a pointer that tests false, as a failed probe does.
template <class Object>
std::shared_ptr<Object> Adopt(Object* object) {
    return {object, Reference_release};
}

// Reads from `bytes`; what is written is only counted.
struct MemoryStream {
    // One position serves both reading and writing, as in a file.
    std::span<const uint8_t> bytes{};
    int64_t position = 0;
    // Reads `bytes`, which must therefore be declared before it. Writing past the end makes it
    // grow.
    int64_t size = std::ssize(bytes);
    // The total of all writes. Unlike `size`, it also grows when a job seeks back and overwrites,
    // so rewriting cannot get round the limit.
    int64_t written = 0;

    static MemoryStream& Of(void* context) { return *static_cast<MemoryStream*>(context); }

    static KstBool Read(void* buffer, int32_t count, int32_t* taken, void* context) {
        // The end of the data is no failure but a count of 0. With 10 bytes, position 8 and a
        // count of 4, 2 bytes are taken; at position 12 the difference of -2 is clamped to 0.
        MemoryStream& self = Of(context);
        *taken = static_cast<int32_t>(std::clamp<int64_t>(std::ssize(self.bytes) - self.position, 0, count));
        // At the end there is no element whose address could be taken, so the copy is skipped.
        if (*taken > 0) std::memcpy(buffer, &self.bytes[self.position], *taken);
        self.position += *taken;
        return true;
    }

    static KstBool Write(const void* /*buffer*/, int32_t count, void* context) {
        // The contents are dropped, but position and size move as if they had been stored, so that
        // later seeks and size queries agree. The write that brings the total to 4194304 bytes is
        // counted and then reported as failed, which cuts the job short.
        MemoryStream& self = Of(context);
        self.position += count;
        self.size = std::max(self.size, self.position);
        self.written += count;
        return self.written < kMostOutputBytes;
    }

    static KstBool Seek(int64_t position, void* context) {
        // A position behind the end is accepted; a read there gives 0 bytes.
        if (position >= 0) Of(context).position = position;
        return position >= 0;
    }

    // The socket gets the address of this object as the context of its callbacks. The object must
    // therefore stay where it is and outlive every use of the socket.
    void AttachTo(KstMediaSocket* socket) {
        const auto yes = [](void*) -> KstBool { return true; };
        const auto getSize = [](void* context) { return Of(context).size; };
        const auto getPosition = [](void* context) { return Of(context).position; };
        const KstStreamCallbacks callbacks{this, yes,  nullptr, yes,     yes,         yes,
                                           yes,  Read, Write,   getSize, getPosition, Seek};
        MediaSocket_setStreamCallback(socket, &callbacks);
    }
};

int32_t TypeOf(std::string_view bytes) {
    const auto matches = [bytes](const Signature& signature) {
        // substr throws when the offset is greater than the length, hence the minimum: 3 bytes
        // compared at offset 8 leave an empty view, which does not start with "WAVE".
        return bytes.substr(std::min(signature.offset, bytes.size())).starts_with(signature.bytes);
    };
    return std::ranges::find_if(kSignatures, matches)->streamType;
}

// Reads up to the terminating zero; a null text counts as 0. The sum exists to make use of the
// reads.
uint32_t Touch(const KstChar16* text) {
    uint32_t sum = 0;
    for (; text && *text != 0; ++text) sum += *text;
    return sum;
}

// Every byte of what the probe found, so that the sanitizer sees a bad one.
void ReadMetadata(const KstMediaSocket* socket) {
    const KstMetadata* metadata = MediaSocket_metadata(socket);
    if (!metadata) return;
    uint32_t sum = 0;
    const KstMetaAttributeList* attributes = Metadata_attributes(metadata);
    for (int32_t i = 0; i < MetaAttributeList_count(attributes); ++i) {
        const KstMetaAttribute* attribute = MetaAttributeList_at(attributes, i);
        sum += std::strlen(MetaAttribute_name(attribute)) + Touch(MetaAttribute_value(attribute));
    }
    const KstMetaPictureList* pictures = Metadata_pictures(metadata);
    for (int32_t i = 0; i < MetaPictureList_count(pictures); ++i) {
        const KstMetaPicture* picture = MetaPictureList_at(pictures, i);
        // A negative size would become a huge one in the span, so it is raised to 0 first.
        const std::span bytes(MetaPicture_data(picture), std::max(MetaPicture_dataSize(picture), 0));
        sum += std::strlen(MetaPicture_mimeType(picture)) + Touch(MetaPicture_description(picture));
        for (const uint8_t byte : bytes) sum += byte;
    }
    asm volatile("" : : "r"(sum));  // the reads must not be left out
}

std::shared_ptr<KstMediaSocket> Probe(MemoryStream& stream, int32_t streamType) {
    const auto info = Adopt(kst_create_media_info());
    KstMediaSocket* socket = MediaSocketList_at(MediaInfo_inputs(info.get()), 0);
    stream.AttachTo(socket);
    MediaSocket_setStreamType(socket, streamType);
    auto found = Adopt(kst_create_media_socket_from_media_info(info.get()));
    // The probe has moved the position, and the job reads the same stream from its start.
    stream.position = 0;
    if (found) ReadMetadata(found.get());
    return found;
}

bool IsModest(const KstMediaSocket* input) {
    for (int32_t i = 0; i < MediaPinList_count(MediaSocket_pins(input)); ++i) {
        const KstStreamInfo* info = MediaPin_streamInfo(MediaPinList_at(MediaSocket_pins(input), i));
        // Widened before multiplying, since two large 32-bit sizes would overflow. 640 by 480 just
        // passes, and 640 by 481 does not.
        if (int64_t{VideoStreamInfo_frameWidth(info)} * VideoStreamInfo_frameHeight(info) > kMostPixels) return false;
        // A rate of 0 or less is not judged; 1 to 3999 is refused.
        if (const int32_t rate = AudioStreamInfo_sampleRate(info); rate > 0 && rate < kLowestSampleRate) return false;
    }
    return true;
}

// The result carries no reference of its own. Both local references end with this function, so the
// caller may use it only while the socket holds the pin.
KstStreamInfo* AddPin(KstMediaSocket* socket, KstStreamInfo* created, int32_t streamType) {
    const auto pin = Adopt(kst_create_media_pin());
    StreamInfo_setStreamType(created, streamType);
    MediaPin_setStreamInfo(pin.get(), Adopt(created).get());
    MediaPinList_add(MediaSocket_pins(socket), pin.get());
    return created;
}

void DescribeOutput(KstMediaSocket* output, const Target& target, bool converts) {
    MediaSocket_setStreamType(output, target.container);
    KstStreamInfo* audio = AddPin(output, kst_create_audio_stream_info(), target.audio);
    KstStreamInfo* video = AddPin(output, kst_create_video_stream_info(), target.video);
    if (!converts) return;
    // Tiny targets bring resampling and scaling into the job at little cost.
    AudioStreamInfo_setSampleRate(audio, 8000);
    AudioStreamInfo_setChannels(audio, 1);
    VideoStreamInfo_setFrameWidth(video, 48);
    VideoStreamInfo_setFrameHeight(video, 32);
    VideoStreamInfo_setFrameRate(video, 15);
}

void Drive(KstTranscoder* transcoder, bool pulls) {
    int steps = 0;
    // Allows 199 calls and refuses at the 200th.
    const auto goOn = [](double /*time*/, void* count) -> KstBool { return ++*static_cast<int*>(count) < kMostSteps; };
    // The callback and the pull loop below count in the same variable, so together they use up one
    // limit. It is local to this function, so the transcoder must not run again after the return.
    Transcoder_setContinueCallback(transcoder, goOn, &steps);
    if (!Transcoder_open(transcoder)) return;
    if (!pulls) Transcoder_run(transcoder);

    const auto sample = Adopt(kst_create_media_sample());
    while (pulls && steps < kMostSteps && Transcoder_pull(transcoder, nullptr, sample.get())) ++steps;
}

// The limit is tested before the pull, so no sample is taken beyond it. The last operand is true
// in any case and is there to count a successful pull.
bool Pulls(KstTranscoder* transcoder, KstMediaSample* sample, int& steps) {
    return steps < kMostSteps && Transcoder_pull(transcoder, nullptr, sample) && ++steps > 0;
}

// A code has a meaning only within its facility, so both must match for the error to be the
// expected one.
bool FailedOtherThan(KstTranscoder* transcoder, uint32_t code) {
    const KstErrorInfo* error = Transcoder_error(transcoder);
    return ErrorInfo_facility(error) != KST_FACILITY_TRANSCODER || ErrorInfo_code(error) != code;
}

// Pushes `bytes` in pieces of `piece`, pulling whenever the input is full, and then ends the input and drains it.
void PushAndPull(KstTranscoder* transcoder, std::span<const uint8_t> bytes, int32_t piece) {
    if (!Transcoder_open(transcoder)) return;
    const auto buffer = Adopt(kst_create_media_buffer(piece));
    const auto pushed = Adopt(kst_create_media_sample());
    MediaSample_setBuffer(pushed.get(), buffer.get());
    const auto pulled = Adopt(kst_create_media_sample());
    int steps = 0;
    // Runs on after the last bytes are taken, until the transcoder has emptied the buffer as well.
    while (steps < kMostSteps && (!bytes.empty() || MediaBuffer_dataSize(buffer.get()) > 0)) {
        // A piece that found the input full is still in the buffer and is offered again after the
        // pulls. New bytes are taken only when it has been used up.
        if (MediaBuffer_dataSize(buffer.get()) == 0) {
            const auto taken = std::min<size_t>(bytes.size(), piece);
            MediaBuffer_clear(buffer.get());
            if (!MediaBuffer_append(buffer.get(), bytes.data(), static_cast<int32_t>(taken))) return;
            bytes = bytes.subspan(taken);
        }
        // Attempts to push count too, so an input that stays full cannot keep the loop going.
        ++steps;
        if (!Transcoder_push(transcoder, 0, pushed.get()) &&
            FailedOtherThan(transcoder, KST_TRANSCODER_ERROR_INPUT_FULL))
            return;
        while (Pulls(transcoder, pulled.get(), steps)) continue;
        // Pulling normally stops for want of input, and a full input is worth another attempt. Any
        // other error ends the job.
        if (FailedOtherThan(transcoder, KST_TRANSCODER_ERROR_INPUT_NEEDED) &&
            FailedOtherThan(transcoder, KST_TRANSCODER_ERROR_INPUT_FULL))
            return;
    }
    // A null sample ends the input, which lets the transcoder give out what it still holds. If the
    // steps are used up, the loop after it stops before its first pull.
    if (!Transcoder_push(transcoder, 0, nullptr)) return;
    while (Pulls(transcoder, pulled.get(), steps)) continue;
}

// What the probe would have refused is left out of the chains.
void ExcludeImmodest(int32_t inputIndex, void* transcoder) {
    const KstMediaSocket* input =
        MediaSocketList_at(Transcoder_inputs(static_cast<KstTranscoder*>(transcoder)), inputIndex);
    if (IsModest(input)) return;
    // One immodest pin is enough to disconnect all pins of its input.
    for (int32_t i = 0; i < MediaPinList_count(MediaSocket_pins(input)); ++i)
        MediaPin_setConnection(MediaPinList_at(MediaSocket_pins(input), i), -1);
}

// A job without a probe: the bytes go in as they come, and the pins appear when the demultiplexer has found them.
void Push(std::span<const uint8_t> bytes, int32_t streamType, uint8_t job) {
    const auto input = Adopt(kst_create_media_socket());
    MediaSocket_setStreamType(input.get(), streamType);
    const auto output = Adopt(kst_create_media_socket());
    DescribeOutput(output.get(), kTargets[job & 1], (job & 0x04) != 0);

    const auto transcoder = Adopt(kst_create_transcoder());
    MediaSocketList_add(Transcoder_inputs(transcoder.get()), input.get());
    MediaSocketList_add(Transcoder_outputs(transcoder.get()), output.get());
    // The pins are unknown until the job runs, so IsModest cannot be asked beforehand as it is for
    // a probed input.
    Transcoder_setInputChangeCallback(transcoder.get(), ExcludeImmodest, transcoder.get());
    // The top three bits give pieces of 1 to 6980 bytes: a job of 0x50 has 2 there, and so 1995.
    PushAndPull(transcoder.get(), bytes, 1 + (job >> 5) * 997);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || (!kst_is_initialized() && !kst_initialize())) return 0;
    // Bits 0 and 1 choose the target, bit 2 the conversion, bit 3 a late start, bit 4 pushing and
    // the rest the size of the pieces. 0x0E is thus a probed job that converts into MP4 and starts
    // late. The byte remains part of the stream as well.
    const uint8_t job = data[size - 1];
    const int32_t type = TypeOf({reinterpret_cast<const char*>(data), size});
    // The bit is a request: an input of another type is probed in spite of it.
    if ((job & 0x10) != 0 && std::ranges::find(kPushedTypes, type) != std::end(kPushedTypes)) {
        Push({data, size}, type, job);
        return 0;
    }
    const Target& target = kTargets[job % std::size(kTargets)];
    const bool converts = (job & 0x04) != 0;
    const bool startsLate = (job & 0x08) != 0;

    MemoryStream source{{data, size}};
    const auto input = Probe(source, type);
    if (!input || !IsModest(input.get())) return 0;
    MediaSocket_setTimePosition(input.get(), startsLate ? 0.1 : 0.0);

    // Declared before the output and the transcoder, and so destroyed after them, because their
    // callbacks point to it.
    MemoryStream sink;
    const auto output = Adopt(kst_create_media_socket());
    DescribeOutput(output.get(), target, converts);
    if (target.container != 0) sink.AttachTo(output.get());

    const auto transcoder = Adopt(kst_create_transcoder());
    MediaSocketList_add(Transcoder_inputs(transcoder.get()), input.get());
    MediaSocketList_add(Transcoder_outputs(transcoder.get()), output.get());
    // Must agree with the condition above: an output without a stream is pulled, and one with a
    // stream is run.
    Drive(transcoder.get(), /*pulls=*/target.container == 0);
    return 0;
}

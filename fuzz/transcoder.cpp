// Drives whole jobs through the C interface, from memory to memory. The input's signature chooses its type, and its
// last byte the job.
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

struct Signature {
    size_t offset;
    std::string_view bytes;
    int32_t streamType;
};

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
    {0, "\xFF\xF1", KST_STREAM_TYPE_AAC},
    {0, "\x0B\x77", KST_STREAM_TYPE_AC3},
    {0, "", KST_STREAM_TYPE_MPEG_AUDIO},
};

// What a job makes of the first audio and the first video stream. A type of 0 copies.
struct Target {
    int32_t container;
    int32_t audio;
    int32_t video;
};

constexpr Target kTargets[] = {
    {0, KST_STREAM_TYPE_LPCM, KST_STREAM_TYPE_UNCOMPRESSED_VIDEO},
    {0, 0, 0},
    {KST_STREAM_TYPE_MP4, 0, 0},
    {KST_STREAM_TYPE_MPEG_TS, 0, 0},
};

template <class Object>
std::shared_ptr<Object> Adopt(Object* object) {
    return {object, Reference_release};
}

// Reads from `bytes`; what is written is only counted.
struct MemoryStream {
    std::span<const uint8_t> bytes{};
    int64_t position = 0;
    int64_t size = std::ssize(bytes);
    int64_t written = 0;

    static MemoryStream& Of(void* context) { return *static_cast<MemoryStream*>(context); }

    static KstBool Read(void* buffer, int32_t count, int32_t* taken, void* context) {
        MemoryStream& self = Of(context);
        *taken = static_cast<int32_t>(std::clamp<int64_t>(std::ssize(self.bytes) - self.position, 0, count));
        if (*taken > 0) std::memcpy(buffer, &self.bytes[self.position], *taken);
        self.position += *taken;
        return true;
    }

    static KstBool Write(const void* /*buffer*/, int32_t count, void* context) {
        MemoryStream& self = Of(context);
        self.position += count;
        self.size = std::max(self.size, self.position);
        self.written += count;
        return self.written < kMostOutputBytes;
    }

    static KstBool Seek(int64_t position, void* context) {
        if (position >= 0) Of(context).position = position;
        return position >= 0;
    }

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
        return bytes.substr(std::min(signature.offset, bytes.size())).starts_with(signature.bytes);
    };
    return std::ranges::find_if(kSignatures, matches)->streamType;
}

std::shared_ptr<KstMediaSocket> Probe(MemoryStream& stream, int32_t streamType) {
    const auto info = Adopt(kst_create_media_info());
    KstMediaSocket* socket = MediaSocketList_at(MediaInfo_inputs(info.get()), 0);
    stream.AttachTo(socket);
    MediaSocket_setStreamType(socket, streamType);
    auto found = Adopt(kst_create_media_socket_from_media_info(info.get()));
    stream.position = 0;
    return found;
}

bool IsModest(const KstMediaSocket* input) {
    for (int32_t i = 0; i < MediaPinList_count(MediaSocket_pins(input)); ++i) {
        const KstStreamInfo* info = MediaPin_streamInfo(MediaPinList_at(MediaSocket_pins(input), i));
        if (int64_t{VideoStreamInfo_frameWidth(info)} * VideoStreamInfo_frameHeight(info) > kMostPixels) return false;
        if (const int32_t rate = AudioStreamInfo_sampleRate(info); rate > 0 && rate < kLowestSampleRate) return false;
    }
    return true;
}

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
    AudioStreamInfo_setSampleRate(audio, 8000);
    AudioStreamInfo_setChannels(audio, 1);
    VideoStreamInfo_setFrameWidth(video, 48);
    VideoStreamInfo_setFrameHeight(video, 32);
    VideoStreamInfo_setFrameRate(video, 15);
}

void Drive(KstTranscoder* transcoder, bool pulls) {
    int steps = 0;
    const auto goOn = [](double /*time*/, void* count) -> KstBool { return ++*static_cast<int*>(count) < kMostSteps; };
    Transcoder_setContinueCallback(transcoder, goOn, &steps);
    if (!Transcoder_open(transcoder)) return;
    if (!pulls) Transcoder_run(transcoder);

    const auto sample = Adopt(kst_create_media_sample());
    while (pulls && steps < kMostSteps && Transcoder_pull(transcoder, nullptr, sample.get())) ++steps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || (!kst_is_initialized() && !kst_initialize())) return 0;
    const uint8_t job = data[size - 1];
    const Target& target = kTargets[job % std::size(kTargets)];
    const bool converts = (job & 0x04) != 0;
    const bool startsLate = (job & 0x08) != 0;

    MemoryStream source{{data, size}};
    const auto input = Probe(source, TypeOf({reinterpret_cast<const char*>(data), size}));
    if (!input || !IsModest(input.get())) return 0;
    MediaSocket_setTimePosition(input.get(), startsLate ? 0.1 : 0.0);

    MemoryStream sink;
    const auto output = Adopt(kst_create_media_socket());
    DescribeOutput(output.get(), target, converts);
    if (target.container != 0) sink.AttachTo(output.get());

    const auto transcoder = Adopt(kst_create_transcoder());
    MediaSocketList_add(Transcoder_inputs(transcoder.get()), input.get());
    MediaSocketList_add(Transcoder_outputs(transcoder.get()), output.get());
    Drive(transcoder.get(), /*pulls=*/target.container == 0);
    return 0;
}

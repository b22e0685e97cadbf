// Runs one job through the C interface, for the speed table.
#include <kestrune/kestrune.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage = R"(Usage: bench_convert INPUT OUTPUT [OPTION FIELDS]...

  --preset NAME                  starts the output from a preset
  --audio FIELDS, --video FIELDS adds a pin to the output, or changes the preset's
  --out FIELDS                   describes the output socket
  --in-audio, --in-video, --in   the same for an input that cannot be probed
  --push BYTES                   pushes the input in pieces of so many bytes (its type from --in type=...)

OUTPUT is overwritten. Without pins or preset, the first video and audio streams are copied. An input pin starts
as 16 bits or as progressive 4:2:0. FIELDS are KEY=VALUE, separated by commas:
  sockets  type subtype start
  pins     type subtype bitrate mode, and rate channels bits flags, or size=WxH ratio=WxH fps color scan
  both     any NAMED_PARAMETER with an integer or a float
A type is a number or one of: lpcm alaw mulaw g726 mpa aac vorbis wma yuv mpeg1 mpeg2 mpeg4 h261 h263 h264 vc1 vp8

  bench_convert in.yuv out.h264 --in-video type=yuv,size=1280x720,fps=25 --video type=h264,ENCODER_H264_NUM_B_FRAMES=2
)";

// ToInteger looks these names up for any integer it reads, so a name works for subtype or a named
// parameter as well as for type.
const std::map<std::string, int32_t> kStreamTypes = {
    {"lpcm", KST_STREAM_TYPE_LPCM},
    {"alaw", KST_STREAM_TYPE_ALAW_PCM},
    {"mulaw", KST_STREAM_TYPE_MULAW_PCM},
    {"g726", KST_STREAM_TYPE_G726_ADPCM},
    {"mpa", KST_STREAM_TYPE_MPEG_AUDIO},
    {"aac", KST_STREAM_TYPE_AAC},
    {"vorbis", KST_STREAM_TYPE_VORBIS},
    {"wma", KST_STREAM_TYPE_WMA},
    {"yuv", KST_STREAM_TYPE_UNCOMPRESSED_VIDEO},
    {"mpeg1", KST_STREAM_TYPE_MPEG1_VIDEO},
    {"mpeg2", KST_STREAM_TYPE_MPEG2_VIDEO},
    {"mpeg4", KST_STREAM_TYPE_MPEG4_VIDEO},
    {"h261", KST_STREAM_TYPE_H261},
    {"h263", KST_STREAM_TYPE_H263},
    {"h264", KST_STREAM_TYPE_H264},
    {"vc1", KST_STREAM_TYPE_VC1},
    {"vp8", KST_STREAM_TYPE_VP8},
};

using Setter = KstBool (*)(KstStreamInfo*, int32_t);

// DescribePin tries this table before kPairFields and fps. Only a key that none of them knows
// reaches AddParameter.
const std::map<std::string, Setter> kIntegerFields = {
    {"type", StreamInfo_setStreamType},         {"subtype", StreamInfo_setStreamSubType},
    {"bitrate", StreamInfo_setBitrate},         {"mode", StreamInfo_setBitrateMode},
    {"rate", AudioStreamInfo_setSampleRate},    {"channels", AudioStreamInfo_setChannels},
    {"bits", AudioStreamInfo_setBitsPerSample}, {"flags", AudioStreamInfo_setPcmFlags},
    {"color", VideoStreamInfo_setColorFormat},  {"scan", VideoStreamInfo_setScanType},
};

// The first setter gets the number before the x, the second the number after it.
const std::map<std::string, std::pair<Setter, Setter>> kPairFields = {
    {"size", {VideoStreamInfo_setFrameWidth, VideoStreamInfo_setFrameHeight}},
    {"ratio", {VideoStreamInfo_setDisplayRatioWidth, VideoStreamInfo_setDisplayRatioHeight}},
};

// Takes over the reference that a kst_create_ function returns, and drops it with the last copy of
// the pointer, also when an exception unwinds the stack. A shared_ptr built with a deleter calls
// it for a null pointer too, so Reference_release also receives the null of an unknown preset.
template <class Object>
std::shared_ptr<Object> Adopt(Object* object) {
    return {object, Reference_release};
}

// Base 0 lets the prefix choose the base: "16" and "0x10" both give 16. Text that is neither a
// known name nor a number makes std::stoi throw, which ends the job in main.
int32_t ToInteger(const std::string& text) {
    return kStreamTypes.contains(text) ? kStreamTypes.at(text) : std::stoi(text, nullptr, 0);
}

// Splits "type=h264,size=1280x720" into {type, h264} and {size, 1280x720}. The order of the text
// is kept and repeated keys stay, so when the callers apply the fields in turn, the last value for
// a key wins. Empty text gives no fields, which lets an option add a pin without describing it.
std::vector<std::pair<std::string, std::string>> ParseFields(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::istringstream stream(text);
    // The delimiters alternate: a key runs to the next '=', its value to the next ',' or the end.
    // A comma at the very end adds no field, because the next read of a key finds nothing.
    for (std::string key, value; std::getline(stream, key, '=') && std::getline(stream, value, ',');) {
        fields.emplace_back(key, value);
    }
    return fields;
}

// The parameter goes first, so that it overrides a preset's.
void AddParameter(KstParameterList* list, const std::string& name, const std::string& value) {
    // Named parameters start with a capital and the built-in fields do not, so a misspelt field
    // such as "bitrat" is refused here instead of becoming a parameter.
    if (name.empty() || name[0] < 'A' || name[0] > 'Z') throw std::invalid_argument("unknown field " + name);
    // The point alone decides the kind of parameter: "2" makes an integer one, "2.0" a float one.
    const bool integer = value.find('.') == std::string::npos;
    const auto parameter = Adopt(integer ? kst_create_int_parameter() : kst_create_float_parameter());
    Parameter_setName(parameter.get(), name.c_str());
    if (integer) {
        IntParameter_setValue(parameter.get(), ToInteger(value));
    } else {
        FloatParameter_setValue(parameter.get(), std::stod(value));
    }
    ParameterList_insert(list, 0, parameter.get());
}

void DescribeSocket(KstMediaSocket* socket, const std::string& fields) {
    for (const auto& [key, value] : ParseFields(fields)) {
        if (key == "type") {
            MediaSocket_setStreamType(socket, ToInteger(value));
        } else if (key == "subtype") {
            MediaSocket_setStreamSubType(socket, ToInteger(value));
        } else if (key == "start") {
            MediaSocket_setTimePosition(socket, std::stod(value));
        } else {
            AddParameter(MediaSocket_params(socket), key, value);
        }
    }
}

// The pointer returned is borrowed. This function's own reference ends on return, and the pin
// lives on through the socket's list, so callers must not release it.
KstMediaPin* AddPin(KstMediaSocket* socket, int32_t mediaType) {
    const auto pin = Adopt(kst_create_media_pin());
    const bool audio = mediaType == KST_MEDIA_TYPE_AUDIO;
    // The temporary from the inner Adopt lives to the end of the full expression, so its reference
    // is dropped only after the pin has been given the description.
    MediaPin_setStreamInfo(pin.get(),
                           Adopt(audio ? kst_create_audio_stream_info() : kst_create_video_stream_info()).get());
    MediaPinList_add(MediaSocket_pins(socket), pin.get());
    return pin.get();
}

// Returns the first pin of the kind. That is how --video changes a preset's video pin, and why a
// second --video goes on with the same pin instead of adding another.
KstMediaPin* FindOrAddPin(KstMediaSocket* socket, int32_t mediaType) {
    const KstMediaPinList* pins = MediaSocket_pins(socket);
    for (int32_t i = 0; i < MediaPinList_count(pins); ++i) {
        if (StreamInfo_mediaType(MediaPin_streamInfo(MediaPinList_at(pins, i))) == mediaType)
            return MediaPinList_at(pins, i);
    }
    return AddPin(socket, mediaType);
}

void DescribePin(KstMediaPin* pin, const std::string& fields) {
    KstStreamInfo* info = MediaPin_streamInfo(pin);
    for (const auto& [key, value] : ParseFields(fields)) {
        if (kIntegerFields.contains(key)) {
            kIntegerFields.at(key)(info, ToInteger(value));
        } else if (kPairFields.contains(key)) {
            // std::stoi stops at the x, so "1280x720" gives 1280 here and "720" is left for the
            // second setter. Without an x, find returns npos, npos + 1 wraps to 0 and the whole
            // value is used twice: size=640 means 640x640.
            kPairFields.at(key).first(info, std::stoi(value));
            kPairFields.at(key).second(info, std::stoi(value.substr(value.find('x') + 1)));
        } else if (key == "fps") {
            VideoStreamInfo_setFrameRate(info, std::stod(value));
        } else {
            AddParameter(MediaPin_params(pin), key, value);
        }
    }
}

void ApplyOption(const std::string& option, const std::string& fields, KstMediaSocket* input, KstMediaSocket* output) {
    if (option == "--in") return DescribeSocket(input, fields);
    if (option == "--out") return DescribeSocket(output, fields);
    if (option == "--audio") return DescribePin(FindOrAddPin(output, KST_MEDIA_TYPE_AUDIO), fields);
    if (option == "--video") return DescribePin(FindOrAddPin(output, KST_MEDIA_TYPE_VIDEO), fields);
    // Unlike the output options, the input ones add a pin each time, so repeating one describes a
    // further stream. The defaults stand in front so that the user's fields override them:
    // "bits=16,bits=24" ends at 24.
    if (option == "--in-audio") return DescribePin(AddPin(input, KST_MEDIA_TYPE_AUDIO), "bits=16," + fields);
    if (option == "--in-video") return DescribePin(AddPin(input, KST_MEDIA_TYPE_VIDEO), "color=6,scan=1," + fields);
    // These two pass without effect, since Convert looks them up itself.
    if (option != "--preset" && option != "--push") throw std::invalid_argument("unknown option " + option);
}

std::string Narrow(const KstChar16* text) {
    return std::filesystem::path(text).string();
}

bool IsError(KstTranscoder* transcoder, uint32_t facility, uint32_t code) {
    const KstErrorInfo* error = Transcoder_error(transcoder);
    return ErrorInfo_facility(error) == facility && ErrorInfo_code(error) == code;
}

// The file's bytes, pushed in pieces; the transcoder writes the output file as they go.
bool Push(KstTranscoder* transcoder, const std::filesystem::path& inputFile, size_t pieceSize) {
    // file_size throws if the file does not exist, so that case leaves through the exception and
    // not through the false below. The vector is declared before buffer and sample, and is
    // therefore destroyed after them.
    std::vector<uint8_t> bytes(std::filesystem::file_size(inputFile));
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(inputFile.c_str(), "rb"), std::fclose);
    if (!file || std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return false;

    const auto buffer = Adopt(kst_create_media_buffer(0));
    const auto sample = Adopt(kst_create_media_sample());
    MediaSample_setBuffer(sample.get(), buffer.get());
    for (size_t offset = 0; offset < bytes.size(); offset += pieceSize) {
        // The last piece may be shorter: 10 bytes in pieces of 4 go as 4, 4 and 2.
        const size_t size = std::min(pieceSize, bytes.size() - offset);
        MediaBuffer_attach(buffer.get(), bytes.data() + offset, static_cast<int32_t>(size), 1);
        // The buffer's data size tells what is still to be taken. A full input is no failure, and
        // the same sample is offered again with what remains; any other error ends the job.
        while (MediaBuffer_dataSize(buffer.get()) > 0) {
            if (!Transcoder_push(transcoder, 0, sample.get()) &&
                !IsError(transcoder, KST_FACILITY_TRANSCODER, KST_TRANSCODER_ERROR_INPUT_FULL))
                return false;
        }
    }
    // The null sample follows the last piece, and its result becomes the function's. An empty file
    // skips the loop and comes straight here.
    return Transcoder_push(transcoder, 0, nullptr);
}

void Convert(const std::filesystem::path& inputFile, const std::filesystem::path& outputFile,
             const std::multimap<std::string, std::string>& options) {
    const auto preset = options.find("--preset");
    const auto input = Adopt(kst_create_media_socket());
    const auto output = Adopt(preset == options.end() ? kst_create_media_socket()
                                                      : kst_create_media_socket_from_preset(preset->second.c_str()));
    // This has to come before the first use of output, which is null if the preset was not found.
    if (!output) throw std::invalid_argument("unknown preset");
    MediaSocket_setFile(input.get(), inputFile.u16string().c_str());
    MediaSocket_setFile(output.get(), outputFile.u16string().c_str());
    // The multimap hands the options over sorted by name, not in the order of the command line;
    // only repeats of one option keep their order. The preset is already loaded, so it may stand
    // anywhere among the arguments.
    for (const auto& [option, fields] : options) ApplyOption(option, fields, input.get(), output.get());
    if (MediaPinList_count(MediaSocket_pins(output.get())) == 0) {
        AddPin(output.get(), KST_MEDIA_TYPE_VIDEO);
        AddPin(output.get(), KST_MEDIA_TYPE_AUDIO);
    }

    // By now the options have been read, so a mistake in them leaves the old output in place. The
    // test for a regular file spares directories and devices such as /dev/null.
    if (std::filesystem::is_regular_file(outputFile)) std::filesystem::remove(outputFile);
    const auto transcoder = Adopt(kst_create_transcoder());
    const auto push = options.find("--push");
    // A socket without a file is served by the application, here by Push.
    if (push != options.end()) MediaSocket_setFile(input.get(), nullptr);
    MediaSocketList_add(Transcoder_inputs(transcoder.get()), input.get());
    MediaSocketList_add(Transcoder_outputs(transcoder.get()), output.get());
    const bool done = Transcoder_open(transcoder.get()) &&
                      (push == options.end() ? Transcoder_run(transcoder.get())
                                             : Push(transcoder.get(), inputFile, std::stoul(push->second)));
    if (!done) {
        const KstErrorInfo* error = Transcoder_error(transcoder.get());
        // The texts are copied into the exception before unwinding releases the transcoder that
        // owns the error.
        throw std::runtime_error(Narrow(ErrorInfo_message(error)) + " " + Narrow(ErrorInfo_hint(error)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The program name, two files and pairs of option and fields make an odd count: 3, 5, 7. An
    // even one means an option without its fields.
    if (argc < 3 || argc % 2 == 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        std::multimap<std::string, std::string> options;
        for (int i = 3; i < argc; i += 2) options.emplace(argv[i], argv[i + 1]);
        kst_initialize();
        Convert(argv[1], argv[2], options);
        // Convert has released its objects by the time it returns, so none of them outlives the
        // library.
        kst_shutdown();
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_convert: %s\n", failure.what());
        return 1;
    }
}

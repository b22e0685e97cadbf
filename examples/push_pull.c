/* push_pull VIDEO.h264 AUDIO.aac

   Encodes two seconds of generated pictures and sound: pushes them from memory, pulls the coded packets, and writes
   those to two files itself. */
#include <math.h>

#include "common.h"

enum { VIDEO, AUDIO }; /* The indexes of the sockets, among the inputs and among the outputs. */
/* The sample rate divides evenly by the frame rate: 48000 / 25 gives 1920 samples, exactly the
   length of one picture, so sound and pictures stay in step without a remainder. */
enum { WIDTH = 320, HEIGHT = 240, FRAME_RATE = 25, FRAMES = 50, SAMPLE_RATE = 48000, TONE = 440 };

/* Sockets without file or stream are served by the application. Inputs are described in full; outputs follow them. */
static void add_sockets(KstTranscoder* transcoder) {
    /* The order of adding must follow the enum, video first and then audio, in both lists. The
       indexes select the input in push_all and the file in pull_all, so swapping two sockets would
       send data to the wrong place. */
    KstMediaSocketList* inputs = Transcoder_inputs(transcoder);
    /* add_socket and add_pin have already given up the references, so pictures is only lent for
       setting its fields and is not released here. */
    KstStreamInfo* pictures = add_pin(add_socket(inputs, kst_create_media_socket()), kst_create_video_stream_info());
    StreamInfo_setStreamType(pictures, KST_STREAM_TYPE_UNCOMPRESSED_VIDEO);
    VideoStreamInfo_setFrameWidth(pictures, WIDTH);
    VideoStreamInfo_setFrameHeight(pictures, HEIGHT);
    VideoStreamInfo_setFrameRate(pictures, FRAME_RATE);
    VideoStreamInfo_setColorFormat(pictures, KST_COLOR_FORMAT_YUV420);
    VideoStreamInfo_setScanType(pictures, KST_SCAN_TYPE_PROGRESSIVE);

    KstStreamInfo* sound = add_pin(add_socket(inputs, kst_create_media_socket()), kst_create_audio_stream_info());
    StreamInfo_setStreamType(sound, KST_STREAM_TYPE_LPCM);
    AudioStreamInfo_setSampleRate(sound, SAMPLE_RATE);
    AudioStreamInfo_setChannels(sound, 1);
    AudioStreamInfo_setBitsPerSample(sound, 16);

    KstMediaSocketList* outputs = Transcoder_outputs(transcoder);
    KstStreamInfo* h264 = add_pin(add_socket(outputs, kst_create_media_socket()), kst_create_video_stream_info());
    StreamInfo_setStreamType(h264, KST_STREAM_TYPE_H264);
    StreamInfo_setBitrate(h264, 500000);

    KstStreamInfo* aac = add_pin(add_socket(outputs, kst_create_media_socket()), kst_create_audio_stream_info());
    StreamInfo_setStreamType(aac, KST_STREAM_TYPE_AAC);
    StreamInfo_setBitrate(aac, 64000);
}

/* Tells an expected stop from a real failure. Ask right after the call that returned false, before
   another call on the transcoder. */
static int is_error(const KstTranscoder* transcoder, uint32_t facility, uint32_t code) {
    const KstErrorInfo* error = Transcoder_error(transcoder);
    return ErrorInfo_facility(error) == facility && ErrorInfo_code(error) == code;
}

/* Pulls until the transcoder wants more input, or has ended. */
static KstBool pull_all(KstTranscoder* transcoder, FILE** files) {
    /* One sample serves all pulls. Each successful pull fills it and sets output to the index of
       the socket that the packet belongs to. */
    KstMediaSample* sample = kst_create_media_sample();
    int32_t output = 0;
    while (Transcoder_pull(transcoder, &output, sample)) {
        /* Borrowed from the sample, so it is not released. */
        const KstMediaBuffer* buffer = MediaSample_buffer(sample);
        fwrite(MediaBuffer_data(buffer), 1, (size_t)MediaBuffer_dataSize(buffer), files[output]);
    }
    Reference_release(sample);
    /* The loop ends on any false, so the error decides: wanting input or having reached the end is
       success, anything else is a failure. */
    return is_error(transcoder, KST_FACILITY_TRANSCODER, KST_TRANSCODER_ERROR_INPUT_NEEDED) ||
           is_error(transcoder, KST_FACILITY_CODEC, KST_CODEC_ERROR_END_OF_STREAM);
}

/* A push may take only part of the data, or none. Pulling makes room for the rest. */
static KstBool push_all(KstTranscoder* transcoder, int32_t input, void* data, int32_t size, double time, FILE** files) {
    KstMediaBuffer* buffer = kst_create_media_buffer(0);
    KstMediaSample* sample = kst_create_media_sample();
    MediaBuffer_attach(buffer, data, size, 1);
    MediaSample_setBuffer(sample, buffer);
    MediaSample_setStartTime(sample, time);

    KstBool going = 1;
    /* The buffer's data size falls as the transcoder takes bytes, and the loop offers the same
       sample until nothing is left. */
    while (going && MediaBuffer_dataSize(buffer) > 0) {
        going = Transcoder_push(transcoder, input, sample) ||
                is_error(transcoder, KST_FACILITY_TRANSCODER, KST_TRANSCODER_ERROR_INPUT_FULL);
        /* Pulls after every push, including one that took everything, so that finished packets are
           written before the next data arrive. After a real error it pulls nothing more and the
           loop ends. */
        going = going && pull_all(transcoder, files);
    }
    Reference_release(sample);
    Reference_release(buffer);
    return going;
}

static KstBool encode(KstTranscoder* transcoder, FILE** files) {
    /* 4:2:0 needs a full plane of brightness and two colour planes of a quarter each: 76800 + 2 *
       19200 = 115200 bytes. Static storage keeps both arrays off the stack. */
    static uint8_t picture[WIDTH * HEIGHT * 3 / 2];
    static int16_t sound[SAMPLE_RATE / FRAME_RATE];
    const double pi = acos(-1.0);
    /* 128 is neutral colour. The loop below rewrites only the first WIDTH * HEIGHT bytes, so the
       colour planes stay grey. */
    memset(picture, 128, sizeof picture);

    for (int frame = 0; frame < FRAMES; ++frame) {
        const double time = (double)frame / FRAME_RATE;
        /* A diagonal ramp that moves on by 4 levels a picture. The cast wraps it at 256: the last
           pixel of frame 49 is 319 + 239 + 196 = 754, stored as 242. */
        for (int i = 0; i < WIDTH * HEIGHT; ++i) picture[i] = (uint8_t)(i % WIDTH + i / WIDTH + 4 * frame);
        for (int i = 0; i < SAMPLE_RATE / FRAME_RATE; ++i) {
            /* The phase comes from the time since the start, not since the block began, so the
               tone continues without a jump from one block to the next. */
            sound[i] = (int16_t)(8000 * sin(2 * pi * TONE * (time + (double)i / SAMPLE_RATE)));
        }
        /* Picture and sound of the same moment go in together, so neither input runs ahead by more
           than one frame. */
        if (!push_all(transcoder, VIDEO, picture, sizeof picture, time, files)) return 0;
        if (!push_all(transcoder, AUDIO, sound, sizeof sound, time, files)) return 0;
    }
    /* The encoders still hold a few frames. */
    return Transcoder_endOfStream(transcoder, VIDEO) && Transcoder_endOfStream(transcoder, AUDIO) &&
           pull_all(transcoder, files);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: push_pull VIDEO.h264 AUDIO.aac\n", stderr);
        return 2;
    }
    /* In the order of the enum, since pull_all picks the file by the output's index. */
    FILE* files[] = {fopen(argv[1], "wb"), fopen(argv[2], "wb")};
    if (!files[VIDEO] || !files[AUDIO]) {
        perror("push_pull");
        return EXIT_FAILURE;
    }

    kst_initialize();
    KstTranscoder* transcoder = kst_create_transcoder();
    add_sockets(transcoder);
    const KstBool encoded = Transcoder_open(transcoder) && encode(transcoder, files);
    if (!encoded) print_error(Transcoder_error(transcoder));
    Reference_release(transcoder);
    kst_shutdown();

    /* pull_all does not check fwrite, so ferror catches its failures here. fclose is tested as
       well, because the last buffered bytes may fail only when they are flushed. */
    const int unwritten = ferror(files[VIDEO]) || ferror(files[AUDIO]) || fclose(files[VIDEO]) || fclose(files[AUDIO]);
    if (unwritten) perror("push_pull");
    return encoded && !unwritten ? EXIT_SUCCESS : EXIT_FAILURE;
}

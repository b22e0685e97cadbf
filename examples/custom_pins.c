/* custom_pins: converts in.ts of the current folder to small.mp4, with pins described by hand instead of a preset. */
#include <kestrune/kestrune.h>
#include <stdio.h>

/* Adds an integer parameter to a list. The list takes its own reference. */
static void add_int(KstParameterList* list, const char* name, int64_t value) {
    KstIntParameter* parameter = kst_create_int_parameter();
    IntParameter_setName(parameter, name);
    IntParameter_setValue(parameter, value);
    ParameterList_add(list, parameter);
    Reference_release(parameter);
}

/* Adds a pin with this description to the socket, and returns the pin, which the socket holds. */
static KstMediaPin* add_pin(KstMediaSocket* socket, KstStreamInfo* description) {
    KstMediaPin* pin = kst_create_media_pin();
    MediaPin_setStreamInfo(pin, description);
    MediaPinList_add(MediaSocket_pins(socket), pin);
    Reference_release(description);
    Reference_release(pin);
    return pin;
}

static void print_error(const KstErrorInfo* error) {
    fprintf(stderr, "error %u:%u: ", ErrorInfo_facility(error), ErrorInfo_code(error));
    for (const KstChar16* c = ErrorInfo_message(error); *c; ++c) fputc(*c < 128 ? *c : '?', stderr);
    fputc('\n', stderr);
}

int main(void) {
    if (!kst_initialize()) return 1;

    KstMediaSocket* input = kst_create_media_socket();
    MediaSocket_setFile(input, u"in.ts");

    KstMediaSocket* output = kst_create_media_socket();
    MediaSocket_setFile(output, u"small.mp4");
    MediaSocket_setStreamType(output, KST_STREAM_TYPE_MP4);
    add_int(MediaSocket_params(output), KST_PARAM_MUXER_MP4_FAST_START, 1);

    /* Fields left at 0, here the frame rate, follow the input. */
    KstVideoStreamInfo* video = kst_create_video_stream_info();
    StreamInfo_setStreamType(video, KST_STREAM_TYPE_H264);
    VideoStreamInfo_setFrameWidth(video, 640);
    VideoStreamInfo_setFrameHeight(video, 360);
    StreamInfo_setBitrate(video, 800000);
    KstParameterList* h264 = MediaPin_params(add_pin(output, video));
    add_int(h264, KST_PARAM_ENCODER_H264_PROFILE_IDC, 100);
    add_int(h264, KST_PARAM_ENCODER_H264_NUM_B_FRAMES, 2);

    KstAudioStreamInfo* audio = kst_create_audio_stream_info();
    StreamInfo_setStreamType(audio, KST_STREAM_TYPE_AAC);
    AudioStreamInfo_setChannels(audio, 1);
    StreamInfo_setBitrate(audio, 64000);
    add_pin(output, audio);

    KstTranscoder* transcoder = kst_create_transcoder();
    MediaSocketList_add(Transcoder_inputs(transcoder), input);
    MediaSocketList_add(Transcoder_outputs(transcoder), output);
    const KstBool done = Transcoder_open(transcoder) && Transcoder_run(transcoder);
    if (!done) print_error(Transcoder_error(transcoder));
    Transcoder_close(transcoder);

    Reference_release(transcoder);
    Reference_release(output);
    Reference_release(input);
    kst_shutdown();
    return !done;
}

/* transcode INPUT OUTPUT [PRESET]

   Converts a file as one of the presets of <kestrune/presets.h> says; without one, copies its audio and video streams
   into the container that OUTPUT's extension names. Ctrl-C stops early and leaves a playable file. */
#include <signal.h>

#include "common.h"

static volatile sig_atomic_t interrupted = 0;

static void on_interrupt(int number) {
    (void)number;
    interrupted = 1;
}

static KstBool should_continue(double time, void* user_data) {
    (void)time;
    (void)user_data;
    return !interrupted;
}

static void show_progress(double time, double total, void* user_data) {
    static const char bar[] = "########################################";
    const int width = (int)sizeof bar - 1;
    const double share = time < total ? time / total : total > 0;
    fprintf(user_data, "\r[%-*.*s] %.1f s", width, (int)(share * width), bar, time);
}

static void show_end(int32_t status, void* user_data) {
    (void)status;
    fputs(interrupted ? " stopped" : " done", user_data);
}

/* A pin that describes nothing takes the input's stream as it is. */
static void add_copying_pins(KstMediaSocket* output, const KstMediaSocket* input) {
    const KstMediaPinList* pins = MediaSocket_pins(input);
    for (int32_t i = 0; i < MediaPinList_count(pins); ++i) {
        const int32_t type = StreamInfo_mediaType(MediaPin_streamInfo(MediaPinList_at(pins, i)));
        if (type == KST_MEDIA_TYPE_AUDIO) add_pin(output, kst_create_audio_stream_info());
        if (type == KST_MEDIA_TYPE_VIDEO) add_pin(output, kst_create_video_stream_info());
    }
}

/* A new socket with a pin for each of the file's streams, or null. */
static KstMediaSocket* probe(const char* file) {
    KstMediaInfo* info = kst_create_media_info();
    set_file(MediaSocketList_at(MediaInfo_inputs(info), 0), file);
    KstMediaSocket* socket = kst_create_media_socket_from_media_info(info);
    if (!socket) print_error(MediaInfo_error(info));
    Reference_release(info);
    return socket;
}

static KstBool transcode(KstTranscoder* transcoder, const char* from, const char* to, const char* preset) {
    KstMediaSocket* output = preset ? kst_create_media_socket_from_preset(preset) : kst_create_media_socket();
    if (!output) {
        fprintf(stderr, "error: there is no preset \"%s\"; see <kestrune/presets.h>\n", preset);
        return 0;
    }
    set_file(add_socket(Transcoder_outputs(transcoder), output), to);

    KstMediaSocket* input = probe(from);
    if (!input) return 0;
    add_socket(Transcoder_inputs(transcoder), input);
    if (!preset) add_copying_pins(output, input);

    Transcoder_setProgressCallback(transcoder, show_progress, stderr);
    Transcoder_setStatusCallback(transcoder, show_end, stderr);
    Transcoder_setContinueCallback(transcoder, should_continue, NULL);
    signal(SIGINT, on_interrupt);

    KstBool succeeded = Transcoder_open(transcoder);
    if (succeeded) {
        succeeded = Transcoder_run(transcoder);
        fputc('\n', stderr);
    }
    if (!succeeded) print_error(Transcoder_error(transcoder));
    Transcoder_close(transcoder);
    return succeeded;
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fputs("usage: transcode INPUT OUTPUT [PRESET]\n", stderr);
        return 2;
    }
    kst_initialize();
    KstTranscoder* transcoder = kst_create_transcoder();
    const KstBool succeeded = transcode(transcoder, argv[1], argv[2], argv[3]);
    Reference_release(transcoder);
    kst_shutdown();
    return succeeded ? EXIT_SUCCESS : EXIT_FAILURE;
}

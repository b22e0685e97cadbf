/*
 * Converts in.ts of the current folder to out.mp4 with a preset's settings: the two sockets are
 * added to a transcoder, which is opened and run, and all three references are released before the
 * library shuts down.
 */
#include <kestrune/kestrune.h>

int main(void) {
    kst_initialize();
    KstMediaSocket* input = kst_create_media_socket();
    KstMediaSocket* output = kst_create_media_socket_from_preset(KST_PRESET_GENERIC_MP4_H264_720P);
    MediaSocket_setFile(input, u"in.ts"); /* File names are UTF-16. */
    MediaSocket_setFile(output, u"out.mp4");

    KstTranscoder* transcoder = kst_create_transcoder();
    MediaSocketList_add(Transcoder_inputs(transcoder), input);
    MediaSocketList_add(Transcoder_outputs(transcoder), output);
    KstBool done = Transcoder_open(transcoder) && Transcoder_run(transcoder); /* Else see Transcoder_error. */

    Reference_release(transcoder);
    Reference_release(output);
    Reference_release(input);
    kst_shutdown();
    return !done;
}

/* Passes handles between a base and a derived interface, both ways, without a cast. */
#include <stdio.h>

#include <kestrune/kestrune.h>

int main(void) {
    if (!kst_initialize()) return 1;
    puts(kst_get_description());

    KstVideoStreamInfo* video = kst_create_video_stream_info();
    StreamInfo_setStreamType(video, KST_STREAM_TYPE_H264);
    VideoStreamInfo_setFrameWidth(video, 1280);
    KstMediaPin* pin = kst_create_media_pin();
    MediaPin_setStreamInfo(pin, video);
    Reference_release(video);

    const int width = VideoStreamInfo_frameWidth(MediaPin_streamInfo(pin));
    const int referencesLeft = Reference_release(pin);
    kst_shutdown();
    return width == 1280 && referencesLeft == 0 ? 0 : 1;
}

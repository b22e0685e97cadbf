/* probe FILE

   Prints a file's container, streams and metadata. */
#include "common.h"

/* Serves containers and streams alike, as both use the same set of type numbers. The result is a
   string literal, so nobody frees it. */
static const char* type_name(int32_t type) {
/* Turns each name into a test that returns its own spelling: NAME(AAC) becomes if (type ==
   KST_STREAM_TYPE_AAC) return "AAC". A new type needs only one more entry in the list. */
#define NAME(name) \
    if (type == KST_STREAM_TYPE_##name) return #name;
    /* clang-format off */
    NAME(LPCM) NAME(ALAW_PCM) NAME(MULAW_PCM) NAME(VIDEO_DVD_PCM) NAME(AC3) NAME(DTS) NAME(MPEG_AUDIO) NAME(VORBIS)
    NAME(AAC) NAME(AMRNB) NAME(AMRWB) NAME(G726_ADPCM) NAME(WMA) NAME(WMA_PROFESSIONAL) NAME(WMA_LOSSLESS)
    NAME(UNCOMPRESSED_VIDEO) NAME(MPEG1_VIDEO) NAME(MPEG2_VIDEO) NAME(MPEG4_VIDEO) NAME(H261) NAME(H263) NAME(H264)
    NAME(WMV) NAME(MJPEG) NAME(VC1) NAME(AVS) NAME(VP8) NAME(THEORA) NAME(HEVC) NAME(AVI) NAME(MP4) NAME(ASF)
    NAME(MPEG_PS) NAME(MPEG_TS) NAME(MPEG_PES) NAME(WAVE) NAME(FLV) NAME(OGG) NAME(WEBM) NAME(BMP) NAME(PNG) NAME(JPEG)
    NAME(TIFF) NAME(GIF) NAME(TELETEXT)
    /* clang-format on */
#undef NAME
                            return "unknown";
}

static void print_stream(int32_t index, const KstStreamInfo* stream) {
    /* A non-empty text here marks a stream that was found but is not read. Its kind and this text
       are all that is printed, and the function leaves before the detailed fields. */
    const char* unread = StreamInfo_unreadFormat(stream);
    if (unread && *unread) {
        const int32_t media = StreamInfo_mediaType(stream);
        const char* kind = media == KST_MEDIA_TYPE_AUDIO ? "audio" : media == KST_MEDIA_TYPE_VIDEO ? "video" : "data";
        printf("stream %d: %s, %s, not read\n", index, kind, unread);
        return;
    }
    printf("stream %d: %s", index, type_name(StreamInfo_streamType(stream)));
    if (StreamInfo_mediaType(stream) == KST_MEDIA_TYPE_VIDEO) {
        printf(", %dx%d", VideoStreamInfo_frameWidth(stream), VideoStreamInfo_frameHeight(stream));
        /* Here and below, a value of 0 is left out instead of being printed as if it were known. */
        if (VideoStreamInfo_displayRatioHeight(stream) > 0) {
            printf(" (%d:%d)", VideoStreamInfo_displayRatioWidth(stream), VideoStreamInfo_displayRatioHeight(stream));
        }
        if (VideoStreamInfo_frameRate(stream) > 0) printf(", %g frames/s", VideoStreamInfo_frameRate(stream));
        if (VideoStreamInfo_scanType(stream) > KST_SCAN_TYPE_PROGRESSIVE) printf(", interlaced");
    }
    if (StreamInfo_mediaType(stream) == KST_MEDIA_TYPE_AUDIO) {
        printf(", %d Hz, %d channel(s)", AudioStreamInfo_sampleRate(stream), AudioStreamInfo_channels(stream));
    }
    /* Whole kilobits, rounded down: 128500 bit/s prints as 128. */
    if (StreamInfo_bitrate(stream) > 0) printf(", %d kbit/s", StreamInfo_bitrate(stream) / 1000);
    if (StreamInfo_duration(stream) > 0) printf(", %.3f s", StreamInfo_duration(stream));
    putchar('\n');
}

/* A null handle acts as an empty object, so a file without metadata needs no test. */
static void print_metadata(const KstMetadata* metadata) {
    const KstMetaAttributeList* attributes = Metadata_attributes(metadata);
    for (int32_t i = 0; i < MetaAttributeList_count(attributes); ++i) {
        const KstMetaAttribute* attribute = MetaAttributeList_at(attributes, i);
        printf("%s: ", MetaAttribute_name(attribute));
        /* Names are plain char strings, but values are UTF-16 and need the conversion to UTF-8. */
        print_wide(stdout, MetaAttribute_value(attribute));
        putchar('\n');
    }
    const KstMetaPictureList* pictures = Metadata_pictures(metadata);
    for (int32_t i = 0; i < MetaPictureList_count(pictures); ++i) {
        const KstMetaPicture* picture = MetaPictureList_at(pictures, i);
        printf("picture: %s, %d bytes\n", MetaPicture_mimeType(picture), MetaPicture_dataSize(picture));
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: probe FILE\n", stderr);
        return 2;
    }
    kst_initialize();
    KstMediaInfo* info = kst_create_media_info();
    /* The media info already has an input socket at index 0, so none is created. The pointer is
       borrowed and must not be released. */
    set_file(MediaSocketList_at(MediaInfo_inputs(info), 0), argv[1]);

    const KstBool succeeded = MediaInfo_open(info);
    if (succeeded) {
        /* The description of the file is read from the outputs, and only after opening has
           succeeded. */
        const KstMediaSocket* found = MediaSocketList_at(MediaInfo_outputs(info), 0);
        const KstMediaPinList* pins = MediaSocket_pins(found);
        printf("container: %s\n", type_name(MediaSocket_streamType(found)));
        for (int32_t i = 0; i < MediaPinList_count(pins); ++i)
            print_stream(i, MediaPin_streamInfo(MediaPinList_at(pins, i)));
        print_metadata(MediaSocket_metadata(found));
    } else {
        /* The error belongs to info, so it has to be printed before the release below. */
        print_error(MediaInfo_error(info));
    }
    /* found, its pins and its metadata were reached through info and are borrowed from it, so this
       one release is enough, and it comes after the last use of them. */
    Reference_release(info);
    kst_shutdown();
    return succeeded ? EXIT_SUCCESS : EXIT_FAILURE;
}

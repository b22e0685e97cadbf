/* app_streams: reads in.ts of the current folder from memory and writes its sound as MP3 through the application's
   own functions, to sound.mp3. */
#include <kestrune/kestrune.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Bytes in memory, read from the front. */
typedef struct {
    /* position stays between 0 and size: memory_read never moves it past the end, and memory_seek
       refuses to leave the range. */
    unsigned char* data;
    int64_t size;
    int64_t position;
} Memory;

static KstBool yes(void* context) {
    (void)context;
    return 1;
}

static KstBool no(void* context) {
    (void)context;
    return 0;
}

/* Closing frees nothing, because main owns the bytes and the file and gives them up itself at the
   end. */
static void nothing(void* context) {
    (void)context;
}

/* Reaching the end is not an error: the call succeeds with a total of 0. With 100 bytes left and
   188 asked for, it delivers 100. */
static KstBool memory_read(void* buffer, int32_t size, int32_t* total, void* context) {
    Memory* memory = context;
    /* Kept in 64 bits for the comparison. The smaller value never exceeds size, so it fits the
       32-bit total. */
    const int64_t left = memory->size - memory->position;
    *total = (int32_t)(left < size ? left : size);
    memcpy(buffer, memory->data + memory->position, (size_t)*total);
    memory->position += *total;
    return 1;
}

static int64_t memory_size(void* context) {
    return ((Memory*)context)->size;
}

static int64_t memory_position(void* context) {
    return ((Memory*)context)->position;
}

static KstBool memory_seek(int64_t position, void* context) {
    Memory* memory = context;
    /* The position just behind the last byte is allowed; a read from there delivers 0 bytes. */
    if (position < 0 || position > memory->size) return 0;
    memory->position = position;
    return 1;
}

/* A file of the C library, written from the front. */
static KstBool file_write(const void* buffer, int32_t size, void* context) {
    /* A partial write counts as a failure. */
    return fwrite(buffer, 1, (size_t)size, context) == (size_t)size;
}

static int64_t file_position(void* context) {
    return ftell(context);
}

static KstBool file_seek(int64_t position, void* context) {
    return fseek(context, (long)position, SEEK_SET) == 0;
}

/* A file that cannot be opened or read in full comes back with size 0, the one sign of failure
   that main tests. The caller frees data. */
static Memory load(const char* name) {
    Memory memory = {0};
    FILE* file = fopen(name, "rb");
    if (!file) return memory;
    fseek(file, 0, SEEK_END);
    memory.size = ftell(file);
    memory.data = malloc((size_t)memory.size);
    rewind(file);
    if (!memory.data || fread(memory.data, 1, (size_t)memory.size, file) != (size_t)memory.size) memory.size = 0;
    fclose(file);
    return memory;
}

int main(void) {
    Memory memory = load("in.ts");
    FILE* sound = fopen("sound.mp3", "wb");
    if (memory.size == 0 || !sound || !kst_initialize()) return 1;

    /* Members not named here, such as write, are null, which agrees with canWrite answering no.
       The context is how the functions get at their Memory without a global variable. */
    const KstStreamCallbacks reader = {.context = &memory,
                                       .open = yes,
                                       .close = nothing,
                                       .isOpen = yes,
                                       .canRead = yes,
                                       .canWrite = no,
                                       .canSeek = yes,
                                       .read = memory_read,
                                       .size = memory_size,
                                       .position = memory_position,
                                       .seek = memory_seek};
    KstMediaSocket* input = kst_create_media_socket();
    MediaSocket_setStreamCallback(input, &reader);
    MediaSocket_setStreamType(input, KST_STREAM_TYPE_MPEG_TS); /* A stream has no extension to tell it. */

    /* Here read and size stay null, and canRead answers no. Seeking is offered, so the output can
       be revisited after it has been written. */
    const KstStreamCallbacks writer = {.context = sound,
                                       .open = yes,
                                       .close = nothing,
                                       .isOpen = yes,
                                       .canRead = no,
                                       .canWrite = yes,
                                       .canSeek = yes,
                                       .write = file_write,
                                       .position = file_position,
                                       .seek = file_seek};
    KstMediaSocket* output = kst_create_media_socket_from_preset(KST_PRESET_MP3_44100HZ_128KBPS);
    MediaSocket_setStreamCallback(output, &writer);

    KstTranscoder* transcoder = kst_create_transcoder();
    MediaSocketList_add(Transcoder_inputs(transcoder), input);
    MediaSocketList_add(Transcoder_outputs(transcoder), output);
    /* The run starts only if opening succeeded. Either way the code below closes and releases
       everything. */
    const KstBool done = Transcoder_open(transcoder) && Transcoder_run(transcoder);
    Transcoder_close(transcoder);

    /* The library's objects go first and the library is shut down before the file is closed and
       the bytes are freed, since the callbacks reach into both. */
    Reference_release(transcoder);
    Reference_release(output);
    Reference_release(input);
    kst_shutdown();
    fclose(sound);
    free(memory.data);
    return !done;
}

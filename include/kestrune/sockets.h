/* Sockets, the inputs and outputs of a transcoding, and their pins, one for each elementary stream. A setter fails when
   its object, or the object given to it, is frozen. */
#pragma once

#include <kestrune/types.h>

/* ---- MediaPin ---- */

/** A new, unconnected pin without a description and with an empty parameter list. */
KST_API KstMediaPin* kst_create_media_pin(void);

/** 0 leaves the pin to automatic connection; a positive id joins the input pin and the output pin that carry it; a
    negative one excludes the pin. */
KST_API int32_t MediaPin_connection(const KstMediaPin* pin);
KST_API KstBool MediaPin_setConnection(KstMediaPin* pin, int32_t connection);

/** The description, borrowed; may be null. The pin keeps the object that it is given, not a copy. `Transcoder_open`
    refuses an input pin without one, unless its connection excludes it, with `KST_CODEC_ERROR_INVALID_PARAMETER`. */
KST_API KstStreamInfo* MediaPin_streamInfo(const KstMediaPin* pin);
KST_API KstBool MediaPin_setStreamInfo(KstMediaPin* pin, KstStreamInfo* info);

/** The parameters, borrowed; may be null. */
KST_API KstParameterList* MediaPin_params(const KstMediaPin* pin);
KST_API KstBool MediaPin_setParams(KstMediaPin* pin, KstParameterList* params);

/** A new, unfrozen deep copy. */
KST_API KstMediaPin* MediaPin_clone(const KstMediaPin* pin);

/** True when the library has frozen it. */
KST_API KstBool MediaPin_immutable(const KstMediaPin* pin);

/* ---- MediaPinList ---- */

/** The number of entries, null ones included. */
KST_API int32_t MediaPinList_count(const KstMediaPinList* list);

/** The item at `index`, borrowed; null when there is no such entry. */
KST_API KstMediaPin* MediaPinList_at(const KstMediaPinList* list, int32_t index);

/** Appends `item`. */
KST_API KstBool MediaPinList_add(KstMediaPinList* list, KstMediaPin* item);

/** Puts `item` before the entry at `index`; the number of entries appends. */
KST_API KstBool MediaPinList_insert(KstMediaPinList* list, int32_t index, KstMediaPin* item);

/** Replaces the entry at `index`. */
KST_API KstBool MediaPinList_setAt(KstMediaPinList* list, int32_t index, KstMediaPin* item);

/** Removes the entry at `index`. */
KST_API KstBool MediaPinList_remove(KstMediaPinList* list, int32_t index);

/** Removes every entry. */
KST_API KstBool MediaPinList_clear(KstMediaPinList* list);

/** True when the library has frozen it. */
KST_API KstBool MediaPinList_immutable(const KstMediaPinList* list);

/* ---- MediaSocket ---- */

/* A socket names a file or a stream. With neither, the application pushes or pulls the data. */

/** A byte stream of the application's. Every function gets `context` last. One that is null counts as failing. */
typedef struct KstStreamCallbacks {
    void* context;
    /** Called only when `isOpen` answers false; each open is closed once, as <kestrune/kestrune.h> says when. */
    KstBool (*open)(void* context);
    void (*close)(void* context);
    KstBool (*isOpen)(void* context);
    KstBool (*canRead)(void* context);
    KstBool (*canWrite)(void* context);
    /** True when `size`, `position` and `seek` work. */
    KstBool (*canSeek)(void* context);
    /** Reads at most `bufferSize` bytes and stores their number, which is 0 only at the end. False means failure. */
    KstBool (*read)(void* buffer, int32_t bufferSize, int32_t* totalRead, void* context);
    /** True when all the bytes were written. */
    KstBool (*write)(const void* buffer, int32_t dataSize, void* context);
    /** In bytes; -1 when not known. Without the function the size is 0. */
    int64_t (*size)(void* context);
    /** In bytes from the start; -1 when not known. */
    int64_t (*position)(void* context);
    /** Moves to `position` bytes from the start. */
    KstBool (*seek)(int64_t position, void* context);
} KstStreamCallbacks;

/** A new socket without file, stream, type or metadata, and with empty lists of pins and parameters. */
KST_API KstMediaSocket* kst_create_media_socket(void);

/** The name of the file; may be null. An output file must not exist yet, and no two outputs of a transcoder may name
    one file. Setting a file, or a stream, forgets what the library found in the last one: the pins that it added,
    and the type, subtype and metadata that it set give way to what the application had set before. A folder, whatever
    its name, fails an open with `EISDIR` (`KST_FACILITY_C_RUNTIME`), and an input file that is not there with
    `KST_SYSTEM_ERROR_FILE_NOT_FOUND`, before its extension is looked at. */
KST_API const KstChar16* MediaSocket_file(const KstMediaSocket* socket);
KST_API KstBool MediaSocket_setFile(KstMediaSocket* socket, const KstChar16* file);

/** The socket's copy of the stream's functions, valid while it keeps that stream; null when it has none. */
KST_API const KstStreamCallbacks* MediaSocket_streamCallback(const KstMediaSocket* socket);

/** Gives the socket a stream, or takes it away with null. The structure is copied; its functions and context must
    last as long as the socket, and any transcoder that has opened it. */
KST_API KstBool MediaSocket_setStreamCallback(KstMediaSocket* socket, const KstStreamCallbacks* callbacks);

/** The `KstStreamType` of the container or bare stream. While it is unknown, the file's extension decides, and opening
    stores the type that it names, until the socket gets another file. */
KST_API int32_t MediaSocket_streamType(const KstMediaSocket* socket);
KST_API KstBool MediaSocket_setStreamType(KstMediaSocket* socket, int32_t type);

/** A `KstStreamSubType`. */
KST_API int32_t MediaSocket_streamSubType(const KstMediaSocket* socket);
KST_API KstBool MediaSocket_setStreamSubType(KstMediaSocket* socket, int32_t subType);

/** The parameters, borrowed; may be null. */
KST_API KstParameterList* MediaSocket_params(const KstMediaSocket* socket);
KST_API KstBool MediaSocket_setParams(KstMediaSocket* socket, KstParameterList* params);

/** The pins, borrowed. */
KST_API KstMediaPinList* MediaSocket_pins(const KstMediaSocket* socket);

/** The media time at which an input starts, in seconds. Samples that the application pushes keep their own times.
    `Transcoder_open` refuses a time past the input's end, and NaN or minus infinity, with
    `KST_CODEC_ERROR_INVALID_PARAMETER`; a negative time is the input's beginning. */
KST_API double MediaSocket_timePosition(const KstMediaSocket* socket);
KST_API KstBool MediaSocket_setTimePosition(KstMediaSocket* socket, double seconds);

/** The metadata, borrowed; may be null. */
KST_API KstMetadata* MediaSocket_metadata(const KstMediaSocket* socket);
KST_API KstBool MediaSocket_setMetadata(KstMediaSocket* socket, KstMetadata* metadata);

/** True when the library has frozen it. */
KST_API KstBool MediaSocket_immutable(const KstMediaSocket* socket);

/* ---- MediaSocketList ---- */

/** The number of entries, null ones included. */
KST_API int32_t MediaSocketList_count(const KstMediaSocketList* list);

/** The item at `index`, borrowed; null when there is no such entry. */
KST_API KstMediaSocket* MediaSocketList_at(const KstMediaSocketList* list, int32_t index);

/** Appends `item`. */
KST_API KstBool MediaSocketList_add(KstMediaSocketList* list, KstMediaSocket* item);

/** Puts `item` before the entry at `index`; the number of entries appends. */
KST_API KstBool MediaSocketList_insert(KstMediaSocketList* list, int32_t index, KstMediaSocket* item);

/** Replaces the entry at `index`. */
KST_API KstBool MediaSocketList_setAt(KstMediaSocketList* list, int32_t index, KstMediaSocket* item);

/** Removes the entry at `index`. */
KST_API KstBool MediaSocketList_remove(KstMediaSocketList* list, int32_t index);

/** Removes every entry. */
KST_API KstBool MediaSocketList_clear(KstMediaSocketList* list);

/** True when the library has frozen it. */
KST_API KstBool MediaSocketList_immutable(const KstMediaSocketList* list);

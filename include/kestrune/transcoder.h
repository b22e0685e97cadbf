/* The transcoder, which converts what its input sockets hold into what its output sockets describe, and the
   media-information object, which tells what an input holds. */
#pragma once

#include <kestrune/types.h>

/* ---- Transcoder ---- */

/* Add sockets to both lists, `Transcoder_open`, move the data, `Transcoder_close`. Each pair of connected pins becomes
   a chain of whatever decoder, filters and encoder it needs. A field that an output pin leaves at 0 follows the input,
   and a stream that ends up described alike on both sides is copied.

   With files and streams, `Transcoder_run` moves all data. The application serves a socket that has neither: it pushes
   into such an input and pulls from such an output. Two errors then steer it, `KST_TRANSCODER_ERROR_INPUT_FULL` and
   `KST_TRANSCODER_ERROR_INPUT_NEEDED`. Everything, callbacks included, happens on the calling thread. */

/** A new, closed transcoder without sockets. */
KST_API KstTranscoder* kst_create_transcoder(void);

/** A new output socket for one of the names in <kestrune/presets.h>, still without file; null for any other name. */
KST_API KstMediaSocket* kst_create_media_socket_from_preset(const char* name);

/** The lists of sockets, borrowed. */
KST_API KstMediaSocketList* Transcoder_inputs(const KstTranscoder* transcoder);
KST_API KstMediaSocketList* Transcoder_outputs(const KstTranscoder* transcoder);

/** Whether opening pairs the unconnected pins of each media type, in order. At first it does. The ids that it
    chooses are the transcoder's own: the pins keep 0, so that one socket can serve several transcoders. */
KST_API KstBool Transcoder_autoConnect(const KstTranscoder* transcoder);
KST_API void Transcoder_setAutoConnect(KstTranscoder* transcoder, KstBool autoConnect);

/** Probes the inputs that have no pins, builds the chains and creates the output files. A pushed input without pins
    must be an MPEG program or transport stream or H.264; the chains are then built by the push that reveals its
   streams. A second output that names the file of an earlier one fails with `KST_SYSTEM_ERROR_FILE_EXISTS` and the
   name, whatever the inputs; an empty file name, an input pin that does not describe the stream at its place, and a
   start position past an input's end fail with `KST_CODEC_ERROR_INVALID_PARAMETER` and a hint that says which. The
   continue callback is asked, at time 0, after every 4 MiB of the inputs that opening them reads for the first time;
   told to stop, the open fails with `KST_CODEC_ERROR_FAILED` and a hint that says so. After a failure the transcoder is
   closed, and the output files that it had created are deleted; a file that was there before is never touched. */
KST_API KstBool Transcoder_open(KstTranscoder* transcoder);

/** Moves all data and finishes the outputs. A run that the continue callback has stopped succeeds too. When a run
    fails, other than by waiting for the application to push or pull, an output file that `Transcoder_open` created and
    that has had no sample yet is deleted; the others keep what they hold, finished as far as they can be when the
    transcoder is closed, and one of them that still holds no byte then (the system refused every write) is deleted
    too. An MP4 file cut short says that its media data runs to the end of the file. A run of a job that has run to
    its end fails with `KST_CODEC_ERROR_END_OF_STREAM`. */
KST_API KstBool Transcoder_run(KstTranscoder* transcoder);

/** Feeds an input: one frame or some PCM if it has pins of a bare stream, else any number of a container's bytes. Null
    ends the input. What was taken is removed from the sample's buffer; push the rest again after pulling. A picture is
    laid out as `MediaSample_videoBufferSizeInBytes` says, with its rows padded as its colour format pads them, unless
    the pin gives a stride; one of exactly the size of its rows tightly packed is taken as such. A picture shorter than
    either is refused with `KST_CODEC_ERROR_INVALID_PARAMETER`, and so is a sample whose start or end time is not
    finite or lies beyond 2^32 seconds; the job then takes the next. On return, all that the job has written to its
    output files is on the disk; a write that fails then fails the push with the system's cause. */
KST_API KstBool Transcoder_push(KstTranscoder* transcoder, int32_t inputIndex, KstMediaSample* sample);

/** Fills `sample` with the next output, in a buffer that is the caller's to keep, and stores the index of its socket.
    Fails with `KST_CODEC_ERROR_END_OF_STREAM` when everything has been pulled, and with
    `KST_CODEC_ERROR_INVALID_OPERATION`, moving nothing, on a job that has neither a pulled output nor a pushed
    input. A pulled sample ends after it starts, or at `KST_NO_TIME`: a raw picture or piece of sound at its start
    and its length. A pulled socket gives one elementary stream, of its one pin: `Transcoder_open` refuses one whose
    type is a container, or that has more than one pin, with `KST_CODEC_ERROR_UNSUPPORTED`. Pull each stream from a
    socket of its own. When it fails with `KST_TRANSCODER_ERROR_INPUT_NEEDED`, all that the job has written to its
    output files is on the disk, as after a push. */
KST_API KstBool Transcoder_pull(KstTranscoder* transcoder, int32_t* outputIndex, KstMediaSample* sample);

/** Ends one input; the following pulls, or a flush, drain it. A push into it then fails with
    `KST_CODEC_ERROR_END_OF_STREAM`. A container that ends before its streams are known fails as the same bytes in a
    file would, with `KST_CODEC_ERROR_INVALID_STREAM`: "The input is empty." when it has had no byte, else "The input
    ended before a stream was found.". An index that names no input socket fails with
    `KST_CODEC_ERROR_INVALID_PARAMETER`, as `Transcoder_push` does, and ends nothing. */
KST_API KstBool Transcoder_endOfStream(KstTranscoder* transcoder, int32_t inputIndex);

/** Ends all inputs, as `Transcoder_endOfStream` does, and drains the chains into the outputs. Files and streams are
    finished before it returns. An output that is pulled may hold up the rest: the flush then succeeds all the same,
    and `Transcoder_pull` gives what remains until `KST_CODEC_ERROR_END_OF_STREAM`. Inputs read from files or streams
    end where they have been read to. A flush after everything has been pulled, or after another flush, has nothing
    left to do and succeeds. */
KST_API KstBool Transcoder_flush(KstTranscoder* transcoder);

/** Releases the chains and closes the files, and the application's streams that the transcoder opened. What codecs
    still hold is lost. The sockets and the error record stay, and the transcoder can be opened again. */
KST_API void Transcoder_close(KstTranscoder* transcoder);

/** Why the last operation failed; borrowed. */
KST_API KstErrorInfo* Transcoder_error(const KstTranscoder* transcoder);

/* ---- Callbacks ---- */

/* A callback must not call the transcoder that calls it. Null turns one off. A getter also stores the function's user
   data, unless `userData` is null. */

/** Called by a run or a flush after every half second of media time, with the time since the start of the inputs
    (their first sample, or their start position) and the duration of the longest stream, in seconds. */
typedef void (*KstProgressCallback)(double currentTime, double totalTime, void* userData);
KST_API KstProgressCallback Transcoder_progressCallback(KstTranscoder* transcoder, void** userData);
KST_API void Transcoder_setProgressCallback(KstTranscoder* transcoder, KstProgressCallback callback, void* userData);

/** Called with status 0 when a run has succeeded. */
typedef void (*KstStatusCallback)(int32_t status, void* userData);
KST_API KstStatusCallback Transcoder_statusCallback(KstTranscoder* transcoder, void** userData);
KST_API void Transcoder_setStatusCallback(KstTranscoder* transcoder, KstStatusCallback callback, void* userData);

/** Called by a run or a flush at every step. False ends the inputs; the outputs are finished as usual. */
typedef KstBool (*KstContinueCallback)(double currentTime, void* userData);
KST_API KstContinueCallback Transcoder_continueCallback(KstTranscoder* transcoder, void** userData);
KST_API void Transcoder_setContinueCallback(KstTranscoder* transcoder, KstContinueCallback callback, void* userData);

/** Called when a pushed input has got its pins, before the chains are built: the time to connect them and to describe
    the outputs. */
typedef void (*KstInputChangeCallback)(int32_t inputIndex, void* userData);
KST_API KstInputChangeCallback Transcoder_inputChangeCallback(KstTranscoder* transcoder, void** userData);
KST_API void Transcoder_setInputChangeCallback(KstTranscoder* transcoder, KstInputChangeCallback callback,
                                               void* userData);

/** For C++: one object, borrowed and possibly null, in place of the four functions. Each way replaces the other. */
KST_API KstTranscoderCallback* Transcoder_callback(const KstTranscoder* transcoder);
KST_API void Transcoder_setCallback(KstTranscoder* transcoder, KstTranscoderCallback* callback);

/* ---- MediaInfo ---- */

/** A new object with one empty input socket. Give that a file or a stream, or only a type if bytes are to be pushed. */
KST_API KstMediaInfo* kst_create_media_info(void);

/** A new, changeable socket with the file, type, pins and metadata that `info` has found. Opens `info` unless it is
    ready; null when that fails. */
KST_API KstMediaSocket* kst_create_media_socket_from_media_info(KstMediaInfo* info);

/** The one input socket, in a list; borrowed. */
KST_API KstMediaSocketList* MediaInfo_inputs(const KstMediaInfo* info);

/** Once ready, one frozen socket with a pin for each stream; borrowed until the next `MediaInfo_open`. That empties
    the list first, so that after an open that fails it holds no socket, as on a new object. */
KST_API KstMediaSocketList* MediaInfo_outputs(const KstMediaInfo* info);

/** Probes a file or stream, or gets ready for the bytes of an MPEG program, transport, audio or video stream or H.264.
    The type that a file's extension names is stored in the input socket until it gets another file, so that one
    object can probe one file after another. A stream that it opens it closes before it returns. A container that is
    read only from a stream that can seek fails with `KST_CODEC_ERROR_STREAM_SEEK` from one that cannot, or from a FIFO,
    as `Transcoder_open` does. */
KST_API KstBool MediaInfo_open(KstMediaInfo* info);

/** True when the outputs describe the input. */
KST_API KstBool MediaInfo_isReady(const KstMediaInfo* info);

/** Feeds bytes to input 0, which are ignored once it is ready. */
KST_API KstBool MediaInfo_push(KstMediaInfo* info, int32_t inputIndex, KstMediaSample* sample);

/** Always fails: there is nothing to pull. */
KST_API KstBool MediaInfo_pull(KstMediaInfo* info, int32_t* outputIndex, KstMediaSample* sample);

/** Ends pushed bytes, which may describe a short input. Fails with "Invalid stream" when they held no stream that is
 * read, as the same bytes in a file would: the hint is "The input is empty." when no byte was pushed, else "The input
 * ended before a stream was found."; succeeds, doing nothing, for an input that is not pushed. */
KST_API KstBool MediaInfo_endOfStream(KstMediaInfo* info, int32_t inputIndex);
/** Does nothing, and succeeds. */
KST_API KstBool MediaInfo_flush(KstMediaInfo* info);

/** Stops taking bytes. It is no longer ready, but its outputs stay. */
KST_API void MediaInfo_close(KstMediaInfo* info);

/** Why the last operation failed; borrowed. */
KST_API KstErrorInfo* MediaInfo_error(const KstMediaInfo* info);

/* Kestrune, an audio and video transcoding library. This is the one header that an application includes, from C99 or
   C++. These rules hold for every function:

   Ownership. A `kst_create_` or `_clone` function returns a new object, or null when memory runs out; the caller gives
   its reference up with `Reference_release`. Every other result is borrowed: an object is valid while its owner holds
   it, and a text until its object changes. A function that stores an object takes a reference of its own, and one that
   stores a text copies it.

   Failure. A function that can fail answers 0, false or null, as every function does for a null handle, but for a
   text that its header calls never null, which is then empty. A transcoder and a media-information object leave the
   reason in their error record.

   Freezing. What the library has found in a file it hands out frozen: setters refuse, and a clone is changeable again.

   Sockets that the library fills in. Opening gives an input socket that has no pins a pin for each stream found, and
   the container's type and metadata, and an input of unknown type the type that its file's extension names. These
   stay in the socket until it is given another file or stream, even the same one again: that forgets them, and
   gives back the type, subtype and metadata that the application had set. Pins that the application adds are its
   own and stay; `Transcoder_open` refuses one that does not describe the stream at its place in the input, naming
   it.

   Application streams. The library calls a stream's `open` only when its `isOpen` answers false, and then `close`
   once for that open: `MediaInfo_open` before it returns, and a transcoder, whose probe and job share one open, when
   it is closed (`Transcoder_close`, a failed `Transcoder_open`, or its last release). A stream that was open already
   is left open.

   Lists. Entries may be null. A change answers false and does nothing when the list or the new item is frozen, or the
   index is out of range.

   Texts and times. Names are UTF-8; file names and texts for people are UTF-16. Times are in seconds.

   Threads. An object, with all that it owns, is used by one thread at a time. */
#pragma once

#include <kestrune/constants.h>
#include <kestrune/error_codes.h>
#include <kestrune/hardware.h>
#include <kestrune/library.h>
#include <kestrune/metadata.h>
#include <kestrune/named_parameters.h>
#include <kestrune/parameters.h>
#include <kestrune/presets.h>
#include <kestrune/samples.h>
#include <kestrune/sockets.h>
#include <kestrune/stream_info.h>
#include <kestrune/transcoder.h>
#include <kestrune/types.h>

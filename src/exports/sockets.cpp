/*
 * Gives flat access to pins, sockets and the lists that hold them. A pin joins a stream info with
 * parameters, and a socket groups pins with a file or a stream, a type, parameters and metadata.
 * Most functions forward straight to the object. The stream callback pair does more: it wraps a
 * caller's callback table in a StreamProxy, the form in which the socket accepts a stream, and
 * unwraps it again on reading.
 */
#include <kestrune/sockets.h>

#include "api/media_socket.h"
#include "api/stream_proxy.h"
#include "exports/call.h"

using namespace dazud;
using namespace dazud::codecs;
using namespace dazud::kestrune;
using namespace dazud::exports;

KstMediaPin* kst_create_media_pin() {
    return create<MediaPin>();
}

int32_t MediaPin_connection(const KstMediaPin* pin) {
    return call(pin, &MediaPin::connection);
}

// The connection stays a plain integer all the way, with no conversion to an enumeration as the
// stream types get below.
KstBool MediaPin_setConnection(KstMediaPin* pin, int32_t connection) {
    return call(pin, &MediaPin::setConnection, connection);
}

KstStreamInfo* MediaPin_streamInfo(const KstMediaPin* pin) {
    return call(pin, &MediaPin::streamInfo);
}

// Takes the base stream info handle, so audio, video and data infos all enter the same way and no
// conversion is needed.
KstBool MediaPin_setStreamInfo(KstMediaPin* pin, KstStreamInfo* info) {
    return call(pin, &MediaPin::setStreamInfo, info);
}

KstParameterList* MediaPin_params(const KstMediaPin* pin) {
    return call(pin, &MediaPin::params);
}

KstBool MediaPin_setParams(KstMediaPin* pin, KstParameterList* params) {
    return call(pin, &MediaPin::setParams, params);
}

KstMediaPin* MediaPin_clone(const KstMediaPin* pin) {
    return call(pin, &MediaPin::clone);
}

KstBool MediaPin_immutable(const KstMediaPin* pin) {
    return call(pin, &MediaPin::immutable);
}

// The list handle comes from MediaPin's owner, through MediaSocket_pins.
int32_t MediaPinList_count(const KstMediaPinList* list) {
    return call(list, &MediaPinList::size);
}

KstMediaPin* MediaPinList_at(const KstMediaPinList* list, int32_t index) {
    return call(list, &MediaPinList::at, index);
}

KstBool MediaPinList_add(KstMediaPinList* list, KstMediaPin* item) {
    return call(list, &MediaPinList::add, item);
}

KstBool MediaPinList_insert(KstMediaPinList* list, int32_t index, KstMediaPin* item) {
    return call(list, &MediaPinList::insert, index, item);
}

// Targets an existing position, where MediaPinList_insert adds one; both take the index first.
KstBool MediaPinList_setAt(KstMediaPinList* list, int32_t index, KstMediaPin* item) {
    return call(list, &MediaPinList::setAt, index, item);
}

KstBool MediaPinList_remove(KstMediaPinList* list, int32_t index) {
    return call(list, &MediaPinList::remove, index);
}

KstBool MediaPinList_clear(KstMediaPinList* list) {
    return call(list, &MediaPinList::clear);
}

KstBool MediaPinList_immutable(const KstMediaPinList* list) {
    return call(list, &MediaPinList::immutable);
}

KstMediaSocket* kst_create_media_socket() {
    return create<MediaSocket>();
}

const KstChar16* MediaSocket_file(const KstMediaSocket* socket) {
    return call(socket, &MediaSocket::file);
}

KstBool MediaSocket_setFile(KstMediaSocket* socket, const KstChar16* file) {
    return call(socket, &MediaSocket::setFile, file);
}

// Reads back the table behind a stream that was set through MediaSocket_setStreamCallback. The
// pointer refers to what the proxy holds, so it should not be used after the socket's stream has
// been replaced.
const KstStreamCallbacks* MediaSocket_streamCallback(const KstMediaSocket* socket) {
    // The socket can also hold a stream of another class, for which the conversion gives null.
    const auto* proxy = as<StreamProxy>(call(socket, &MediaSocket::stream));
    return proxy ? &proxy->callbacks() : nullptr;
}

// Replaces the socket's stream with one driven by the given callbacks; null callbacks ask for no
// stream.
KstBool MediaSocket_setStreamCallback(KstMediaSocket* socket, const KstStreamCallbacks* callbacks) {
    return call(socket, [&](MediaSocket& target) {
        // The null test comes first because the table is dereferenced to build the proxy. This
        // reference ends with the lambda, so the proxy lives on through the reference held by the
        // socket.
        const RefPtr<Stream> stream = callbacks ? makeRef<StreamProxy>(*callbacks) : nullptr;
        // The result of setStream becomes the result of the whole function.
        return target.setStream(stream.get());
    });
}

int32_t MediaSocket_streamType(const KstMediaSocket* socket) {
    return call(socket, &MediaSocket::streamType);
}

// Converts the integer to StreamType without testing here whether the value is a known one.
KstBool MediaSocket_setStreamType(KstMediaSocket* socket, int32_t type) {
    return call(socket, &MediaSocket::setStreamType, StreamType{type});
}

int32_t MediaSocket_streamSubType(const KstMediaSocket* socket) {
    return call(socket, &MediaSocket::streamSubType);
}

KstBool MediaSocket_setStreamSubType(KstMediaSocket* socket, int32_t subType) {
    return call(socket, &MediaSocket::setStreamSubType, StreamSubType{subType});
}

KstParameterList* MediaSocket_params(const KstMediaSocket* socket) {
    return call(socket, &MediaSocket::params);
}

KstBool MediaSocket_setParams(KstMediaSocket* socket, KstParameterList* params) {
    return call(socket, &MediaSocket::setParams, params);
}

// Pins have a getter and no matching setter here, so they are changed through the list functions
// above.
KstMediaPinList* MediaSocket_pins(const KstMediaSocket* socket) {
    return call(socket, &MediaSocket::pins);
}

double MediaSocket_timePosition(const KstMediaSocket* socket) {
    return call(socket, &MediaSocket::timePosition);
}

// The position is in seconds with a fraction, so 90.5 means one minute and thirty and a half
// seconds.
KstBool MediaSocket_setTimePosition(KstMediaSocket* socket, double seconds) {
    return call(socket, &MediaSocket::setTimePosition, seconds);
}

KstMetadata* MediaSocket_metadata(const KstMediaSocket* socket) {
    return call(socket, &MediaSocket::metadata);
}

KstBool MediaSocket_setMetadata(KstMediaSocket* socket, KstMetadata* metadata) {
    return call(socket, &MediaSocket::setMetadata, metadata);
}

KstBool MediaSocket_immutable(const KstMediaSocket* socket) {
    return call(socket, &MediaSocket::immutable);
}

// Lists of this kind come from the inputs and outputs of a transcoder or a media info.
int32_t MediaSocketList_count(const KstMediaSocketList* list) {
    return call(list, &MediaSocketList::size);
}

KstMediaSocket* MediaSocketList_at(const KstMediaSocketList* list, int32_t index) {
    return call(list, &MediaSocketList::at, index);
}

KstBool MediaSocketList_add(KstMediaSocketList* list, KstMediaSocket* item) {
    return call(list, &MediaSocketList::add, item);
}

KstBool MediaSocketList_insert(KstMediaSocketList* list, int32_t index, KstMediaSocket* item) {
    return call(list, &MediaSocketList::insert, index, item);
}

KstBool MediaSocketList_setAt(KstMediaSocketList* list, int32_t index, KstMediaSocket* item) {
    return call(list, &MediaSocketList::setAt, index, item);
}

KstBool MediaSocketList_remove(KstMediaSocketList* list, int32_t index) {
    return call(list, &MediaSocketList::remove, index);
}

KstBool MediaSocketList_clear(KstMediaSocketList* list) {
    return call(list, &MediaSocketList::clear);
}

KstBool MediaSocketList_immutable(const KstMediaSocketList* list) {
    return call(list, &MediaSocketList::immutable);
}

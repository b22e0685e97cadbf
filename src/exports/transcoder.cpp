/*
 * Gives flat access to the transcoder and to media info, and builds sockets from presets or from
 * probed media. Inputs and outputs are set up through the socket lists, then the work is done
 * either by run or by pushing and pulling samples. Plain callback functions are kept, each with
 * its user data, in the slots of one proxy object installed as the transcoder's callback. An
 * application may install its own callback object instead, and the two ways exclude each other
 * because the transcoder has one callback at a time.
 */
#include <kestrune/transcoder.h>

#include "api/media_info.h"
#include "exports/call.h"
#include "transcoder/callback_proxy.h"
#include "transcoder/presets/presets.h"
#include "transcoder/transcoder.h"

using namespace dazud;
using namespace dazud::kestrune;
using namespace dazud::exports;

namespace {

using Proxy = TranscoderCallbackProxy;

// A transcoder without a callback object gets a proxy. Null when the application has installed an object of its own.
Proxy* transcoderCallbackProxy(Transcoder& transcoder) {
    // The temporary reference ends with this statement, so the proxy lives on through the
    // reference the transcoder takes.
    if (!transcoder.callback()) transcoder.setCallback(makeRef<Proxy>().get());
    // Reads the callback again instead of keeping a pointer, which covers both the new proxy and
    // an object that was there before.
    return as<Proxy>(transcoder.callback());
}

// Reads one slot, chosen by a pointer to member from which Function is deduced. Asking is not free
// of side effects: a transcoder without a callback gets a proxy, which is why the public getters
// take a non-const handle.
template <class Function>
Function getCallback(Transcoder* transcoder, Proxy::Slot<Function> Proxy::* member, void** userData) {
    const Proxy* proxy = call(transcoder, transcoderCallbackProxy);
    // With an application's own object in place there is no proxy, and an empty slot stands in for
    // it.
    const auto slot = proxy ? proxy->*member : Proxy::Slot<Function>{};
    // userData is optional; when given, it is written even if there is no proxy, so the caller's
    // variable never keeps an old value.
    if (userData) *userData = slot.userData;
    return slot.function;
}

// Stores a function and its user data in one slot. Function is deduced from both the slot and the
// argument, so a callback of another type does not compile.
template <class Function>
void setCallback(Transcoder* transcoder, Proxy::Slot<Function> Proxy::* member, Function function, void* userData) {
    call(transcoder, [&](Transcoder& object) {
        // Removes an application's own object, because the helper would return null for it and the
        // next line would dereference that. An existing proxy stays, so setting progress and then
        // status keeps both.
        if (!as<Proxy>(object.callback())) object.setCallback(nullptr);
        // Function and user data are replaced together, so a new function is not left paired with
        // old data.
        transcoderCallbackProxy(object)->*member = {function, userData};
    });
}

}  // namespace

KstTranscoder* kst_create_transcoder() {
    return create<Transcoder>();
}

// Has no object to start from, so the call runs through guarded; the name is captured by value as
// a pointer, not as a copy of the text.
KstMediaSocket* kst_create_media_socket_from_preset(const char* name) {
    return guarded([name] { return createMediaSocketFromPreset(name); });
}

KstMediaSocketList* Transcoder_inputs(const KstTranscoder* transcoder) {
    return call(transcoder, &Transcoder::inputs);
}

KstMediaSocketList* Transcoder_outputs(const KstTranscoder* transcoder) {
    return call(transcoder, &Transcoder::outputs);
}

KstBool Transcoder_autoConnect(const KstTranscoder* transcoder) {
    return call(transcoder, &Transcoder::autoConnect);
}

// Any nonzero value turns the setting on.
void Transcoder_setAutoConnect(KstTranscoder* transcoder, KstBool autoConnect) {
    call(transcoder, &Transcoder::setAutoConnect, autoConnect != 0);
}

KstBool Transcoder_open(KstTranscoder* transcoder) {
    return call(transcoder, &Transcoder::open);
}

KstBool Transcoder_run(KstTranscoder* transcoder) {
    return call(transcoder, &Transcoder::run);
}

// Feeds one input, chosen by index. Transcoder_endOfStream takes the same kind of index, so each
// input can be ended on its own.
KstBool Transcoder_push(KstTranscoder* transcoder, int32_t inputIndex, KstMediaSample* sample) {
    return call(transcoder, &Transcoder::push, inputIndex, sample);
}

// The index is a pointer here, unlike in push, so that the call can report which output the sample
// belongs to.
KstBool Transcoder_pull(KstTranscoder* transcoder, int32_t* outputIndex, KstMediaSample* sample) {
    return call(transcoder, &Transcoder::pull, outputIndex, sample);
}

KstBool Transcoder_endOfStream(KstTranscoder* transcoder, int32_t inputIndex) {
    return call(transcoder, &Transcoder::endOfStream, inputIndex);
}

KstBool Transcoder_flush(KstTranscoder* transcoder) {
    return call(transcoder, &Transcoder::flush);
}

void Transcoder_close(KstTranscoder* transcoder) {
    call(transcoder, &Transcoder::close);
}

KstErrorInfo* Transcoder_error(const KstTranscoder* transcoder) {
    return call(transcoder, &Transcoder::error);
}

// Gives an empty slot's function when the application has installed its own callback object.
KstProgressCallback Transcoder_progressCallback(KstTranscoder* transcoder, void** userData) {
    return getCallback(transcoder, &Proxy::progress, userData);
}

// Displaces an application's own callback object if there is one; the other slots then start out
// empty in the new proxy.
void Transcoder_setProgressCallback(KstTranscoder* transcoder, KstProgressCallback callback, void* userData) {
    setCallback(transcoder, &Proxy::progress, callback, userData);
}

KstStatusCallback Transcoder_statusCallback(KstTranscoder* transcoder, void** userData) {
    return getCallback(transcoder, &Proxy::status, userData);
}

void Transcoder_setStatusCallback(KstTranscoder* transcoder, KstStatusCallback callback, void* userData) {
    setCallback(transcoder, &Proxy::status, callback, userData);
}

KstContinueCallback Transcoder_continueCallback(KstTranscoder* transcoder, void** userData) {
    return getCallback(transcoder, &Proxy::continuation, userData);
}

void Transcoder_setContinueCallback(KstTranscoder* transcoder, KstContinueCallback callback, void* userData) {
    setCallback(transcoder, &Proxy::continuation, callback, userData);
}

KstInputChangeCallback Transcoder_inputChangeCallback(KstTranscoder* transcoder, void** userData) {
    return getCallback(transcoder, &Proxy::inputChange, userData);
}

void Transcoder_setInputChangeCallback(KstTranscoder* transcoder, KstInputChangeCallback callback, void* userData) {
    setCallback(transcoder, &Proxy::inputChange, callback, userData);
}

// After one of the callback setters above has been used, this returns the proxy itself. Unlike
// their getters, it does not create one.
KstTranscoderCallback* Transcoder_callback(const KstTranscoder* transcoder) {
    return call(transcoder, &Transcoder::callback);
}

// Replaces the proxy too, and with it the functions stored in its slots.
void Transcoder_setCallback(KstTranscoder* transcoder, KstTranscoderCallback* callback) {
    call(transcoder, &Transcoder::setCallback, callback);
}

KstMediaInfo* kst_create_media_info() {
    return create<MediaInfo>();
}

// Builds a socket that describes the probed media, opening the info first if needed. It is not
// closed here, so the caller can go on using it and closes it when done.
KstMediaSocket* kst_create_media_socket_from_media_info(KstMediaInfo* info) {
    // The return type is spelled out because nullptr and the socket reference would otherwise be
    // deduced as different types.
    return call(info, [](MediaInfo& probe) -> RefPtr<MediaSocket> {
        // An info that is already ready is not opened a second time; if opening fails, the caller
        // gets null and no socket is made.
        if (!probe.isReady() && !probe.open()) return nullptr;
        auto socket = makeRef<MediaSocket>();
        fillSocketFromMediaInfo(probe, *socket);
        return socket;
    });
}

KstMediaSocketList* MediaInfo_inputs(const KstMediaInfo* info) {
    return call(info, &MediaInfo::inputs);
}

KstMediaSocketList* MediaInfo_outputs(const KstMediaInfo* info) {
    return call(info, &MediaInfo::outputs);
}

KstBool MediaInfo_open(KstMediaInfo* info) {
    return call(info, &MediaInfo::open);
}

KstBool MediaInfo_isReady(const KstMediaInfo* info) {
    return call(info, &MediaInfo::isReady);
}

KstBool MediaInfo_push(KstMediaInfo* info, int32_t inputIndex, KstMediaSample* sample) {
    return call(info, &MediaInfo::push, inputIndex, sample);
}

// Works like the transcoder's pull, with the output index reported through the pointer.
KstBool MediaInfo_pull(KstMediaInfo* info, int32_t* outputIndex, KstMediaSample* sample) {
    return call(info, &MediaInfo::pull, outputIndex, sample);
}

KstBool MediaInfo_endOfStream(KstMediaInfo* info, int32_t inputIndex) {
    return call(info, &MediaInfo::endOfStream, inputIndex);
}

KstBool MediaInfo_flush(KstMediaInfo* info) {
    return call(info, &MediaInfo::flush);
}

void MediaInfo_close(KstMediaInfo* info) {
    call(info, &MediaInfo::close);
}

// The place to look for the reason after open, push or pull has reported failure.
KstErrorInfo* MediaInfo_error(const KstMediaInfo* info) {
    return call(info, &MediaInfo::error);
}

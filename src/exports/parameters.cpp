/*
 * Exposes parameters and parameter lists as flat functions over handles, so that a caller never
 * touches a C++ class directly. Creation goes through create; after that a function hands its
 * handle and a pointer to member to call, or to callForText when the result is text. Handles of a
 * concrete kind first pass through as, which yields the class that owns the member, while base
 * parameters and lists go in unchanged. Nothing is stored here: names, values and list contents
 * live in the objects behind the handles.
 */
#include <kestrune/parameters.h>

#include "api/parameter.h"
#include "exports/call.h"

using namespace dazud::codecs;
using namespace dazud::kestrune;
using namespace dazud::exports;

// Works on the base handle, so it needs no conversion with as and does not depend on which kind of
// parameter it is given.
const char* Parameter_name(const KstParameter* parameter) {
    return callForText(parameter, &Parameter::name);
}

// The result comes from the setter itself, so callers should test it before relying on the new
// name.
KstBool Parameter_setName(KstParameter* parameter, const char* name) {
    return call(parameter, &Parameter::setName, name);
}

// Lets a caller holding a bare KstParameter, such as one read from a list, find out its kind
// before treating it as a concrete one.
int32_t Parameter_type(const KstParameter* parameter) {
    return call(parameter, &Parameter::type);
}

KstIntParameter* kst_create_int_parameter() {
    return create<IntParameter>();
}

// The member pointer belongs to IntParameter, so the handle must become that class before the
// call. The other concrete kinds below follow the same pattern.
const char* IntParameter_name(const KstIntParameter* parameter) {
    return callForText(as<IntParameter>(parameter), &IntParameter::name);
}

KstBool IntParameter_setName(KstIntParameter* parameter, const char* name) {
    return call(as<IntParameter>(parameter), &IntParameter::setName, name);
}

int32_t IntParameter_type(const KstIntParameter* parameter) {
    return call(as<IntParameter>(parameter), &IntParameter::type);
}

int64_t IntParameter_value(const KstIntParameter* parameter) {
    return call(as<IntParameter>(parameter), &IntParameter::value);
}

// The value crosses as 64 bits: 5000000000, which is above the int32_t maximum of 2147483647,
// arrives whole.
KstBool IntParameter_setValue(KstIntParameter* parameter, int64_t value) {
    return call(as<IntParameter>(parameter), &IntParameter::setValue, value);
}

KstFloatParameter* kst_create_float_parameter() {
    return create<FloatParameter>();
}

const char* FloatParameter_name(const KstFloatParameter* parameter) {
    return callForText(as<FloatParameter>(parameter), &FloatParameter::name);
}

KstBool FloatParameter_setName(KstFloatParameter* parameter, const char* name) {
    return call(as<FloatParameter>(parameter), &FloatParameter::setName, name);
}

int32_t FloatParameter_type(const KstFloatParameter* parameter) {
    return call(as<FloatParameter>(parameter), &FloatParameter::type);
}

double FloatParameter_value(const KstFloatParameter* parameter) {
    return call(as<FloatParameter>(parameter), &FloatParameter::value);
}

// Takes a double despite the Float in the name, so 0.1 is not rounded to single precision on its
// way in.
KstBool FloatParameter_setValue(KstFloatParameter* parameter, double value) {
    return call(as<FloatParameter>(parameter), &FloatParameter::setValue, value);
}

KstStringParameter* kst_create_string_parameter() {
    return create<StringParameter>();
}

const char* StringParameter_name(const KstStringParameter* parameter) {
    return callForText(as<StringParameter>(parameter), &StringParameter::name);
}

KstBool StringParameter_setName(KstStringParameter* parameter, const char* name) {
    return call(as<StringParameter>(parameter), &StringParameter::setName, name);
}

int32_t StringParameter_type(const KstStringParameter* parameter) {
    return call(as<StringParameter>(parameter), &StringParameter::type);
}

// The value is made of KstChar16 units while the name is made of char, so the two texts cannot be
// swapped. callForText serves both, its result following the getter it is given.
const KstChar16* StringParameter_value(const KstStringParameter* parameter) {
    return callForText(as<StringParameter>(parameter), &StringParameter::value);
}

KstBool StringParameter_setValue(KstStringParameter* parameter, const KstChar16* value) {
    return call(as<StringParameter>(parameter), &StringParameter::setValue, value);
}

KstMediaBufferParameter* kst_create_media_buffer_parameter() {
    return create<MediaBufferParameter>();
}

const char* MediaBufferParameter_name(const KstMediaBufferParameter* parameter) {
    return callForText(as<MediaBufferParameter>(parameter), &MediaBufferParameter::name);
}

KstBool MediaBufferParameter_setName(KstMediaBufferParameter* parameter, const char* name) {
    return call(as<MediaBufferParameter>(parameter), &MediaBufferParameter::setName, name);
}

int32_t MediaBufferParameter_type(const KstMediaBufferParameter* parameter) {
    return call(as<MediaBufferParameter>(parameter), &MediaBufferParameter::type);
}

// The parameter is const but the returned buffer is not, so the caller can change its contents
// through this pointer.
KstMediaBuffer* MediaBufferParameter_buffer(const KstMediaBufferParameter* parameter) {
    return call(as<MediaBufferParameter>(parameter), &MediaBufferParameter::buffer);
}

// The buffer is forwarded as it is, with no check of its kind, unlike the stream info setter
// further down.
KstBool MediaBufferParameter_setBuffer(KstMediaBufferParameter* parameter, KstMediaBuffer* buffer) {
    return call(as<MediaBufferParameter>(parameter), &MediaBufferParameter::setBuffer, buffer);
}

KstVideoStreamInfoParameter* kst_create_video_stream_info_parameter() {
    return create<VideoStreamInfoParameter>();
}

const char* VideoStreamInfoParameter_name(const KstVideoStreamInfoParameter* parameter) {
    return callForText(as<VideoStreamInfoParameter>(parameter), &VideoStreamInfoParameter::name);
}

KstBool VideoStreamInfoParameter_setName(KstVideoStreamInfoParameter* parameter, const char* name) {
    return call(as<VideoStreamInfoParameter>(parameter), &VideoStreamInfoParameter::setName, name);
}

int32_t VideoStreamInfoParameter_type(const KstVideoStreamInfoParameter* parameter) {
    return call(as<VideoStreamInfoParameter>(parameter), &VideoStreamInfoParameter::type);
}

KstVideoStreamInfo* VideoStreamInfoParameter_videoStreamInfo(const KstVideoStreamInfoParameter* parameter) {
    return call(as<VideoStreamInfoParameter>(parameter), &VideoStreamInfoParameter::videoStreamInfo);
}

// Accepts either a video stream info or null, and refuses other kinds of stream info.
KstBool VideoStreamInfoParameter_setVideoStreamInfo(KstVideoStreamInfoParameter* parameter, KstVideoStreamInfo* info) {
    // Refuses a non-null info that is not video before the parameter is touched. Without this line
    // the failed conversion would reach the setter as null and look like a deliberate request for
    // no info.
    if (info && !asVideo(info)) return false;
    // A null info skips the refusal above and gets here, so the setter decides what null means.
    return call(as<VideoStreamInfoParameter>(parameter), &VideoStreamInfoParameter::setVideoStreamInfo, asVideo(info));
}

KstParameterList* kst_create_parameter_list() {
    return create<ParameterList>();
}

int32_t ParameterList_count(const KstParameterList* list) {
    return call(list, &ParameterList::size);
}

// The signed index is passed on without a range check at this level.
KstParameter* ParameterList_at(const KstParameterList* list, int32_t index) {
    return call(list, &ParameterList::at, index);
}

// Returns the base handle, so the concrete kind still has to be found through Parameter_type.
KstParameter* ParameterList_itemByName(const KstParameterList* list, const char* name) {
    return call(list, &ParameterList::itemByName, name);
}

KstBool ParameterList_add(KstParameterList* list, KstParameter* item) {
    return call(list, &ParameterList::add, item);
}

// The position comes before the item, in the same order as in ParameterList_setAt;
// ParameterList_add takes no position.
KstBool ParameterList_insert(KstParameterList* list, int32_t index, KstParameter* item) {
    return call(list, &ParameterList::insert, index, item);
}

KstBool ParameterList_setAt(KstParameterList* list, int32_t index, KstParameter* item) {
    return call(list, &ParameterList::setAt, index, item);
}

KstBool ParameterList_remove(KstParameterList* list, int32_t index) {
    return call(list, &ParameterList::remove, index);
}

KstBool ParameterList_clear(KstParameterList* list) {
    return call(list, &ParameterList::clear);
}

// Lets a caller ask before editing. The editing functions above also return a KstBool of their
// own, which should be checked.
KstBool ParameterList_immutable(const KstParameterList* list) {
    return call(list, &ParameterList::immutable);
}

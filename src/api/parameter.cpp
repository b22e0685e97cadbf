/*
 * Builds named parameters, appends them to a list, finds them by name and copies them. The typed
 * add methods go through `addNew`, and differ in the parameter class and the setter they hand it.
 * A clone starts as a member-wise copy, whose held object is then replaced by a clone of its own.
 */
#include "api/parameter.h"

#include <cstring>
#include <iterator>

#include "foundation/clone.h"

namespace dazud::kestrune {

RefPtr<Parameter> MediaBufferParameter::clone() const {
    auto copy = makeRef<MediaBufferParameter>(*this);
    return cloneInto(copy->buffer_, buffer_) ? copy : nullptr;
}

RefPtr<Parameter> VideoStreamInfoParameter::clone() const {
    auto copy = makeRef<VideoStreamInfoParameter>(*this);
    return cloneInto(copy->info_, info_) ? copy : nullptr;
}

template <class Typed, class Value>
bool ParameterList::addNew(const char* name, bool (Typed::*setValue)(Value), Value value) {
    const auto parameter = makeRef<Typed>();
    // The name and value are set before the list sees the parameter. If `add` refuses, the local
    // reference lets the parameter go.
    return parameter->setName(name) && (*parameter.*setValue)(value) && add(parameter.get());
}

bool ParameterList::addInt(const char* name, int64_t value) {
    return addNew(name, &IntParameter::setValue, value);
}

bool ParameterList::addFloat(const char* name, double value) {
    return addNew(name, &FloatParameter::setValue, value);
}

bool ParameterList::addString(const char* name, const char16_t* value) {
    return addNew(name, &StringParameter::setValue, value);
}

bool ParameterList::addMediaBuffer(const char* name, codecs::MediaBuffer* buffer) {
    return addNew(name, &MediaBufferParameter::setBuffer, buffer);
}

bool ParameterList::addVideoStreamInfo(const char* name, codecs::VideoStreamInfo* info) {
    // Checked here because the parameter's own setter accepts a frozen object.
    return !isFrozen(info) && addNew(name, &VideoStreamInfoParameter::setVideoStreamInfo, info);
}

Parameter* ParameterList::lastByName(const char* name) const {
    constexpr size_t kSignificantBytes = 64;
    if (!name) return nullptr;
    // Walks from the end: of two entries with one name, holding 1 and then 2, the one with 2 is
    // returned. Null items are skipped.
    for (auto item = std::make_reverse_iterator(end()); item != std::make_reverse_iterator(begin()); ++item) {
        if (*item && std::strncmp((*item)->name(), name, kSignificantBytes) == 0) return item->get();
    }
    return nullptr;
}

RefPtr<ParameterList> ParameterList::clone() const {
    auto copy = makeRef<ParameterList>();
    return copy->addClonesOf(*this) ? copy : nullptr;
}

}  // namespace dazud::kestrune

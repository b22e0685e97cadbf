/*
 * Lets C code build and read metadata: an object with one list of attributes and one of pictures.
 * To add an entry, a caller creates it, fills it through its setters and hands it to the list that
 * the metadata object returned. Every function that takes a handle goes through `call` or
 * `callForText`, so a null handle or an exception gives 0, false, null or an empty text. False
 * from a setter or a list change can therefore mean a null handle, an exception or a plain
 * refusal.
 */
#include <kestrune/metadata.h>

#include "codecs/media/metadata.h"
#include "exports/call.h"

using namespace dazud::codecs;
using namespace dazud::exports;

KstMetadata* kst_create_metadata() {
    return create<Metadata>();
}

KstMetaAttributeList* Metadata_attributes(const KstMetadata* metadata) {
    // The handle is const but the list that comes back is not, so entries can be added through a
    // metadata handle that is itself read-only.
    return call(metadata, &Metadata::attributes);
}

KstMetaPictureList* Metadata_pictures(const KstMetadata* metadata) {
    return call(metadata, &Metadata::pictures);
}

KstBool Metadata_immutable(const KstMetadata* metadata) {
    // A null handle answers false, just as an object that can be changed does.
    return call(metadata, &Metadata::immutable);
}

KstMetaAttribute* kst_create_meta_attribute() {
    return create<MetaAttribute>();
}

const char* MetaAttribute_name(const KstMetaAttribute* attribute) {
    return callForText(attribute, &MetaAttribute::name);
}

KstBool MetaAttribute_setName(KstMetaAttribute* attribute, const char* name) {
    return call(attribute, &MetaAttribute::setName, name);
}

const KstChar16* MetaAttribute_value(const KstMetaAttribute* attribute) {
    // Unlike the name, the value goes through `call`, so null is passed on and the caller has to
    // test for it.
    return call(attribute, &MetaAttribute::value);
}

KstBool MetaAttribute_setValue(KstMetaAttribute* attribute, const KstChar16* value) {
    return call(attribute, &MetaAttribute::setValue, value);
}

KstBool MetaAttribute_immutable(const KstMetaAttribute* attribute) {
    return call(attribute, &MetaAttribute::immutable);
}

int32_t MetaAttributeList_count(const KstMetaAttributeList* list) {
    // An empty list and a null handle both give 0, so a loop up to the count needs no null test of
    // its own.
    return call(list, &MetaAttributeList::size);
}

KstMetaAttribute* MetaAttributeList_at(const KstMetaAttributeList* list, int32_t index) {
    // The index is passed on as it is. Should `at` throw for it, the caller gets null.
    return call(list, &MetaAttributeList::at, index);
}

KstMetaAttribute* MetaAttributeList_itemByName(const KstMetaAttributeList* list, const char* name) {
    return call(list, &MetaAttributeList::itemByName, name);
}

KstBool MetaAttributeList_add(KstMetaAttributeList* list, KstMetaAttribute* item) {
    // Only the list is tested for null here; a null `item` is handed on to `add`. The same holds
    // for `insert` and `setAt`.
    return call(list, &MetaAttributeList::add, item);
}

KstBool MetaAttributeList_insert(KstMetaAttributeList* list, int32_t index, KstMetaAttribute* item) {
    return call(list, &MetaAttributeList::insert, index, item);
}

KstBool MetaAttributeList_setAt(KstMetaAttributeList* list, int32_t index, KstMetaAttribute* item) {
    return call(list, &MetaAttributeList::setAt, index, item);
}

KstBool MetaAttributeList_remove(KstMetaAttributeList* list, int32_t index) {
    return call(list, &MetaAttributeList::remove, index);
}

KstBool MetaAttributeList_clear(KstMetaAttributeList* list) {
    return call(list, &MetaAttributeList::clear);
}

KstBool MetaAttributeList_immutable(const KstMetaAttributeList* list) {
    return call(list, &MetaAttributeList::immutable);
}

KstMetaPicture* kst_create_meta_picture() {
    return create<MetaPicture>();
}

const char* MetaPicture_mimeType(const KstMetaPicture* picture) {
    return callForText(picture, &MetaPicture::mimeType);
}

KstBool MetaPicture_setMimeType(KstMetaPicture* picture, const char* mimeType) {
    return call(picture, &MetaPicture::setMimeType, mimeType);
}

int32_t MetaPicture_pictureType(const KstMetaPicture* picture) {
    return call(picture, &MetaPicture::pictureType);
}

KstBool MetaPicture_setPictureType(KstMetaPicture* picture, int32_t pictureType) {
    return call(picture, &MetaPicture::setPictureType, pictureType);
}

const KstChar16* MetaPicture_description(const KstMetaPicture* picture) {
    // May be null, like an attribute's value, whereas the MIME type is never null.
    return call(picture, &MetaPicture::description);
}

KstBool MetaPicture_setDescription(KstMetaPicture* picture, const KstChar16* description) {
    return call(picture, &MetaPicture::setDescription, description);
}

const uint8_t* MetaPicture_data(const KstMetaPicture* picture) {
    // Hands out the pointer that the picture returns, without copying the bytes. A null handle
    // gives null here and 0 for the size, so the pair still agrees.
    return call(picture, &MetaPicture::data);
}

int32_t MetaPicture_dataSize(const KstMetaPicture* picture) {
    return call(picture, &MetaPicture::dataSize);
}

KstBool MetaPicture_setData(KstMetaPicture* picture, const uint8_t* data, int32_t size) {
    // Pointer and size are passed on as given; nothing here can tell whether `data` really holds
    // `size` bytes.
    return call(picture, &MetaPicture::setData, data, size);
}

KstBool MetaPicture_immutable(const KstMetaPicture* picture) {
    return call(picture, &MetaPicture::immutable);
}

// The functions for picture lists follow those for attribute lists, with the same answers for null
// handles and exceptions, but have no search by name.
int32_t MetaPictureList_count(const KstMetaPictureList* list) {
    return call(list, &MetaPictureList::size);
}

KstMetaPicture* MetaPictureList_at(const KstMetaPictureList* list, int32_t index) {
    return call(list, &MetaPictureList::at, index);
}

KstBool MetaPictureList_add(KstMetaPictureList* list, KstMetaPicture* item) {
    return call(list, &MetaPictureList::add, item);
}

KstBool MetaPictureList_insert(KstMetaPictureList* list, int32_t index, KstMetaPicture* item) {
    return call(list, &MetaPictureList::insert, index, item);
}

KstBool MetaPictureList_setAt(KstMetaPictureList* list, int32_t index, KstMetaPicture* item) {
    return call(list, &MetaPictureList::setAt, index, item);
}

KstBool MetaPictureList_remove(KstMetaPictureList* list, int32_t index) {
    return call(list, &MetaPictureList::remove, index);
}

KstBool MetaPictureList_clear(KstMetaPictureList* list) {
    return call(list, &MetaPictureList::clear);
}

KstBool MetaPictureList_immutable(const KstMetaPictureList* list) {
    return call(list, &MetaPictureList::immutable);
}

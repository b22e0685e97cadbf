/* What a file says about itself beyond its streams: named texts and embedded pictures. A setter fails when its object
   is frozen. */
#pragma once

#include <kestrune/types.h>

/* ---- Metadata ---- */

/** New metadata with two empty lists. */
KST_API KstMetadata* kst_create_metadata(void);

/** The two lists, borrowed. */
KST_API KstMetaAttributeList* Metadata_attributes(const KstMetadata* metadata);
KST_API KstMetaPictureList* Metadata_pictures(const KstMetadata* metadata);

/** True when the library has frozen it. */
KST_API KstBool Metadata_immutable(const KstMetadata* metadata);

/* ---- MetaAttribute ---- */

/** A new attribute with an empty name and a null value. */
KST_API KstMetaAttribute* kst_create_meta_attribute(void);

/** The name, never null. Setting null makes it empty. */
KST_API const char* MetaAttribute_name(const KstMetaAttribute* attribute);
KST_API KstBool MetaAttribute_setName(KstMetaAttribute* attribute, const char* name);

/** The value; may be null. */
KST_API const KstChar16* MetaAttribute_value(const KstMetaAttribute* attribute);
KST_API KstBool MetaAttribute_setValue(KstMetaAttribute* attribute, const KstChar16* value);

/** True when the library has frozen it. */
KST_API KstBool MetaAttribute_immutable(const KstMetaAttribute* attribute);

/* ---- MetaAttributeList ---- */

/** The number of entries, null ones included. */
KST_API int32_t MetaAttributeList_count(const KstMetaAttributeList* list);

/** The item at `index`, borrowed; null when there is no such entry. */
KST_API KstMetaAttribute* MetaAttributeList_at(const KstMetaAttributeList* list, int32_t index);

/** The first item whose name agrees with `name` in its first 64 bytes, borrowed; null when there is none. */
KST_API KstMetaAttribute* MetaAttributeList_itemByName(const KstMetaAttributeList* list, const char* name);

/** Appends `item`. */
KST_API KstBool MetaAttributeList_add(KstMetaAttributeList* list, KstMetaAttribute* item);

/** Puts `item` before the entry at `index`; the number of entries appends. */
KST_API KstBool MetaAttributeList_insert(KstMetaAttributeList* list, int32_t index, KstMetaAttribute* item);

/** Replaces the entry at `index`. */
KST_API KstBool MetaAttributeList_setAt(KstMetaAttributeList* list, int32_t index, KstMetaAttribute* item);

/** Removes the entry at `index`. */
KST_API KstBool MetaAttributeList_remove(KstMetaAttributeList* list, int32_t index);

/** Removes every entry. */
KST_API KstBool MetaAttributeList_clear(KstMetaAttributeList* list);

/** True when the library has frozen it. */
KST_API KstBool MetaAttributeList_immutable(const KstMetaAttributeList* list);

/* ---- MetaPicture ---- */

/** A new, empty picture. */
KST_API KstMetaPicture* kst_create_meta_picture(void);

/** Such as "image/jpeg"; never null. Setting null makes it empty. */
KST_API const char* MetaPicture_mimeType(const KstMetaPicture* picture);
KST_API KstBool MetaPicture_setMimeType(KstMetaPicture* picture, const char* mimeType);

/** What the picture shows, as the file's format numbers it; in ID3, 3 is the front cover. */
KST_API int32_t MetaPicture_pictureType(const KstMetaPicture* picture);
KST_API KstBool MetaPicture_setPictureType(KstMetaPicture* picture, int32_t pictureType);

/** A caption; may be null. */
KST_API const KstChar16* MetaPicture_description(const KstMetaPicture* picture);
KST_API KstBool MetaPicture_setDescription(KstMetaPicture* picture, const KstChar16* description);

/** The bytes of the image file, null when there are none, and their number. */
KST_API const uint8_t* MetaPicture_data(const KstMetaPicture* picture);
KST_API int32_t MetaPicture_dataSize(const KstMetaPicture* picture);

/** Copies the bytes; null or a size below 1 leaves none. So does a lack of memory, which answers false. */
KST_API KstBool MetaPicture_setData(KstMetaPicture* picture, const uint8_t* data, int32_t size);

/** True when the library has frozen it. */
KST_API KstBool MetaPicture_immutable(const KstMetaPicture* picture);

/* ---- MetaPictureList ---- */

/** The number of entries, null ones included. */
KST_API int32_t MetaPictureList_count(const KstMetaPictureList* list);

/** The item at `index`, borrowed; null when there is no such entry. */
KST_API KstMetaPicture* MetaPictureList_at(const KstMetaPictureList* list, int32_t index);

/** Appends `item`. */
KST_API KstBool MetaPictureList_add(KstMetaPictureList* list, KstMetaPicture* item);

/** Puts `item` before the entry at `index`; the number of entries appends. */
KST_API KstBool MetaPictureList_insert(KstMetaPictureList* list, int32_t index, KstMetaPicture* item);

/** Replaces the entry at `index`. */
KST_API KstBool MetaPictureList_setAt(KstMetaPictureList* list, int32_t index, KstMetaPicture* item);

/** Removes the entry at `index`. */
KST_API KstBool MetaPictureList_remove(KstMetaPictureList* list, int32_t index);

/** Removes every entry. */
KST_API KstBool MetaPictureList_clear(KstMetaPictureList* list);

/** True when the library has frozen it. */
KST_API KstBool MetaPictureList_immutable(const KstMetaPictureList* list);

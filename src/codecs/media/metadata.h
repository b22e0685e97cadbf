// What a file says about itself beyond its streams: named texts and embedded pictures.
#pragma once

#include <string>

#include "codecs/media/media_buffer.h"
#include "foundation/generic_list.h"
#include "foundation/nullable_string.h"

namespace dazud::codecs {

/// A named text, such as a title. The setters answer false when it is frozen.
class MetaAttribute final : public ReferenceImp<>, public Immutable {
public:
    /// Never null; a null pointer sets the empty name.
    const char* name() const { return name_.c_str(); }
    bool setName(const char* name) { return set(name_, name ? name : ""); }

    /// Null until it is set.
    const char16_t* value() const { return value_.wide(); }
    bool setValue(NullableString value) { return set(value_, std::move(value)); }

    RefPtr<MetaAttribute> clone() const { return makeRef<MetaAttribute>(*this); }

private:
    std::string name_;
    NullableString value_;
};

/// An image file inside a media file, such as cover art. The setters answer false when it is frozen.
class MetaPicture final : public ReferenceImp<>, public Immutable {
public:
    /// Never null; a null pointer sets the empty text.
    const char* mimeType() const { return mimeType_.c_str(); }
    bool setMimeType(const char* mimeType) { return set(mimeType_, mimeType ? mimeType : ""); }

    /// What the picture shows, as the file's format numbers it.
    int32_t pictureType() const { return pictureType_; }
    bool setPictureType(int32_t type) { return set(pictureType_, type); }

    /// Null until it is set.
    const char16_t* description() const { return description_.wide(); }
    bool setDescription(NullableString description) { return set(description_, std::move(description)); }

    /// Null when there are no bytes.
    const uint8_t* data() const { return data_ ? data_->data() : nullptr; }
    int32_t dataSize() const { return data_ ? data_->dataSize() : 0; }
    /// Copies the bytes; null or a size below 1 leaves none. So does a lack of memory, which answers false.
    bool setData(const uint8_t* bytes, int32_t size);

    /// Null when memory runs out.
    RefPtr<MetaPicture> clone() const;

private:
    std::string mimeType_;
    int32_t pictureType_ = 0;
    NullableString description_;
    RefPtr<MediaBuffer> data_;
};

class MetaAttributeList final : public GenericList<MetaAttribute> {};
class MetaPictureList final : public GenericList<MetaPicture> {};

/// The attributes and pictures of one file. Freezing it freezes them all.
class Metadata final : public ReferenceImp<>, public Immutable {
public:
    /// Borrowed, never null.
    MetaAttributeList* attributes() const { return attributes_.get(); }
    MetaPictureList* pictures() const { return pictures_.get(); }

    /// Appends a new attribute. False when frozen.
    bool addAttribute(const char* name, NullableString value);

    /// An unfrozen deep copy. Null when memory runs out.
    RefPtr<Metadata> clone() const;

private:
    void setMembersImmutable(bool frozen) override;

    RefPtr<MetaAttributeList> attributes_ = makeRef<MetaAttributeList>();
    RefPtr<MetaPictureList> pictures_ = makeRef<MetaPictureList>();
};

inline RefPtr<MetaAttribute> createMetaAttribute() {
    return makeRef<MetaAttribute>();
}
inline RefPtr<MetaPicture> createMetaPicture() {
    return makeRef<MetaPicture>();
}
inline RefPtr<Metadata> createMetadata() {
    return makeRef<Metadata>();
}

}  // namespace dazud::codecs

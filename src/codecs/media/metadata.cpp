/*
 * Copies metadata deeply and passes freezing on to both lists; `addAttribute` answers whatever the
 * attribute list does.
 */
#include "codecs/media/metadata.h"

namespace dazud::codecs {

bool MetaPicture::setData(const uint8_t* bytes, int32_t size) {
    if (immutable()) return false;
    if (!bytes || size <= 0) return set(data_, nullptr);
    data_ = createMediaBuffer(std::span(bytes, size));
    return data_ != nullptr;
}

RefPtr<MetaPicture> MetaPicture::clone() const {
    // The new object still shares `data_` with the source, so `setData` gives it a buffer of its
    // own. The source keeps the bytes alive meanwhile.
    auto copy = makeRef<MetaPicture>(*this);
    return copy->setData(data(), dataSize()) ? copy : nullptr;
}

bool Metadata::addAttribute(const char* name, NullableString value) {
    const auto attribute = createMetaAttribute();
    attribute->setName(name);
    attribute->setValue(std::move(value));
    return attributes_->add(attribute.get());
}

RefPtr<Metadata> Metadata::clone() const {
    auto copy = createMetadata();
    // A failure among the pictures skips the attributes, and the partial copy is dropped.
    const bool complete = copy->pictures_->addClonesOf(*pictures_) && copy->attributes_->addClonesOf(*attributes_);
    return complete ? copy : nullptr;
}

void Metadata::setMembersImmutable(bool frozen) {
    attributes_->setImmutable(frozen);
    pictures_->setImmutable(frozen);
}

}  // namespace dazud::codecs

/*
 * Copies a pin together with the stream description and parameters it holds, and passes freezing
 * or unfreezing on to both of them.
 */
#include "api/media_pin.h"

#include "foundation/clone.h"

namespace dazud::kestrune {

RefPtr<MediaPin> MediaPin::clone() const {
    auto copy = makeRef<MediaPin>(*this);
    return cloneInto(copy->streamInfo_, streamInfo_) && cloneInto(copy->params_, params_) ? copy : nullptr;
}

void MediaPin::setMembersImmutable(bool frozen) {
    if (streamInfo_) streamInfo_->setImmutable(frozen);
    if (params_) params_->setImmutable(frozen);
}

}  // namespace dazud::kestrune

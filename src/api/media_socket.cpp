#include "api/media_socket.h"

#include "foundation/clone.h"

namespace dazud::kestrune {

RefPtr<MediaSocket> MediaSocket::clone() const {
    auto copy = makeRef<MediaSocket>(*this);
    copy->pins_ = makeRef<MediaPinList>();
    const bool complete =
        cloneInto(copy->params_, params_) && cloneInto(copy->metadata_, metadata_) && copy->pins_->addClonesOf(*pins_);
    return complete ? copy : nullptr;
}

void MediaSocket::setMembersImmutable(bool frozen) {
    if (metadata_) metadata_->setImmutable(frozen);
    pins_->setImmutable(frozen);
    if (params_) params_->setImmutable(frozen);
}

}  // namespace dazud::kestrune

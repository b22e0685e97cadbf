/*
 * Keeps what the application set on a socket apart from what the library found there, so that
 * findings can be undone. The `setFound` methods save the earlier value in `findings_` before they
 * overwrite it, and a new file or stream puts it back through `forgetFindings`. A setter of the
 * application drops the saved value instead, so that its own value survives.
 */
#include "api/media_socket.h"

#include <utility>

#include "foundation/clone.h"

namespace dazud::kestrune {

using namespace codecs;

RefPtr<MediaSocket> MediaSocket::clone() const {
    auto copy = makeRef<MediaSocket>(*this);
    copy->findings_ = {};  // What the copy holds is all its own.
    // The copied pointer still refers to the original's list, so without a new one the clones
    // would be added there.
    copy->pins_ = makeRef<MediaPinList>();
    const bool complete =
        cloneInto(copy->params_, params_) && cloneInto(copy->metadata_, metadata_) && copy->pins_->addClonesOf(*pins_);
    return complete ? copy : nullptr;
}

bool MediaSocket::setFile(const char16_t* file) {
    if (immutable()) return false;
    forgetFindings();
    file_ = file;
    return true;
}

bool MediaSocket::setStream(Stream* stream) {
    if (immutable()) return false;
    forgetFindings();
    stream_ = stream;
    return true;
}

// What the application sets is its own, and stays.
bool MediaSocket::setStreamType(StreamType type) {
    if (!set(streamType_, type)) return false;
    findings_.type.reset();
    return true;
}

bool MediaSocket::setStreamSubType(StreamSubType subType) {
    if (!set(streamSubType_, subType)) return false;
    findings_.subType.reset();
    return true;
}

bool MediaSocket::setMetadata(Metadata* metadata) {
    if (isFrozen(metadata) || !set(metadata_, metadata)) return false;
    findings_.metadata.reset();
    return true;
}

bool MediaSocket::setFoundType(StreamType type, StreamSubType subType) {
    if (immutable()) return false;
    // Only the first finding saves the old type: when Unknown is followed by a found MP4 and then
    // a found AVI, the saved value is still Unknown.
    if (!findings_.type) findings_.type = streamType_;
    if (!findings_.subType) findings_.subType = streamSubType_;
    streamType_ = type;
    streamSubType_ = subType;
    return true;
}

bool MediaSocket::setFoundMetadata(Metadata* metadata) {
    if (immutable() || isFrozen(metadata)) return false;
    // A saved null pointer still counts as saved, so a socket that had no metadata gets null back.
    if (!findings_.metadata) findings_.metadata = metadata_;
    metadata_ = metadata;
    return true;
}

bool MediaSocket::addFoundPin(MediaPin* pin) {
    if (immutable() || !pins_->add(pin)) return false;
    findings_.pins.emplace_back(pin);
    return true;
}

void MediaSocket::forgetFindings() {
    Findings found = std::exchange(findings_, {});
    for (const auto& pin : found.pins) {
        // Runs backwards, so that a removal does not shift the indexes still to be visited.
        for (int32_t index = pins_->size() - 1; index >= 0; --index) {
            if (pins_->at(index) == pin.get()) pins_->remove(index);
        }
    }
    if (found.type) streamType_ = *found.type;
    if (found.subType) streamSubType_ = *found.subType;
    if (found.metadata) metadata_ = std::move(*found.metadata);
}

void MediaSocket::setMembersImmutable(bool frozen) {
    if (metadata_) metadata_->setImmutable(frozen);
    pins_->setImmutable(frozen);
    if (params_) params_->setImmutable(frozen);
}

}  // namespace dazud::kestrune

#include "foundation/io/stream.h"

#include <algorithm>

#include "foundation/exceptions.h"

namespace dazud::io {

int64_t Stream::seekTarget(int64_t offset, SeekOrigin origin) const {
    const auto from = [offset](int64_t base) { return base + std::min(offset, INT64_MAX - base); };
    switch (origin) {
        case SeekOrigin::Begin: return offset;
        case SeekOrigin::Current: return from(position());
        case SeekOrigin::End: return from(length());
    }
    throw ArgumentException(u"Invalid SeekOrigin", u"origin");
}

}  // namespace dazud::io

// How a stream that is not one of the library's own tells why it last failed.
#pragma once

#include "foundation/error_info.h"

namespace dazud {

/// A stream that remembers its most recent failure, so that whoever reports a component's failure can name the cause:
/// a read, a write, a seek or an open of that stream.
class RecordsFailures {
public:
    /// The error of the most recent operation that failed since `forgetFailure`; none if there was none.
    virtual const ErrorInfo& lastFailure() const = 0;
    virtual void forgetFailure() = 0;

protected:
    ~RecordsFailures() = default;
};

}  // namespace dazud

/*
 * Supplies the system's texts to exceptions and completes the message of argument exceptions.
 */
#include "foundation/exceptions.h"

#include "foundation/error_info.h"

namespace dazud {

std::u16string systemMessage(uint32_t code) {
    return error::systemErrorText(Facility::System, code).wideOrEmpty();
}

std::u16string ArgumentException::message() const {
    // The qualified call reads the stored text instead of calling this override again; parameter
    // `x` adds the line `Parameter name: x`.
    std::u16string text = Exception::message();
    if (text.empty()) text = u"An invalid argument was specified.";
    return paramName_.empty() ? text : text + u"\nParameter name: " + paramName_;
}

SystemException::SystemException(uint32_t code, Facility facility, Inner inner)
    : SystemException(error::systemErrorText(facility, code).wideOrEmpty(), code, facility, std::move(inner)) {}

}  // namespace dazud

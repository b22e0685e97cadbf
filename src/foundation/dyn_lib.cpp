#include "foundation/dyn_lib.h"

#include "foundation/exceptions.h"
#include "foundation/text.h"

namespace dazud {

DynLib::DynLib(std::u16string name) : name_(std::move(name)), library_(toUtf8(name_)) {
    if (!library_.Loaded()) throw SystemException(KST_SYSTEM_ERROR_LIBRARY_NOT_FOUND, Facility::System);
}

void* DynLib::getProcAddress(std::u16string_view symbol) const {
    void* address = library_.Symbol(toAnsiString(symbol));
    if (!address) throw SystemException(KST_SYSTEM_ERROR_SYMBOL_NOT_FOUND, Facility::System);
    return address;
}

}  // namespace dazud

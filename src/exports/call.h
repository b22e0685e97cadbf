// The boundary between C and the objects: no null handle and no exception gets across it.
#pragma once

#include <functional>
#include <type_traits>

#include "foundation/error_info.h"

namespace dazud::exports {

/// A result as C gets it: an enumeration as its number, a new object as a handle that owns the reference.
template <class Value>
auto toC(Value value) {
    if constexpr (std::is_enum_v<Value>) {
        return static_cast<std::underlying_type_t<Value>>(value);
    } else if constexpr (requires { value.detach(); }) {
        return value.detach();
    } else {
        return value;
    }
}

/// Runs `body` and converts its result. An exception gives 0, false or null, and is recorded in `record` if given.
template <class Body>
auto guarded(Body body, ErrorInfo* record = nullptr) noexcept {
    using Result = decltype(body());
    try {
        if constexpr (std::is_void_v<Result>) {
            return body();
        } else {
            return toC(body());
        }
    } catch (...) {
        if (record) record->setFromCurrentException();
    }
    if constexpr (!std::is_void_v<Result>) return toC(Result{});
}

/// Calls `operation`, a member function or a function that takes the object by reference, as `guarded` does. A null
/// handle gives 0, false or null, and an exception goes to the object's error record if it has one.
template <class Object, class Operation, class... Arguments>
auto call(Object* object, Operation operation, Arguments... arguments) noexcept {
    using Result = std::invoke_result_t<Operation, Object&, Arguments...>;
    ErrorInfo* record = nullptr;
    if constexpr (requires { record = object->error(); }) record = object ? object->error() : nullptr;
    return guarded([&] { return object ? std::invoke(operation, *object, arguments...) : Result(); }, record);
}

/// As `call`, for a text that the interface promises is never null: empty for a null handle or an object of another
/// kind.
template <class Object, class Operation, class... Arguments>
auto callForText(Object* object, Operation operation, Arguments... arguments) noexcept {
    using Text = std::invoke_result_t<Operation, Object&, Arguments...>;
    static constexpr std::remove_pointer_t<Text> kEmpty[1] = {};
    const Text text = call(object, operation, arguments...);
    return text ? text : kEmpty;
}

/// The object behind a handle as one of its derived classes; null when it is something else.
template <class Derived, class Base>
auto as(Base* object) {
    return dynamic_cast<std::conditional_t<std::is_const_v<Base>, const Derived, Derived>*>(object);
}

/// The body of a factory: a new object with count 1, or null when memory runs out.
template <class Object>
Object* create() noexcept {
    return guarded([] { return makeRef<Object>(); });
}

}  // namespace dazud::exports

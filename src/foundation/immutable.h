// The freeze flag of the objects that the library can hand out read-only.
#pragma once

#include <concepts>
#include <utility>

namespace dazud {

/// A frozen object refuses every change. Applications can read the flag; only the library sets it.
class Immutable {
public:
    bool immutable() const { return frozen_; }

    /// Freezes or thaws the object and everything it owns. Returns `frozen`.
    bool setImmutable(bool frozen) {
        setMembersImmutable(frozen);
        frozen_ = frozen;
        return frozen;
    }

protected:
    Immutable() = default;
    /// A copy is never frozen.
    Immutable(const Immutable& /*other*/) {}
    virtual ~Immutable() = default;

    /// The body of a setter: stores the value unless this object is frozen.
    template <class Field, class Value>
    bool set(Field& field, Value&& value) {
        if (frozen_) return false;
        field = std::forward<Value>(value);
        return true;
    }

private:
    virtual void setMembersImmutable(bool /*frozen*/) {}

    bool frozen_ = false;
};

/// False for null, and for an object of a class that has no freeze flag.
template <class T>
bool isFrozen(const T* object) {
    if constexpr (std::derived_from<T, Immutable>) {
        return object && object->immutable();
    } else {
        return false;
    }
}

}  // namespace dazud

// Reference counting: the interface of every counted object, its implementation, and the pointer that holds a
// reference.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <utility>

namespace dazud {

/// An object that destroys itself when its last reference is released. It is the first base of every such object, so
/// that one address serves as the handle of all its interfaces. The three operations may be called from any thread.
class Reference {
public:
    /// Adds a reference and returns the new count.
    virtual int32_t retain() const = 0;
    /// Gives up a reference and returns the new count; at 0 the object is gone.
    virtual int32_t release() const = 0;
    /// The number of references.
    virtual int32_t count() const = 0;

protected:
    virtual ~Reference() = default;
};

/// Implements the counting of `Interface`. An object is born with count 0, and so is a copy.
template <class Interface = Reference>
class ReferenceImp : public Interface {
public:
    ReferenceImp() = default;
    ReferenceImp(const ReferenceImp& other) : Interface(other) {}
    ReferenceImp& operator=(const ReferenceImp& /*other*/) { return *this; }

    int32_t retain() const final { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

    int32_t release() const final {
        const int32_t remaining = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining > 0) return remaining;
        destroy();
        return 0;
    }

    int32_t count() const final { return count_.load(std::memory_order_acquire); }

private:
    // Out of line, or compilers warn of a use after free wherever they see two releases in a row.
    [[gnu::noinline]] void destroy() const { delete this; }

    mutable std::atomic<int32_t> count_ = 0;
};

/// Holds one reference to a counted object, or null.
template <class T>
class RefPtr {
public:
    RefPtr() = default;
    /// Takes a reference of its own; the caller keeps any that it has.
    RefPtr(T* object) : object_(object) {
        if (object_) object_->retain();
    }
    RefPtr(const RefPtr& other) : RefPtr(other.object_) {}
    RefPtr(RefPtr&& other) noexcept : object_(other.detach()) {}
    template <class Derived>
        requires std::convertible_to<Derived*, T*>
    RefPtr(RefPtr<Derived> other) : object_(other.detach()) {}
    ~RefPtr() { reset(); }

    RefPtr& operator=(RefPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }

    /// Takes over the caller's reference to `object` and releases what was held.
    void attach(T* object) {
        if (T* old = std::exchange(object_, object)) old->release();
    }
    /// Hands the reference to the caller.
    [[nodiscard]] T* detach() { return std::exchange(object_, nullptr); }
    void reset() { attach(nullptr); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool operator==(const RefPtr&) const = default;

private:
    T* object_ = nullptr;
};

/// A new object with count 1.
template <class T, class... Arguments>
RefPtr<T> makeRef(Arguments&&... arguments) {
    return RefPtr<T>(new T(std::forward<Arguments>(arguments)...));
}

/// Takes over a reference that the caller owns, such as the result of a `kst_ds_` function.
template <class T>
RefPtr<T> adoptRef(T* object) {
    RefPtr<T> holder;
    holder.attach(object);
    return holder;
}

}  // namespace dazud

// Keeps large working objects for reuse, so that steady decoding does not allocate them.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace qre::h264 {

/// Any thread may take and return objects. The pool must outlive its handles.
template <class Object>
class Pool {
public:
    struct GiveBack {
        Pool* pool = nullptr;

        void operator()(Object* object) const {
            const std::scoped_lock lock(pool->mutex_);
            pool->free_.push_back(object);
        }
    };
    using Handle = std::unique_ptr<Object, GiveBack>;

    /// The object that was returned last, as it was left and probably still in a cache; else a new one.
    Handle Acquire() {
        const std::scoped_lock lock(mutex_);
        if (free_.empty()) {
            objects_.push_back(std::make_unique<Object>());
            free_.reserve(objects_.capacity());  // So that giving back cannot fail.
            free_.push_back(objects_.back().get());
        }
        Handle handle(free_.back(), GiveBack{this});
        free_.pop_back();
        return handle;
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Object>> objects_;
    std::vector<Object*> free_;
};

}  // namespace qre::h264

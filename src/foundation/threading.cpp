/*
 * Runs a body on a `std::thread` that stays joinable after the body returns, so each run needs a
 * `join` before the next `start`.
 */
#include "foundation/threading.h"

#include <system_error>

#include "foundation/exceptions.h"

namespace dazud::threading {
namespace {

void runBody(const std::function<void()>& body) noexcept {
    try {
        body();
    } catch (...) {
        // It would end the host's process.
    }
}

}  // namespace

Thread::~Thread() {
    // Destroying a `std::thread` that is still joinable would call `std::terminate`.
    if (thread_.joinable()) thread_.detach();
}

void Thread::start() {
    if (thread_.joinable()) throw ThreadStateException(u"Already running.");
    try {
        thread_ = std::thread(runBody, body_);
    } catch (const std::system_error& failure) {
        throw SystemException(failure.code().value(), Facility::CRuntime);
    }
}

void Thread::join() {
    if (!thread_.joinable()) throw ThreadStateException(u"Not running.");
    thread_.join();
}

}  // namespace dazud::threading

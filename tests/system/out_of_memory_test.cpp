// The C interface when an allocation fails. This program's `operator new` is also the library's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <kestrune/kestrune.h>

namespace {

constexpr int kUnlimited = -1;
int allocationsLeft = kUnlimited;

/// Runs `attempt` with room for no allocation, then for one, and so on until it succeeds. Returns how often it failed.
int FailuresBeforeSuccess(const std::function<bool()>& attempt) {
    for (int allowed = 0;; ++allowed) {
        allocationsLeft = allowed;
        const bool succeeded = attempt();
        allocationsLeft = kUnlimited;
        if (succeeded) return allowed;
    }
}

bool Released(KstReference* object) {
    Reference_release(object);
    return object != nullptr;
}

TEST(OutOfMemory, GivesNullOrFalseAndLeaksNothing) {
    KstMediaSocket* socket = kst_create_media_socket();
    KstMediaPin* pin = kst_create_media_pin();
    KstParameter* parameter = kst_create_string_parameter();
    const KstStreamCallbacks callbacks{};
    const std::function<bool()> attempts[] = {
        [] { return Released(kst_create_media_socket()); },
        [] { return Released(kst_create_metadata()); },
        [] { return Released(kst_create_media_buffer(100)); },
        [&] { return MediaSocket_setFile(socket, u"a name that is too long to be stored in place"); },
        [&] { return MediaSocket_setStreamCallback(socket, &callbacks); },
        [&] { return StringParameter_setValue(parameter, u"a value that is too long to be stored in place"); },
        [&] { return ParameterList_add(MediaPin_params(pin), parameter); },
        [&] { return Released(MediaPin_clone(pin)); },
    };
    for (const auto& attempt : attempts) EXPECT_GT(FailuresBeforeSuccess(attempt), 0);

    EXPECT_EQ(Reference_release(socket), 0);
    EXPECT_EQ(Reference_release(pin), 0);
    EXPECT_EQ(Reference_release(parameter), 0);
}

}  // namespace

void* operator new(size_t size, const std::nothrow_t&) noexcept {
    if (allocationsLeft == 0) return nullptr;
    if (allocationsLeft > 0) --allocationsLeft;
    return std::malloc(size);
}

void* operator new(size_t size) {
    void* memory = operator new(size, std::nothrow);
    return memory ? memory : throw std::bad_alloc();
}

// Were these inlined, the compiler would warn of `free` meeting `new`.
[[gnu::noinline]] void operator delete(void* memory) noexcept {
    std::free(memory);
}

[[gnu::noinline]] void operator delete(void* memory, size_t /*size*/) noexcept {
    std::free(memory);
}

// The work vectors of one frame, cut from the scratch bank that the codec's caller provides.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <memory>

namespace dazud::codecs::speech {

/// A bump allocator. It is passed by value: what a function reserves is given back when its copy goes out of scope.
class ScratchArena {
public:
    static constexpr int kBytes = 10280;

    /// `bank` has kBytes bytes and outlives the arena.
    explicit ScratchArena(void* bank) : current_(bank) {}

    /// A vector of zeros. The needs of a frame are fixed and far below the size of the bank.
    template <class Element, size_t Count>
    std::array<Element, Count>& reserveScratch() {
        using Vector = std::array<Element, Count>;
        auto* vector = static_cast<Vector*>(std::align(kAlignment, sizeof(Vector), current_, remaining_));
        assert(vector != nullptr);
        current_ = vector + 1;
        remaining_ -= sizeof(Vector);
        return *std::construct_at(vector);
    }

private:
    static constexpr size_t kAlignment = 32;

    void* current_;
    size_t remaining_ = kBytes;
};

}  // namespace dazud::codecs::speech

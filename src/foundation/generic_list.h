// The one implementation of every list of counted objects.
#pragma once

#include <cstring>
#include <vector>

#include <kestrune/cxx/list.h>

#include "foundation/clone.h"
#include "foundation/immutable.h"

namespace dazud {

/// Freezing the list freezes the items that have a freeze flag.
template <class Item>
class GenericList : public ReferenceImp<List<Item>>, public Immutable {
public:
    bool add(Item* item) final { return insert(size(), item); }

    bool insert(int32_t index, Item* item) final {
        if (!accepts(item) || index < 0 || index > size()) return false;
        items_.emplace(items_.begin() + index, item);
        return true;
    }

    bool setAt(int32_t index, Item* item) final {
        if (!accepts(item) || !contains(index)) return false;
        items_[index] = item;
        return true;
    }

    bool remove(int32_t index) final {
        if (immutable() || !contains(index)) return false;
        items_.erase(items_.begin() + index);
        return true;
    }

    bool clear() final {
        if (immutable()) return false;
        items_.clear();
        return true;
    }

    int32_t size() const final { return static_cast<int32_t>(items_.size()); }
    bool empty() const { return items_.empty(); }
    Item* at(int32_t index) const final { return contains(index) ? items_[index].get() : nullptr; }

    /// The entries, each a `RefPtr` that may be null.
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    /// The first item whose name agrees with `name` in its first 64 bytes, borrowed, or null.
    Item* itemByName(const char* name) const {
        constexpr size_t kSignificantBytes = 64;
        if (!name) return nullptr;
        for (const auto& item : items_) {
            if (item && std::strncmp(item->name(), name, kSignificantBytes) == 0) return item.get();
        }
        return nullptr;
    }

    /// Appends a clone of each entry of `source`; null entries stay null. False when an item cannot be cloned.
    [[nodiscard]] bool addClonesOf(const GenericList& source) {
        for (const auto& item : source) {
            RefPtr<Item> copy;
            if (!cloneInto(copy, item) || !add(copy.get())) return false;
        }
        return true;
    }

private:
    using ReferenceImp<List<Item>>::count;  // Too easily mistaken for `size`.

    bool contains(int32_t index) const { return index >= 0 && index < size(); }
    bool accepts(const Item* item) const { return !immutable() && !isFrozen(item); }

    void setMembersImmutable([[maybe_unused]] bool frozen) final {
        if constexpr (std::derived_from<Item, Immutable>) {
            for (const auto& item : items_) {
                if (item) item->setImmutable(frozen);
            }
        }
    }

    std::vector<RefPtr<Item>> items_;
};

}  // namespace dazud

// The interface of a list of counted objects.
#pragma once

#include <kestrune/cxx/reference.h>

namespace dazud {

/// An ordered list that holds a reference to each of its items. Entries may be null. A change answers false and does
/// nothing when the list is frozen, the new item is frozen or the index is out of range.
template <class Item>
class List : public Reference {
public:
    virtual bool add(Item* item) = 0;
    /// Inserts before the entry at `index`; `size()` appends.
    virtual bool insert(int32_t index, Item* item) = 0;
    virtual bool setAt(int32_t index, Item* item) = 0;
    virtual bool remove(int32_t index) = 0;
    virtual bool clear() = 0;

    /// The number of entries, null ones included.
    virtual int32_t size() const = 0;
    /// The item, borrowed; null when the index is out of range.
    virtual Item* at(int32_t index) const = 0;

private:
    using Reference::count;  // Too easily mistaken for `size`.
};

}  // namespace dazud

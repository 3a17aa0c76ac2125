// Where each record id is kept, for the address book's record list and its file: open
// addressing over one array, so that a look-up touches about one place of it and nothing but the
// array is ever allocated; removals leave no marks behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tov::host::contacts {

class IdTable {
  public:
    // The place stored for id (> 0), or null.
    const uint32_t *find(int32_t id) const noexcept {
        if (slots_.empty() || id <= 0)
            return nullptr;
        const Slot &slot = slots_[slotOf(id)];
        return slot.id == id ? &slot.place : nullptr;
    }
    uint32_t *find(int32_t id) noexcept {
        return const_cast<uint32_t *>(static_cast<const IdTable &>(*this).find(id));
    }
    // Stores place for id (> 0); false, and nothing changed, when id is there already.
    bool insert(int32_t id, uint32_t place);
    bool erase(int32_t id) noexcept;
    void clear() noexcept;
    // Room for that many ids in all.
    void reserve(size_t ids);
    size_t size() const noexcept { return size_; }

  private:
    struct Slot {
        int32_t id; // 0: empty
        uint32_t place;
    };
    // The top bits of a multiplicative hash: ids given in sequence and ids made from hashes
    // alike spread over the slots.
    size_t home(int32_t id) const noexcept {
        return static_cast<size_t>(
            (static_cast<uint64_t>(static_cast<uint32_t>(id)) * 0x9E3779B97F4A7C15u) >> shift_);
    }
    // Where id is, or the empty slot it would take.
    size_t slotOf(int32_t id) const noexcept {
        const size_t mask = slots_.size() - 1;
        size_t at = home(id);
        while (slots_[at].id != 0 && slots_[at].id != id)
            at = (at + 1) & mask;
        return at;
    }
    void rehash(size_t slots);

    std::vector<Slot> slots_; // a power of two of them, at most three in four taken
    size_t size_ = 0;
    unsigned shift_ = 64; // of the hash, for the slots' count
};

} // namespace tov::host::contacts

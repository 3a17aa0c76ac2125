#include "host/contacts/id_table.h"

#include <algorithm>
#include <bit>

namespace tov::host::contacts {

bool IdTable::insert(int32_t id, uint32_t place) {
    if (find(id))
        return false;
    reserve(size_ + 1);
    slots_[slotOf(id)] = {id, place};
    ++size_;
    return true;
}

bool IdTable::erase(int32_t id) noexcept {
    if (!find(id))
        return false;
    // The ids after it in its run move back into the hole where their own place allows, so that
    // no search stops short of them.
    const size_t mask = slots_.size() - 1;
    size_t hole = slotOf(id);
    for (size_t at = (hole + 1) & mask; slots_[at].id != 0; at = (at + 1) & mask) {
        const size_t wanted = home(slots_[at].id);
        if (((at - wanted) & mask) >= ((at - hole) & mask)) {
            slots_[hole] = slots_[at];
            hole = at;
        }
    }
    slots_[hole].id = 0;
    --size_;
    return true;
}

void IdTable::clear() noexcept {
    for (Slot &slot : slots_)
        slot.id = 0;
    size_ = 0;
}

void IdTable::reserve(size_t ids) {
    if (4 * ids > 3 * slots_.size())
        rehash(std::bit_ceil(std::max<size_t>(4 * ids / 3 + 1, 16)));
}

void IdTable::rehash(size_t slots) {
    std::vector<Slot> old(slots, Slot{0, 0});
    old.swap(slots_);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
    for (const Slot &slot : old)
        if (slot.id != 0)
            slots_[slotOf(slot.id)] = slot;
}

} // namespace tov::host::contacts

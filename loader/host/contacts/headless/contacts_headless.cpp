// The headless address book: records in memory that tests seed, with the user's answer to the
// access prompt and the saves' outcome scripted.
#include <atomic>

#include "host/contacts/contacts.h"

namespace tov::host::contacts {

namespace {

class HeadlessBook final : public AddressBook {
  public:
    bool open() noexcept override { return true; }
    bool isOpen() const noexcept override { return true; }
    bool requestAccess() noexcept override { return accessGranted_.load(); }
    std::vector<int32_t> people() override { return records_.people(); }
    Record *find(int32_t id) noexcept override { return records_.find(id); }
    int32_t add(Record record) override {
        record.id = -1; // always a new id
        return records_.add(std::move(record));
    }
    bool remove(int32_t id) noexcept override { return records_.remove(id); }
    bool save() noexcept override {
        if (saveFails_.load())
            return false;
        ++saves_;
        return true;
    }

    std::atomic<bool> accessGranted_{true};
    std::atomic<bool> saveFails_{false};
    std::atomic<int32_t> saves_{0};
    RecordList records_;
};

HeadlessBook &theBook() {
    static HeadlessBook b;
    return b;
}

} // namespace

AddressBook &headlessBook() noexcept {
    return theBook();
}

namespace headless {

void setAccessGranted(bool granted) noexcept {
    theBook().accessGranted_.store(granted);
}
void setSaveFails(bool fails) noexcept {
    theBook().saveFails_.store(fails);
}
int32_t saveCount() noexcept {
    return theBook().saves_.load();
}
void reset() noexcept {
    HeadlessBook &b = theBook();
    b.records_.clear();
    b.accessGranted_.store(true);
    b.saveFails_.store(false);
    b.saves_.store(0);
}

} // namespace headless

} // namespace tov::host::contacts
